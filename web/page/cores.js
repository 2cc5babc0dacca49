// The page's run on every core: as `qxmark batch --jobs N` grades on
// threads, the grading worker's engine reads the header and cuts the rest
// of the file at record boundaries (qx-mark/engine's splitBatch), workers
// started here grade the pieces, each with an engine of its own
// (gradePieces), and the grading worker's engine joins their results in
// input order. The rules are all the engine's: this module moves a piece's
// bytes to a worker and its output and report back, and writes the outputs
// in input order. The download and the details are those of one run.
//
// The same file is the pieces' worker's script (started with the name
// PIECE_WORKER):
//   grading worker -> piece worker:
//     { type: 'start', module, header, words, lang }   the compiled
//         engine (shared, not compiled again); read the header from the
//         bytes the run read it from (the file's first ones)
//     { type: 'piece', index, piece }    grade a piece (splitBatch's bytes)
//   piece worker -> grading worker:
//     { type: 'graded', index, output, report }   output: a Blob of the
//         piece's output bytes; report: its report for the run
//     { type: 'error', message }          it failed; nothing more comes
import { compiledEngine, gradePieces, splitBatch, useEngine } from './qx-mark/engine.js';

const PIECE_WORKER = 'qx-mark-pieces';
// Workers beside the grading one: more rarely pay for their start and
// their engine's memory on a file a page grades.
export const MAX_CORES = 8;
// About the bytes of one piece: each costs a round trip to a worker, and
// as many as two per worker are held at once.
const PIECE_BYTES = 1 << 20;
// Below this a file is graded on the grading worker alone, in less time
// than workers take to start.
const ALONE_BYTES = 4 * PIECE_BYTES;

// The file's bytes, read ahead in slices while the engine cuts pieces, so
// that reading costs the grading worker little of its time.
const SLICE = 8 << 20;

// The file as the engine's reads take it (read), the next slice already
// on its way whenever fewer than SLICE bytes are in hand. onSlice(done)
// tells how many bytes have come; timing.reading counts the milliseconds
// the worker waited for them.
class FileSlices {
  constructor(file, onSlice, timing) {
    Object.assign(this, { file, onSlice, timing });
    this.position = 0; // where the next slice starts
    this.ready = []; // slices in hand, the first read from offset on
    this.offset = 0;
    this.buffered = 0; // bytes in hand
    this.pending = null; // the slice on its way: { from, promise }
    this.generation = 0; // a slice of an older generation is dropped
    this.error = null;
  }

  get more() {
    return this.pending !== null || this.position < this.file.size;
  }

  prefetch() {
    if (this.pending !== null || this.position >= this.file.size || this.error !== null) return;
    const from = this.position, to = Math.min(this.file.size, from + SLICE), generation = this.generation;
    this.position = to;
    const promise = this.file.slice(from, to).arrayBuffer().then((buffer) => {
      if (generation !== this.generation) return;
      this.take(new Uint8Array(buffer), to);
    }, (e) => {
      if (generation === this.generation) this.error = e;
    }).finally(() => {
      if (generation === this.generation) this.pending = null;
    });
    this.pending = { from, promise };
  }

  take(slice, to) {
    this.ready.push(slice);
    this.buffered += slice.length;
    this.onSlice(to);
  }

  // Waits until `bytes` are in hand or the file is read.
  async fill(bytes) {
    const before = performance.now();
    while (this.buffered < bytes && this.more && this.error === null) {
      this.prefetch();
      await this.pending?.promise;
    }
    this.timing.reading += performance.now() - before;
  }

  read(target) {
    while (this.ready.length > 0 && this.offset === this.ready[0].length) {
      this.ready.shift();
      this.offset = 0;
    }
    if (this.ready.length === 0) {
      if (this.error !== null) throw readError(this.error);
      if (!this.more) return 0;
      // Nothing in hand: the slice on its way is read here and now instead.
      if (this.pending !== null) {
        ++this.generation;
        this.position = this.pending.from;
        this.pending = null;
      }
      const before = performance.now();
      const to = Math.min(this.file.size, this.position + SLICE);
      let slice;
      try {
        slice = new Uint8Array(new FileReaderSync().readAsArrayBuffer(this.file.slice(this.position, to)));
      } catch (e) {
        throw readError(e);
      }
      this.timing.reading += performance.now() - before;
      this.position = to;
      if (slice.length === 0) return 0;
      this.take(slice, to);
    }
    const slice = this.ready[0];
    const n = Math.min(target.length, slice.length - this.offset);
    target.set(slice.subarray(this.offset, this.offset + n));
    this.offset += n;
    this.buffered -= n;
    if (this.buffered < SLICE) this.prefetch();
    return n;
  }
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

// Grades file with words on `cores` workers. host: { lang, output,
// progress, timing }: the language of messages, where the output goes
// (output.add(bytes) and output.addBlob(blob), in order), progress(done)
// called as the file's bytes come, timing.reading the milliseconds spent
// waiting for them; pieceBytes: about how large a piece is (0:
// PIECE_BYTES). Resolves to runBatch's result.
export async function gradeOnCores(file, words, host, cores, pieceBytes = 0) {
  const { lang, output, progress, timing } = host;
  const slices = new FileSlices(file, progress, timing);
  const read = (target) => slices.read(target);
  const size = pieceBytes > 0 ? pieceBytes : PIECE_BYTES;
  // Before a piece is cut, this much is in hand, or all that is left: a
  // piece and the longest row a reader holds, and some.
  const enough = size + (4 << 20);
  await slices.fill(SLICE);
  // The bytes the header was read from, kept for the workers: the file
  // may no longer read as it did (a download still being written).
  let header = [];
  const split = splitBatch(words, {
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
  const headerBytes = new Uint8Array(split.headerBytes);
  header.reduce((at, part) => (headerBytes.set(part, at), at + part.length), 0);
  header = null;
  if (!split.pieces) return split.finish();

  return new Promise((resolve, reject) => {
    const workers = [];
    const graded = new Map(); // index -> { output, report }, until its turn
    let cut = 0; // pieces cut
    let added = 0; // pieces passed back to the run, in order
    let exhausted = false; // no piece is left to cut
    let ended = false; // a piece ended the run: no more are cut or written
    let waiting = false; // for the file's bytes
    let over = false;

    const close = () => {
      over = true;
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
          if (slices.buffered < enough && slices.more && slices.error === null) {
            waiting = true;
            slices.fill(enough).then(() => {
              waiting = false;
              pump();
            });
            break;
          }
          const piece = split.next();
          if (piece === null) {
            exhausted = true;
            break;
          }
          // To the worker with the fewest pieces in hand.
          const w = workers.reduce((a, b) => (b.load < a.load ? b : a));
          ++w.load;
          w.worker.postMessage({ type: 'piece', index: cut++, piece }, [piece.buffer]);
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
        const w = { worker: new Worker(new URL(import.meta.url), { type: 'module', name: PIECE_WORKER }), load: 0 };
        w.worker.onmessage = ({ data }) => {
          if (data.type === 'error') {
            fail(new Error(data.message));
            return;
          }
          --w.load;
          graded.set(data.index, data);
          pump();
        };
        w.worker.onerror = (e) => {
          e.preventDefault();
          fail(new Error(e.message || 'a grading worker failed to start'));
        };
        w.worker.postMessage({ type: 'start', module: compiledEngine(), header: headerBytes, words, lang });
        workers.push(w);
      }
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
        // gathers them.
        self.postMessage({ type: 'graded', index: data.index, output: new Blob([output]), report }, [report.buffer]);
      }
    } catch (e) {
      self.postMessage({ type: 'error', message: errorText(e) });
      self.onmessage = null;
    }
  };
}

if (typeof WorkerGlobalScope !== 'undefined' && self.name === PIECE_WORKER) servePieces();
