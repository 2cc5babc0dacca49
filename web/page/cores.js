// The page's run on every core: as `qxmark batch --jobs N` grades on
// threads, the grading worker's engine reads the header and cuts the rest
// of the file at record boundaries (qx-mark/engine's splitBatch), workers
// started here grade the pieces, each with an engine of its own
// (gradePieces), and the grading worker's engine joins their results in
// input order. The rules are all the engine's: this module moves a piece's
// bytes to a worker and its output and report back, and writes the outputs
// in input order. The download and the details are those of one run.
//
// The same file is the script of the pieces' workers (started with the
// name PIECE_WORKER) and of the reader's (READER_WORKER, serveReads below
// lists its messages):
//   grading worker -> piece worker:
//     { type: 'start', module, header, words, lang }   the compiled
//         engine (shared, not compiled again); read the header from the
//         bytes the run read it from (the file's first ones)
//     { type: 'piece', index, piece }    grade a piece (splitBatch's bytes)
//   piece worker -> grading worker:
//     { type: 'graded', index, output, report, piece }   output: a Blob
//         of the piece's output bytes; report: its report for the run;
//         piece: the ArrayBuffer the piece came in
//     { type: 'error', message }          it failed; nothing more comes
import { compiledEngine, gradePieces, splitBatch, useEngine } from './qx-mark/engine.js';

const PIECE_WORKER = 'qx-mark-pieces';
const READER_WORKER = 'qx-mark-reader';
// Workers beside the grading one: more rarely pay for their start and
// their engine's memory on a file a page grades.
export const MAX_CORES = 8;
// About the bytes of one piece: each costs a round trip to a worker, and
// as many as two per worker are held at once; the smaller, the sooner the
// first is graded and the less is left to grade after the last is cut
// (half a MiB was quicker on 1,000,000 rows than 1 or 2, and a quarter
// slower).
const PIECE_BYTES = 1 << 19;
// Below this a file is graded on the grading worker alone, in less time
// than workers take to start.
const ALONE_BYTES = 4 << 20;

// The file's bytes, read ahead while the engine cuts pieces, so that
// reading costs the grading worker little of its time: a worker of its own
// (READER_WORKER) reads the file's stream into a few buffers of CHUNK bytes
// and hands each over full, to be handed back and filled again once the
// engine has read it. On its own thread the stream's many small reads
// wait for no piece being cut; and an ArrayBuffer of its own for every
// slice would touch fresh memory for every byte, which costs more than
// the reading.
const AHEAD = 8 << 20; // bytes read ahead at most, unless a piece needs more
const CHUNK = 2 << 20;

// The file as the engine's reads take it (read), read ahead up to `ahead`
// bytes by reader (a READER_WORKER). onSlice(done) tells how many bytes
// have come; timing.reading counts the milliseconds the worker waited for
// them. Where the stream fails, or nothing is in hand when the engine
// reads, the bytes are read there and then with FileReaderSync, whose
// error names what happened.
class FileSlices {
  constructor(file, reader, ahead, onSlice, timing) {
    Object.assign(this, { file, reader: reader.worker, onSlice, timing });
    this.ready = []; // filled buffers (Uint8Arrays) in file order, the first read from offset on
    this.offset = 0;
    this.buffered = 0; // bytes in hand
    this.position = 0; // where the bytes after those in hand start in the file
    this.generation = 0; // the reader's bytes of an older generation are not the file's next
    this.streamFailed = false;
    this.wake = null; // resolves fill's wait
    this.error = null;
    // A reader that did not start leaves every read to FileReaderSync.
    this.streamFailed = reader.failure !== null;
    reader.worker.onerror = (e) => {
      e.preventDefault();
      this.streamFailed = true;
      this.awake();
    };
    reader.worker.onmessage = ({ data }) => {
      if (data.generation !== this.generation) {
        if (data.type === 'bytes') this.giveBack(data.buffer);
        return;
      }
      if (data.type === 'failed') this.streamFailed = true;
      else this.take(new Uint8Array(data.buffer, 0, data.size));
      this.awake();
    };
    const buffers = Array.from({ length: Math.ceil(ahead / CHUNK) + 1 }, () => new ArrayBuffer(CHUNK));
    this.reader.postMessage({ type: 'read', file, from: 0, generation: 0, buffers }, buffers);
  }

  get more() {
    return this.position < this.file.size;
  }

  // Whether bytes are on their way from the reader (else the next read
  // reads them).
  get coming() {
    return this.more && !this.streamFailed && this.error === null;
  }

  take(bytes) {
    this.ready.push(bytes);
    this.buffered += bytes.length;
    this.position += bytes.length;
    this.onSlice(this.position);
  }

  giveBack(buffer) {
    if (buffer.byteLength === CHUNK && !this.streamFailed) this.reader.postMessage({ type: 'buffer', buffer }, [buffer]);
  }

  awake() {
    const wake = this.wake;
    this.wake = null;
    if (wake !== null) wake();
  }

  // Waits until `bytes` (at most `ahead`) are in hand, the file is read, or
  // the stream failed (the engine's next read then reads).
  async fill(bytes) {
    const before = performance.now();
    while (this.buffered < bytes && this.coming) {
      await new Promise((resolve) => {
        this.wake = resolve;
      });
    }
    this.timing.reading += performance.now() - before;
  }

  read(target) {
    if (this.ready.length === 0) {
      if (!this.more) return 0;
      this.readNow();
      if (this.ready.length === 0) return 0;
    }
    const slice = this.ready[0];
    const n = Math.min(target.length, slice.length - this.offset);
    target.set(slice.subarray(this.offset, this.offset + n));
    this.offset += n;
    this.buffered -= n;
    if (this.offset === slice.length) {
      this.ready.shift();
      this.offset = 0;
      this.giveBack(slice.buffer);
    }
    return n;
  }

  // Nothing in hand: the next bytes are read here and now, and the reader
  // goes on after them (what it had read past them is handed back).
  readNow() {
    ++this.generation;
    const before = performance.now();
    let buffer;
    try {
      buffer = new FileReaderSync().readAsArrayBuffer(this.file.slice(this.position, this.position + CHUNK));
    } catch (e) {
      this.error = e;
      throw readError(e);
    }
    this.timing.reading += performance.now() - before;
    if (buffer.byteLength === 0) {
      // The file is shorter than it was: nothing more is read.
      this.position = this.file.size;
      return;
    }
    this.take(new Uint8Array(buffer));
    if (!this.streamFailed) {
      this.reader.postMessage({ type: 'read', file: this.file, from: this.position, generation: this.generation, buffers: [] });
    }
  }
}

// The reader's worker: reads a file's stream from `from` into the buffers
// it is given and hands each back full ({ type: 'bytes', generation,
// buffer, size }), the last with the file's end; { type: 'failed',
// generation } when the stream fails or ends before the file's size. A new
// 'read' replaces the one before; a 'buffer' is one to fill again.
function serveReads() {
  let file = null, from = 0, generation = 0;
  const free = [];
  let wake = null, running = false;
  const awake = () => {
    const w = wake;
    wake = null;
    if (w !== null) w();
  };
  let reader = null;
  const run = async () => {
    running = true;
    let opened = -1, byob = true, chunk = null, used = 0; // chunk: a default reader's last, used up to `used`
    while (file !== null && from < file.size) {
      const g = generation;
      if (opened !== g) {
        reader?.cancel().catch(() => {});
        const stream = file.slice(from).stream();
        try {
          reader = stream.getReader({ mode: 'byob' });
        } catch {
          reader = stream.getReader(); // a browser without byte streams for files
          byob = false;
        }
        [opened, chunk, used] = [g, null, 0];
      }
      if (free.length === 0) {
        await new Promise((resolve) => {
          wake = resolve;
        });
        continue;
      }
      let buffer = free.pop(), filled = 0, ended = false;
      try {
        while (filled < CHUNK && !ended && g === generation) {
          if (byob) {
            const { done, value } = await reader.read(new Uint8Array(buffer, filled));
            buffer = value ? value.buffer : new ArrayBuffer(CHUNK);
            if (done) ended = true;
            else filled += value.length;
          } else if (chunk === null || used === chunk.length) {
            const { done, value } = await reader.read();
            [chunk, used] = done ? [null, 0] : [value, 0];
            if (done) ended = true;
          } else {
            const n = Math.min(CHUNK - filled, chunk.length - used);
            new Uint8Array(buffer, filled, n).set(chunk.subarray(used, used + n));
            filled += n;
            used += n;
          }
        }
      } catch {
        if (g === generation) {
          self.postMessage({ type: 'failed', generation: g });
          file = null;
        }
        continue;
      }
      if (g !== generation) {
        free.push(buffer);
        continue;
      }
      if (filled === 0) {
        // The stream ended before the file's size: it has changed.
        self.postMessage({ type: 'failed', generation: g });
        file = null;
        continue;
      }
      from += filled;
      self.postMessage({ type: 'bytes', generation: g, buffer, size: filled }, [buffer]);
    }
    reader?.cancel().catch(() => {});
    reader = null;
    running = false;
  };
  self.onmessage = ({ data }) => {
    if (data.type === 'read') {
      ({ file, from, generation } = data);
      free.push(...data.buffers);
      reader?.cancel().catch(() => {});
    } else {
      free.push(data.buffer);
    }
    awake();
    if (!running) run();
  };
}

// The browser's own text blames permissions whatever happened.
function readError(e) {
  return new Error(`the browser could not read it (${e.name}); it may have changed or moved since it was picked`);
}

function errorText(e) {
  return String(e && e.message ? e.message : e);
}

// How many workers grade a file of size bytes: tuning.cores when given (a
// test's or a benchmark's), else one fewer than the cores the browser
// reports, up to MAX_CORES; 1 grades on the grading worker alone.
export function coresFor(size, tuning = {}) {
  if (Number.isInteger(tuning.cores) && tuning.cores >= 1) return Math.min(tuning.cores, 64);
  if (size < ALONE_BYTES) return 1;
  // One core is left to the grading worker, which reads and cuts.
  return Math.max(1, Math.min(MAX_CORES, (navigator.hardwareConcurrency || 1) - 1));
}

// Workers started before a file comes (startCores): a worker takes longer
// to start and load its scripts than a large file's first pieces take to
// cut, and the pieces would wait for it.
const spares = []; // piece workers
let spareReader = null;

// A worker of this script: { worker, load (pieces in hand), failure (why
// it did not start, or null) }.
function startWorker(name) {
  const w = { worker: new Worker(new URL(import.meta.url), { type: 'module', name }), load: 0, failure: null };
  w.worker.onerror = (e) => {
    e.preventDefault();
    w.failure = e.message || 'a grading worker failed to start';
  };
  return w;
}

// Starts the piece workers a large file is graded on by default (coresFor),
// ahead of it. A browser that starts none here fails the file that needs
// them, with its reason, not the worker.
export function startCores() {
  const count = coresFor(Infinity);
  try {
    if (count > 1 && spareReader === null) spareReader = startWorker(READER_WORKER);
    while (count > 1 && spares.length < count) spares.push(startWorker(PIECE_WORKER));
  } catch {
    // gradeOnCores starts them again, and fails with the reason
  }
}

// Ends the workers started ahead and not used.
export function endCores() {
  for (const w of spares.splice(0)) w.worker.terminate();
  spareReader?.worker.terminate();
  spareReader = null;
}

// Grades file with words on `cores` workers. host: { lang, output,
// progress, timing }: the language of messages, where the output goes
// (output.add(bytes) and output.addBlob(blob), in order), progress(done)
// called as the file's bytes come, timing.reading the milliseconds spent
// waiting for them; pieceBytes: about how large a piece is (0:
// PIECE_BYTES). Resolves to runBatch's result.
export async function gradeOnCores(file, words, host, cores, pieceBytes = 0) {
  const { lang, output, progress, timing } = host;
  const size = pieceBytes > 0 ? pieceBytes : PIECE_BYTES;
  // Before a piece is cut, this much is in hand, or all that is left: a
  // piece and the longest row a reader holds by default (a longer one is
  // read when the engine asks for it). The header comes first, within it.
  const enough = size + (1 << 20);
  const reader = spareReader ?? startWorker(READER_WORKER);
  spareReader = null;
  const slices = new FileSlices(file, reader, Math.max(AHEAD, enough), progress, timing);
  const read = (target) => slices.read(target);
  // The bytes the header was read from, kept for the workers: the file
  // may no longer read as it did (a download still being written).
  let header = [];
  let split;
  try {
    await slices.fill(enough);
    split = splitBatch(words, {
      lang,
      read(target) {
        const n = read(target);
        if (header !== null && n > 0) header.push(target.slice(0, n));
        return n;
      },
      write(stream, bytes) {
        if (stream === 1) output.add(bytes);
      },
    }, size);
  } catch (e) {
    reader.worker.terminate();
    throw e;
  }
  const headerBytes = new Uint8Array(split.headerBytes);
  header.reduce((at, part) => (headerBytes.set(part, at), at + part.length), 0);
  header = null;
  if (!split.pieces) {
    reader.worker.terminate();
    endCores();
    return split.finish();
  }

  return new Promise((resolve, reject) => {
    const workers = [];
    const graded = new Map(); // index -> { output, report }, until its turn
    // The arrays pieces are cut into, back from the workers that graded
    // them: reused, as fresh memory costs more than the copy into it.
    const arrays = [];
    let cut = 0; // pieces cut
    let added = 0; // pieces passed back to the run, in order
    let exhausted = false; // no piece is left to cut
    let ended = false; // a piece ended the run: no more are cut or written
    let waiting = false; // for the file's bytes
    let over = false;
    // One piece is cut per turn of this worker's event loop, so that the
    // file's reads and the workers' answers are taken between pieces.
    const turns = new MessageChannel();
    let turning = false;
    turns.port1.onmessage = () => {
      turning = false;
      pump();
    };

    const close = () => {
      over = true;
      turns.port1.close();
      reader.worker.terminate();
      for (const w of workers) w.worker.terminate();
    };
    const fail = (e) => {
      if (over) return;
      close();
      reject(e instanceof Error ? e : new Error(errorText(e)));
    };

    const pump = () => {
      if (over) return;
      try {
        for (;;) {
          // Every piece whose turn has come, in input order.
          while (graded.has(added)) {
            const piece = graded.get(added);
            graded.delete(added);
            ++added;
            if (ended) continue;
            ended = !split.add(piece.report);
            // The piece that ends the run is written; none after it.
            output.addBlob(piece.output);
          }
          if (ended || exhausted || waiting || cut - added >= 2 * workers.length) break;
          if (slices.buffered < enough && slices.coming) {
            waiting = true;
            slices.fill(enough).then(() => {
              waiting = false;
              pump();
            });
            break;
          }
          const into = arrays.pop() ?? new Uint8Array(size + (size >> 2) + 4096);
          const piece = split.next(into); // in a new array when too long for it
          if (piece === null) {
            exhausted = true;
            break;
          }
          // To the worker with the fewest pieces in hand.
          const w = workers.reduce((a, b) => (b.load < a.load ? b : a));
          ++w.load;
          w.worker.postMessage({ type: 'piece', index: cut++, piece }, [piece.buffer]);
          if (!turning) {
            turning = true;
            turns.port2.postMessage(null);
          }
          break;
        }
        if (ended || (exhausted && added === cut)) {
          close();
          resolve(split.finish());
        }
      } catch (e) {
        fail(e);
      }
    };

    try {
      for (let i = 0; i < cores; ++i) {
        const w = spares.shift() ?? startWorker(PIECE_WORKER);
        workers.push(w);
        if (w.failure !== null) throw new Error(w.failure);
        w.worker.onmessage = ({ data }) => {
          if (data.type === 'error') {
            fail(new Error(data.message));
            return;
          }
          --w.load;
          arrays.push(new Uint8Array(data.piece));
          graded.set(data.index, data);
          pump();
        };
        w.worker.onerror = (e) => {
          e.preventDefault();
          fail(new Error(e.message || 'a grading worker failed to start'));
        };
        w.worker.postMessage({ type: 'start', module: compiledEngine(), header: headerBytes, words, lang });
      }
      endCores();
    } catch (e) {
      fail(e);
      return;
    }
    pump();
  });
}

// The pieces' worker.
function servePieces() {
  let grader = null;
  self.onmessage = ({ data }) => {
    try {
      if (data.type === 'start') {
        const { header } = data;
        useEngine(data.module);
        let at = 0;
        grader = gradePieces(data.words, {
          lang: data.lang,
          read(target) {
            const n = Math.min(target.length, header.length - at);
            target.set(header.subarray(at, at + n));
            at += n;
            return n;
          },
        });
        if (grader === null) throw new Error('a grading worker read the header otherwise than the run did');
        return;
      }
      if (data.type === 'piece') {
        const { output, report } = grader.grade(data.piece);
        // A Blob here, on this worker's time: the grading worker only
        // gathers them. The piece's array goes back, to be cut into again.
        const { buffer } = data.piece;
        self.postMessage({ type: 'graded', index: data.index, output: new Blob([output]), report, piece: buffer },
          [report.buffer, buffer]);
      }
    } catch (e) {
      self.postMessage({ type: 'error', message: errorText(e) });
      self.onmessage = null;
    }
  };
}

if (typeof WorkerGlobalScope !== 'undefined' && self.name === PIECE_WORKER) servePieces();
if (typeof WorkerGlobalScope !== 'undefined' && self.name === READER_WORKER) serveReads();
