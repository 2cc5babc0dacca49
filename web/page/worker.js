// Grades a dropped or picked file off the page's thread with the batch
// engine of `qxmark batch` (qx-mark/engine.js, the same C++ compiled to
// WebAssembly), so the download is byte for byte what the command writes
// with the same options. The file is read in slices (FileReaderSync serves
// the engine's synchronous reads) and the output leaves as Blob parts, so
// the worker's memory stays bounded (a slice, the output's staging buffer,
// the engine's buffers) whatever the sizes of the file and the output.
//
// One grade per worker; the page starts a fresh one for the next file, and
// ends one early with worker.terminate().
//
// Messages, page -> worker:
//   { type: 'grade', file: File, words: string[] }
//       words: the options a user would type after `qxmark batch`; the
//       worker appends the file's name as the FILE operand, which names the
//       input in messages.
// worker -> page:
//   { type: 'ready' }                     the engine is compiled
//   { type: 'progress', done, total }     bytes of the file read so far
//   { type: 'done', output, rows, ungraded, status, exitStatus, message,
//     problems, problemCount, memoryBytes, timing }
//       output: a Blob of the command's stdout; rows, ungraded, status,
//       exitStatus, memoryBytes: the run's result as qx-mark/engine's
//       runBatch gives it (memoryBytes: the engine's memory at the end);
//       message: why a failed run failed ('' otherwise); problems: the first
//       SHOWN_PROBLEMS of the "line N: reason" lines, problemCount: all of
//       them; timing: { reading, writing, total } milliseconds spent reading
//       the file, handing the output to Blobs, and in all.
//   { type: 'error', message }            the worker itself failed (out of
//       memory, say); nothing was graded
import { prepareEngine, runBatch } from './qx-mark/engine.js';

const SLICE = 1 << 24; // bytes read from the file at a time
const STAGING = 1 << 23; // output bytes gathered before they become a Blob
const BLOB_PARTS = 64; // Blobs gathered into one
const SHOWN_PROBLEMS = 200;

// The output as Blobs: the browser keeps their bytes (on disk if need be),
// not this worker's heap. The engine's writes are gathered in one reused
// buffer first, since each Blob costs the browser a round of bookkeeping.
class BlobSink {
  constructor() {
    this.parts = [];
    this.staging = new Uint8Array(STAGING);
    this.used = 0;
  }
  add(bytes) {
    if (bytes.length > this.staging.length - this.used) this.flush();
    if (bytes.length > this.staging.length) {
      this.push(new Blob([bytes]));
      return;
    }
    this.staging.set(bytes, this.used);
    this.used += bytes.length;
  }
  flush() {
    if (this.used > 0) this.push(new Blob([this.staging.subarray(0, this.used)]));
    this.used = 0;
  }
  push(blob) {
    this.parts.push(blob);
    if (this.parts.length === BLOB_PARTS) this.parts = [new Blob(this.parts)];
  }
  blob() {
    this.flush();
    return new Blob(this.parts);
  }
}

// The "line N: reason" lines of the diagnostics: the first few kept, all counted.
class Problems {
  constructor() {
    this.decoder = new TextDecoder();
    this.pending = '';
    this.shown = [];
    this.count = 0;
  }
  add(bytes) {
    const lines = (this.pending + this.decoder.decode(bytes, { stream: true })).split('\n');
    this.pending = lines.pop();
    for (const line of lines) {
      if (!line.startsWith('line ')) continue; // a run's closing message; the result carries it
      if (this.shown.length < SHOWN_PROBLEMS) this.shown.push(line);
      ++this.count;
    }
  }
}

function grade(file, words) {
  const started = performance.now();
  let reading = 0, writing = 0; // ms spent in the file's reads and in handing out the output
  const reader = new FileReaderSync();
  let position = 0; // of the next slice in the file
  let slice = new Uint8Array(0);
  let offset = 0; // within slice
  const output = new BlobSink();
  const problems = new Problems();
  const result = runBatch([...words, '--', file.name], {
    read(target) {
      if (offset === slice.length) {
        if (position >= file.size) return 0;
        const before = performance.now();
        try {
          slice = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + SLICE)));
        } catch (e) {
          // The browser's own text blames permissions whatever happened.
          throw new Error(`the browser could not read it (${e.name}); it may have changed or moved since it was picked`);
        }
        reading += performance.now() - before;
        offset = 0;
        position += slice.length;
        self.postMessage({ type: 'progress', done: position, total: file.size });
        if (slice.length === 0) return 0;
      }
      const n = Math.min(target.length, slice.length - offset);
      target.set(slice.subarray(offset, offset + n));
      offset += n;
      return n;
    },
    write(stream, bytes) {
      const before = performance.now();
      if (stream === 1) output.add(bytes);
      else problems.add(bytes);
      writing += performance.now() - before;
    },
  });
  const before = performance.now();
  const blob = output.blob();
  writing += performance.now() - before;
  self.postMessage({
    type: 'done', output: blob, rows: result.rows, ungraded: result.ungraded,
    status: result.status, exitStatus: result.exitStatus, message: result.reason,
    problems: problems.shown.join('\n'), problemCount: problems.count, memoryBytes: result.memoryBytes,
    timing: { reading, writing, total: performance.now() - started },
  });
}

self.onmessage = ({ data }) => {
  try {
    if (data.type === 'grade') grade(data.file, data.words);
  } catch (e) {
    self.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
  }
};

try {
  prepareEngine();
  self.postMessage({ type: 'ready' });
} catch (e) {
  self.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
}
