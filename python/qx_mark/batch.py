"""Grading a CSV file of attempts, row for row and byte for byte as the C
command `qxmark batch` does: `python -m qx_mark`, for people who have Python
and not the command.

Every rule of that command lives in this module and nowhere else in the
package: the CSV grammar and its limits (Reader), the header (read_header),
a row's fields (check_row, parse_int32), the texts of every message, and how
rows are written (CsvOutput, JsonlOutput). The tests run this module and the
built command on the same generated files and compare their output bytes,
stderr and exit status, so a change of the command's rules shows up there
and is followed here, in the one place it belongs.

Input and output are bytes throughout: fields are carried as they came, in
whatever encoding, and only the grade column is text.
"""
from __future__ import annotations

import enum
import errno
import os
import re
import stat
import sys
from typing import BinaryIO, Iterator, List, Optional, Sequence, Tuple

import numpy as np

from . import (DEFAULT_DURATION, DEFAULT_LADDER, GRADE_BYTES, GRADES, _LADDER_SELECTS,
               grade_arrays_raw)

PROG = "python -m qx_mark"

# Where each of the command's rules sits here: line ends and quoting in _Scan
# and in Reader's quote-free split, the row limit in ROW_LIMIT, what an empty
# line is in check_row, the durations passed on in DURATION_RANGE, header
# names in read_header, the texts of messages in visible, describe and
# check_row, and the output's encodings in CsvOutput, JsonlOutput and
# grade_stream.

# --- the grammar and its limits ---------------------------------------------

BOM = b"\xef\xbb\xbf"  # a UTF-8 byte-order mark, skipped at the very start
# A record whose bytes before its line end (a kept carriage return included)
# number this many or more is reported as too long, without its fields.
ROW_LIMIT = 1 << 20
READ_SIZE = 1 << 16

# --- the columns -------------------------------------------------------------

COLUMNS = ("total", "errors1", "errors2", "errors3", "duration", "ladder")
REQUIRED = 4  # the first four
OUTPUT_COLUMNS = ("score", "grade", "error")
TOTAL, ERRORS1, ERRORS2, ERRORS3, DURATION, LADDER = range(6)
# Every 32-bit duration is handed to the library as it is (it reads the low
# 16 bits).
DURATION_RANGE = (-(2**31), 2**31 - 1)
INT32_RANGE = (-(2**31), 2**31 - 1)
LADDER_NAMES = {name.encode(): select for name, select in _LADDER_SELECTS.items()}
DEFAULT_LADDER_SELECT = LADDER_NAMES[DEFAULT_LADDER.encode()]


class Fault(enum.Enum):
    NONE = 0
    TEXT_AFTER_QUOTE = 1  # "ab"cd: the field keeps its raw bytes, quotes included
    UNTERMINATED_QUOTE = 2  # the input ended inside a quoted field, kept raw
    TOO_LONG = 3  # ROW_LIMIT reached; the fields are dropped


class Record:
    """One record: its fields (unquoted), the physical line it starts on, the
    first fault in it, and whether it came without quotes or stray carriage
    returns (so that it is written back as it was)."""

    __slots__ = ("fields", "line", "fault", "fault_field", "plain")

    def __init__(self, fields: List[bytes], line: int, fault: Fault = Fault.NONE,
                 fault_field: int = 0, plain: bool = True):
        self.fields = fields
        self.line = line
        self.fault = fault
        self.fault_field = fault_field
        self.plain = plain


_FIELD_START, _UNQUOTED, _QUOTED, _QUOTE_IN_QUOTED, _AFTER_QUOTE = range(5)
_DELIMITER = re.compile(b"[,\n]")
_QUOTE, _COMMA, _NEWLINE, _CR = 0x22, 0x2C, 0x0A, 0x0D


class _Scan:
    """The grammar over one record, resumable when the bytes run out.

    A record ends at a newline outside quotes, or at the end of the input. A
    quote opens a quoted field only as the field's first byte; inside, "" is
    a quote and any other quote closes the field; a quote elsewhere is an
    ordinary byte. Offsets are into the caller's buffer; with keep False
    (skipping a record too long to hold) nothing is kept and each call's
    bytes follow the last call's.
    """

    def __init__(self, start: int):
        self.keep = True
        self.start = start  # the record's first byte in the buffer
        self.mode = _FIELD_START
        self.p = start
        self.spans: List[Tuple[int, int, bool, Optional[int], bool]] = []
        self.begin = start
        self.quoted = False
        self.close: Optional[int] = None
        self.escapes = False
        self.embedded = 0  # newlines inside quotes
        self.any_quote = False
        self.returns = 0  # carriage returns outside quotes
        self.length = 0  # bytes before the line end, once complete
        self.newline = False

    def rebase(self, offset: int) -> None:
        """The buffer lost its first offset bytes."""
        self.start -= offset
        self.p -= offset
        self.begin -= offset
        if self.close is not None:
            self.close -= offset
        self.spans = [(b - offset, e - offset, q, None if c is None else c - offset, x)
                      for b, e, q, c, x in self.spans]

    def run(self, buf: bytes, eof: bool) -> bool:
        """Scans on; True once the record is complete."""
        p, n, mode = self.p, len(buf), self.mode
        while True:
            if mode == _FIELD_START:
                if p == n and not eof:
                    break
                self.begin, self.close, self.escapes = p, None, False
                self.quoted = p < n and buf[p] == _QUOTE
                if self.quoted:
                    self.any_quote = True
                    p += 1
                    mode = _QUOTED
                else:
                    mode = _UNQUOTED
            if mode == _UNQUOTED or mode == _AFTER_QUOTE:
                m = _DELIMITER.search(buf, p)
                e = m.start() if m else n
                self.returns += buf.count(b"\r", p, e)
                if not self.any_quote and buf.find(b'"', p, e) >= 0:
                    self.any_quote = True
                p = e
                if m is None:
                    break
            elif mode == _QUOTED:
                q = buf.find(b'"', p)
                e = q if q >= 0 else n
                self.embedded += buf.count(b"\n", p, e)
                p = e
                if q < 0:
                    break
                self.close = q
                p = q + 1
                mode = _QUOTE_IN_QUOTED
                continue
            else:  # _QUOTE_IN_QUOTED
                if p == n:
                    break
                c = buf[p]
                if c == _QUOTE:
                    self.escapes, self.close, mode = True, None, _QUOTED
                    p += 1
                    continue
                if c != _COMMA and c != _NEWLINE:
                    mode = _AFTER_QUOTE
                    continue
            # A delimiter at p ends the field.
            if self.keep:
                self.spans.append((self.begin, p, self.quoted, self.close, self.escapes))
            if buf[p] == _NEWLINE:
                self.length, self.newline, self.p = p - self.start, True, p + 1
                return True
            p += 1
            mode = _FIELD_START
        if not eof:
            self.mode = mode
            self.p = p if self.keep else 0
            return False
        # The input ends the record; a quoted field still open is unterminated.
        if self.keep:
            self.spans.append((self.begin, n, self.quoted, self.close, self.escapes))
        self.length, self.newline, self.p = n - self.start, False, n
        return True

    def record(self, buf: bytes, line: int) -> Record:
        """The complete record's fields, fault and plainness."""
        spans = self.spans
        begin, end, quoted, close, escapes = spans[-1]
        unterminated = quoted and close is None
        # One carriage return right before the record's end is dropped.
        stripped = not unterminated and end > begin and buf[end - 1] == _CR
        if stripped:
            spans[-1] = (begin, end - 1, quoted, close, escapes)
        fields = []
        fault, fault_field = Fault.NONE, 0
        for i, (begin, end, quoted, close, escapes) in enumerate(spans):
            if not quoted:
                fields.append(buf[begin:end])
            elif close is None or close + 1 != end:
                # Malformed quoting: the raw bytes are kept so nothing is lost.
                fields.append(buf[begin:end])
                if fault is Fault.NONE:
                    fault = Fault.UNTERMINATED_QUOTE if close is None else Fault.TEXT_AFTER_QUOTE
                    fault_field = i
            else:
                content = buf[begin + 1:close]
                fields.append(content.replace(b'""', b'"') if escapes else content)
        plain = not self.any_quote and self.returns == (1 if stripped else 0)
        return Record(fields, line, fault, fault_field, plain)


class Reader:
    """Records from a binary stream, following the command's grammar (_Scan),
    with its row limit."""

    def __init__(self, stream: BinaryIO, limit: int = ROW_LIMIT):
        # read1 hands over what a pipe has without waiting for a full block.
        self.read = getattr(stream, "read1", stream.read)
        self.limit = limit

    def _read(self) -> bytes:
        try:
            return self.read(READ_SIZE)
        except OSError as e:
            raise ReadError(e.errno or 5) from e

    def __iter__(self) -> Iterator[Record]:
        limit = self.limit
        buf = b""
        eof = False
        while len(buf) < 3 and not eof:
            data = self._read()
            eof = not data
            buf += data
        pos = 3 if buf.startswith(BOM) else 0
        line = 1
        while True:
            if pos == len(buf):
                if eof:
                    return
                buf = self._read()
                eof = not buf
                pos = 0
                continue
            # Whole records without a quote, split in bulk.
            quote = buf.find(b'"', pos)
            last = buf.rfind(b"\n", pos, quote if quote >= 0 else len(buf))
            if last >= 0:
                for text in buf[pos:last].split(b"\n"):
                    if len(text) >= limit:
                        yield Record([], line, Fault.TOO_LONG, 0, False)
                    else:
                        yield _plain_record(text, line)
                    line += 1
                pos = last + 1
                continue
            if quote < 0 and eof:
                text = buf[pos:]
                yield (Record([], line, Fault.TOO_LONG, 0, False) if len(text) >= limit
                       else _plain_record(text, line))
                pos = len(buf)
                continue
            if quote < 0 and len(buf) - pos < limit:
                data = self._read()
                eof = not data
                buf = buf[pos:] + data
                pos = 0
                continue
            # A record with a quote before its line end, or one that reaches
            # the limit without ending: the full grammar.
            scan = _Scan(pos)
            complete = scan.run(buf, eof)
            while not complete and len(buf) - scan.start < limit:
                data = self._read()
                eof = not data
                if scan.start > 0:
                    buf = buf[scan.start:]
                    scan.rebase(scan.start)
                buf += data
                complete = scan.run(buf, eof)
            if complete and scan.length < limit:
                yield scan.record(buf, line)
                line += scan.embedded + (1 if scan.newline else 0)
                pos = scan.p
                continue
            yield Record([], line, Fault.TOO_LONG, 0, False)
            if not complete:
                # Skip to the record's end by the same grammar, keeping nothing.
                scan.keep = False
                scan.p = 0
                buf = b""
                while not scan.run(buf, eof):
                    buf = self._read()
                    eof = not buf
            line += scan.embedded + (1 if scan.newline else 0)
            pos = scan.p


def _plain_record(text: bytes, line: int) -> Record:
    """A record without quotes: split at commas, one final CR dropped."""
    returns = text.count(b"\r")
    if returns and text.endswith(b"\r"):
        text = text[:-1]
        returns -= 1
    return Record(text.split(b","), line, Fault.NONE, 0, returns == 0)


# --- messages ----------------------------------------------------------------

_ESCAPES = {0x0A: b"\\n", 0x0D: b"\\r", 0x09: b"\\t"}


def visible(field: bytes) -> bytes:
    """Field text in a message: control bytes escaped, so a message stays one
    line; other bytes as they are."""
    if all(0x20 <= c != 0x7F for c in field):
        return field
    return b"".join(bytes([c]) if 0x20 <= c != 0x7F else
                    _ESCAPES.get(c, b"\\x%02X" % c) for c in field)


def describe(fault: Fault, field: int, limit: int) -> bytes:
    if fault is Fault.TOO_LONG:
        return b"row longer than the %d-byte limit; its fields are not kept" % limit
    if fault is Fault.UNTERMINATED_QUOTE:
        return b"field %d: quoted field never closed" % (field + 1)
    return b"field %d: text after the closing quote" % (field + 1)


class HeaderError(Exception):
    """The header cannot be used; the message says why."""


class ReadError(Exception):
    """The input could not be read; args[0] is the errno."""


# --- the header ----------------------------------------------------------------

def _name_is(field: bytes, name: bytes) -> bool:
    # Surrounding blanks and ASCII letter case are forgiven in header names.
    return field.strip(b" \t").lower() == name


def read_header(record: Optional[Record], limit: int = ROW_LIMIT) -> List[int]:
    """The field index of each of COLUMNS (-1 when absent), or HeaderError."""
    if record is None:
        raise HeaderError("no header row (the input is empty)")
    if record.fault is not Fault.NONE:
        raise HeaderError("header: " + describe(record.fault, record.fault_field, limit).decode())
    columns = [-1] * len(COLUMNS)
    for i, field in enumerate(record.fields):
        for c, name in enumerate(COLUMNS):
            if not _name_is(field, name.encode()):
                continue
            if columns[c] >= 0:
                raise HeaderError("header names column '%s' twice" % name)
            columns[c] = i
        for reserved in OUTPUT_COLUMNS:
            if _name_is(field, reserved.encode()):
                raise HeaderError("header has a '%s' column, which qxmark batch writes" % reserved)
    missing = [COLUMNS[c] for c in range(REQUIRED) if columns[c] < 0]
    if missing:
        raise HeaderError("header lacks required column(s) %s (it must name total, errors1, "
                          "errors2 and errors3)" % ", ".join(missing))
    return columns


# --- a row's fields -------------------------------------------------------------

_INTEGER = re.compile(rb"[+-]?[0-9]+")


def parse_int32(field: bytes, bounds: Tuple[int, int] = INT32_RANGE) -> Tuple[Optional[int], bytes]:
    """A whole decimal number with an optional sign, nothing around it: the
    value, or None and what is wrong with it."""
    if field.isdigit() and len(field) <= 9:  # first try: the common field, in range
        value = int(field)
        if bounds[0] <= value <= bounds[1]:
            return value, b""
    if not field:
        return None, b"empty field"
    if not _INTEGER.fullmatch(field):
        return None, b"is not an integer"
    value = int(field)
    if not bounds[0] <= value <= bounds[1]:
        return None, b"does not fit in 32 bits"
    return value, b""


def check_row(record: Record, columns: Sequence[int], width: int,
              limit: int = ROW_LIMIT) -> Tuple[Optional[Tuple[int, ...]], bytes]:
    """The row's six GetScore inputs (total, errors1..3, duration, ladder
    select), or None and the reason it cannot be graded."""
    fields = record.fields
    if record.fault is not Fault.NONE:
        return None, describe(record.fault, record.fault_field, limit)
    if len(fields) == 1 and not fields[0] and record.plain:
        return None, b"empty line"
    if len(fields) < width:
        return None, b"too few fields: %d of %d" % (len(fields), width)
    if len(fields) > width:
        extra = b",".join(b'"' + visible(f).replace(b'"', b'""') + b'"' for f in fields[width:])
        return None, b"too many fields: %d of %d; extra " % (len(fields), width) + extra
    values = [0, 0, 0, 0, DEFAULT_DURATION, DEFAULT_LADDER_SELECT]
    for c, name in enumerate(COLUMNS):
        if columns[c] < 0:
            continue
        field = fields[columns[c]]
        if c == LADDER:
            # Empty optional cells take the defaults, like absent columns.
            if field:
                if field not in LADDER_NAMES:
                    return None, b"ladder: '%s' is neither a nor b" % visible(field)
                values[c] = LADDER_NAMES[field]
            continue
        if c == DURATION and not field:
            continue
        value, wrong = parse_int32(field, DURATION_RANGE if c == DURATION else INT32_RANGE)
        if value is None:
            if not field:
                return None, name.encode() + b": " + wrong
            return None, b"%s: '%s' %s" % (name.encode(), visible(field), wrong)
        values[c] = value
    return tuple(values), b""


# --- output ----------------------------------------------------------------------

_NEEDS_QUOTES = re.compile(b'[,"\r\n]')


def csv_field(field: bytes) -> bytes:
    """A CSV field, quoted (its quotes doubled) only when it holds a comma, a
    quote or a line end."""
    if _NEEDS_QUOTES.search(field) is None:
        return field
    return b'"' + field.replace(b'"', b'""') + b'"'


_JSON_ESCAPES = {ord('"'): '\\"', ord("\\"): "\\\\", ord("\n"): "\\n", ord("\r"): "\\r",
                 ord("\t"): "\\t"}
_JSON_ESCAPES.update({c: "\\u%04x" % c for c in range(0x20) if c not in _JSON_ESCAPES})


def _utf8_length(data: bytes, i: int) -> int:
    """Length of the well-formed UTF-8 sequence at data[i], or 0."""
    c = data[i]
    low, high = 0x80, 0xBF  # bounds of the second byte
    if 0xC2 <= c <= 0xDF:
        length = 2
    elif 0xE0 <= c <= 0xEF:
        length = 3
        low = 0xA0 if c == 0xE0 else low  # no overlong forms
        high = 0x9F if c == 0xED else high  # no surrogates
    elif 0xF0 <= c <= 0xF4:
        length = 4
        low = 0x90 if c == 0xF0 else low
        high = 0x8F if c == 0xF4 else high  # nothing above U+10FFFF
    else:
        return 0
    if len(data) - i < length or not low <= data[i + 1] <= high:
        return 0
    if any(not 0x80 <= b <= 0xBF for b in data[i + 2:i + length]):
        return 0
    return length


def json_string(data: bytes) -> bytes:
    """A JSON string. JSON text is UTF-8, so each byte that is not part of a
    well-formed sequence (a Shift-JIS name column, say) becomes U+FFFD."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        parts, i = [], 0
        while i < len(data):
            length = 1 if data[i] < 0x80 else _utf8_length(data, i)
            parts.append(data[i:i + length].decode("utf-8") if length else "\ufffd")
            i += max(length, 1)
        text = "".join(parts)
    return ('"' + text.translate(_JSON_ESCAPES) + '"').encode("utf-8")


class CsvOutput:
    """Rows in CSV: the fields (padded or cut to the header's width), then
    score, grade and error."""

    def __init__(self, names: List[bytes], grades: Sequence[bytes]):
        self.width = len(names)
        self.grades = grades
        self.header = b",".join(csv_field(n) for n in names) + b"," + \
            ",".join(OUTPUT_COLUMNS).encode() + b"\n"

    def _fields(self, record: Record) -> bytes:
        fields = record.fields
        if record.plain and len(fields) == self.width:
            return b",".join(fields) + b","
        fields = fields[:self.width] + [b""] * (self.width - len(fields))
        return b",".join(csv_field(f) for f in fields) + b","

    def graded(self, record: Record, score: int, code: int) -> bytes:
        return self._fields(record) + b"%d,%s,\n" % (score, self.grades[code])

    def ungraded(self, record: Record, error: bytes) -> bytes:
        return self._fields(record) + b",," + csv_field(error) + b"\n"


class JsonlOutput:
    """One JSON object a row: the header's names as keys, then score, grade
    and error."""

    header = b""

    def __init__(self, names: List[bytes], grades: Sequence[bytes]):
        self.keys = [json_string(n) + b":" for n in names]
        self.grades = [json_string(g) for g in grades]

    def _fields(self, record: Record) -> bytes:
        fields = record.fields
        return b"{" + b"".join(
            key + (json_string(fields[i]) if i < len(fields) else b'""') + b","
            for i, key in enumerate(self.keys))

    def graded(self, record: Record, score: int, code: int) -> bytes:
        return self._fields(record) + b'"score":%d,"grade":%s,"error":null}\n' % (
            score, self.grades[code])

    def ungraded(self, record: Record, error: bytes) -> bytes:
        return self._fields(record) + b'"score":null,"grade":null,"error":' + \
            json_string(error) + b"}\n"


# --- the command --------------------------------------------------------------------

USAGE = """\
usage: %(prog)s [FILE|-] [--format csv|jsonl] [--encoding utf-8|shift_jis]

Grades every row of a CSV file (standard input when FILE is - or absent),
exactly as `qxmark batch` does.

The header names the columns total, errors1, errors2 and errors3, and
optionally duration (default 300) and ladder (a or b, default a), in any
order; other columns are carried along. An empty duration or ladder cell
takes the default. Quoted fields, CRLF line ends and a UTF-8 byte-order
mark are accepted.

Every input row gives one output row, in order, with the columns score,
grade and error appended. A row that cannot be graded keeps its fields,
has an empty score and grade, says why in error, and is reported on
stderr as 'line N: reason'.

  --format csv|jsonl       CSV (default), or one JSON object a row
  --encoding utf-8|shift_jis
                           the grade's encoding in CSV output (default
                           UTF-8; shift_jis passes the library's bytes)
  -h, --help               this text

Exit status: 0 every row graded, 1 some rows not, 2 usage error or
unreadable input.
"""

CHUNK = 4096  # rows graded by one call into the library


class UsageError(Exception):
    pass


def _parse_args(argv: Sequence[str]) -> Optional[Tuple[Optional[bytes], str, str]]:
    """(path or None, format, encoding), None for --help, or UsageError."""
    path, fmt, encoding = None, "csv", "utf-8"
    options_done = False
    i = 0
    while i < len(argv):
        arg = os.fsencode(argv[i])
        if not options_done and arg in (b"-h", b"--help"):
            return None
        if not options_done and arg in (b"--format", b"--encoding"):
            if i + 1 >= len(argv):
                raise UsageError(arg + b" needs a value")
            i += 1
            value = os.fsencode(argv[i])
            lower = value.lower()  # ASCII letters only, as bytes
            if arg == b"--format" and lower in (b"csv", b"jsonl"):
                fmt = lower.decode()
            elif arg == b"--format":
                raise UsageError(b"--format: '" + value + b"' is neither csv nor jsonl")
            elif lower in (b"utf-8", b"utf8"):
                encoding = "utf-8"
            elif lower in (b"shift_jis", b"shift-jis", b"cp932"):
                encoding = "shift_jis"
            else:
                raise UsageError(b"--encoding: '" + value + b"' is neither utf-8 nor shift_jis")
        elif not options_done and arg == b"--":
            options_done = True
        elif not options_done and len(arg) > 1 and arg.startswith(b"-"):
            raise UsageError(b"unknown option '" + arg + b"'")
        elif path is not None:
            raise UsageError(b"more than one input file: '" + arg + b"'")
        else:
            path = arg
        i += 1
    if fmt == "jsonl" and encoding == "shift_jis":
        raise UsageError(b"--encoding shift_jis applies to CSV output only; JSON text is UTF-8")
    return path, fmt, encoding


def grade_stream(source: BinaryIO, output: BinaryIO, diagnostics: BinaryIO, fmt: str = "csv",
                 encoding: str = "utf-8", limit: int = ROW_LIMIT) -> Tuple[int, int]:
    """Grades the CSV from source into output; returns (rows, ungraded).
    Raises HeaderError for an unusable header, before writing anything, and
    ReadError when the source fails."""
    records = iter(Reader(source, limit))
    header = next(records, None)
    columns = read_header(header, limit)
    assert header is not None
    if encoding == "utf-8":
        grades = [g.encode("utf-8") for g in GRADES]
    else:
        grades = list(GRADE_BYTES)
    out = (CsvOutput if fmt == "csv" else JsonlOutput)(header.fields, grades)
    width = len(header.fields)
    output.write(out.header)
    rows = ungraded = 0
    while True:
        chunk = []
        for record in records:
            chunk.append((record, *check_row(record, columns, width, limit)))
            if len(chunk) == CHUNK:
                break
        if not chunk:
            break
        rows += len(chunk)
        good = [values for _, values, _ in chunk if values is not None]
        if good:
            scores, codes = grade_arrays_raw(*np.array(good, dtype=np.int64).T)
            scores, codes = scores.tolist(), codes.tolist()
        pieces, notes, k = [], [], 0
        for record, values, error in chunk:
            if values is None:
                pieces.append(out.ungraded(record, error))
                notes.append(b"line %d: %s\n" % (record.line, error))
                ungraded += 1
            else:
                pieces.append(out.graded(record, scores[k], codes[k]))
                k += 1
        output.write(b"".join(pieces))
        if notes:
            diagnostics.write(b"".join(notes))
    return rows, ungraded


def main(argv: Sequence[str], stdin: Optional[BinaryIO] = None,
         stdout: Optional[BinaryIO] = None, stderr: Optional[BinaryIO] = None) -> int:
    """`qxmark batch ARGV...` in Python; returns the exit status."""
    stdin = stdin or sys.stdin.buffer
    stdout = stdout or sys.stdout.buffer
    stderr = stderr or sys.stderr.buffer

    def fail(message: bytes) -> int:
        stderr.write(PROG.encode() + b": " + message + b"\n")
        stderr.flush()
        return 2

    try:
        parsed = _parse_args(argv)
    except UsageError as e:
        return fail(e.args[0] + b"\n(see " + PROG.encode() + b" --help)")
    try:
        if parsed is None:
            stdout.write((USAGE % {"prog": PROG}).encode())
            stdout.flush()
            return 0
        path, fmt, encoding = parsed
        from_stdin = path is None or path == b"-"
        name = b"standard input" if from_stdin else b"'" + path + b"'"
        if from_stdin:
            source = stdin
        else:
            try:
                fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
            except OSError as e:
                return fail(b"cannot open %s: %s" % (name, os.strerror(e.errno).encode()))
            if stat.S_ISDIR(os.fstat(fd).st_mode):
                os.close(fd)
                return fail(b"cannot read %s: %s" % (name, os.strerror(errno.EISDIR).encode()))
            source = os.fdopen(fd, "rb", buffering=0)
        try:
            rows, ungraded = grade_stream(source, stdout, stderr, fmt, encoding)
        except HeaderError as e:
            return fail(name + b": " + str(e).encode())
        except ReadError as e:
            return fail(b"cannot read %s: %s" % (name, os.strerror(e.args[0]).encode()))
        finally:
            if not from_stdin:
                source.close()
        stdout.flush()
        stderr.flush()
    except OSError:
        return fail(b"cannot write the output")
    return 1 if ungraded else 0
