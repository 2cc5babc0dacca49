// Grading a CSV file the way `qxmark batch` does, byte for byte: the reader,
// the header rule, the attempt fields, the output rows and every message.
// The page's worker and the tests share this module; the tests hold it equal
// to the command on generated files. Every rule and text of the command lives
// here once (the constants and messages below), so a change to the command is
// followed in one place.
//
// The input is the whole file's bytes; fields are kept as bytes, so text in
// any encoding passes through as the command passes it. The grading is
// injected (the qx-mark package's gradeMany and grade texts), which keeps
// this module free of imports.

// --- Rules ---------------------------------------------------------------

// The longest row the command holds: a row whose line end does not come
// within this many bytes of its start has its fields dropped.
export const ROW_LIMIT = 1 << 20;

const COLUMNS = ['total', 'errors1', 'errors2', 'errors3', 'duration', 'ladder'];
const REQUIRED = 4; // the first four columns
const DURATION = 4;
const LADDER = 5;
const DEFAULT_DURATION = 300;
const OUTPUT_COLUMNS = ['score', 'grade', 'error'];

// Exit statuses, as the command's.
export const ALL_GRADED = 0;
export const SOME_UNGRADED = 1;
export const BAD_INPUT = 2;

// --- Messages --------------------------------------------------------------
// Each takes and returns a "byte string" (one char per byte, 0..255), since
// quoted field text keeps its raw bytes.

const MESSAGES = {
  emptyInput: () => 'no header row (the input is empty)',
  headerFault: (reason) => `header: ${reason}`,
  headerTwice: (name) => `header names column '${name}' twice`,
  headerReserved: (name) => `header has a '${name}' column, which qxmark batch writes`,
  headerMissing: (names) =>
    `header lacks required column(s) ${names.join(', ')} (it must name total, errors1, errors2 and errors3)`,
  tooLong: (limit) => `row longer than the ${limit}-byte limit; its fields are not kept`,
  unterminated: (field) => `field ${field}: quoted field never closed`,
  textAfterQuote: (field) => `field ${field}: text after the closing quote`,
  emptyLine: () => 'empty line',
  tooFew: (count, width) => `too few fields: ${count} of ${width}`,
  // extras: the extra fields, each already quoted as CSV quotes it.
  tooMany: (count, width, extras) => `too many fields: ${count} of ${width}; extra ${extras.join(',')}`,
  emptyField: (column) => `${column}: empty field`,
  notInteger: (column, text) => `${column}: '${text}' is not an integer`,
  tooWide: (column, text) => `${column}: '${text}' does not fit in 32 bits`,
  notLadder: (text) => `ladder: '${text}' is neither a nor b`,
  diagnostic: (line, reason) => `line ${line}: ${reason}\n`,
};

// Field text inside a message: control bytes escaped so that a message stays
// one line on stderr.
function visible(bytes, start, end) {
  let out = '';
  for (let i = start; i < end; ++i) {
    const c = bytes[i];
    if (c >= 0x20 && c !== 0x7f) out += String.fromCharCode(c);
    else if (c === 0x0a) out += '\\n';
    else if (c === 0x0d) out += '\\r';
    else if (c === 0x09) out += '\\t';
    else out += '\\x' + c.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

// --- Reader ----------------------------------------------------------------
// A record ends at a newline outside quotes, or at the end of the input when
// bytes are left. A quote opens a quoted field only as the field's first
// byte; inside, "" is a quote and any other quote closes the field. A quote
// elsewhere is an ordinary byte. One carriage return right before a record's
// end is dropped. A UTF-8 byte-order mark at the start is skipped.

const QUOTE = 0x22, COMMA = 0x2c, LF = 0x0a, CR = 0x0d;

const FAULT_NONE = 0, FAULT_TEXT_AFTER_QUOTE = 1, FAULT_UNTERMINATED = 2, FAULT_TOO_LONG = 3;

class Reader {
  constructor(bytes, limit) {
    this.bytes = bytes;
    this.limit = limit;
    this.pos = bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? 3 : 0;
    this.line = 1;
    // The current record: field i is src[i][start[i]..end[i]).
    this.src = [];
    this.start = [];
    this.end = [];
    this.count = 0;
    this.recordLine = 0;
    this.fault = FAULT_NONE;
    this.faultField = 0;
    this.plain = false; // no quote, no carriage return but the dropped one
    // Each field's raw span and quoting, parallel to the fields.
    this.rawStart = [];
    this.rawEnd = [];
    this.quoted = [];
    this.closeQuote = [];
    this.escapes = [];
  }

  // The next record, or false at the end of the input.
  next() {
    const b = this.bytes;
    const n = b.length;
    let p = this.pos;
    if (p >= n) return false;
    const recordStart = p;
    this.recordLine = this.line;
    this.fault = FAULT_NONE;
    this.faultField = 0;
    let count = 0;
    let embeddedLines = 0;
    let anyQuote = false;
    let returns = 0;
    let lastQuoted = false, lastClosed = false;
    for (;;) {
      // One field from p.
      const fieldStart = p;
      let quoted = false, closeQuote = -1, escapes = false;
      if (p < n && b[p] === QUOTE) {
        quoted = true;
        anyQuote = true;
        ++p;
        for (;;) {
          while (p < n && b[p] !== QUOTE) {
            if (b[p] === LF) ++embeddedLines;
            ++p;
          }
          if (p === n) break; // never closed
          closeQuote = p++;
          if (p < n && b[p] === QUOTE) {
            escapes = true;
            closeQuote = -1;
            ++p;
            continue;
          }
          break;
        }
      }
      // Unquoted text, or text after a closing quote, runs to a delimiter.
      if (!quoted || closeQuote >= 0) {
        while (p < n && b[p] !== COMMA && b[p] !== LF) {
          if (b[p] === CR) ++returns;
          else if (b[p] === QUOTE) anyQuote = true;
          ++p;
        }
      }
      if (p - recordStart >= this.limit) return this.tooLong(recordStart);
      this.setField(count++, fieldStart, p, quoted, closeQuote, escapes);
      lastQuoted = quoted;
      lastClosed = closeQuote >= 0;
      if (p < n && b[p] === COMMA) {
        ++p;
        continue;
      }
      break;
    }
    const atEnd = p >= n;
    // An unterminated record at the end of the input ends there, as long as
    // the input's last byte came within the limit.
    if (atEnd && n - recordStart >= this.limit) return this.tooLong(recordStart);
    this.count = count;
    // One carriage return before the record's end is dropped, unless the
    // last field is a quoted field left open.
    const last = count - 1;
    let stripped = false;
    if (!(lastQuoted && !lastClosed) && this.rawEnd[last] > this.rawStart[last] && b[this.rawEnd[last] - 1] === CR) {
      --this.rawEnd[last];
      stripped = true;
    }
    this.plain = !anyQuote && returns === (stripped ? 1 : 0);
    this.finish();
    this.line += embeddedLines + (atEnd ? 0 : 1);
    this.pos = atEnd ? n : p + 1;
    return true;
  }

  setField(i, start, end, quoted, closeQuote, escapes) {
    this.rawStart[i] = start;
    this.rawEnd[i] = end;
    this.quoted[i] = quoted;
    this.closeQuote[i] = closeQuote;
    this.escapes[i] = escapes;
  }

  // Turns the raw spans into fields: a well-formed quoted field loses its
  // quotes and its "" become ", a malformed one keeps its raw bytes.
  finish() {
    const b = this.bytes;
    for (let i = 0; i < this.count; ++i) {
      const s = this.rawStart[i], e = this.rawEnd[i];
      this.src[i] = b;
      this.start[i] = s;
      this.end[i] = e;
      if (!this.quoted[i]) continue;
      const close = this.closeQuote[i];
      if (close < 0 || close + 1 !== e) {
        if (this.fault === FAULT_NONE) {
          this.fault = close < 0 ? FAULT_UNTERMINATED : FAULT_TEXT_AFTER_QUOTE;
          this.faultField = i;
        }
        continue;
      }
      if (!this.escapes[i]) {
        this.start[i] = s + 1;
        this.end[i] = close;
        continue;
      }
      const text = new Uint8Array(close - s - 1);
      let k = 0;
      for (let j = s + 1; j < close; ++j) {
        text[k++] = b[j];
        if (b[j] === QUOTE) ++j;
      }
      this.src[i] = text;
      this.start[i] = 0;
      this.end[i] = k;
    }
  }

  // A record that outgrew the limit: reported without fields, and skipped
  // to its end by the same grammar.
  tooLong(recordStart) {
    const b = this.bytes;
    const n = b.length;
    let p = recordStart;
    let lines = 0;
    let atEnd = true;
    for (;;) {
      if (p < n && b[p] === QUOTE) {
        ++p;
        for (;;) {
          while (p < n && b[p] !== QUOTE) {
            if (b[p] === LF) ++lines;
            ++p;
          }
          if (p === n) break;
          ++p;
          if (p < n && b[p] === QUOTE) {
            ++p;
            continue;
          }
          break;
        }
      }
      while (p < n && b[p] !== COMMA && b[p] !== LF) ++p;
      if (p < n && b[p] === COMMA) {
        ++p;
        continue;
      }
      atEnd = p >= n;
      break;
    }
    this.count = 0;
    this.fault = FAULT_TOO_LONG;
    this.faultField = 0;
    this.plain = false;
    this.line += lines + (atEnd ? 0 : 1);
    this.pos = atEnd ? n : p + 1;
    return true;
  }
}

// --- Output ----------------------------------------------------------------

class Writer {
  constructor(capacity) {
    this.bytes = new Uint8Array(capacity);
    this.size = 0;
  }

  room(n) {
    if (this.size + n <= this.bytes.length) return;
    const grown = new Uint8Array(Math.max(this.bytes.length * 2, this.size + n));
    grown.set(this.bytes.subarray(0, this.size));
    this.bytes = grown;
  }

  put(c) {
    if (this.size === this.bytes.length) this.room(1);
    this.bytes[this.size++] = c;
  }

  append(src, start, end) {
    const n = end - start;
    this.room(n);
    if (n < 32) {
      for (let i = start; i < end; ++i) this.bytes[this.size++] = src[i];
    } else {
      this.bytes.set(src.subarray(start, end), this.size);
      this.size += n;
    }
  }

  // A byte string (one char per byte).
  text(s) {
    this.room(s.length);
    for (let i = 0; i < s.length; ++i) this.bytes[this.size++] = s.charCodeAt(i);
  }

  integer(v) {
    this.room(11);
    if (v < 0) this.bytes[this.size++] = 0x2d;
    let magnitude = Math.abs(v);
    let digits = 1;
    for (let t = magnitude; t >= 10; t = Math.floor(t / 10)) ++digits;
    this.size += digits;
    for (let i = this.size - 1; digits-- > 0; --i) {
      this.bytes[i] = 0x30 + (magnitude % 10);
      magnitude = Math.floor(magnitude / 10);
    }
  }

  // A CSV field, quoted (its quotes doubled) only when it holds a comma, a
  // quote or a line end.
  field(src, start, end) {
    let quote = false;
    for (let i = start; i < end && !quote; ++i) {
      const c = src[i];
      quote = c === COMMA || c === QUOTE || c === LF || c === CR;
    }
    if (!quote) {
      this.append(src, start, end);
      return;
    }
    this.put(QUOTE);
    for (let i = start; i < end; ++i) {
      if (src[i] === QUOTE) this.put(QUOTE);
      this.put(src[i]);
    }
    this.put(QUOTE);
  }

  // The bytes written, without a copy.
  result() {
    return this.bytes.subarray(0, this.size);
  }
}

function stringBytes(s) {
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; ++i) out[i] = s.charCodeAt(i);
  return out;
}

// --- Fields ----------------------------------------------------------------

const PARSE_OK = 0, PARSE_EMPTY = 1, PARSE_NOT_INTEGER = 2, PARSE_TOO_WIDE = 3;

// A whole decimal int32 with an optional sign; nothing around it, not even
// spaces. Leading zeros are fine. Sets parsed.
let parsed = 0;
function parseInt32(src, start, end) {
  if (start === end) return PARSE_EMPTY;
  let i = start;
  const negative = src[i] === 0x2d;
  if (negative || src[i] === 0x2b) ++i;
  if (i === end) return PARSE_NOT_INTEGER;
  let v = 0;
  for (; i < end; ++i) {
    const digit = src[i] - 0x30;
    if (digit < 0 || digit > 9) return PARSE_NOT_INTEGER;
    // Stays exact: once past 2^31 it is pinned just above the limit.
    v = v * 10 + digit;
    if (v > 0x80000000) v = 0x80000001;
  }
  if (v > (negative ? 0x80000000 : 0x7fffffff)) return PARSE_TOO_WIDE;
  parsed = negative ? -v : v;
  return PARSE_OK;
}

// Whether the header field is the column called name (lower case): blanks
// around it and letter case are forgiven.
function nameIs(src, start, end, name) {
  while (start < end && (src[start] === 0x20 || src[start] === 0x09)) ++start;
  while (end > start && (src[end - 1] === 0x20 || src[end - 1] === 0x09)) --end;
  if (end - start !== name.length) return false;
  for (let i = 0; i < name.length; ++i) {
    let c = src[start + i];
    if (c >= 0x41 && c <= 0x5a) c += 0x20;
    if (c !== name.charCodeAt(i)) return false;
  }
  return true;
}

function describeFault(reader) {
  if (reader.fault === FAULT_TOO_LONG) return MESSAGES.tooLong(reader.limit);
  const field = reader.faultField + 1;
  return reader.fault === FAULT_UNTERMINATED ? MESSAGES.unterminated(field) : MESSAGES.textAfterQuote(field);
}

// --- The grader --------------------------------------------------------------

const CHUNK = 4096; // rows graded by one gradeMany call
const GRADED = 0, UNGRADED = 1;

/**
 * Grades a CSV file.
 *   input:  Uint8Array, the file's bytes
 *   engine: { gradeMany, grades } - gradeMany from the qx-mark package (called
 *           with { raw: true }, as the command passes the values as they are),
 *           grades the label texts by grade code as UTF-8 bytes
 *   options.onProgress(bytesDone, bytesTotal), called now and then
 *   options.limit: the longest row (default ROW_LIMIT), for tests
 * Returns { status, output, diagnostics, message, rows, ungraded }: status as
 * the command's exit status; output (Uint8Array) what it writes to stdout;
 * diagnostics (Uint8Array) its "line N: reason" lines; message the reason for
 * status 2 (a byte string), else ''.
 */
export function gradeCsv(input, engine, options = {}) {
  const limit = options.limit ?? ROW_LIMIT;
  const onProgress = options.onProgress ?? null;
  const reader = new Reader(input, limit);
  const fail = (message) => ({
    status: BAD_INPUT, output: new Uint8Array(0), diagnostics: new Uint8Array(0), message, rows: 0, ungraded: 0,
  });

  // The header.
  if (!reader.next()) return fail(MESSAGES.emptyInput());
  if (reader.fault !== FAULT_NONE) return fail(MESSAGES.headerFault(describeFault(reader)));
  const columns = new Array(COLUMNS.length).fill(-1);
  for (let i = 0; i < reader.count; ++i) {
    const src = reader.src[i], s = reader.start[i], e = reader.end[i];
    for (let c = 0; c < COLUMNS.length; ++c) {
      if (!nameIs(src, s, e, COLUMNS[c])) continue;
      if (columns[c] >= 0) return fail(MESSAGES.headerTwice(COLUMNS[c]));
      columns[c] = i;
    }
    for (const reserved of OUTPUT_COLUMNS) {
      if (nameIs(src, s, e, reserved)) return fail(MESSAGES.headerReserved(reserved));
    }
  }
  const missing = COLUMNS.slice(0, REQUIRED).filter((_, c) => columns[c] < 0);
  if (missing.length > 0) return fail(MESSAGES.headerMissing(missing));
  const width = reader.count;

  const out = new Writer(Math.max(1024, input.length + (input.length >> 1)));
  const diagnostics = new Writer(1024);
  for (let i = 0; i < width; ++i) {
    if (i > 0) out.put(COMMA);
    out.field(reader.src[i], reader.start[i], reader.end[i]);
  }
  out.text(',' + OUTPUT_COLUMNS.join(',') + '\n');

  // Rows are parsed a chunk at a time: each graded row's fields go to
  // `pending` and its values to the arrays, each ungraded row is written
  // whole to `pending`; then the chunk is graded in one call and written out.
  const values = COLUMNS.map(() => new Int32Array(CHUNK));
  const ladders = new Uint8Array(CHUNK);
  const scores = new Int32Array(CHUNK);
  const codes = new Uint8Array(CHUNK);
  const pending = new Writer(1 << 16);
  const kinds = new Uint8Array(CHUNK);
  const ends = new Int32Array(CHUNK);
  let rowsInChunk = 0, graded = 0;
  const grades = engine.grades;
  let rows = 0, ungraded = 0;

  const flush = () => {
    if (graded > 0) {
      const sub = (a) => a.subarray(0, graded);
      engine.gradeMany(
        { total: sub(values[0]), errors1: sub(values[1]), errors2: sub(values[2]), errors3: sub(values[3]),
          duration: sub(values[DURATION]), ladder: sub(ladders) },
        { score: scores, grade: codes }, { raw: true });
    }
    let from = 0, g = 0;
    for (let r = 0; r < rowsInChunk; ++r) {
      out.append(pending.bytes, from, ends[r]);
      from = ends[r];
      if (kinds[r] === GRADED) {
        out.integer(scores[g]);
        out.put(COMMA);
        const label = grades[codes[g++]];
        out.append(label, 0, label.length);
        out.put(COMMA);
        out.put(LF);
      }
    }
    pending.size = 0;
    rowsInChunk = 0;
    graded = 0;
  };

  // The row's fields as written back: padded or cut to the header's width.
  // A plain row of the header's width is its own raw bytes.
  const writeFields = () => {
    if (reader.plain && reader.count === width) {
      pending.append(input, reader.rawStart[0], reader.rawEnd[width - 1]);
      pending.put(COMMA);
      return;
    }
    for (let i = 0; i < width; ++i) {
      if (i > 0) pending.put(COMMA);
      if (i < reader.count) pending.field(reader.src[i], reader.start[i], reader.end[i]);
    }
    pending.put(COMMA);
  };

  let nextProgress = 0;
  while (reader.next()) {
    ++rows;
    const count = reader.count;
    let error = '';
    if (reader.fault !== FAULT_NONE) {
      error = describeFault(reader);
    } else if (count === 1 && reader.end[0] === reader.start[0] && reader.plain) {
      error = MESSAGES.emptyLine();
    } else if (count < width) {
      error = MESSAGES.tooFew(count, width);
    } else if (count > width) {
      const extras = [];
      for (let i = width; i < count; ++i) {
        extras.push('"' + visible(reader.src[i], reader.start[i], reader.end[i]).replaceAll('"', '""') + '"');
      }
      error = MESSAGES.tooMany(count, width, extras);
    }
    for (let c = 0; c < COLUMNS.length && error === ''; ++c) {
      const i = columns[c];
      const slot = c === LADDER ? null : values[c];
      if (i < 0) {
        if (c === DURATION) slot[graded] = DEFAULT_DURATION;
        if (c === LADDER) ladders[graded] = 0;
        continue;
      }
      const src = reader.src[i], s = reader.start[i], e = reader.end[i];
      if (c === LADDER) {
        // Empty optional cells take the defaults, like absent columns.
        const letter = e - s === 1 ? src[s] | 0x20 : 0;
        if (s === e || letter === 0x61 || letter === 0x62) {
          ladders[graded] = letter === 0x62 ? 1 : 0;
        } else {
          error = MESSAGES.notLadder(visible(src, s, e));
        }
        continue;
      }
      if (c === DURATION && s === e) {
        slot[graded] = DEFAULT_DURATION;
        continue;
      }
      switch (parseInt32(src, s, e)) {
        case PARSE_OK: slot[graded] = parsed; break;
        case PARSE_EMPTY: error = MESSAGES.emptyField(COLUMNS[c]); break;
        case PARSE_NOT_INTEGER: error = MESSAGES.notInteger(COLUMNS[c], visible(src, s, e)); break;
        default: error = MESSAGES.tooWide(COLUMNS[c], visible(src, s, e)); break;
      }
    }
    writeFields();
    if (error === '') {
      kinds[rowsInChunk] = GRADED;
      ++graded;
    } else {
      ++ungraded;
      kinds[rowsInChunk] = UNGRADED;
      pending.put(COMMA);
      pending.put(COMMA);
      const bytes = stringBytes(error);
      pending.field(bytes, 0, bytes.length);
      pending.put(LF);
      diagnostics.text(MESSAGES.diagnostic(reader.recordLine, error));
    }
    ends[rowsInChunk++] = pending.size;
    if (rowsInChunk === CHUNK) {
      flush();
      if (onProgress !== null && reader.pos >= nextProgress) {
        onProgress(reader.pos, input.length);
        nextProgress = reader.pos + (input.length >> 7);
      }
    }
  }
  flush();
  if (onProgress !== null) onProgress(input.length, input.length);
  return {
    status: ungraded === 0 ? ALL_GRADED : SOME_UNGRADED,
    output: out.result(),
    diagnostics: diagnostics.result(),
    message: '',
    rows,
    ungraded,
  };
}
