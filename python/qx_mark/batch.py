"""Grading a CSV file of attempts, row for row and byte for byte as the C
command `qxmark batch` does: `python -m qx_mark`, for people who have Python
and not the command.

Every rule of that command lives in this module and nowhere else in the
package: the CSV grammar and its row limit (Reader, _Scan), the text
conversions and where Python's codecs differ from the C library's
(convert, decode_cp932, encode_cp932), the header (read_header), a row's
fields (check_row, parse_int32), the texts of every message, how rows are
written (CsvOutput, JsonlOutput), and the command's options, files, exit
statuses and stop signals (main). The tests run this module and the built
command on the same generated files and compare their output bytes, stderr
and exit status, so a change of the command's rules shows up there and is
followed here, in the one place it belongs.

Input and output are bytes throughout: a record whose bytes are all ASCII is
carried as it came; any other is converted field by field into the output's
encoding, and a field that does not convert makes its row an error row.
"""
from __future__ import annotations

import enum
import errno
import os
import re
import select
import signal
import stat
from typing import (BinaryIO, Callable, Dict, Iterator, List, Optional, Sequence, Tuple,
                    Union)

import numpy as np

from . import DEFAULT_DURATION, DEFAULT_LADDER, GRADE_BYTES, _LADDER_SELECTS, grade_arrays_raw

PROG = "python -m qx_mark"

# --- the grammar and its limits ---------------------------------------------

BOM = b"\xef\xbb\xbf"  # a UTF-8 byte-order mark, skipped at the very start
# The longest row kept, in bytes without its line end, and the most
# --max-row-bytes may ask for.
DEFAULT_MAX_ROW_BYTES = 1 << 20
MAX_ROW_BYTES_LIMIT = 1 << 30
READ_SIZE = 1 << 16


def capacity(limit: int) -> int:
    """How many bytes of a record the command holds before it calls the
    record too long: its buffer is the limit and a byte for the line end,
    and never under four bytes. A record that has not ended within these
    bytes is too long, and the quoting state at that point names the fault;
    one that ended within them but is longer than the limit (possible only
    for limits under three) is too long as well."""
    return max(limit + 1, 4)


class Fault(enum.Enum):
    NONE = 0
    TEXT_AFTER_QUOTE = 1  # "ab"cd: the field keeps its raw bytes, quotes included
    UNTERMINATED_QUOTE = 2  # the input ended inside a quoted field, kept raw
    TOO_LONG = 3  # over the limit; the fields are dropped
    QUOTE_BEYOND_LIMIT = 4  # over the limit inside a quoted field that had not closed


class Record:
    """One record: its fields (unquoted), the physical line it starts on, the
    first fault in it, whether it came without any quote (so that its fields
    joined by commas are its bytes) and whether every byte is ASCII."""

    __slots__ = ("fields", "line", "fault", "fault_field", "plain", "ascii")

    def __init__(self, fields: List[bytes], line: int, fault: Fault = Fault.NONE,
                 fault_field: int = 0, plain: bool = True, ascii: bool = True):
        self.fields = fields
        self.line = line
        self.fault = fault
        self.fault_field = fault_field
        self.plain = plain
        self.ascii = ascii


def _too_long(line: int, fault: Fault = Fault.TOO_LONG, field: int = 0) -> Record:
    return Record([], line, fault, field, False, True)


# Yielded by Reader before it waits for input that is not there yet, so that
# the rows done so far can be passed on meanwhile.
WAIT = None

_FIELD_START, _UNQUOTED, _QUOTED, _QUOTE_IN_QUOTED, _AFTER_QUOTE = range(5)
_DELIMITER = re.compile(b"[,\r\n]")
_LINE_END = re.compile(b"\r\n|\r|\n")
_QUOTE, _COMMA, _LF, _CR = 0x22, 0x2C, 0x0A, 0x0D


def _embedded_lines(segment: bytes, after_cr: bool) -> int:
    """Line ends in text inside quotes: CR, LF and CRLF each end one line;
    after_cr says the byte before segment was a CR."""
    n = segment.count(b"\r") + segment.count(b"\n") - segment.count(b"\r\n")
    return n - 1 if after_cr and segment[:1] == b"\n" else n


class _Scan:
    """The grammar over one record, resumable when the bytes run out.

    A record ends at a line end outside quotes (LF, CR, or CR followed by LF,
    which is one line end), or at the end of the input. A quote opens a
    quoted field only as the field's first byte; inside, "" is a quote and
    any other quote closes the field; a quote elsewhere is an ordinary byte.
    Offsets are into the caller's buffer; with keep False (skipping a record
    too long to hold) no field is kept and the caller may drop the bytes
    scanned between calls.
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
        self.embedded = 0  # line ends inside quotes
        self.cr = False  # the last byte scanned inside quotes was a CR
        self.any_quote = False
        self.end = 0  # where the record's bytes end, once complete
        self.terminator = 0  # its line end byte, or 0 when the input ended it

    def rebase(self, offset: int) -> None:
        """The buffer lost its first offset bytes."""
        self.start -= offset
        self.p -= offset
        self.begin -= offset
        if self.close is not None:
            self.close -= offset
        self.spans = [(b - offset, e - offset, q, None if c is None else c - offset, x)
                      for b, e, q, c, x in self.spans]

    def run(self, buf: bytes, n: int, eof: bool) -> bool:
        """Scans buf up to n; True once the record is complete. eof: the input
        ends at n."""
        p, mode = self.p, self.mode
        while True:
            if mode == _FIELD_START:
                if p == n and not eof:
                    break
                self.begin, self.close, self.escapes = p, None, False
                self.quoted = p < n and buf[p] == _QUOTE
                if self.quoted:
                    self.any_quote = True
                    self.cr = False
                    p += 1
                    mode = _QUOTED
                else:
                    mode = _UNQUOTED
            if mode == _UNQUOTED or mode == _AFTER_QUOTE:
                m = _DELIMITER.search(buf, p, n)
                e = m.start() if m else n
                if not self.any_quote and buf.find(b'"', p, e) >= 0:
                    self.any_quote = True
                p = e
                if m is None:
                    break
            elif mode == _QUOTED:
                q = buf.find(b'"', p, n)
                e = q if q >= 0 else n
                if e > p:
                    self.embedded += _embedded_lines(buf[p:e], self.cr)
                    self.cr = buf[e - 1] == _CR
                p = e
                if q < 0:
                    break
                self.close = q
                self.cr = False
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
                if c != _COMMA and c != _LF and c != _CR:
                    mode = _AFTER_QUOTE
                    continue
            # A delimiter at p ends the field.
            if self.keep:
                self.spans.append((self.begin, p, self.quoted, self.close, self.escapes))
            c = buf[p]
            if c != _COMMA:
                self.end, self.terminator, self.p = p, c, p + 1
                return True
            p += 1
            mode = _FIELD_START
        if not eof:
            self.mode, self.p = mode, p
            return False
        # The input ends the record; a quoted field still open is unterminated.
        if self.keep:
            self.spans.append((self.begin, n, self.quoted, self.close, self.escapes))
        self.end, self.terminator, self.p = n, 0, n
        return True

    def record(self, buf: bytes, line: int) -> Record:
        """The complete record's fields, fault and plainness."""
        fields = []
        fault, fault_field = Fault.NONE, 0
        for i, (begin, end, quoted, close, escapes) in enumerate(self.spans):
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
        return Record(fields, line, fault, fault_field, not self.any_quote,
                      buf[self.start:self.end].isascii())


class _Input:
    """The bytes of a file descriptor or of a stream. A descriptor set
    non-blocking by whoever handed it over is waited on; stop, when it
    returns true (a stop signal came), ends a wait for input with no bytes."""

    def __init__(self, source: Union[int, BinaryIO], stop: Optional[Callable[[], bool]] = None):
        self.fd = source if isinstance(source, int) else None
        self.stream = None if isinstance(source, int) else source
        self.stop = stop or (lambda: False)

    def ready(self) -> bool:
        """False when a read now would wait for bytes (a slow pipe, say)."""
        if self.fd is None:
            return True
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        return bool(poller.poll(0))  # an error too: the read will tell

    def read(self, size: int) -> bytes:
        if self.fd is None:
            read = getattr(self.stream, "read1", None) or self.stream.read
            return read(size)
        poller = select.poll()
        poller.register(self.fd, select.POLLIN)
        while True:
            # Waits in short steps, so that a stop signal ends the wait (a
            # signal during a wait stops the read, as it interrupts the
            # command's read).
            if self.stop():
                raise _Stopped()
            if not poller.poll(100) or self.stop():
                continue
            try:
                return os.read(self.fd, size)
            except BlockingIOError:
                continue


class _Stopped(Exception):
    """A stop signal came while the input was awaited."""


class ReadError(Exception):
    """The input could not be read; args[0] is the errno."""


class Reader:
    """Records from an input, following the command's grammar (_Scan) and its
    row limit; WAIT before each wait for input that is not there yet."""

    def __init__(self, source: _Input, limit: int = DEFAULT_MAX_ROW_BYTES):
        self.input = source
        self.limit = limit
        self.byte_order_mark = False  # known once the first record is out

    def _read(self) -> bytes:
        try:
            return self.input.read(READ_SIZE)
        except OSError as e:
            raise ReadError(e.errno or errno.EIO) from e

    def __iter__(self) -> Iterator[Optional[Record]]:
        limit = self.limit
        room = capacity(limit)
        buf = b""
        eof = False
        while len(buf) < 3 and not eof:
            if not self.input.ready():
                yield WAIT
            data = self._read()
            eof = not data
            buf += data
        self.byte_order_mark = buf.startswith(BOM)
        pos = 3 if self.byte_order_mark else 0
        line = 1
        after_cr = False  # the last record ended at a CR: a LF next belongs to it
        while True:
            if pos == len(buf):
                if eof:
                    return
                if not self.input.ready():
                    yield WAIT
                buf = self._read()
                eof = not buf
                pos = 0
                continue
            if after_cr:
                after_cr = False
                if buf[pos] == _LF:
                    pos += 1
                    continue
            # Whole records without a quote, split in bulk.
            quote = buf.find(b'"', pos)
            stop = quote if quote >= 0 else len(buf)
            last = max(buf.rfind(b"\n", pos, stop), buf.rfind(b"\r", pos, stop))
            if last >= 0:
                text = buf[pos:last]
                if b"\r" not in text:
                    pieces = text.split(b"\n")
                elif text.count(b"\r") == text.count(b"\r\n") == text.count(b"\n"):
                    pieces = text.split(b"\r\n")
                else:
                    pieces = _LINE_END.split(text)
                if buf[last] == _LF and last > pos and buf[last - 1] == _CR:
                    # text ended with the CR of a CRLF: the split left an
                    # empty piece after it that is no record.
                    pieces.pop()
                ascii = text.isascii()
                for piece in pieces:
                    if len(piece) > limit:
                        yield _too_long(line)
                    else:
                        yield Record(piece.split(b","), line, Fault.NONE, 0, True,
                                     ascii or piece.isascii())
                    line += 1
                after_cr = buf[last] == _CR
                pos = last + 1
                continue
            # A record with a quote before its line end, or whose end is not
            # in the buffer: the full grammar, over at most `room` bytes.
            scan = _Scan(pos)
            while True:
                bound = min(len(buf), scan.start + room)
                complete = scan.run(buf, bound, eof and bound == len(buf))
                if complete or bound == scan.start + room:
                    break  # ended, or not ended within its room
                if not self.input.ready():
                    yield WAIT
                data = self._read()
                eof = not data
                if scan.start > 0:
                    buf = buf[scan.start:]
                    scan.rebase(scan.start)
                buf += data
            if complete:
                if scan.end - scan.start > limit:
                    yield _too_long(line)
                else:
                    yield scan.record(buf, line)
            else:
                quoted = scan.mode == _QUOTED
                yield _too_long(line, Fault.QUOTE_BEYOND_LIMIT if quoted else Fault.TOO_LONG,
                                len(scan.spans) if quoted else 0)
                # Skip to the record's end by the same grammar, keeping nothing.
                scan.keep = False
                while not scan.run(buf, len(buf), eof):
                    if not self.input.ready():
                        yield WAIT
                    buf = self._read()
                    eof = not buf
                    scan.p = 0
            line += scan.embedded + (1 if scan.terminator else 0)
            after_cr = scan.terminator == _CR
            pos = scan.p


# --- encodings -----------------------------------------------------------------

UTF8, SHIFT_JIS = "utf-8", "shift_jis"
_DISPLAY = {UTF8: "UTF-8", SHIFT_JIS: "Shift-JIS"}
_FFFD = "\ufffd".encode()


def _utf8_length(data: bytes, i: int) -> int:
    """Length of the well-formed UTF-8 sequence at data[i], or 0."""
    c = data[i]
    if c < 0x80:
        return 1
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


# The command converts with the C library's CP932, which differs from
# Python's cp932 codec in these places (the tests hold the conversions
# below equal to the command's over every byte and every pair of bytes led
# by one above ASCII, and over every code point):
# - the single bytes 0x80, 0xA0 and 0xFD to 0xFF are no character there
#   (Python reads U+0080 and U+F8F0 to U+F8F3), so those characters have
#   no form either;
# - U+00A5, U+2014 and U+203E are written as 0x5C, 0x815C and 0x7E;
# - the characters in both the IBM extension rows (0xFA40 to 0xFC4B) and
#   the NEC-selected copy of them (0xED40 to 0xEEFC) are written in the IBM
#   rows, where Python writes the NEC-selected ones;
# - the tag characters U+E0000 to U+E007F, which the C library would drop
#   without a word, have no form (the command refuses them the same way).
_NOT_CP932_BYTES = frozenset(b"\x80\xa0\xfd\xfe\xff")
_CP932_FORMS: Dict[str, Optional[bytes]] = {
    "\x80": None, "\uf8f0": None, "\uf8f1": None, "\uf8f2": None, "\uf8f3": None,
    "\u00a5": b"\x5c", "\u2014": b"\x81\x5c", "\u203e": b"\x7e",
}
for _lead in (0xFA, 0xFB, 0xFC):
    for _trail in range(0x40, 0xFD):
        try:
            _char = bytes([_lead, _trail]).decode("cp932")
        except UnicodeDecodeError:
            continue
        if _char.encode("cp932")[0] in (0xED, 0xEE):
            _CP932_FORMS[_char] = bytes([_lead, _trail])
_CP932_FORMS.update((chr(c), None) for c in range(0xE0000, 0xE0080))
_CP932_SPECIAL = re.compile("[%s]" % "".join(re.escape(c) for c in sorted(_CP932_FORMS)))
_CP932_DECODED_SPECIAL = re.compile("[\x80\uf8f0-\uf8f3]")


def _cp932_chars(data: bytes) -> Iterator[Tuple[int, int, Optional[str]]]:
    """(start, end, character or None) for each character of data as the C
    library's CP932 reads it: a byte that starts no character is one None."""
    i, n = 0, len(data)
    while i < n:
        if data[i] not in _NOT_CP932_BYTES:
            for size in (1, 2):
                try:
                    char = data[i:i + size].decode("cp932")
                except UnicodeDecodeError:
                    continue
                if len(char) == 1 and i + size <= n:
                    yield i, i + size, char
                    i += size
                    break
            else:
                yield i, i + 1, None
                i += 1
            continue
        yield i, i + 1, None
        i += 1


def decode_cp932(data: bytes) -> Tuple[str, int]:
    """Shift-JIS (code page 932) bytes as text, U+FFFD for each byte that
    starts no character; and how many there were."""
    try:
        text = data.decode("cp932")
        if not _CP932_DECODED_SPECIAL.search(text):
            return text, 0
    except UnicodeDecodeError:
        pass
    chars = [c for _, _, c in _cp932_chars(data)]
    return "".join("\ufffd" if c is None else c for c in chars), chars.count(None)


def check_cp932(data: bytes) -> Tuple[bytes, int]:
    """Shift-JIS bytes as they are, but '?' for each byte that starts no
    character; and how many there were."""
    text, bad = decode_cp932(data)
    if not bad:
        return data, 0
    return b"".join(b"?" if c is None else data[b:e] for b, e, c in _cp932_chars(data)), bad


def encode_cp932(text: str) -> Tuple[bytes, int]:
    """Text in Shift-JIS (code page 932), '?' for each character that has no
    form there; and how many there were."""
    if not _CP932_SPECIAL.search(text):
        try:
            return text.encode("cp932"), 0
        except UnicodeEncodeError:
            pass
    out, bad = [], 0
    for char in text:
        if char in _CP932_FORMS:
            form = _CP932_FORMS[char]
        else:
            try:
                form = char.encode("cp932")
            except UnicodeEncodeError:
                form = None
        if form is None:
            form, bad = b"?", bad + 1
        out.append(form)
    return b"".join(out), bad


def check_utf8(data: bytes) -> Tuple[bytes, int]:
    """UTF-8 bytes as they are, but U+FFFD for each byte that is not part of
    a well-formed sequence; and how many there were."""
    try:
        data.decode("utf-8")
        return data, 0
    except UnicodeDecodeError:
        pass
    out, bad, i = [], 0, 0
    while i < len(data):
        length = _utf8_length(data, i)
        if length:
            out.append(data[i:i + length])
            i += length
        else:
            out.append(_FFFD)
            bad, i = bad + 1, i + 1
    return b"".join(out), bad


def _utf8_to_cp932(data: bytes) -> Tuple[bytes, int]:
    try:
        return encode_cp932(data.decode("utf-8"))
    except UnicodeDecodeError:
        pass
    out, bad, i = [], 0, 0
    while i < len(data):
        length = _utf8_length(data, i)
        if length:
            form, wrong = encode_cp932(data[i:i + length].decode("utf-8"))
        else:
            form, wrong, length = b"?", 1, 1
        out.append(form)
        bad, i = bad + wrong, i + length
    return b"".join(out), bad


def _cp932_to_utf8(data: bytes) -> Tuple[bytes, int]:
    text, bad = decode_cp932(data)
    return text.encode("utf-8"), bad


# Every conversion the command makes, from one encoding to another: the
# converted bytes and how many replacements they hold.
CONVERSIONS: Dict[Tuple[str, str], Callable[[bytes], Tuple[bytes, int]]] = {
    (UTF8, UTF8): check_utf8,
    (UTF8, SHIFT_JIS): _utf8_to_cp932,
    (SHIFT_JIS, UTF8): _cp932_to_utf8,
    (SHIFT_JIS, SHIFT_JIS): check_cp932,
}


def convert(data: bytes, source: str, target: str) -> Tuple[bytes, int]:
    return CONVERSIONS[source, target](data)


# --- messages ----------------------------------------------------------------

_VISIBLE = re.compile(b"[^\x20-\x7e]")
_ESCAPES = {0x0A: b"\\n", 0x0D: b"\\r", 0x09: b"\\t"}


def visible(text: bytes) -> bytes:
    """Input text inside a message: control characters (C0, DEL, C1) and
    bytes that are not UTF-8 escaped, one escape a byte, so that a message
    stays one line of UTF-8 and cannot steer a terminal."""
    if not _VISIBLE.search(text):
        return text
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if 0x20 <= c < 0x7F:
            out.append(text[i:i + 1])
        elif c < 0x80:
            out.append(_ESCAPES.get(c, b"\\x%02X" % c))
        else:
            length = _utf8_length(text, i)
            if length and not (length == 2 and c == 0xC2 and text[i + 1] < 0xA0):
                out.append(text[i:i + length])
                i += length
                continue
            out.append(b"\\x%02X" % c)
        i += 1
    return b"".join(out)


def quoted(text: bytes) -> bytes:
    return b"'" + visible(text) + b"'"


def describe(fault: Fault, field: int, limit: int) -> bytes:
    if fault is Fault.TOO_LONG:
        return b"row longer than the %d-byte limit; its fields are not kept" % limit
    if fault is Fault.QUOTE_BEYOND_LIMIT:
        return (b"field %d: quoted field not closed within the %d-byte row limit (a stray "
                b"quote?); its fields are not kept" % (field + 1, limit))
    if fault is Fault.UNTERMINATED_QUOTE:
        return b"field %d: quoted field never closed" % (field + 1)
    return b"field %d: text after the closing quote" % (field + 1)


def not_convertible(field: int, source: str, target: str) -> bytes:
    if source == UTF8 and target == SHIFT_JIS:
        what = "text that is not UTF-8 or has no Shift-JIS form"
    else:
        what = "bytes that are not " + _DISPLAY[source]
    return b"field %d: %s" % (field + 1, what.encode())


def not_converted(field: int, source: str, target: str) -> bytes:
    return not_convertible(field, source, target) + (
        b", written as U+FFFD" if target == UTF8 else b", written as '?'")


def write_failed(error: int) -> bytes:
    return b"cannot write the output: " + os.strerror(error).encode()


class HeaderError(Exception):
    """The header cannot be used; args[0] says why (bytes)."""


# --- the header ----------------------------------------------------------------

COLUMNS = ("total", "errors1", "errors2", "errors3", "duration", "ladder")
REQUIRED = 4  # the first four
OUTPUT_COLUMNS = ("score", "grade", "error")
TOTAL, ERRORS1, ERRORS2, ERRORS3, DURATION, LADDER = range(6)


def _name_is(field: bytes, name: bytes) -> bool:
    # Surrounding blanks and ASCII letter case are forgiven in header names.
    return field.strip(b" \t").lower() == name


def read_header(record: Record, jsonl: bool = False) -> List[int]:
    """The field index of each of COLUMNS (-1 when absent) in a header record
    without a fault, or HeaderError."""
    columns = [-1] * len(COLUMNS)
    for i, field in enumerate(record.fields):
        if b"\n" in field or b"\r" in field:
            # A quote left open in the header would take data rows in as names.
            raise HeaderError(b"header: field %d holds a line break, so rows would be taken "
                              b"for names (a quote left open?)" % (i + 1))
        for c, name in enumerate(COLUMNS):
            if not _name_is(field, name.encode()):
                continue
            if columns[c] >= 0:
                raise HeaderError(b"header names column '%s' twice" % name.encode())
            columns[c] = i
        for reserved in OUTPUT_COLUMNS:
            if _name_is(field, reserved.encode()):
                raise HeaderError(b"header has a '%s' column, which qxmark batch writes" %
                                  reserved.encode())
    missing = [COLUMNS[c] for c in range(REQUIRED) if columns[c] < 0]
    if missing:
        raise HeaderError(b"header lacks required column(s) %s (it must name total, errors1, "
                          b"errors2 and errors3)" % ", ".join(missing).encode())
    if jsonl:
        # JSON readers keep one value per key, so JSON Lines rows need
        # distinct names; CSV rows do not.
        names = sorted(record.fields)
        for a, b in zip(names, names[1:]):
            if a == b:
                raise HeaderError(b"header names " + quoted(a) + b" twice; JSON Lines keys must "
                                  b"differ (rename one, or use --format csv)")
    return columns


# --- a row's fields -------------------------------------------------------------

INT32_RANGE = (-(2**31), 2**31 - 1)
# The durations the library reads as given: it takes the low 16 bits as a
# signed number, so any other value would be graded as a different duration.
DURATION_RANGE = (-32768, 32767)
LADDER_NAMES = {name.encode(): select for name, select in _LADDER_SELECTS.items()}
DEFAULT_LADDER_SELECT = LADDER_NAMES[DEFAULT_LADDER.encode()]
# How many extra fields the stderr line of a "too many fields" row quotes;
# its error column quotes them all.
EXTRA_FIELDS_QUOTED = 3
_INTEGER = re.compile(rb"[+-]?[0-9]+")


def parse_int32(field: bytes) -> Tuple[Optional[int], bytes]:
    """A whole decimal int32 with an optional sign, nothing around it: the
    value, or None and what is wrong with it."""
    if field.isdigit() and len(field) <= 9:  # first try: the common field
        return int(field), b""
    if not field:
        return None, b"empty field"
    if not _INTEGER.fullmatch(field):
        return None, b"is not an integer"
    value = int(field)
    if not INT32_RANGE[0] <= value <= INT32_RANGE[1]:
        return None, b"does not fit in 32 bits"
    return value, b""


def check_row(record: Record, columns: Sequence[int], width: int, limit: int,
              in_utf8: Callable[[bytes], bytes] = lambda f: f
              ) -> Tuple[Optional[Tuple[int, ...]], Union[bytes, Tuple[bytes, bytes]]]:
    """The row's six GetScore inputs (total, errors1..3, duration, ladder
    select), or None and the reason it cannot be graded (for too many fields,
    the error column's text and the shorter one for stderr). in_utf8 brings a
    field into UTF-8 for quoting in a message."""
    fields = record.fields
    if record.fault is not Fault.NONE:
        return None, describe(record.fault, record.fault_field, limit)
    if len(fields) < width:
        return None, b"too few fields: %d of %d" % (len(fields), width)
    if len(fields) > width:
        # Every extra field goes into the error column, quoted as CSV quotes
        # them and otherwise as it is; the stderr line quotes a few, escaped,
        # and counts the rest.
        head = b"too many fields: %d of %d; extra " % (len(fields), width)
        column = head + in_utf8(b",".join(b'"' + f.replace(b'"', b'""') + b'"' for f in fields[width:]))
        extras = fields[width:width + EXTRA_FIELDS_QUOTED]
        brief = head + b",".join(b'"' + visible(in_utf8(f)).replace(b'"', b'""') + b'"' for f in extras)
        more = len(fields) - width - len(extras)
        return None, (column, brief + (b" and %d more" % more if more else b""))
    values = [0, 0, 0, 0, DEFAULT_DURATION, DEFAULT_LADDER_SELECT]
    for c in range(REQUIRED + 1):
        if columns[c] < 0:
            continue
        field = fields[columns[c]]
        if c == DURATION and not field:
            continue  # empty optional cells take the defaults, like absent columns
        value, wrong = parse_int32(field)
        if value is None:
            if not field:
                return None, COLUMNS[c].encode() + b": " + wrong
            return None, b"%s: %s %s" % (COLUMNS[c].encode(), quoted(in_utf8(field)), wrong)
        values[c] = value
    if not DURATION_RANGE[0] <= values[DURATION] <= DURATION_RANGE[1]:
        return None, b"duration: %s is outside -32768..32767" % quoted(
            in_utf8(fields[columns[DURATION]]))
    if columns[LADDER] >= 0:
        field = fields[columns[LADDER]]
        if field:
            if field not in LADDER_NAMES:
                return None, b"ladder: %s is neither a nor b" % quoted(in_utf8(field))
            values[LADDER] = LADDER_NAMES[field]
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


def json_string(data: bytes) -> bytes:
    """A JSON string. JSON text is UTF-8, so each byte that is not part of a
    well-formed sequence becomes U+FFFD."""
    text = check_utf8(data)[0].decode("utf-8")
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


# --- the run ----------------------------------------------------------------------

CHUNK = 4096  # rows graded by one call into the library


class _Output:
    """Bytes to a file descriptor (written whole, waiting on one set
    non-blocking) or to a stream. The first failure's errno is kept, and
    what comes after it is dropped."""

    def __init__(self, target: Union[int, BinaryIO]):
        self.target = target
        self.error = 0

    def write(self, data: bytes) -> None:
        if self.error or not data:
            return
        try:
            if isinstance(self.target, int):
                _write_all(self.target, data)
            else:
                self.target.write(data)
                self.target.flush()
        except OSError as e:
            self.error = e.errno or errno.EIO


def _write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        try:
            n = os.write(fd, view)
        except BlockingIOError:
            poller = select.poll()
            poller.register(fd, select.POLLOUT)
            poller.poll()
            continue
        if n == 0:
            raise OSError(errno.EIO, os.strerror(errno.EIO))
        view = view[n:]


class Options:
    """How a run reads and writes: the output format, the input's encoding
    (unless it starts with a UTF-8 byte-order mark), the encoding of CSV
    output (JSON Lines are UTF-8), and the longest row kept."""

    def __init__(self, fmt: str = "csv", encoding: str = UTF8, input_encoding: str = UTF8,
                 max_row_bytes: int = DEFAULT_MAX_ROW_BYTES):
        self.format = fmt
        self.encoding = encoding
        self.input_encoding = input_encoding
        self.max_row_bytes = max_row_bytes

    @property
    def output_encoding(self) -> str:
        return UTF8 if self.format == "jsonl" else self.encoding


class Result:
    rows = 0  # data rows read; each one was written
    ungraded = 0  # rows written with an error
    stopped = False  # a stop signal ended the run


def _convert_record(record: Record, source: str, target: str) -> Optional[int]:
    """Brings a record that holds bytes above ASCII into the output encoding,
    each spot that does not convert replaced; the first field that had one,
    or None."""
    fields, first = [], None
    for i, field in enumerate(record.fields):
        text, bad = convert(field, source, target)
        if bad and first is None:
            first = i
        fields.append(text)
    record.fields = fields
    record.plain = False  # its fields joined are not what came in
    return first


def grade_stream(source: _Input, output: _Output, diagnostics: _Output,
                 options: Options = Options(), stop: Callable[[], bool] = lambda: False) -> Result:
    """Grades the CSV from source into output, and writes "line N: reason" to
    diagnostics for each row not graded. Raises HeaderError for an unusable
    header, before writing anything, and ReadError when the source fails
    (after writing the rows read)."""
    limit = options.max_row_bytes
    out_encoding = options.output_encoding
    reader = Reader(source, limit)
    records = iter(reader)
    try:
        header = next((r for r in records if r is not WAIT), None)
    except _Stopped:
        # Stopped before the header was whole: nothing to write, and the
        # signal ends the run as it would after any row.
        result = Result()
        result.stopped = True
        return result
    if header is None:
        raise HeaderError(b"no header row (the input is empty)")
    # A byte-order mark says UTF-8 whatever was assumed.
    in_encoding = UTF8 if reader.byte_order_mark else options.input_encoding
    if header.fault is not Fault.NONE:
        raise HeaderError(b"header: " + describe(header.fault, header.fault_field, limit))
    if not header.ascii:
        bad = _convert_record(header, in_encoding, out_encoding)
        if bad is not None:
            raise HeaderError(b"header: " + not_convertible(bad, in_encoding, out_encoding))
    columns = read_header(header, options.format == "jsonl")

    if out_encoding == UTF8:
        grades = [_cp932_to_utf8(g)[0] for g in GRADE_BYTES]

        def in_utf8(field: bytes) -> bytes:
            return field

        def error_text(error: bytes) -> bytes:
            return error
    else:
        grades = list(GRADE_BYTES)

        def in_utf8(field: bytes) -> bytes:
            return _cp932_to_utf8(field)[0]

        def error_text(error: bytes) -> bytes:
            return _utf8_to_cp932(error)[0]

    out = (CsvOutput if options.format == "csv" else JsonlOutput)(header.fields, grades)
    width = len(header.fields)
    output.write(out.header)
    result = Result()
    chunk: List[Tuple[Record, Optional[Tuple[int, ...]], bytes]] = []

    def write_chunk() -> None:
        good = [values for _, values, _ in chunk if values is not None]
        if good:
            scores, codes = grade_arrays_raw(*np.array(good, dtype=np.int64).T)
            scores, codes = scores.tolist(), codes.tolist()
        pieces, notes, k = [], [], 0
        for record, values, error in chunk:
            if values is None:
                # error, or the error column's text and a shorter one for stderr
                column, note = error if isinstance(error, tuple) else (error, error)
                pieces.append(out.ungraded(record, error_text(column)))
                notes.append(b"line %d: %s\n" % (record.line, note))
            else:
                pieces.append(out.graded(record, scores[k], codes[k]))
                k += 1
        result.rows += len(chunk)
        result.ungraded += len(notes)
        output.write(b"".join(pieces))
        diagnostics.write(b"".join(notes))
        chunk.clear()

    blank_lines, first_blank_line = 0, 0  # held back until a row follows them
    try:
        for record in records:
            if record is WAIT:
                # Rows read so far go out while the input pauses.
                write_chunk()
                if output.error:
                    break
                continue
            if stop():
                result.stopped = True
                break
            fields = record.fields
            if len(fields) == 1 and not fields[0] and record.plain and \
                    record.fault is Fault.NONE:
                # Blank lines carry no data: at the end of the input (where
                # editors leave them) they are dropped; between rows each is
                # answered by an error row, so the rows around it keep their
                # places.
                if not blank_lines:
                    first_blank_line = record.line
                blank_lines += 1
                continue
            for k in range(blank_lines):
                chunk.append((Record([b""], first_blank_line + k), None, b"empty line"))
            blank_lines = 0
            bad = None if record.ascii else _convert_record(record, in_encoding, out_encoding)
            if bad is not None:
                chunk.append((record, None, not_converted(bad, in_encoding, out_encoding)))
            else:
                chunk.append((record, *check_row(record, columns, width, limit, in_utf8)))
            if len(chunk) >= CHUNK:
                write_chunk()
                if output.error:
                    break
    except _Stopped:
        result.stopped = True
    finally:
        write_chunk()
    return result


# --- the command --------------------------------------------------------------------

USAGE = """\
usage: %(prog)s [FILE|-] [--format csv|jsonl] [--encoding utf-8|shift_jis]
       %(pad)s [--input-encoding utf-8|shift_jis] [--max-row-bytes N]

Grades every row of a CSV file (standard input when FILE is - or absent),
exactly as `qxmark batch` does.

The header names the columns total, errors1, errors2 and errors3, and
optionally duration (-32768 to 32767, default 300) and ladder (a or b,
default a), in any
order; other columns are carried along. An empty duration or ladder cell
takes the default. Quoted fields, LF, CRLF and bare CR line ends and a
UTF-8 byte-order mark are accepted.

Every input row gives one output row, in order, with the columns score,
grade and error appended. A row that cannot be graded keeps its fields,
has an empty score and grade, says why in error, and is reported on
stderr as 'line N: reason'. Blank lines at the end of the input get no
rows; one between rows gets an error row.

  --format csv|jsonl       CSV (default), or one JSON object a row
  --encoding utf-8|shift_jis
                           the encoding of CSV output, every field and the
                           grade (default UTF-8); JSON Lines are UTF-8
  --input-encoding utf-8|shift_jis
                           the input's encoding (default UTF-8; an input
                           starting with a UTF-8 byte-order mark is UTF-8);
                           shift_jis is code page 932, as spreadsheets save
                           it. A field that does not convert is written with
                           U+FFFD (or '?') in place and makes its row an
                           error row
  --max-row-bytes N        the longest row kept, in bytes without its line
                           end (default 1048576); a longer row is answered
                           by an error row without its fields
  -h, --help               this text
  --version                the version

Exit status: 0 every row graded, 1 some rows not, 2 usage error,
unreadable input or unwritable output; after SIGINT or SIGTERM the rows
done are written and the signal ends the command.
"""

_VALUED = (b"--format", b"--encoding", b"--input-encoding", b"--max-row-bytes")


class UsageError(Exception):
    pass


def _version() -> str:
    try:
        from importlib.metadata import version
        return version("qx_mark")
    except Exception:  # run from a source tree, not installed
        return "unknown"


def _encoding_named(value: bytes) -> Optional[str]:
    lower = value.lower()  # ASCII letters only, as bytes
    if lower in (b"utf-8", b"utf8"):
        return UTF8
    if lower in (b"shift_jis", b"shift-jis", b"cp932"):
        return SHIFT_JIS
    return None


def _parse_args(argv: Sequence[str]) -> Union[str, Tuple[Optional[bytes], Options]]:
    """(path or None, options), "help" or "version", or UsageError. Options
    come as --name value or --name=value; "--" ends them."""
    path: Optional[bytes] = None
    options = Options()
    options_done = False
    i = 0
    while i < len(argv):
        arg = os.fsencode(argv[i])
        i += 1
        if not options_done:
            if arg in (b"-h", b"--help"):
                return "help"
            if arg == b"--version":
                return "version"
            if arg == b"--":
                options_done = True
                continue
            name, equals, value = arg.partition(b"=") if arg.startswith(b"--") else (arg, b"", b"")
            if name in _VALUED:
                if not equals:
                    if i >= len(argv):
                        raise UsageError(name + b" needs a value")
                    value = os.fsencode(argv[i])
                    i += 1
                if name == b"--max-row-bytes":
                    n, _ = parse_int32(value)
                    if n is None or not 1 <= n <= MAX_ROW_BYTES_LIMIT:
                        raise UsageError(b"--max-row-bytes: %s is not a whole number from 1 to %d"
                                         % (quoted(value), MAX_ROW_BYTES_LIMIT))
                    options.max_row_bytes = n
                elif name == b"--format":
                    if value.lower() not in (b"csv", b"jsonl"):
                        raise UsageError(b"--format: " + quoted(value) +
                                         b" is neither csv nor jsonl")
                    options.format = value.lower().decode()
                else:
                    encoding = _encoding_named(value)
                    if encoding is None:
                        raise UsageError(name + b": " + quoted(value) +
                                         b" is neither utf-8 nor shift_jis")
                    if name == b"--encoding":
                        options.encoding = encoding
                    else:
                        options.input_encoding = encoding
                continue
            if len(arg) > 1 and arg.startswith(b"-"):
                raise UsageError(b"unknown option " + quoted(arg))
        if path is not None:
            raise UsageError(b"more than one input file: " + quoted(arg))
        path = arg
    if options.format == "jsonl" and options.encoding == SHIFT_JIS:
        raise UsageError(b"--encoding shift_jis applies to CSV output only; JSON text is UTF-8")
    return path, options


class _StopSignals:
    """SIGINT and SIGTERM stop the run after the row in hand instead of at
    once, so that the rows done are written whole; then the signal ends the
    process as it would have. Signals the caller set to be ignored stay
    ignored."""

    def __init__(self) -> None:
        self.signal = 0

    def catch(self) -> None:
        for sig in (signal.SIGINT, signal.SIGTERM):
            if signal.getsignal(sig) != signal.SIG_IGN:
                signal.signal(sig, self._note)

    def _note(self, signum: int, frame: object) -> None:
        self.signal = signum

    def __call__(self) -> bool:
        return self.signal != 0


def main(argv: Sequence[str], stdin: Optional[BinaryIO] = None,
         stdout: Optional[BinaryIO] = None, stderr: Optional[BinaryIO] = None) -> int:
    """`qxmark batch ARGV...` in Python; returns the exit status. Without
    streams it runs on the process's own descriptors, and catches the stop
    signals."""
    process = stdout is None
    out = _Output(1 if stdout is None else stdout)
    err = _Output(2 if stderr is None else stderr)

    def fail(message: bytes) -> int:
        err.write(PROG.encode() + b": " + message + b"\n")
        return 2

    def show(text: str) -> int:
        out.write(text.encode())
        return fail(write_failed(out.error)) if out.error else 0

    try:
        parsed = _parse_args(argv)
    except UsageError as e:
        return fail(e.args[0] + b"\n(see " + PROG.encode() + b" --help)")
    if parsed == "help":
        return show(USAGE % {"prog": PROG, "pad": " " * len(PROG)})
    if parsed == "version":
        return show("qx_mark %s\n" % _version())
    path, options = parsed
    from_stdin = path is None or path == b"-"
    name = b"standard input" if from_stdin else quoted(path)
    fd: Optional[int] = None
    if from_stdin:
        if stdin is None:
            fd = 0
    else:
        try:
            fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        except OSError as e:
            return fail(b"cannot open %s: %s" % (name, os.strerror(e.errno).encode()))
        if fd <= 2:
            # A standard stream was closed and the file took its number; move
            # it, so that writes meant for that stream fail rather than land here.
            try:
                import fcntl
                moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 3)
            except OSError as e:
                return fail(b"cannot open %s: %s" % (name, os.strerror(e.errno).encode()))
            finally:
                os.close(fd)
            fd = moved
    try:
        if fd is not None:
            try:
                info = os.fstat(fd)
            except OSError:
                info = None
            mode = info.st_mode if info else 0
            if stat.S_ISDIR(mode):
                return fail(b"cannot read %s: %s" % (name, os.strerror(errno.EISDIR).encode()))
            if stat.S_ISREG(mode) and process:
                try:
                    written = os.fstat(1)
                except OSError:
                    written = None
                if written and stat.S_ISREG(written.st_mode) and \
                        (written.st_dev, written.st_ino) == (info.st_dev, info.st_ino):
                    # Appending to the file being read would read the output
                    # back forever.
                    return fail(name + b" is also the output; write the output elsewhere")
        stop = _StopSignals()
        if process:
            stop.catch()
        source = _Input(fd if fd is not None else stdin, stop)
        try:
            result = grade_stream(source, out, err, options, stop)
        except HeaderError as e:
            return fail(name + b": " + e.args[0])
        except ReadError as e:
            if out.error:
                return fail(write_failed(out.error))
            return fail(b"cannot read %s: %s" % (name, os.strerror(e.args[0]).encode()))
    finally:
        if fd is not None and not from_stdin:
            os.close(fd)
    if out.error:
        return fail(write_failed(out.error))
    if result.stopped and stop.signal:
        # Ends as the signal would have ended it, now that the rows are out.
        signal.signal(stop.signal, signal.SIG_DFL)
        os.kill(os.getpid(), stop.signal)
        return 128 + stop.signal
    return 1 if result.ungraded else 0
