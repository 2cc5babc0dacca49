"""`python -m qx_mark` is a door to the engine of `qxmark batch`: the same
files, arguments and situations given to both must give the same stdout,
byte for byte, the same stderr (but for the program's name) and the same
exit status. The rules themselves are tested once, on the command
(tests/batch_test.py and tests/batch/); here a short table of files and
situations checks that the door passes bytes, options, failures and signals
through unchanged.
"""
import csv
import hashlib
import os
import random
import re
import resource
import select
import signal
import subprocess
import sys
import time

import pytest

PYTHON = [sys.executable, "-m", "qx_mark"]
MODES = [[], ["--encoding", "shift_jis"], ["--format", "jsonl"]]  # every output mode
SJIS = ["--input-encoding", "shift_jis"]


def normalise(text):
    """The program's name in messages and help made the same (the help's
    usage lines are padded to its length)."""
    text = text.replace(b"python -m qx_mark", b"qxmark batch")
    return re.sub(rb"\n +\[", b"\n [", text)


def run(program, args, stdin=None, cwd=None, **kwargs):
    """(status, stdout, stderr) of one program; stdin is bytes, a file to
    open or a descriptor."""
    if isinstance(stdin, os.PathLike):
        with open(stdin, "rb") as f:
            return run(program, args, f.fileno(), cwd, **kwargs)
    options = dict(input=stdin) if isinstance(stdin, bytes) else dict(stdin=stdin)
    p = subprocess.run(program + args, capture_output=True, cwd=cwd, timeout=300, **options,
                       **kwargs)
    return p.returncode, normalise(p.stdout), normalise(p.stderr)


def both(qxmark, args, stdin=None, cwd=None, **kwargs):
    return (run([qxmark, "batch"], args, stdin, cwd, **kwargs),
            run(PYTHON, args, stdin, cwd, **kwargs))


# --- a generated file with a malformed row of every kind -------------------

NAMES = ["total", "errors1", "errors2", "errors3"]
TEXTS = ["plain", "", "カタカナ", "a\x01b", "emoji \U0001F600", "c1 \x85\x9b", "¥ and ―", "ⅰ髙﨑",
         "\uff5e\u301c"]
QUOTED = [b'"comma, inside"', b'"say ""hi"""', b'"two\nlines"', b'"crlf\r\ninside"', b'""']
BAD = [b"x", b"1.5", b" 7", b"", b"+", b"0x10", "１２".encode(), b"2147483648", b"-2147483649",
       b'"ab"c', b'x"y', b"\xff\xfe", b"\xe3\x81", b"\x80", b"\x82\xa0\x82"]


def make_file(rng, rows, encoding):
    """A header with the optional and extra columns in a random order, then
    rows of which half are well formed; the others have a bad number, a bad
    ladder, too few or too many fields, a blank line, a stray quote, bytes
    that do not decode, or a quote left open."""
    names = NAMES + ["duration", "ladder", "name", "note"]
    rng.shuffle(names)
    lines = [",".join(names).encode()]
    for _ in range(rows):
        values = []
        for n in names:
            if n in NAMES:
                values.append(str(rng.choice([rng.randint(-50, 6000), 2**31 - 1, -(2**31)])).encode())
            elif n == "duration":
                values.append(rng.choice([b"", b"300", b"301", b"32767", b"32768", b"-32769"]))
            elif n == "ladder":
                values.append(rng.choice([b"", b"a", b"b", b"B"]))
            else:
                values.append(rng.choice(TEXTS).encode(encoding, "replace")
                              if rng.random() < 0.7 else rng.choice(QUOTED))
        pick = rng.random()
        if pick < 0.3:
            values[rng.randrange(len(values))] = rng.choice(BAD)
        elif pick < 0.35:
            values[names.index("ladder")] = rng.choice([b"c", "あ".encode(encoding)])
        elif pick < 0.4:
            del values[rng.randrange(len(values)):]
        elif pick < 0.45:
            values += [b"extra"] * rng.choice([1, 5, 40])
        elif pick < 0.48:
            values = []
        elif pick < 0.5:
            values[-1] = b'"open'
        lines.append(b",".join(values))
    ending = rng.choice([b"\n", b"\r\n", b"\r"])
    return (b"\xef\xbb\xbf" if encoding == "utf-8" else b"") + ending.join(lines) + b"\n\n"


# --- the table: files and arguments, run through both programs ------------

HEADER = b"total,errors1,errors2,errors3\n"
DIGITS = 5000


def files():
    """name -> (file contents, arguments after the file's name, modes)."""
    rng = random.Random(15)
    long_row = b"1,0,0,0," + b"x" * 40 + b"\n"
    return {
        "utf8": (make_file(rng, 400, "utf-8"), [], MODES),
        "shift_jis": (make_file(rng, 400, "cp932"), SJIS, MODES),
        "row_limit": (HEADER.replace(b"\n", b",note\n") + long_row + b"2,0,0,0,y\n" * 3 + long_row,
                      ["--max-row-bytes", "16"], MODES),
        "bad_header": (b"total,errors1,errors3\n1,2,3\n", [], MODES),
        "too_wide_header": (HEADER.rstrip(b"\n") + b",c" * 20000 + b"\n1,0,0,0\n", [], [[]]),
        "header_alone": (HEADER, [], MODES),
        # A graded file graded again: its own three columns replaced.
        "graded_again": (HEADER.replace(b"\n", b",score,grade,error\n") + b"100,0,0,0,1,2,3\n"
                         + b"x,0,0,0,,,old\n100,0\n", [], MODES),
        "empty": (b"", [], [[]]),
        # Leading zeros are valid: the first is 123; the second is too wide.
        "long_numbers": (HEADER + b"0" * (DIGITS - 3) + b"123,0,0,0\n" + b"9" * DIGITS
                         + b",0,0,0\n1,0,0,0\n", [], MODES),
    }


ARGUMENTS = [["--frob"], ["a.csv", "b.csv"], ["--format", "xml"], ["--format"],
             ["--format=jsonl", "--input-encoding=Shift-JIS"],
             ["--format", "jsonl", "--encoding", "shift_jis"],
             ["--max-row-bytes", "9" * DIGITS], ["--max-row-bytes", "0"],
             ["missing.csv"], ["missing\x85\udcff.csv"], ["."], ["--", "-h"], ["-"],
             ["--version"], ["--help"], ["-h", "--frob"]]


@pytest.mark.parametrize("name", sorted(files()))
def test_files(qxmark, tmp_path, name):
    data, extra, modes = files()[name]
    path = tmp_path / (name + ".csv")
    path.write_bytes(data)
    for mode in modes:
        command, python = both(qxmark, [str(path)] + extra + mode)
        assert python == command, mode
        command, python = both(qxmark, extra + mode, stdin=path)  # on standard input
        assert python == command, ("stdin", mode)


def test_files_cover_what_they_claim(qxmark, tmp_path):
    """The table above is worth running: the command grades some rows and
    refuses others in each generated file, refuses the bad header, reads
    the long numbers as a grade and a row error, and grades a graded file
    with one set of added columns."""
    table = files()
    for name in ("utf8", "shift_jis"):
        data, extra, _ = table[name]
        status, out, err = run([qxmark, "batch"], extra, data)
        assert status == 1 and out.count(b"\n") > 400 and err.count(b"\n") > 100, name
    for name in ("bad_header", "too_wide_header"):
        assert run([qxmark, "batch"], [], table[name][0])[0] == 2, name
    status, out, err = run([qxmark, "batch"], [], table["long_numbers"][0])
    graded = run([qxmark, "batch"], [], HEADER + b"123,0,0,0\n")[1].splitlines()[1]
    assert status == 1 and out.splitlines()[1] == b"0" * (DIGITS - 3) + graded
    assert err.startswith(b"line 3: total: ") and out.count(b"\n") == 4
    status, out, err = run([qxmark, "batch"], [], table["graded_again"][0])
    assert status == 1 and out.splitlines()[0] == HEADER.rstrip(b"\n") + b",score,grade,error"
    assert out.splitlines()[1].startswith(b"100,0,0,0,120,") and b"old" not in out


@pytest.mark.parametrize("args", ARGUMENTS, ids=repr)
def test_arguments(qxmark, tmp_path, args):
    command, python = both(qxmark, args, HEADER + b"1,0,0,0\n", cwd=tmp_path)
    assert python == command


def test_unwritable_output_and_output_onto_the_input(qxmark, tmp_path):
    """A full device, a closed descriptor, and output appended to the file
    being read (by its name and on standard input)."""
    path = tmp_path / "in.csv"
    rows = HEADER + b"1,0,0,0\nx,0,0,0\n"
    shapes = {"full": "{p} {f} >/dev/full", "closed": "{p} {f} >&-",
              "help_full": "{p} --help >/dev/full", "version_closed": "{p} --version >&-",
              "same_file": "{p} {f} >>{f}", "same_stdin": "{p} <{f} >>{f}"}
    for name, shape in shapes.items():
        results = []
        for program in ("%s batch" % qxmark, " ".join(PYTHON)):
            path.write_bytes(rows)
            p = subprocess.run(["sh", "-c", shape.format(p=program, f=path)], capture_output=True)
            results.append((p.returncode, p.stdout, normalise(p.stderr), path.read_bytes()))
        assert results[1] == results[0], name
        assert results[0][0] == 2 and results[0][3] == rows, name


def big_file(tmp_path, rows=20000):
    path = tmp_path / "big.csv"
    path.write_bytes(HEADER + b"100,1,0,0\n" * rows)
    return path


def test_broken_pipe(qxmark, tmp_path):
    """The reader of the output goes away after a few bytes. With SIGPIPE
    ignored by the caller both report the broken pipe and exit 2. With
    SIGPIPE at its default the command dies by it; Python ignores SIGPIPE
    before any module runs, so `python -m qx_mark` reports it the same way
    as when ignored (the README says so)."""
    path = big_file(tmp_path)

    def broken(program, ignore):
        line = ("trap '' PIPE; " if ignore else "") + 'exec "$@"'
        p = subprocess.Popen(["sh", "-c", line, "sh"] + program + [str(path)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert len(os.read(p.stdout.fileno(), 16)) > 0
        p.stdout.close()
        err = p.stderr.read()
        p.wait(timeout=60)
        return p.returncode, normalise(err)

    ignored = broken([qxmark, "batch"], True)
    assert ignored[0] == 2 and ignored[1].endswith(b"Broken pipe\n"), ignored
    assert broken(PYTHON, True) == ignored
    assert broken([qxmark, "batch"], False) == (-signal.SIGPIPE, b"")
    assert broken(PYTHON, False) == ignored


@pytest.mark.xfail(strict=True, reason="CPython refuses a directory on standard input while it "
                   "starts, before any module runs (Fatal Python error: init_sys_streams, exit 1)")
def test_directory_on_standard_input(qxmark, tmp_path):
    fd = os.open(tmp_path, os.O_RDONLY)
    try:
        command, python = both(qxmark, [], stdin=fd)
    finally:
        os.close(fd)
    assert command[0] == 2 and b"Is a directory" in command[2]
    assert python == command


def catches_stop_signals(pid):
    """Whether the process has its handler for SIGTERM in place (the engine
    installs it with SIGINT's when it starts reading)."""
    with open("/proc/%d/status" % pid) as f:
        caught = int(re.search(r"SigCgt:\s*([0-9a-f]+)", f.read()).group(1), 16)
    return bool(caught >> (signal.SIGTERM - 1) & 1)


def test_slow_pipe_and_stop_signals(qxmark):
    """Rows are passed on while the input pauses, and SIGINT or SIGTERM ends
    the run with the rows done written whole and the signal's status, also
    before the header is whole. The signal is sent once the program catches
    it, so the interpreter's start does not race it."""
    def stopped(program, sig, first, lines):
        p = subprocess.Popen(program, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        p.stdin.write(first)
        p.stdin.flush()
        seen, deadline = b"", time.monotonic() + 60
        while (seen.count(b"\n") < lines or not catches_stop_signals(p.pid)) \
                and time.monotonic() < deadline:
            if select.select([p.stdout], [], [], 0.05)[0]:
                seen += os.read(p.stdout.fileno(), 1 << 16)
        p.stdin.write(b"3000,0,0,")  # half a row, not yet ended
        p.stdin.flush()
        time.sleep(0.3)
        p.send_signal(sig)
        time.sleep(0.3)  # the input stays open while the signal is taken
        out, err = p.communicate(timeout=30)
        return seen, out, normalise(err), p.returncode

    rows = HEADER + b"100,1,0,0\nx,0,0,0\n"
    for sig in (signal.SIGTERM, signal.SIGINT):
        for first, lines in ((rows, 3), (b"total,errors1,", 0)):
            expected = stopped([qxmark, "batch"], sig, first, lines)
            assert stopped(PYTHON, sig, first, lines) == expected, (sig, first)
            assert expected[0].count(b"\n") == lines and expected[3] == -sig


def test_memory_stays_bounded(qxmark, tmp_path):
    """Each under a 256 MiB address-space limit: rows far over the row limit,
    1 MiB of blank lines between rows (each an error row) and 32 MiB ending
    the input (no rows); short rows padded to a header of 16,000 columns
    (error rows: fields missing); a 32 MiB row kept under a raised row
    limit; a million rows of commas above the header (an emptied sheet).
    The door holds no more than the engine's buffers. The outputs,
    tens of MB, are compared by digest."""
    limit = 256 << 20

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    def digests(program, path, args):
        out, err = tmp_path / "out", tmp_path / "err"
        with open(out, "wb") as o, open(err, "wb") as e:
            status = subprocess.run(program + [str(path)] + args, stdout=o, stderr=e,
                                    preexec_fn=limited, timeout=300).returncode
        data = out.read_bytes()
        return (status, data.count(b"\n"), hashlib.sha256(data).hexdigest(),
                hashlib.sha256(normalise(err.read_bytes())).hexdigest())

    blank = tmp_path / "blank.csv"
    with open(blank, "wb") as f:
        f.write(HEADER + b"1,0,0,0\n")
        for _ in range(8):
            f.write(b"2,0,0,0," + b"y" * (3 << 20) + b"\n")
        f.write(b"\n" * (1 << 20) + b"3,0,0,0\n" + b"\n" * (32 << 20))
    wide = tmp_path / "wide.csv"
    wide.write_bytes(HEADER.rstrip(b"\n") + b"".join(b",c%d" % i for i in range(16000)) + b"\n"
                     + b"1,0,0,0\n" * 200)
    long = tmp_path / "long.csv"
    long.write_bytes(HEADER.replace(b"\n", b",note\n") + b"1,0,0,0," + b"z" * (32 << 20)
                     + b"\n2,0,0,0,y\n")
    commas = tmp_path / "commas.csv"
    commas.write_bytes(b",,,,,,,,,,,,,,,,,,,,\n" * (1 << 20) + HEADER + b"1,0,0,0\n")
    for path, args, status, lines in ((blank, [], 1, 2 + 8 + (1 << 20) + 1),
                                      (commas, [], 0, (1 << 20) + 2),
                                      (wide, [], 1, 201),
                                      (long, ["--max-row-bytes", str(33 << 20)], 0, 3)):
        command = digests([qxmark, "batch"], path, args)
        assert digests(PYTHON, path, args) == command, path.name
        assert command[:2] == (status, lines), path.name


def test_the_door_starts_without_numpy():
    """`python -m qx_mark` needs only the extension: the package loads its
    NumPy half on first use of one of its names."""
    check = ("import sys, qx_mark, qx_mark.__main__; loaded = 'numpy' in sys.modules; "
             "qx_mark.GRADES; print(loaded, 'numpy' in sys.modules)")
    p = subprocess.run([sys.executable, "-c", check], capture_output=True, text=True, check=True)
    assert p.stdout.split() == ["False", "True"]


def test_progress_line_names_the_door(tmp_path):
    """The progress line (stderr a terminal, stdout a file) names the
    program that shows it."""
    import pty
    path = big_file(tmp_path, 20)
    master, slave = pty.openpty()
    p = subprocess.run(PYTHON + [str(path)], stderr=slave, stdout=subprocess.DEVNULL)
    os.close(slave)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    assert p.returncode == 0 and b"\rpython -m qx_mark: " in shown and b"qxmark batch" not in shown


# (file name, encoding as a spreadsheet saves it, delimiter)
SPREADSHEETS = [("class.csv", "cp932", ","), ("class-utf8.csv", "utf-8-sig", ","),
                ("class.txt", "utf-16", "\t")]
CLASS_HEADER = ["氏名", "総数", "エラー1", "エラー2", "エラー3", "時間", "基準"]


@pytest.mark.parametrize("name,encoding,delimiter", SPREADSHEETS, ids=[s[1] for s in SPREADSHEETS])
def test_spreadsheet_formats_come_back_in_their_own(qxmark, tmp_path, name, encoding, delimiter):
    """A class file as each spreadsheet format saves it, its header by the
    page's Japanese labels, graded into a file with -o and a summary and no
    other option: the same result file and messages from both programs,
    read back in the file's own encoding and delimiter, with Japanese
    words."""
    rng = random.Random(name)
    rows = [CLASS_HEADER]
    for i in range(40):
        total = str(rng.randint(1000, 4000))
        if i % 9 == 4:  # as a Japanese input method types it
            total = "\u3000" + total.translate({ord(c): 0xFF10 + int(c) for c in "0123456789"})
        if i % 9 == 5:  # a cell formatted with a thousands separator
            total = '"%s,%s"' % (total[:-3], total[-3:])
        rows.append(["生徒%d" % (i + 1), "" if i == 7 else total, str(rng.randint(0, 3)), "0",
                     str(rng.randint(0, 1)), rng.choice(["300", "450"]), rng.choice("ab")])
    rows[12][1:5] = ["", "", "", ""]  # absent
    source = tmp_path / name
    source.write_bytes("".join(delimiter.join(r) + "\r\n" for r in rows).encode(encoding))
    results = []
    for program in ([qxmark, "batch"], PYTHON):
        target = tmp_path / "graded"
        status, out, err = run(program, [str(source), "-o", str(target), "--summary"])
        results.append((status, out, err, target.read_bytes()))
        target.unlink()
    assert results[1] == results[0]
    status, out, err, graded = results[0]
    assert (status, out) == (1, b"")
    assert "十段" in err.decode() and "line 9 (生徒8): total: empty field" in err.decode()
    assert "summary: 40 students: 38 graded, 1 absent, 1 not graded" in err.decode()
    if encoding == "cp932":
        with pytest.raises(UnicodeDecodeError):
            graded.decode("utf-8")
    back = list(csv.reader(graded.decode(encoding).splitlines(), delimiter=delimiter))
    assert back[0] == CLASS_HEADER + ["スコア", "段級", "採点メモ"]
    assert len(back) == 41 and sum(r[-1] == "" for r in back[1:]) == 38
    assert [r[-1] for r in back[1:] if r[-1]] == ["総数：空欄です", "未受験"]
