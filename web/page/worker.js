// Grades a dropped or picked file off the page's thread with the batch
// engine of `qxmark batch` (qx-mark/engine.js, the same C++ compiled to
// WebAssembly), so the download is byte for byte what the command writes
// with the same options. The file is read in slices (FileReaderSync serves
// the engine's synchronous reads) and the output leaves as Blob parts, so
// the worker's memory stays bounded by the slice and the engine's buffers
// whatever the sizes of the file and the output.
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
//     problems, problemCount, memoryBytes }
//       output: a Blob of the command's stdout; rows, ungraded, status,
//       exitStatus, memoryBytes: the run's result as qx-mark/engine's
//       runBatch gives it (memoryBytes: the engine's memory at the end);
//       message: why a failed run failed ('' otherwise); problems: the first
//       SHOWN_PROBLEMS of the "line N: reason" lines, problemCount: all of
//       them.
//   { type: 'error', message }            the worker itself failed (out of
//       memory, say); nothing was graded
import { prepareEngine, runBatch } from './qx-mark/engine.js';

const SLICE = 1 << 22; // bytes read from the file at a time
const BLOB_PARTS = 64; // output parts gathered into one Blob
const SHOWN_PROBLEMS = 200;

// The output as Blobs: the browser keeps their bytes (on disk if need be),
// not this worker's heap.
class BlobSink {
  constructor() {
    this.parts = [];
  }
  add(bytes) {
    this.parts.push(new Blob([bytes]));
    if (this.parts.length === BLOB_PARTS) this.parts = [new Blob(this.parts)];
  }
  blob() {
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
        slice = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + SLICE)));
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
      if (stream === 1) output.add(bytes);
      else problems.add(bytes);
    },
  });
  self.postMessage({
    type: 'done', output: output.blob(), rows: result.rows, ungraded: result.ungraded,
    status: result.status, exitStatus: result.exitStatus, message: result.reason,
    problems: problems.shown.join('\n'), problemCount: problems.count, memoryBytes: result.memoryBytes,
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
