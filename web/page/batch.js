// Grading a CSV file the way `qxmark batch` does, byte for byte: the reader,
// the header rule, the attempt fields, the output rows and every message.
// The page's worker and the tests share this module; the tests hold it equal
// to the command on generated files. Every rule and text of the command lives
// here once (the constants and messages below), so a change to the command is
// followed in one place.
//
// The input is the whole file's bytes, read as UTF-8 (the command's default
// input encoding; a byte-order mark is skipped) and written as UTF-8: a
// field with bytes that are not UTF-8 is written with U+FFFD in their place
// and makes its row an error row. The grading is injected (the qx-mark
// package's gradeMany and grade texts), which keeps this module free of
// imports.

// --- Rules ---------------------------------------------------------------

// The longest row kept, in bytes without its line end, as the command's
// default --max-row-bytes: a longer row is answered without its fields.
export const ROW_LIMIT = 1 << 20;

const COLUMNS = ['total', 'errors1', 'errors2', 'errors3', 'duration', 'ladder'];
const REQUIRED = 4; // the first four columns
const DURATION = 4;
const LADDER = 5;
const DEFAULT_DURATION = 300;
// The library reads a duration's low 16 bits as a signed number, so only
// these are graded as given.
const MIN_DURATION = -32768;
const MAX_DURATION = 32767;
const OUTPUT_COLUMNS = ['score', 'grade', 'error'];
// How many of a row's extra fields its stderr line quotes; the rest are
// counted. The error column quotes them all.
const EXTRAS_QUOTED = 3;
// The input's encoding as messages name it; the page reads and writes UTF-8.
const INPUT_ENCODING = 'UTF-8';
const REPLACEMENT = [0xef, 0xbf, 0xbd]; // U+FFFD in UTF-8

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
  headerLineBreak: (field) =>
    `header: field ${field} holds a line break, so rows would be taken for names (a quote left open?)`,
  headerNotConverted: (field, encoding) => `header: ${MESSAGES.notConvertible(field, encoding)}`,
  tooLong: (limit) => `row longer than the ${limit}-byte limit; its fields are not kept`,
  quoteBeyondLimit: (field, limit) =>
    `field ${field}: quoted field not closed within the ${limit}-byte row limit (a stray quote?); its fields are not kept`,
  unterminated: (field) => `field ${field}: quoted field never closed`,
  textAfterQuote: (field) => `field ${field}: text after the closing quote`,
  notConvertible: (field, encoding) => `field ${field}: bytes that are not ${encoding}`,
  notConverted: (field, encoding) => `${MESSAGES.notConvertible(field, encoding)}, written as U+FFFD`,
  emptyLine: () => 'empty line',
  tooFew: (count, width) => `too few fields: ${count} of ${width}`,
  // extras: the first extra fields, each already quoted as CSV quotes it.
  tooMany: (count, width, extras) =>
    `too many fields: ${count} of ${width}; extra ${extras.join(',')}` +
    (count - width > extras.length ? ` and ${count - width - extras.length} more` : ''),
  emptyField: (column) => `${column}: empty field`,
  notInteger: (column, text) => `${column}: '${text}' is not an integer`,
  tooWide: (column, text) => `${column}: '${text}' does not fit in 32 bits`,
  durationRange: (column, text) => `${column}: '${text}' is outside ${MIN_DURATION}..${MAX_DURATION}`,
  notLadder: (text) => `ladder: '${text}' is neither a nor b`,
  diagnostic: (line, reason) => `line ${line}: ${reason}\n`,
};

// Length of the well-formed UTF-8 sequence at src[i] (before end), or 0: no
// overlong forms, no surrogates, nothing above U+10FFFF.
function utf8Length(src, i, end) {
  const c = src[i];
  if (c < 0x80) return 1;
  let length, low = 0x80, high = 0xbf; // bounds of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    if (c === 0xe0) low = 0xa0;
    if (c === 0xed) high = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    if (c === 0xf0) low = 0x90;
    if (c === 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (end - i < length || src[i + 1] < low || src[i + 1] > high) return 0;
  for (let k = 2; k < length; ++k) {
    if (src[i + k] < 0x80 || src[i + k] > 0xbf) return 0;
  }
  return length;
}

const HEX = '0123456789ABCDEF';
const escapeByte = (c) => '\\x' + HEX[c >> 4] + HEX[c & 15];

// Field text inside a message: control characters (C0, DEL, C1) and bytes
// that are not UTF-8 escaped, one escape a byte, so that a message stays one
// line of UTF-8 and cannot steer a terminal.
function visible(bytes, start, end) {
  let out = '';
  for (let i = start; i < end;) {
    const c = bytes[i];
    if (c >= 0x20 && c < 0x7f) out += String.fromCharCode(c);
    else if (c === 0x0a) out += '\\n';
    else if (c === 0x0d) out += '\\r';
    else if (c === 0x09) out += '\\t';
    else if (c < 0x80) out += escapeByte(c);
    else {
      const length = utf8Length(bytes, i, end);
      if (length === 0 || (length === 2 && c === 0xc2 && bytes[i + 1] < 0xa0)) {
        out += escapeByte(c);
      } else {
        for (let k = 0; k < length; ++k) out += String.fromCharCode(bytes[i + k]);
        i += length;
        continue;
      }
    }
    ++i;
  }
  return out;
}

// A field's bytes as UTF-8: each byte that does not belong to a well-formed
// sequence becomes U+FFFD. Returns the count replaced (0: the text is as it
// was, and converted is left alone).
let converted = null;
function checkUtf8(src, start, end) {
  let replaced = 0, out = null, k = 0, run = start;
  for (let i = start; i < end;) {
    const length = src[i] < 0x80 ? 1 : utf8Length(src, i, end);
    if (length !== 0) {
      i += length;
      continue;
    }
    if (out === null) out = new Uint8Array((end - start) * 3);
    for (let j = run; j < i; ++j) out[k++] = src[j];
    out.set(REPLACEMENT, k);
    k += 3;
    ++replaced;
    run = ++i;
  }
  if (out !== null) {
    for (let j = run; j < end; ++j) out[k++] = src[j];
    converted = out.subarray(0, k);
  }
  return replaced;
}

// --- Reader ----------------------------------------------------------------
// A record ends at a line end outside quotes (LF, CR, or CR followed by LF,
// which is one line end), or at the end of the input when bytes are left. A
// quote opens a quoted field only as the field's first byte; inside, "" is a
// quote and any other quote closes the field. A quote elsewhere is an
// ordinary byte. CR, LF and CRLF each end one line. A UTF-8 byte-order mark
// at the start is skipped.
//
// The command reads through a buffer of the row limit and a byte for the
// line end (at least 4 bytes): a record whose line end is not among the
// buffer's bytes from its start is too long, and which fault it reports
// depends on where the grammar stands at the buffer's end.

const QUOTE = 0x22, COMMA = 0x2c, LF = 0x0a, CR = 0x0d;

const FAULT_NONE = 0, FAULT_TEXT_AFTER_QUOTE = 1, FAULT_UNTERMINATED = 2, FAULT_TOO_LONG = 3,
  FAULT_QUOTE_BEYOND_LIMIT = 4;

// Where the grammar stands.
const FIELD_START = 0, UNQUOTED = 1, QUOTED = 2, QUOTE_IN_QUOTED = 3, AFTER_QUOTE = 4;

class Reader {
  constructor(bytes, limit) {
    this.bytes = bytes;
    this.limit = limit;
    this.capacity = Math.max(limit + 1, 4);
    this.mark = bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf;
    this.pos = this.mark ? 3 : 0;
    this.line = 1;
    this.afterCr = false; // the last record ended at a CR: a LF next belongs to it
    // The current record: field i is src[i][start[i]..end[i]).
    this.src = [];
    this.start = [];
    this.end = [];
    this.count = 0;
    this.recordLine = 0;
    this.fault = FAULT_NONE;
    this.faultField = 0;
    this.plain = false; // no quote: the raw bytes are the fields joined by commas
    this.ascii = true; // no byte above 0x7F
    this.rawFrom = 0; // the record's bytes, without its line end
    this.rawTo = 0;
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
    if (this.afterCr && this.pos < n) {
      this.afterCr = false;
      if (b[this.pos] === LF) ++this.pos;
    }
    const s = this.pos;
    if (s >= n) return false;
    this.recordLine = this.line;
    const atEof = n - s < this.capacity;
    const stop = this.parse(s, atEof ? n : s + this.capacity, atEof);
    if (stop >= 0) {
      // Over the limit before its end: reported without fields, and skipped
      // to its end by the same grammar.
      this.dropFields(stop === QUOTED ? FAULT_QUOTE_BEYOND_LIMIT : FAULT_TOO_LONG, stop === QUOTED ? this.count : 0);
      this.skip(s);
    } else if (this.rawTo - this.rawFrom > this.limit) {
      this.dropFields(FAULT_TOO_LONG, 0); // a complete record over a limit below the buffer's least
    }
    return true;
  }

  // Parses the record from s, looking at bytes before limit; eof says the
  // input ends there. Returns -1 with the record set, or the grammar's state
  // at limit when the record goes on (count then holds the fields done).
  parse(s, limit, eof) {
    const b = this.bytes;
    let p = s;
    let count = 0;
    let fieldStart = p, quoted = false, closeQuote = -1, escapes = false;
    let mode = FIELD_START;
    let embeddedLines = 0;
    let anyQuote = false;
    for (;;) {
      if (mode === FIELD_START) {
        if (p < limit && b[p] === QUOTE) {
          quoted = true;
          anyQuote = true;
          mode = QUOTED;
          ++p;
        } else {
          mode = UNQUOTED;
        }
      }
      if (mode === UNQUOTED || mode === AFTER_QUOTE) {
        for (let c; p < limit && (c = b[p]) !== COMMA && c !== LF && c !== CR; ++p) {
          if (c === QUOTE) anyQuote = true;
        }
      } else if (mode === QUOTED) {
        for (let c; p < limit && (c = b[p]) !== QUOTE; ++p) {
          if (c === CR || (c === LF && b[p - 1] !== CR)) ++embeddedLines;
        }
        if (p === limit) break;
        closeQuote = p++;
        mode = QUOTE_IN_QUOTED;
        continue;
      } else if (mode === QUOTE_IN_QUOTED) {
        if (p === limit) break;
        const c = b[p];
        if (c === QUOTE) {
          escapes = true;
          closeQuote = -1;
          mode = QUOTED;
          ++p;
          continue;
        }
        if (c !== COMMA && c !== LF && c !== CR) {
          mode = AFTER_QUOTE;
          continue;
        }
      }
      if (p === limit) break;
      this.setField(count++, fieldStart, p, quoted, closeQuote, escapes);
      const c = b[p];
      if (c === LF || c === CR) {
        this.finish(count, s, p, anyQuote);
        this.line += embeddedLines + 1;
        this.afterCr = c === CR;
        this.pos = p + 1;
        return -1;
      }
      fieldStart = ++p;
      quoted = false;
      closeQuote = -1;
      escapes = false;
      mode = FIELD_START;
    }
    if (!eof) {
      this.count = count;
      return mode;
    }
    // The input ends the record; a quoted field still open is unterminated.
    this.setField(count++, fieldStart, limit, quoted, closeQuote, escapes);
    this.finish(count, s, limit, anyQuote);
    this.line += embeddedLines;
    this.pos = limit;
    return -1;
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
  finish(count, from, to, anyQuote) {
    const b = this.bytes;
    this.count = count;
    this.fault = FAULT_NONE;
    this.faultField = 0;
    this.plain = !anyQuote;
    this.rawFrom = from;
    this.rawTo = to;
    let high = 0;
    for (let i = from; i < to; ++i) high |= b[i];
    this.ascii = high < 0x80;
    for (let i = 0; i < count; ++i) {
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

  dropFields(fault, field) {
    this.count = 0;
    this.fault = fault;
    this.faultField = field;
    this.plain = false;
    this.ascii = true;
  }

  // Follows the grammar from s to the record's end, keeping nothing but the
  // line count.
  skip(s) {
    const b = this.bytes;
    const n = b.length;
    let mode = FIELD_START;
    let afterCr = false;
    for (let p = s; p < n; ++p) {
      const c = b[p];
      const lineEnd = c === CR || (c === LF && !afterCr);
      afterCr = c === CR;
      if (mode === QUOTED) {
        if (c === QUOTE) mode = QUOTE_IN_QUOTED;
        else if (lineEnd) ++this.line;
        continue;
      }
      if ((mode === QUOTE_IN_QUOTED || mode === FIELD_START) && c === QUOTE) {
        mode = QUOTED;
        continue;
      }
      if (c === LF || c === CR) {
        ++this.line;
        this.afterCr = c === CR;
        this.pos = p + 1;
        return;
      }
      if (c === COMMA) mode = FIELD_START;
      else if (mode === QUOTE_IN_QUOTED) mode = AFTER_QUOTE;
      else if (mode === FIELD_START) mode = UNQUOTED;
    }
    this.pos = n;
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
  const field = reader.faultField + 1;
  switch (reader.fault) {
    case FAULT_TOO_LONG: return MESSAGES.tooLong(reader.limit);
    case FAULT_QUOTE_BEYOND_LIMIT: return MESSAGES.quoteBeyondLimit(field, reader.limit);
    case FAULT_UNTERMINATED: return MESSAGES.unterminated(field);
    default: return MESSAGES.textAfterQuote(field);
  }
}

// Brings the reader's record, which holds bytes above ASCII, to UTF-8 output:
// returns the first field (from 0) that had bytes to replace, or -1. Its
// fields are then the converted ones, so it is no longer plain.
function convertRecord(reader) {
  reader.plain = false;
  let firstBad = -1;
  for (let i = 0; i < reader.count; ++i) {
    if (checkUtf8(reader.src[i], reader.start[i], reader.end[i]) === 0) continue;
    if (firstBad < 0) firstBad = i;
    reader.src[i] = converted;
    reader.start[i] = 0;
    reader.end[i] = converted.length;
  }
  return firstBad;
}

// A blank line: one empty field, unquoted.
const isBlank = (reader) =>
  reader.fault === FAULT_NONE && reader.count === 1 && reader.end[0] === reader.start[0] && reader.plain;

// The header's columns, or a byte string saying why it is refused. A field
// holding a line break means a quote was left open and rows became names.
function mapHeader(reader) {
  const columns = new Array(COLUMNS.length).fill(-1);
  for (let i = 0; i < reader.count; ++i) {
    const src = reader.src[i], s = reader.start[i], e = reader.end[i];
    for (let k = s; k < e; ++k) {
      if (src[k] === LF || src[k] === CR) return MESSAGES.headerLineBreak(i + 1);
    }
    for (let c = 0; c < COLUMNS.length; ++c) {
      if (!nameIs(src, s, e, COLUMNS[c])) continue;
      if (columns[c] >= 0) return MESSAGES.headerTwice(COLUMNS[c]);
      columns[c] = i;
    }
    for (const reserved of OUTPUT_COLUMNS) {
      if (nameIs(src, s, e, reserved)) return MESSAGES.headerReserved(reserved);
    }
  }
  const missing = COLUMNS.slice(0, REQUIRED).filter((_, c) => columns[c] < 0);
  if (missing.length > 0) return MESSAGES.headerMissing(missing);
  return columns;
}

// A field's bytes as a byte string, as they are.
function rawText(bytes, start, end) {
  let out = '';
  for (let i = start; i < end; ++i) out += String.fromCharCode(bytes[i]);
  return out;
}

// The first n extra fields as the too-many message quotes them: as CSV quotes
// them, so commas and quotes inside stay clear; text(bytes, start, end) gives
// each field's text (as it is for the error column, escaped by visible for
// stderr).
function quotedExtras(reader, width, n, text) {
  const extras = [];
  for (let i = width; i < reader.count && extras.length < n; ++i) {
    extras.push('"' + text(reader.src[i], reader.start[i], reader.end[i]).replaceAll('"', '""') + '"');
  }
  return extras;
}

// --- The grader --------------------------------------------------------------

const CHUNK = 4096; // rows graded by one gradeMany call
const GRADED = 0, UNGRADED = 1;

/**
 * Grades a CSV file (UTF-8, as the command reads by default).
 *   input:  Uint8Array, the file's bytes
 *   engine: { gradeMany, grades } - gradeMany from the qx-mark package (called
 *           with { raw: true }, as the command passes the values as they are),
 *           grades the label texts by grade code as UTF-8 bytes
 *   options.onProgress(bytesDone, bytesTotal), called now and then
 *   options.limit: the longest row kept (default ROW_LIMIT), as the
 *           command's --max-row-bytes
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
  if (!reader.ascii) {
    const bad = convertRecord(reader);
    if (bad >= 0) return fail(MESSAGES.headerNotConverted(bad + 1, INPUT_ENCODING));
  }
  const columns = mapHeader(reader);
  if (typeof columns === 'string') return fail(columns);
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
  const writeFields = (count) => {
    if (reader.plain && count === width) {
      pending.append(input, reader.rawFrom, reader.rawTo);
      pending.put(COMMA);
      return;
    }
    for (let i = 0; i < width; ++i) {
      if (i > 0) pending.put(COMMA);
      if (i < count) pending.field(reader.src[i], reader.start[i], reader.end[i]);
    }
    pending.put(COMMA);
  };

  // The stderr text of the row in hand, when shorter than its error.
  let brief = '';

  // Ends the row in hand: graded, or with its error and a diagnostic.
  const endRow = (error, line) => {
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
      diagnostics.text(MESSAGES.diagnostic(line, brief || error));
      brief = '';
    }
    ends[rowsInChunk++] = pending.size;
    if (rowsInChunk === CHUNK) flush();
  };

  // The attempt's fields into the chunk's arrays; returns '' or the reason
  // the row holds no attempt, in the order the command checks.
  const parseAttempt = () => {
    const count = reader.count;
    if (reader.fault !== FAULT_NONE) return describeFault(reader);
    if (count < width) return MESSAGES.tooFew(count, width);
    if (count > width) {
      // Every extra field goes into the error column, as it is; stderr
      // quotes a few, escaped, and counts the rest.
      brief = MESSAGES.tooMany(count, width, quotedExtras(reader, width, EXTRAS_QUOTED, visible));
      return MESSAGES.tooMany(count, width, quotedExtras(reader, width, count - width, rawText));
    }
    for (let c = 0; c < REQUIRED; ++c) {
      const i = columns[c];
      const src = reader.src[i], s = reader.start[i], e = reader.end[i];
      switch (parseInt32(src, s, e)) {
        case PARSE_OK: values[c][graded] = parsed; break;
        case PARSE_EMPTY: return MESSAGES.emptyField(COLUMNS[c]);
        case PARSE_NOT_INTEGER: return MESSAGES.notInteger(COLUMNS[c], visible(src, s, e));
        default: return MESSAGES.tooWide(COLUMNS[c], visible(src, s, e));
      }
    }
    // Empty optional cells take the defaults, like absent columns.
    values[DURATION][graded] = DEFAULT_DURATION;
    let i = columns[DURATION];
    if (i >= 0 && reader.end[i] > reader.start[i]) {
      const src = reader.src[i], s = reader.start[i], e = reader.end[i];
      const name = COLUMNS[DURATION];
      switch (parseInt32(src, s, e)) {
        case PARSE_OK: break;
        case PARSE_NOT_INTEGER: return MESSAGES.notInteger(name, visible(src, s, e));
        default: return MESSAGES.tooWide(name, visible(src, s, e));
      }
      if (parsed < MIN_DURATION || parsed > MAX_DURATION) return MESSAGES.durationRange(name, visible(src, s, e));
      values[DURATION][graded] = parsed;
    }
    ladders[graded] = 0;
    i = columns[LADDER];
    if (i >= 0 && reader.end[i] > reader.start[i]) {
      const src = reader.src[i], s = reader.start[i], e = reader.end[i];
      const letter = e - s === 1 ? src[s] | 0x20 : 0;
      if (letter !== 0x61 && letter !== 0x62) return MESSAGES.notLadder(visible(src, s, e));
      ladders[graded] = letter === 0x62 ? 1 : 0;
    }
    return '';
  };

  // Blank lines carry no data: at the end of the input they are dropped;
  // between rows each is answered by an error row.
  let blankLines = 0, firstBlankLine = 0;
  const blankRow = ','.repeat(width);
  let nextProgress = 0;
  while (reader.next()) {
    if (isBlank(reader)) {
      if (blankLines === 0) firstBlankLine = reader.recordLine;
      ++blankLines;
      continue;
    }
    for (let k = 0; k < blankLines; ++k) {
      ++rows;
      pending.text(blankRow);
      endRow(MESSAGES.emptyLine(), firstBlankLine + k);
    }
    blankLines = 0;
    ++rows;
    let error = '';
    if (!reader.ascii) {
      const bad = convertRecord(reader);
      if (bad >= 0) error = MESSAGES.notConverted(bad + 1, INPUT_ENCODING);
    }
    if (error === '') error = parseAttempt();
    writeFields(reader.count);
    endRow(error, reader.recordLine);
    if (onProgress !== null && rowsInChunk === 0 && reader.pos >= nextProgress) {
      onProgress(reader.pos, input.length);
      nextProgress = reader.pos + (input.length >> 7);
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
