"""`python -m qx_mark` against the built `qxmark batch`, on the same inputs:
stdout byte for byte, the same stderr (but for the program's name) and the
same exit status. The inputs are generated here, with malformed rows of
every kind the command words differently; nothing expected is written down.
Most comparisons run the module's main() in this process, on the same file
the command reads; a few run `python -m qx_mark` as a process.
"""
import io
import os
import random
import select
import signal
import subprocess
import sys
import time

import pytest

from qx_mark import batch

NAMES = ["total", "errors1", "errors2", "errors3"]
OPTIONAL = ["duration", "ladder"]
EXTRA = ["name", "note", "Ｓｈｉｆｔ", "", "id"]
# Every output mode, for UTF-8 input and for Shift-JIS input.
MODES = [[], ["--encoding", "shift_jis"], ["--format", "jsonl"]]
SJIS = ["--input-encoding", "shift_jis"]


def normalise(stderr):
    """Either program's name in its messages made the same, so the two can be
    compared."""
    for prog in (b"qxmark batch", batch.PROG.encode()):
        stderr = stderr.replace(prog + b": ", b"PROG: ").replace(b"(see %s --help)" % prog,
                                                                 b"(see PROG --help)")
    return stderr


def command(qxmark, args, data=None, cwd=None):
    p = subprocess.run([qxmark, "batch"] + args, input=data, capture_output=True, cwd=cwd)
    return p.returncode, p.stdout, normalise(p.stderr)


def module(args, data=b""):
    """The module's main() in this process: (status, stdout, stderr)."""
    out, err = io.BytesIO(), io.BytesIO()
    status = batch.main(args, stdin=io.BytesIO(data), stdout=out, stderr=err)
    return status, out.getvalue(), normalise(err.getvalue())


def run_both(qxmark, args, data=None, cwd=None):
    """(status, stdout, stderr) of the command and of `python -m qx_mark`."""
    p = subprocess.run([sys.executable, "-m", "qx_mark"] + args, input=data, capture_output=True,
                       cwd=cwd)
    return [command(qxmark, args, data, cwd), (p.returncode, p.stdout, normalise(p.stderr))]


def count(rng):
    pick = rng.random()
    if pick < 0.6:
        return str(rng.randint(-50, 6000))
    if pick < 0.75:
        return rng.choice(["+0", "-0", "+7", "007", "0000000000123", "-00000000001", "99999999"])
    if pick < 0.9:
        return str(rng.choice([-(2**31), 2**31 - 1, 2**27, -(2**27), 178956970, 123456789]))
    return str(rng.randint(-(2**31), 2**31 - 1))


BAD_NUMBERS = ["x", "1.5", " 7", "7 ", "", "+", "-", "0x10", "１２", "3e2", "2147483648",
               "-2147483649", "99999999999999999999", "99999999999999999999x", "1_000", "\x00",
               "\t5", "\xe9", "\x85", "\x9b31m", "7\u2028"]
# Durations at the edges of what the library reads as given, and past them.
DURATIONS = [b"", b"300", b"301", b"600", b"-1", b"32767", b"32768", b"-32768", b"-32769",
             b"65836", b"+032767", b"-0032769"]
TEXTS = ["plain", "with space", "", "カタカナ", "a\x01b", "tab\there", "\x7f", "emoji \U0001F600",
         "c1 \x85\x9b", "¥ and ―", "ⅰ髙﨑", "\uff5e\u301c"]
QUOTED = ['"comma, inside"', '"say ""hi"""', '"two\nlines"', '"crlf\r\ninside"', '""', '"100"',
          '"a\rb"', '"cr\r\r\nlf\n\r"']
# Bytes that are not UTF-8, and Shift-JIS bytes that start no character.
RAW_UTF8 = [b"\xff\xfe", b"\xe3\x81", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\xaf",
            b"caf\xc3\xa9", b"\x82\xa0\x82\xa2", b"\xc2"]
RAW_SJIS = [b"\x80", b"\xa0", b"\xfd\xfe\xff", b"\x82", b"\x85\x40", b"\x82\xa0\x82",
            b"\xef\xbb\xbf", b"\xe3\x81\x82", b"\x81\x7f", b"\xa5\x5c"]


def carried(rng, encoding):
    pick = rng.random()
    if pick < 0.6:
        return rng.choice(TEXTS).encode(encoding, "replace")
    if pick < 0.8:
        return rng.choice(QUOTED).encode()
    return rng.choice(RAW_UTF8 if encoding == "utf-8" else RAW_SJIS)


def make_header(rng, encoding):
    names = NAMES + [n for n in OPTIONAL if rng.random() < 0.7]
    names += rng.sample(EXTRA, rng.randint(0, 3))
    rng.shuffle(names)
    out = []
    for n in names:
        if n in NAMES + OPTIONAL and rng.random() < 0.2:
            n = rng.choice([n.upper(), " %s " % n, "\t" + n.capitalize()])
        out.append(('"%s"' % n if rng.random() < 0.1 else n).encode(encoding))
    return names, b",".join(out)


def make_row(rng, names, encoding):
    values = []
    for n in names:
        key = n.strip().lower()
        if key in NAMES:
            values.append(count(rng).encode())
        elif key == "duration":
            values.append(rng.choice(DURATIONS + [count(rng).encode()]))
        elif key == "ladder":
            values.append(rng.choice([b"", b"a", b"b", b"A", b"B"]))
        else:
            values.append(carried(rng, encoding))
    pick = rng.random()
    if pick < 0.5:
        pass  # well formed
    elif pick < 0.64:
        values[rng.randrange(len(values))] = rng.choice(BAD_NUMBERS).encode(encoding, "replace")
    elif pick < 0.67:
        for i, n in enumerate(names):
            if n.strip().lower() == "ladder":
                values[i] = rng.choice([b"c", b"ab", b" a", "あ\x85".encode(encoding, "replace")])
    elif pick < 0.71:
        del values[rng.randrange(len(values)):]
    elif pick < 0.76:
        values += [carried(rng, encoding) for _ in range(rng.choice([1, 2, 3, 4, 9, 40]))]
    elif pick < 0.79:
        return b""
    elif pick < 0.82:
        values[rng.randrange(len(values))] = b'"ab"c'
    elif pick < 0.84:
        values[rng.randrange(len(values))] = b'x"y'
    elif pick < 0.87:
        values[rng.randrange(len(values))] += b"\r"  # ends the row there
    elif pick < 0.9:
        values[rng.randrange(len(values))] = b'"' + count(rng).encode() + b'"'
    elif pick < 0.94:
        values[rng.randrange(len(values))] = rng.choice(RAW_UTF8 + RAW_SJIS)
    else:
        values[rng.randrange(len(values))] = b'"open'  # may close in a later row
    return b",".join(values)


def make_file(rng, rows, encoding="utf-8"):
    names, header = make_header(rng, encoding)
    parts = [b"\xef\xbb\xbf" if rng.random() < 0.15 else b"", header]
    newline = rng.choice([b"\n", b"\r\n", b"\r", None])
    for _ in range(rows):
        parts.append((newline or rng.choice([b"\n", b"\r\n", b"\r"])) + make_row(rng, names,
                                                                                   encoding))
    ending = rng.choice([b"", b"\n", b"\r\n", b"\r", b"\n\n", b"\n\r\n", b"\r\r", b"\n\n\n \n",
                         b"\r\n\r\n\r\n"])
    return parts[0] + b"".join(parts[1:]) + ending


def compare_file(qxmark, tmp_path, data, name, modes=MODES, extra=()):
    """The file in each mode, the module in this process; returns the
    command's output lines, stderr lines and exit statuses."""
    path = tmp_path / name
    path.write_bytes(data)
    lines = notes = 0
    statuses = set()
    for mode in modes:
        args = [str(path)] + list(extra) + mode
        expected = command(qxmark, args)
        assert module(args) == expected, (name, args)
        status, out, err = expected
        lines, notes = lines + out.count(b"\n"), notes + (err.count(b"\n") if status != 2 else 0)
        statuses.add(status)
    return lines, notes, statuses


def test_generated_files(qxmark, tmp_path):
    rng = random.Random(8)
    files = lines = notes = 0
    statuses = set()
    for i in range(90):
        encoding = "utf-8" if i % 3 else "cp932"
        data = make_file(rng, rng.choice([0, 1, 5, 40, 300]) if i < 85 else 20000, encoding)
        extra = SJIS if encoding == "cp932" else []
        r, b, s = compare_file(qxmark, tmp_path, data, "f%d.csv" % i, extra=extra)
        files, lines, notes, statuses = files + 1, lines + r, notes + b, statuses | s
        if i >= 85:  # the large ones through a pipe to `python -m qx_mark` as well
            command_result, python = run_both(qxmark, extra, data)
            assert python == command_result, i
    print("generated files: %d (a third Shift-JIS), each in %d output modes, the 5 largest also "
          "from a pipe to python -m qx_mark; byte-identical output, equal stderr and exit "
          "status; %d output lines of which %d ungraded rows (stderr lines); exit statuses "
          "seen %s" % (files, len(MODES), lines, notes, sorted(statuses)))
    assert notes > 1000 and statuses >= {0, 1}


def test_rows_at_and_beyond_the_length_limit(qxmark, tmp_path):
    header = b"total,errors1,errors2,errors3,note\n"
    limit = batch.DEFAULT_MAX_ROW_BYTES

    def row(size, end=b"\n"):
        prefix = b"100,1,0,0,"
        return prefix + b"x" * (size - len(prefix)) + end

    cases = {
        "at": header + row(limit) + row(limit + 1) + b"1,0,0,0,y\n",
        "crlf": header + row(limit, b"\r\n") + row(limit + 1, b"\r\n") + b"1,0,0,0,y\r\n",
        "last_unended_at": header + b"1,0,0,0,y\n" + row(limit, b""),
        "far_beyond": header + row(3 * limit) + b"1,0,0,0,y\n",
        "quoted_beyond": header + b'1,0,0,0,"' + b"q\n" * limit + b'"\n1,0,0,0,z\n',
        "stray_quote": header + b'1,0,0,0,"open\n' + b"2,0,0,0,n\n" * (limit // 8),
        "header_beyond": b"total,errors1,errors2,errors3," + b"n" * limit + b"\n1,0,0,0,x\n",
    }
    for name, data in cases.items():
        compare_file(qxmark, tmp_path, data, name + ".csv", modes=[[]])


def test_small_row_limits(qxmark, tmp_path):
    """--max-row-bytes: rows of exactly the limit and one over, quotes open,
    closing or doubled at the limit, line ends at and after it, for limits
    down to one byte."""
    rng = random.Random(12)
    header = b"total,errors1,errors2,errors3\n"
    checked = 0
    for limit in (1, 2, 3, 4, 5, 9, 16, 17, 33):
        rows = []
        for size in (limit - 1, limit, limit + 1, limit + 2):
            for shape in range(8):
                body = bytearray(rng.choice(b"0123,x") for _ in range(max(size, 0)))
                if body and shape:
                    at = [0, size - 1, size - 2, size // 2][shape % 4] % len(body)
                    body[at:at + 1] = [b'"', b'""', b'\r', b'\x82\xa0'][shape // 2 % 4]
                rows.append(bytes(body) + rng.choice([b"\n", b"\r\n", b"\r"]))
        data = header + b"".join(rows) + b'"still open,' + b"y" * limit
        for modes in (MODES, [["--input-encoding", "shift_jis", "--format", "jsonl"]]):
            compare_file(qxmark, tmp_path, data, "limit%d.csv" % limit, modes=modes,
                         extra=["--max-row-bytes", str(limit)])
            checked += 1
    print("row limits: %d files with limits 1 to 33 bytes, equal to qxmark batch" % checked)


def test_every_shift_jis_sequence_and_code_point(qxmark, tmp_path):
    """The conversions the command makes with the C library's iconv, against
    Python's codecs as the module corrects them: every byte and every pair
    of bytes led by one above ASCII as Shift-JIS input, in each output mode,
    and every code point as UTF-8 input with Shift-JIS output."""
    rows = [b"1,0,0,0,%02X,%s" % (b, bytes([b])) for b in range(0x80, 0x100)]
    rows += [b"1,0,0,0,%02X%02X,%s" % (lead, trail, bytes([lead, trail]))
             for lead in range(0x80, 0x100) for trail in range(0x100)
             if trail not in b',"\r\n']
    sjis = b"total,errors1,errors2,errors3,code,text\n" + b"\n".join(rows) + b"\n"
    compare_file(qxmark, tmp_path, sjis, "sjis.csv", extra=SJIS)
    points = [c for c in range(0x80, 0x110000) if not 0xD800 <= c < 0xE000]
    unicode = b"total,errors1,errors2,errors3,code,text\n" + b"".join(
        b"1,0,0,0,%X,%s\n" % (points[i], "".join(map(chr, points[i:i + 16])).encode())
        for i in range(0, len(points), 16))
    compare_file(qxmark, tmp_path, unicode, "unicode.csv", modes=[["--encoding", "shift_jis"]])
    print("encodings: %d Shift-JIS sequences in %d output modes and %d code points to "
          "Shift-JIS, equal to qxmark batch" % (len(rows), len(MODES), len(points)))


# Headers that stop the command: each compared in message and status.
HEADERS = [b"", b"\xef\xbb\xbf", b"\n", b"total,errors1,errors3\n1,2,3\n", b"name\n",
           b"total,errors1,errors2,errors3,TOTAL\n", b"total,errors1,errors2,errors3,score\n",
           b" Error ,total,errors1,errors2,errors3\n", b'total,errors1,errors2,"errors3\n',
           b'total,"errors1"x,errors2,errors3\n', b"total,errors1,errors2,errors3",
           b"ladder,ladder,total,errors1,errors2,errors3\n",
           b'total,errors1,errors2,errors3,"note\n1,0,0,0,x"\n2,0,0,0,y\n',
           b'total,"a\rb",total,errors1,errors2,errors3\n',
           b"total,errors1,errors2,errors3,\xff\n1,0,0,0,x\n",
           b"total,errors1,errors2,errors3,\x82\xa0\x80\n1,0,0,0,x\n",
           b"total,errors1,errors2,errors3,note,note\n1,0,0,0,x,y\n",
           b"total,errors1,errors2,errors3,,\n1,0,0,0,,\n",
           b"total,errors1,errors2,errors3,\xc2\x85,\xc2\x85\n1,0,0,0,,\n"]


@pytest.mark.parametrize("data", HEADERS)
def test_headers(qxmark, data):
    for mode in MODES + [SJIS, SJIS + ["--format", "jsonl"]]:
        assert module(mode, data) == command(qxmark, mode, data), mode


USAGES = [["--format", "xml"], ["--encoding", "latin1"], ["--format"], ["--frob"],
          ["a.csv", "b.csv"], ["--format", "jsonl", "--encoding", "shift_jis"],
          ["--format", "JSONL", "--encoding", "UTF8"], ["--encoding", "CP932"], ["-"],
          ["--", "-h"], ["missing.csv"], ["."], ["--frob", "-h"],
          ["--format=jsonl", "--input-encoding=Shift-JIS"], ["--format="], ["--help=1"],
          ["--input-encoding", "euc-jp"], ["--input-encoding"], ["--format", "--help"],
          ["--max-row-bytes", "0"], ["--max-row-bytes", "1073741824"],
          ["--max-row-bytes=1073741825"], ["--max-row-bytes", "+16"], ["--max-row-bytes", "1e3"],
          ["--max-row-bytes", "99999999999"], ["--", "--format"], ["--", "-", "x"],
          ["-x\x1b]0;t\x07"], ["missing\x85\udcff.csv"], ["--version"]]


@pytest.mark.parametrize("args", USAGES, ids=repr)
def test_usage_and_unreadable_files(qxmark, tmp_path, args):
    data = b"total,errors1,errors2,errors3\n1,0,0,0\n"
    expected = command(qxmark, args, data, cwd=tmp_path)
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        got = module(args, data)
    finally:
        os.chdir(cwd)
    if args == ["--version"]:
        got = (got[0], got[1].replace(b"qx_mark ", b"qxmark "), got[2])
    assert got == expected


def test_help_names_the_same_options(qxmark):
    def options(text):
        return [line.split()[0] for line in text.decode().splitlines() if line.startswith("  -")]
    for args in (["--help"], ["-h", "--frob"]):
        command_result, python = run_both(qxmark, args)
        assert python[0] == command_result[0] == 0
        assert options(python[1]) == options(command_result[1]) and options(python[1])


def test_output_failures_and_the_input_as_output(qxmark, tmp_path):
    """Unwritable output (a full device, a closed descriptor) and output
    appended to the file being read, by file name and on standard input."""
    path = tmp_path / "in.csv"
    rows = b"total,errors1,errors2,errors3\n1,0,0,0\nx,0,0,0\n"
    cases = {"full": ("%s %s >/dev/full", ""), "closed": ("%s %s >&-", ""),
             "help_full": ("%s --help >/dev/full", ""), "version_closed": ("%s --version >&-", ""),
             "same_file": ("%s %s >>%s", "x"), "same_stdin": ("%s <%s >>%s", "x")}
    for name, (shape, _) in cases.items():
        results = []
        for program in ("%s batch" % qxmark, "%s -m qx_mark" % sys.executable):
            path.write_bytes(rows)
            line = shape % ((program, path, path) if shape.count("%s") == 3 else
                            (program, path) if shape.count("%s") == 2 else (program,))
            p = subprocess.run(["sh", "-c", line], capture_output=True)
            results.append((p.returncode, p.stdout, normalise(p.stderr), path.read_bytes()))
        assert results[0] == results[1], name
        assert results[0][0] == 2 and results[0][3] == rows, name


def test_slow_pipe_and_stop_signals(qxmark):
    """Rows are passed on while the input pauses, and SIGINT or SIGTERM ends
    the run with the rows done written whole and the signal's status, also
    before the header is whole."""
    def run(program, sig, first, lines):
        p = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        p.stdin.write(first)
        p.stdin.flush()
        seen, deadline = b"", time.monotonic() + 30
        while seen.count(b"\n") < lines and time.monotonic() < deadline:
            if select.select([p.stdout], [], [], 0.1)[0]:
                seen += os.read(p.stdout.fileno(), 1 << 16)
        p.stdin.write(b"3000,0,0,")  # half a row, not yet ended
        p.stdin.flush()
        time.sleep(0.3)
        p.send_signal(sig)
        time.sleep(0.5)  # the input stays open while the signal is taken
        out, err = p.communicate(timeout=30)
        return seen, out, normalise(err), p.returncode

    rows = b"total,errors1,errors2,errors3\n100,1,0,0\nx,0,0,0\n"
    for sig in (signal.SIGTERM, signal.SIGINT):
        for first, lines in ((rows, 3), (b"total,errors1,", 0)):
            expected = run([qxmark, "batch"], sig, first, lines)
            assert run([sys.executable, "-m", "qx_mark"], sig, first, lines) == expected
            assert expected[0].count(b"\n") == lines
            assert expected[3] == -sig


def test_small_reads_follow_the_same_grammar(qxmark, tmp_path, monkeypatch):
    """Records split across every read boundary: the module in this process,
    reading a few bytes at a time, against the command."""
    rng = random.Random(3)
    checked = 0
    for size in (1, 2, 3, 5, 7, 64):
        monkeypatch.setattr(batch, "READ_SIZE", size)
        for i in range(8):
            data = make_file(rng, 30, "cp932" if i % 4 == 0 else "utf-8")
            args = SJIS if i % 4 == 0 else []
            if i % 2:
                args = args + ["--max-row-bytes", str(rng.choice([3, 8, 20, 60]))]
            assert module(args, data) == command(qxmark, args, data), (size, i)
            checked += 1
    print("small reads: %d files read 1 to 64 bytes at a time, equal to qxmark batch" % checked)
