// qx-mark/engine: the batch engine of `qxmark batch` (its CSV reader,
// grammar, encodings, row writers and messages, compiled from the same C++)
// as a WebAssembly module, with the host functions it reads and writes
// through. gradeCsv grades bytes in memory; runBatch lets a host supply its
// own reads and writes (the page's worker reads a dropped file in slices).
//
// The module's contract is web/engine/engine.cpp's: it imports read, write
// and failure from "qx_mark", exports qx_words, qx_run and qx_result, and
// given the same words and bytes writes what the command writes.
import engineBase64 from './qx_mark_engine_wasm.js';

const PROGRAM = 'qxmark batch';
const OUTPUT = 1;
const DIAGNOSTICS = 2;
const encoder = new TextEncoder();
const decoder = new TextDecoder();

let compiled = null;

function engineBytes() {
  const text = atob(engineBase64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// Compiled on first use, synchronously: Node and workers allow that for a
// module of any size (a browser's main thread allows it only up to 4 KB).
function engineModule() {
  if (compiled === null) compiled = new WebAssembly.Module(engineBytes());
  return compiled;
}

/** Compiles the engine now instead of on the first run. */
export function prepareEngine() {
  engineModule();
}

// What an instance that grades no file is given: reads end at once,
// writes are refused.
const NO_HOST = { qx_mark: { read: () => 0, write: () => 0, failure: () => 0 } };

/**
 * A new instance of the engine, initialised, with imports its host
 * functions (none: an instance that grades no file); returns its exports.
 * Every instance of the module is made here. With { asynchronously: true }
 * it is compiled (unless it was) and instantiated asynchronously, and a
 * Promise of the exports is returned: a browser's main thread does neither
 * synchronously for a module of this size.
 */
export function instantiateEngine(imports = NO_HOST, { asynchronously = false } = {}) {
  const ready = (instance) => {
    instance.exports._initialize();
    return instance.exports;
  };
  if (!asynchronously) return ready(new WebAssembly.Instance(engineModule(), imports));
  const module = compiled !== null ? Promise.resolve(compiled)
    : WebAssembly.compile(engineBytes()).then((m) => (compiled = m));
  return module.then((m) => WebAssembly.instantiate(m, imports)).then(ready);
}

/** A NUL-terminated UTF-8 text at address in the exports' memory. */
export function engineText(exports, address) {
  const memory = new Uint8Array(exports.memory.buffer);
  return decoder.decode(memory.subarray(address, memory.indexOf(0, address)));
}

let tables = null;

/**
 * The engine's tables (grading/tables.h): { labels: [{ code, name, bytes }],
 * ladders: [[{ threshold, grade }], ...] (A then B, each from the bottom
 * rung up), disqualifyingErrorSum, bonusMaxErrorSum, ladderNames,
 * defaultLadder, duration: { min, max, default } }.
 */
export function engineTables() {
  if (tables === null) {
    const exports = instantiateEngine();
    tables = JSON.parse(engineText(exports, exports.qx_tables()));
  }
  return tables;
}

/**
 * The compiled engine (a WebAssembly.Module), to post to a worker that
 * hands it to useEngine: the worker then neither decodes nor compiles its
 * own, and shares the code the engine's hot paths were optimized into.
 */
export function compiledEngine() {
  return engineModule();
}

/** Uses module, compiledEngine's in another worker, instead of compiling the engine here. */
export function useEngine(module) {
  if (!(module instanceof WebAssembly.Module)) throw new TypeError('qx-mark: useEngine takes the WebAssembly.Module compiledEngine gives');
  if (compiled === null) compiled = module;
}

function describe(value) {
  if (typeof value === 'string') return `'${value}'`;
  if (value === null || typeof value !== 'object') return String(value);
  return Array.isArray(value) ? 'an array' : 'an object';
}

function errorText(e) {
  if (e instanceof Error || (e !== null && typeof e === 'object' && 'message' in e)) {
    return e.name && e.name !== 'Error' ? `${e.name}: ${e.message}` : String(e.message);
  }
  return String(e);
}

/**
 * Runs `qxmark batch WORDS...` in the engine (an instance left from an
 * earlier run, or a new one: a run starts from the same state either way).
 *   words: the words a user would type after `qxmark batch`; a FILE operand
 *     only names the input in messages.
 *   host.read(target): fills target (a Uint8Array) from its start with the
 *     next input bytes and returns how many, 0 at the end; throwing fails
 *     the run as an unreadable input, the exception's message its reason.
 *   host.write(stream, bytes): 1 the output, 2 the diagnostics; bytes are
 *     valid during the call only. Throwing fails the run as an unwritable
 *     output.
 *   host.program: how messages name the command (default 'qxmark batch').
 *   host.lang: 'en' (the default) or 'ja', the language the user reads
 *     messages in, as the command takes it from LANG; --lang among the
 *     words decides instead, and also sets the language of the sheet's
 *     added columns and error texts.
 * Returns { exitStatus, status, rows, ungraded, reason, details,
 * memoryBytes }: the exit status the command would return, the engine's
 * status ('all-graded', 'some-ungraded', 'bad-header', 'read-error',
 * 'write-error', 'usage-error', 'help', 'version', ...), the data rows read
 * and those not graded, why a failed run failed, what the run found
 * (details: the input's and the output's encoding, the delimiter, the
 * header's names and whether it lacked required ones, the summary of the
 * grades per ladder, the first ungraded rows named by their own first
 * fields; see engine.d.ts), and the size the engine's memory had grown to.
 */
export function runBatch(words, host) {
  if (!Array.isArray(words) || !words.every((w) => typeof w === 'string')) {
    throw new TypeError(`qx-mark: runBatch's words must be an array of strings, got ${describe(words)}`);
  }
  if (host === null || typeof host !== 'object' || typeof host.read !== 'function' ||
      typeof host.write !== 'function') {
    throw new TypeError('qx-mark: runBatch\'s host must have read and write functions');
  }
  // The engine takes the words NUL-terminated: a NUL inside one would cut
  // it in two and push the last word out.
  const program = host.program ?? PROGRAM;
  for (const word of [program, ...words]) {
    if (typeof word === 'string' && word.includes('\0')) {
      throw new TypeError(`qx-mark: the word ${JSON.stringify(word)} holds a NUL character, which no word of ${PROGRAM} can`);
    }
  }
  const lang = host.lang ?? 'en';
  if (lang !== 'en' && lang !== 'ja') {
    throw new TypeError(`qx-mark: runBatch's host.lang must be 'en' or 'ja', got ${describe(lang)}`);
  }
  const engine = idle ?? instantiate();
  idle = null;
  engine.host = host;
  engine.exports.qx_language(lang === 'ja' ? 1 : 0);
  engine.failure = new Uint8Array(0);
  let result;
  try {
    result = run(engine, [program, ...words]);
  } catch (e) {
    // A trap (memory exhausted, say) leaves the instance unusable.
    engine.host = null;
    throw e;
  }
  engine.host = null;
  // Kept for the next run, whose memory is then already in place, unless a
  // long row limit made it large.
  if (result.memoryBytes <= KEPT_MEMORY) idle = engine;
  return result;
}

const KEPT_MEMORY = 16 << 20;
let idle = null; // an instance between runs

function instantiate() {
  const engine = { host: null, failure: null, exports: null };
  const view = (pointer, size) => new Uint8Array(engine.exports.memory.buffer, pointer, size);
  engine.view = view;
  const imports = {
    qx_mark: {
      read(pointer, capacity) {
        try {
          const n = engine.host.read(view(pointer, capacity));
          if (!Number.isInteger(n) || n < 0 || n > capacity) {
            throw new RangeError(`host.read returned ${n}, not a count from 0 to ${capacity}`);
          }
          return n;
        } catch (e) {
          engine.failure = encoder.encode(errorText(e));
          return -1;
        }
      },
      write(stream, pointer, size) {
        try {
          engine.host.write(stream, view(pointer, size));
          return 1;
        } catch {
          return 0;
        }
      },
      failure(pointer, capacity) {
        // Cut at a character boundary so the engine gets whole UTF-8.
        const failure = engine.failure;
        let n = Math.min(failure.length, capacity);
        while (n > 0 && n < failure.length && (failure[n] & 0xc0) === 0x80) --n;
        view(pointer, n).set(failure.subarray(0, n));
        return n;
      },
    },
  };
  engine.exports = instantiateEngine(imports);
  return engine;
}

// What the run found, as page.cpp's qx_run_details gives it in JSON.
function details(exports) {
  return JSON.parse(engineText(exports, exports.qx_run_details()));
}

// Hands the engine its words (the program's name, then the words after
// it); returns how many.
function putWords(engine, words) {
  const { exports, view } = engine;
  const all = words.map((w) => encoder.encode(w + '\0'));
  const size = all.reduce((sum, w) => sum + w.length, 0);
  let at = exports.qx_words(size);
  for (const w of all) {
    view(at, w.length).set(w);
    at += w.length;
  }
  return all.length;
}

// words: the program's name, then the words after it.
function run(engine, words) {
  return runResult(engine, engine.exports.qx_run(putWords(engine, words)));
}

// The result of the run that ended with exitStatus, as runBatch gives it.
function runResult(engine, exitStatus) {
  const { exports, view } = engine;
  // RunResult in engine.cpp, whose offsets it pins: i32 exit, u32, u64
  // rows, u64 ungraded, then (pointer, size) of the status name and of the
  // reason.
  const result = new DataView(exports.memory.buffer, exports.qx_result(), 40);
  const text = (offset) => decoder.decode(view(result.getUint32(offset, true), result.getUint32(offset + 4, true)));
  return {
    exitStatus,
    status: text(24),
    rows: Number(result.getBigUint64(8, true)),
    ungraded: Number(result.getBigUint64(16, true)),
    reason: text(32),
    details: details(exports),
    memoryBytes: exports.memory.buffer.byteLength,
  };
}

// The checks and the instance of a run in pieces: words and host as
// runBatch takes them.
function pieceEngine(words, host, what) {
  if (!Array.isArray(words) || !words.every((w) => typeof w === 'string' && !w.includes('\0'))) {
    throw new TypeError(`qx-mark: ${what}'s words must be an array of strings without NUL characters`);
  }
  if (host === null || typeof host !== 'object' || typeof host.read !== 'function') {
    throw new TypeError(`qx-mark: ${what}'s host must have a read function`);
  }
  const lang = host.lang ?? 'en';
  if (lang !== 'en' && lang !== 'ja') {
    throw new TypeError(`qx-mark: ${what}'s host.lang must be 'en' or 'ja', got ${describe(lang)}`);
  }
  const engine = instantiate();
  engine.host = { write() {}, ...host };
  engine.failure = new Uint8Array(0);
  engine.exports.qx_language(lang === 'ja' ? 1 : 0);
  return engine;
}

// {address, size} pairs the engine returns, as copies of the bytes: in
// `into` (a Uint8Array) when they fit, else in a new array.
function bytesAt(engine, pointer, index, into) {
  const pair = new DataView(engine.exports.memory.buffer, pointer + 8 * index, 8);
  const bytes = engine.view(pair.getUint32(0, true), pair.getUint32(4, true));
  if (!(into instanceof Uint8Array) || into.length < bytes.length) return bytes.slice();
  into.set(bytes);
  return into.subarray(0, bytes.length);
}

function handIn(engine, bytes) {
  engine.view(engine.exports.qx_split_room(bytes.length), bytes.length).set(bytes);
  return bytes.length;
}

/**
 * Starts `qxmark batch WORDS...` as a run whose rows are graded in pieces
 * elsewhere, as the command's --jobs grades them on threads: this engine
 * reads the header, writes what comes before the rows, and cuts the rest of
 * the input at record boundaries; gradePieces engines (one per worker, say)
 * grade the pieces; this one joins their results in input order. words and
 * host as runBatch takes them; pieceBytes: about how large a piece is (0:
 * the command's default). Returns
 *   { pieces, headerBytes, next(), add(report), finish() }
 *   pieces: whether pieces follow (false: the run ended at its header, or
 *     did not grade; finish says how);
 *   headerBytes: how many input bytes host.read had given when the header
 *     was read (what a gradePieces engine reads first);
 *   next(into): the next piece as bytes of the engine's own (give them to
 *     a gradePieces engine's grade), or null when none is left; in the
 *     start of into (a Uint8Array) when they fit there, so that a host can
 *     reuse its arrays, else in a new one;
 *   add(report): the report gradePieces gave for the next piece in input
 *     order; the caller writes that piece's output after the pieces before
 *     it, unless add returns false: the run ended with it, and nothing of
 *     the pieces after it is written;
 *   finish(): writes the closing lines and returns runBatch's result.
 * Written in order as said, the output and diagnostics are those of
 * runBatch with the same words and input.
 */
export function splitBatch(words, host, pieceBytes = 0) {
  let given = 0;
  const read = host.read;
  const engine = pieceEngine(words, {
    ...host,
    read(target) {
      const n = read(target);
      if (Number.isInteger(n) && n > 0) given += n;
      return n;
    },
  }, 'splitBatch');
  if (typeof host.write !== 'function') throw new TypeError('qx-mark: splitBatch\'s host must have a write function');
  const { exports } = engine;
  const pieces = exports.qx_split_start(putWords(engine, [host.program ?? PROGRAM, ...words]), pieceBytes) === 1;
  let ended = !pieces;
  return {
    pieces,
    headerBytes: given,
    next(into) {
      if (ended) return null;
      const at = exports.qx_split_next();
      return at === 0 ? null : bytesAt(engine, at, 0, into);
    },
    add(report) {
      if (ended) return false;
      const more = exports.qx_split_add(handIn(engine, report));
      if (more < 0) throw new TypeError('qx-mark: splitBatch\'s add was given bytes that are no piece\'s report');
      ended = more === 0;
      return more === 1;
    },
    finish() {
      ended = true;
      const result = runResult(engine, exports.qx_split_finish());
      engine.host = null;
      return result;
    },
  };
}

/**
 * An engine that grades splitBatch's pieces: words as splitBatch's, and
 * host.read giving the input's first headerBytes bytes (splitBatch's
 * headerBytes), from which it reads the header as the run did. Returns
 * null when the header does not read so, else { grade(piece) }, which
 * grades a piece from splitBatch's next() and returns { output, report }:
 * the piece's output bytes, to be written in their turn, and its report for
 * splitBatch's add.
 */
export function gradePieces(words, host) {
  const engine = pieceEngine(words, host, 'gradePieces');
  const { exports } = engine;
  if (exports.qx_piece_start(putWords(engine, [host.program ?? PROGRAM, ...words])) !== 1) return null;
  engine.host = { read: () => 0, write() {} };
  return {
    grade(piece) {
      const at = exports.qx_piece_grade(handIn(engine, piece));
      if (at === 0) throw new TypeError('qx-mark: gradePieces\' grade was given bytes that are no piece');
      return { output: bytesAt(engine, at, 0), report: bytesAt(engine, at, 1) };
    },
  };
}

const OPTION_WORDS = { format: '--format', encoding: '--encoding', inputEncoding: '--input-encoding',
  maxRowBytes: '--max-row-bytes', lang: '--lang', ladder: '--ladder', headerRow: '--header-row',
  blankErrorsAreZero: '--blank-errors-are-zero', lineNumbers: '--line-numbers', columns: '--column' };
// The options that are a word alone, given when true.
const FLAGS = new Set(['blankErrorsAreZero', 'lineNumbers']);

// The command's words for options (words already, or by name); what: the
// function taking them, as messages name it.
function optionWords(options, what) {
  if (Array.isArray(options)) {
    if (!options.every((w) => typeof w === 'string')) {
      throw new TypeError(`qx-mark: ${what}'s options, as an array, must hold strings (the words of qxmark batch)`);
    }
    return options;
  }
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`qx-mark: ${what}'s options must be an object or an array of words, got ${describe(options)}`);
  }
  const words = [];
  for (const [key, value] of Object.entries(options)) {
    if (!Object.hasOwn(OPTION_WORDS, key)) {
      throw new TypeError(`qx-mark: ${what} has no option ${key} (it takes ${Object.keys(OPTION_WORDS).join(', ')})`);
    }
    if (value === undefined) continue;
    if (FLAGS.has(key)) {
      if (typeof value !== 'boolean') {
        throw new TypeError(`qx-mark: ${what}'s option ${key} must be true or false, got ${describe(value)}`);
      }
      if (value) words.push(OPTION_WORDS[key]);
      continue;
    }
    if (key === 'columns') {
      // { total: '総数', ... }: a --column word each, which the engine reads
      // (and refuses) as the command does.
      if (value === null || typeof value !== 'object' || Array.isArray(value) ||
          !Object.values(value).every((name) => typeof name === 'string')) {
        throw new TypeError(`qx-mark: ${what}'s option columns must map columns to the header's names, got ${describe(value)}`);
      }
      for (const [column, name] of Object.entries(value)) words.push(`--column=${column}=${name}`);
      continue;
    }
    if (typeof value !== 'string' && typeof value !== 'number') {
      throw new TypeError(`qx-mark: ${what}'s option ${key} must be a string or a number, got ${describe(value)}`);
    }
    words.push(`${OPTION_WORDS[key]}=${value}`);
  }
  return words;
}

// Reads a list of byte chunks in turn.
function chunkReader(chunks) {
  let index = 0, offset = 0;
  return (target) => {
    while (index < chunks.length && offset === chunks[index].length) {
      ++index;
      offset = 0;
    }
    if (index === chunks.length) return 0;
    const chunk = chunks[index];
    const n = Math.min(target.length, chunk.length - offset);
    target.set(chunk.subarray(offset, offset + n));
    offset += n;
    return n;
  };
}

// A string's UTF-8 bytes. A lone surrogate has no UTF-8 form: TextEncoder
// would write U+FFFD and the row would be graded as if its text were whole.
// It is written instead as the three bytes its code unit would take in
// UTF-8's pattern (as WTF-8 does), which are not UTF-8, so the engine
// answers the row as it answers such bytes in a file: with an error.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

function textBytes(text) {
  const parts = [];
  let from = 0;
  for (const { index } of text.matchAll(LONE_SURROGATE)) {
    const unit = text.charCodeAt(index);
    parts.push(encoder.encode(text.slice(from, index)),
      Uint8Array.of(0xe0 | (unit >> 12), 0x80 | ((unit >> 6) & 0x3f), 0x80 | (unit & 0x3f)));
    from = index + 1;
  }
  if (parts.length === 0) return encoder.encode(text);
  parts.push(encoder.encode(text.slice(from)));
  return join(parts);
}

// Text is UTF-8 once it is bytes: the engine is told so, rather than left
// to guess from bytes a lone surrogate made invalid (the caller's own
// --input-encoding, given later, still decides).
const TEXT_WORDS = ['--input-encoding=utf-8'];

function join(parts) {
  const all = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.length;
  }
  return all;
}

function bytesOf(input, what) {
  if (typeof input === 'string') return textBytes(input);
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  throw new TypeError(`qx-mark: ${what} must be a Uint8Array, an ArrayBuffer or a string, got ${describe(input)}`);
}

function grade(chunks, words) {
  const output = [], diagnostics = [];
  const result = runBatch(words, {
    read: chunkReader(chunks),
    write: (stream, bytes) => (stream === OUTPUT ? output : diagnostics).push(bytes.slice()),
  });
  return { output: join(output), diagnostics: decoder.decode(join(diagnostics)), ...result };
}

// Runs grade(chunks, words) on the input as byte chunks, with the words
// that read it: a string's UTF-8 is said to be so. An async iterable of
// chunks is read to its end first, and a Promise of grade's result is
// returned. what: the function taking the input, as messages name it.
function withInput(input, words, what, grade) {
  if (input !== null && typeof input === 'object' && typeof input[Symbol.asyncIterator] === 'function' &&
      !ArrayBuffer.isView(input)) {
    return (async () => {
      const chunks = [];
      let text = true, held = '';
      for await (const chunk of input) {
        if (typeof chunk !== 'string') {
          text = false;
          chunks.push(textBytes(held), bytesOf(chunk, 'each chunk of the input'));
          held = '';
          continue;
        }
        // A surrogate pair cut between two chunks is one character again.
        const whole = held + chunk;
        const cut = /[\uD800-\uDBFF]$/.test(whole) ? whole.length - 1 : whole.length;
        chunks.push(textBytes(whole.slice(0, cut)));
        held = whole.slice(cut);
      }
      chunks.push(textBytes(held));
      return grade(chunks, text ? [...TEXT_WORDS, ...words] : words);
    })();
  }
  const bytes = bytesOf(input, `${what}'s input`);
  return grade([bytes], typeof input === 'string' ? [...TEXT_WORDS, ...words] : words);
}

/**
 * Grades CSV bytes as `qxmark batch` does, with the same options: returns
 * { output, diagnostics, exitStatus, status, rows, ungraded, reason }, where
 * output is the bytes the command writes to stdout and diagnostics what it
 * writes to stderr (as text). input: a Uint8Array (or any ArrayBuffer view),
 * an ArrayBuffer, a string (graded as its UTF-8 bytes; a lone surrogate,
 * which has none, makes its row an error row), or an async iterable of byte
 * chunks or strings (a Node stream, say), which gives a Promise of the result.
 * options: the command's words (['--format', 'jsonl']) or
 * { format, encoding, inputEncoding, maxRowBytes, ... }. The input and the
 * output are held in memory; a run without bounds on either is the
 * command's.
 */
export function gradeCsv(input, options = []) {
  return withInput(input, optionWords(options, 'gradeCsv'), 'gradeCsv', grade);
}

// The objects of JSON Lines written in pieces, handed to each as their
// lines end: the bytes after a piece's last line end wait for the next
// piece, so no more than a line is held as bytes. A line that is not JSON
// ends the reading (the words asked for another format, or for help).
function jsonLines(each) {
  let held = [];
  let refused = null;
  const read = (bytes) => {
    for (const line of decoder.decode(bytes).split('\n')) {
      if (line === '' || refused !== null) continue;
      let row;
      try {
        row = JSON.parse(line);
      } catch {
        row = null;
      }
      if (row === null || typeof row !== 'object' || Array.isArray(row)) {
        refused = line;
        continue;
      }
      each(row);
    }
  };
  return {
    add(bytes) {
      if (refused !== null) return;
      const end = bytes.lastIndexOf(0x0a);
      if (end < 0) {
        held.push(bytes.slice());
        return;
      }
      held.push(bytes.subarray(0, end));
      read(join(held));
      held = [bytes.slice(end + 1)];
    },
    // The line left without a line end, if any; returns the first line that
    // was not JSON, or null.
    end() {
      read(join(held));
      held = [];
      return refused;
    },
  };
}

function rowsOf(chunks, words) {
  const rows = [], diagnostics = [];
  const lines = jsonLines((row) => rows.push(row));
  const result = runBatch(words, {
    read: chunkReader(chunks),
    write: (stream, bytes) => (stream === OUTPUT ? lines.add(bytes) : diagnostics.push(bytes.slice())),
  });
  const refused = lines.end();
  if (refused !== null) {
    throw new TypeError(`qx-mark: gradeRows's options made output that is not JSON Lines (its line ${JSON.stringify(refused.slice(0, 80))}); gradeCsv gives such output as bytes`);
  }
  return { ...result, rows, diagnostics: decoder.decode(join(diagnostics)) };
}

/**
 * Grades CSV as gradeCsv does, and gives the rows as objects: the run of
 * `qxmark batch --format jsonl` with the same options, each line of its
 * output parsed as it is written. Returns gradeCsv's result with rows (an
 * array of the objects, one per student row of the file, in order) in
 * place of the output and the count of rows: each object holds the row's
 * fields under the header's names as the engine makes them keys (JsonKeys:
 * an empty name becomes "(N)", a repeated one "NAME (N)", N the column's
 * number from 1), then score (a number, or null), grade (the label, or
 * null) and error (null for a graded row, else its error column's text,
 * in the sheet's language); with { lineNumbers: true }, line, the row's
 * line in the input (a column of the file named "line" is then keyed
 * "line (N)"). Options as gradeCsv's, but for the format, which is
 * JSON Lines; words that ask for another format, or for help or the
 * version, throw a TypeError.
 */
export function gradeRows(input, options = []) {
  if (!Array.isArray(options) && options !== null && typeof options === 'object' &&
      options.format !== undefined && options.format !== 'jsonl') {
    throw new TypeError(`qx-mark: gradeRows gives rows as JSON Lines make them: its option format can only be 'jsonl', got ${describe(options.format)}`);
  }
  return withInput(input, ['--format=jsonl', ...optionWords(options, 'gradeRows')], 'gradeRows', rowsOf);
}
