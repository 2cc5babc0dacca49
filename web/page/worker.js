// Grades a dropped or picked file off the page's thread with the batch
// engine of `qxmark batch` (qx-mark/engine.js, the same C++ compiled to
// WebAssembly), so the download is byte for byte what the command writes
// with the same options; a large file on every core, in pieces that
// workers of this worker's grade (cores.js), as the command's --jobs
// does on threads (those workers are started with this one, ahead of the
// file). The file is read in slices (FileReaderSync serves the engine's
// synchronous reads; on every core a reader's worker reads ahead, cores.js)
// and the output leaves as Blob parts, so
// the worker's memory stays bounded (a slice, the output's staging buffer,
// the engine's buffers) whatever the sizes of the file and the output.
//
// Once the download's run is done, the worker grades the same file again
// as JSON Lines (--format jsonl: the command's own row data in UTF-8,
// whatever the file's encoding) for the page's table, keeps the first
// TABLE_ROWS graded rows and stops there. The download is in the file's own
// encoding and delimiter, which the page could not read back without a CSV
// reader of its own; JSON Lines carry the same fields, scores and grades as
// data.
//
// One file per worker; the page starts a fresh one for the next file, and
// ends one early with worker.terminate().
//
// Messages, page -> worker:
//   { type: 'grade', file: File, words: string[], tableWords: string[] | null, lang, tuning }
//       words: the options a user would type after `qxmark batch`; lang:
//       the page's language, for messages (as the command reads LANG);
//       tableWords: those of the table's run (with --format jsonl), made
//       when the first run grades, or null for no table. The worker appends
//       the file's name as the FILE operand, which names the input in
//       messages. tuning (optional): { cores, pieceBytes }, how many
//       workers grade the download's run and about how large its pieces
//       are (cores.js), for tests and benchmarks; by default a large file
//       is graded on every core (up to cores.js's MAX_CORES).
// worker -> page:
//   { type: 'ready' }                     the engine is compiled
//   { type: 'progress', done, total }     bytes of the file read so far (grade)
//   { type: 'done', output, rows, ungraded, status, exitStatus, message,
//     details, memoryBytes, timing }
//       output: a Blob of the command's stdout; rows, ungraded, status,
//       exitStatus, details, memoryBytes: the run's result as
//       qx-mark/engine's runBatch gives it (details: what the engine found,
//       its summary and the first problem rows by name; memoryBytes: the
//       memory at the end of this worker's engine, the one that cut the
//       pieces when workers graded them); message: why a failed run failed (''
//       otherwise); timing: { reading, writing, total } milliseconds spent
//       reading the file, handing the output to Blobs, and in all
//   { type: 'table', columns, cells, scores, lines, absent, failed, limit, cause }
//       after 'done', the first `limit` graded rows: columns, the header's
//       names; for row i, cells from i * (columns.length + 1) its fields and
//       grade, scores[i] its score, lines[i] the line it starts on in the
//       file (the table's run has --line-numbers); absent: the absent
//       students' rows among them, { line, cells: its fields } each (the
//       first TABLE_ROWS); failed: why the table's run failed, or '' (the
//       rows then are those before it); limit: the most rows the table
//       takes, and cause what set it: 'rows' (TABLE_ROWS) or 'cells'
//       (TABLE_CELLS over the columns of a wide file)
//   { type: 'error', message }            the worker itself failed (out of
//       memory, say); nothing was graded
import { prepareEngine, runBatch } from './qx-mark/engine.js';
import { coresFor, endCores, gradeOnCores, startCores } from './cores.js';

const SLICE = 1 << 24; // bytes read from the file at a time
const STAGING = 1 << 23; // output bytes gathered before they become a Blob
const BLOB_PARTS = 64; // Blobs gathered into one
const TABLE_ROWS = 100000;
// The cells the table holds at most (each row's fields and grade): a file
// of many columns gets fewer rows, so that the page's memory stays bounded
// whatever the file's width.
const TABLE_CELLS = 2000000;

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
  // A Blob's bytes, after those added before.
  addBlob(blob) {
    this.flush();
    this.push(blob);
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

// A run's reads of the file, in slices; progress: whether to report how
// far; timing.reading counts the milliseconds spent.
function fileReader(file, progress, timing) {
  const reader = new FileReaderSync();
  let position = 0; // of the next slice in the file
  let slice = new Uint8Array(0);
  let offset = 0; // within slice
  return (target) => {
    if (offset === slice.length) {
      if (position >= file.size) return 0;
      const before = performance.now();
      try {
        slice = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, position + SLICE)));
      } catch (e) {
        // The browser's own text blames permissions whatever happened.
        throw new Error(`the browser could not read it (${e.name}); it may have changed or moved since it was picked`);
      }
      timing.reading += performance.now() - before;
      offset = 0;
      position += slice.length;
      if (progress) self.postMessage({ type: 'progress', done: position, total: file.size });
      if (slice.length === 0) return 0;
    }
    const n = Math.min(target.length, slice.length - offset);
    target.set(slice.subarray(offset, offset + n));
    offset += n;
    return n;
  };
}

// The JSON Lines rows of the engine, a JSON object each whose values are
// the fields under the header's names, then score, grade, error and line. The
// values are read in order as tokens (JSON.parse would merge fields whose
// names repeat and reorder names that look like numbers): every value the
// engine writes is a string, an integer or null. The graded rows are kept
// by column, as the page's table takes them: cells (each row's fields and
// grade), scores and lines.
const TOKEN = /"(?:[^"\\]|\\.)*"|-?\d+|null/g;

function tokenValue(token) {
  // Most are strings without an escape: their text as it stands.
  return token.charCodeAt(0) === 0x22 && !token.includes('\\') ? token.slice(1, -1) : JSON.parse(token);
}

class TableRows {
  // absentNote: the error text of an absent student's row (the details'
  // absentNote of the same file).
  constructor(absentNote) {
    this.absentNote = absentNote;
    this.absent = [];
    this.decoder = new TextDecoder();
    this.pending = '';
    this.cells = [];
    this.scores = [];
    this.lines = [];
    this.limit = TABLE_ROWS; // set by the first graded row's width
    this.cause = 'rows'; // what set the limit: 'rows' (TABLE_ROWS) or 'cells' (TABLE_CELLS)
  }
  // False once the table is full.
  add(bytes) {
    const lines = (this.pending + this.decoder.decode(bytes, { stream: true })).split('\n');
    this.pending = lines.pop();
    for (const line of lines) {
      const values = [];
      TOKEN.lastIndex = 0;
      for (let match, i = 0; (match = TOKEN.exec(line)) !== null; ++i) {
        if (i % 2 === 1) values.push(tokenValue(match[0]));
      }
      const n = values.length - 4;
      if (n >= 0 && values[n + 2] === this.absentNote && this.absent.length < TABLE_ROWS) {
        this.absent.push({ line: values[n + 3], cells: values.slice(0, n) });
      }
      if (n < 0 || values[n + 2] !== null) continue; // not graded: the problem list names it
      if (this.scores.length === 0) {
        // Every graded row has the header's width.
        const rows = Math.max(1, Math.floor(TABLE_CELLS / (n + 1)));
        if (rows < TABLE_ROWS) [this.limit, this.cause] = [rows, 'cells'];
      }
      for (let j = 0; j < n; ++j) this.cells.push(values[j]);
      this.cells.push(values[n + 1]);
      this.scores.push(values[n]);
      this.lines.push(values[n + 3]);
      if (this.scores.length === this.limit) return false;
    }
    return true;
  }
}

const TABLE_FULL = new Error('the table is full');

function table(file, words, lang, absentNote) {
  const rows = new TableRows(absentNote);
  const result = runBatch([...words, '--', file.name], {
    lang,
    read: fileReader(file, false, { reading: 0 }),
    write(stream, bytes) {
      // Stopping the run here ends it as an unwritable output, early.
      if (stream === 1 && !rows.add(bytes)) throw TABLE_FULL;
    },
  });
  const scores = Int32Array.from(rows.scores), lines = Float64Array.from(rows.lines);
  // A full table ends the run as an unwritable output would; any other
  // failure is the page's to show, not an empty table.
  const full = rows.scores.length === rows.limit && result.status === 'write-error';
  const failed = result.exitStatus === 2 && !full ? result.reason : '';
  self.postMessage({ type: 'table', columns: result.details.header, cells: rows.cells, scores, lines, absent: rows.absent, failed,
    limit: rows.limit, cause: rows.cause }, [scores.buffer, lines.buffer]);
}

async function grade(file, words, lang, tuning) {
  const started = performance.now();
  const timing = { reading: 0, writing: 0 }; // ms spent in the file's reads and in handing out the output
  const blobs = new BlobSink();
  const output = {
    add(bytes) {
      const before = performance.now();
      blobs.add(bytes);
      timing.writing += performance.now() - before;
    },
    addBlob(blob) {
      blobs.addBlob(blob);
    },
  };
  const all = [...words, '--', file.name];
  const cores = coresFor(file.size, tuning);
  const progress = (done) => self.postMessage({ type: 'progress', done, total: file.size });
  if (cores === 1) endCores();
  const result = cores > 1
    ? await gradeOnCores(file, all, { lang, output, progress, timing }, cores, tuning.pieceBytes)
    : runBatch(all, {
      lang,
      read: fileReader(file, true, timing),
      write(stream, bytes) {
        if (stream === 1) output.add(bytes);
      },
    });
  const before = performance.now();
  const blob = blobs.blob();
  timing.writing += performance.now() - before;
  self.postMessage({
    type: 'done', output: blob, rows: result.rows, ungraded: result.ungraded, status: result.status,
    exitStatus: result.exitStatus, message: result.reason, details: result.details, memoryBytes: result.memoryBytes,
    timing: { ...timing, total: performance.now() - started },
  });
  return result;
}

self.onmessage = async ({ data }) => {
  try {
    if (data.type !== 'grade') return;
    const lang = data.lang === 'ja' ? 'ja' : 'en';
    const graded = await grade(data.file, data.words, lang, data.tuning ?? {});
    if (graded.exitStatus !== 2 && data.tableWords) table(data.file, data.tableWords, lang, graded.details.absentNote);
  } catch (e) {
    self.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
  }
};

try {
  prepareEngine();
  startCores();
  self.postMessage({ type: 'ready' });
} catch (e) {
  self.postMessage({ type: 'error', message: String(e && e.message ? e.message : e) });
}
