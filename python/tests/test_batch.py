"""`python -m qx_mark` against the built `qxmark batch`, on the same inputs:
stdout byte for byte, the same stderr (but for the program's name) and the
same exit status. The inputs are generated here, with malformed rows of
every kind the command words differently; nothing expected is written down.
"""
import io
import random
import subprocess
import sys

import pytest

from qx_mark import batch

NAMES = ["total", "errors1", "errors2", "errors3"]
OPTIONAL = ["duration", "ladder"]
EXTRA = ["name", "note", "Ｓｈｉｆｔ", "", "id"]
MODES = [[], ["--encoding", "shift_jis"], ["--format", "jsonl"]]


def normalise(stderr):
    """Either program's name in its messages made the same, so the two can be
    compared."""
    for prog in (b"qxmark batch", batch.PROG.encode()):
        stderr = stderr.replace(prog + b": ", b"PROG: ").replace(b"(see %s --help)" % prog,
                                                                 b"(see PROG --help)")
    return stderr


def run_both(qxmark, args, data=None, cwd=None):
    """(status, stdout, stderr) of the command and of the module."""
    results = []
    for command in ([qxmark, "batch"], [sys.executable, "-m", "qx_mark"]):
        p = subprocess.run(command + args, input=data, capture_output=True, cwd=cwd)
        results.append((p.returncode, p.stdout, normalise(p.stderr)))
    return results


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
               "\t5", "\xe9"]
TEXTS = ["plain", "with space", "", "カタカナ", "a\x01b", "tab\there", "\x7f", "emoji \U0001F600"]
QUOTED = ['"comma, inside"', '"say ""hi"""', '"two\nlines"', '"crlf\r\ninside"', '""', '"100"',
          '"a\rb"']
RAW_BYTES = [b"\x82\xa0\x82\xa2", b"\xff\xfe", b"\xe3\x81", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
             b"\xc0\xaf", b"caf\xc3\xa9"]


def carried(rng):
    pick = rng.random()
    if pick < 0.6:
        return rng.choice(TEXTS).encode()
    if pick < 0.85:
        return rng.choice(QUOTED).encode()
    return rng.choice(RAW_BYTES)


def make_header(rng):
    names = NAMES + [n for n in OPTIONAL if rng.random() < 0.7]
    names += rng.sample(EXTRA, rng.randint(0, 3))
    rng.shuffle(names)
    out = []
    for n in names:
        if n in NAMES + OPTIONAL and rng.random() < 0.2:
            n = rng.choice([n.upper(), " %s " % n, "\t" + n.capitalize()])
        out.append(('"%s"' % n if rng.random() < 0.1 else n).encode())
    return names, b",".join(out)


def make_row(rng, names):
    values = []
    for n in names:
        key = n.strip().lower()
        if key in NAMES:
            values.append(count(rng).encode())
        elif key == "duration":
            values.append(rng.choice([b"", b"300", b"301", b"600", b"65836", b"-1",
                                      count(rng).encode()]))
        elif key == "ladder":
            values.append(rng.choice([b"", b"a", b"b", b"A", b"B"]))
        else:
            values.append(carried(rng))
    pick = rng.random()
    if pick < 0.55:
        pass  # well formed
    elif pick < 0.7:
        values[rng.randrange(len(values))] = rng.choice(BAD_NUMBERS).encode("utf-8", "surrogatepass")
    elif pick < 0.74:
        for i, n in enumerate(names):
            if n.strip().lower() == "ladder":
                values[i] = rng.choice([b"c", b"ab", b" a", b"\xe3\x81\x82"])
    elif pick < 0.78:
        del values[rng.randrange(len(values)):]
    elif pick < 0.82:
        values += [carried(rng) for _ in range(rng.randint(1, 3))]
    elif pick < 0.85:
        return b""
    elif pick < 0.88:
        values[rng.randrange(len(values))] = b'"ab"c'
    elif pick < 0.9:
        values[rng.randrange(len(values))] = b'x"y'
    elif pick < 0.92:
        values[rng.randrange(len(values))] += b"\r"
    elif pick < 0.94:
        values[rng.randrange(len(values))] = b'"' + count(rng).encode() + b'"'
    elif pick < 0.96:
        return b",".join(values) + b"\r"  # a bare CR ends no row today
    else:
        values[rng.randrange(len(values))] = b'"open'  # may close in a later row
    return b",".join(values)


def make_file(rng, rows):
    names, header = make_header(rng)
    parts = [b"\xef\xbb\xbf" if rng.random() < 0.2 else b"", header]
    newline = rng.choice([b"\n", b"\r\n", None])
    for _ in range(rows):
        parts.append((newline or rng.choice([b"\n", b"\r\n"])) + make_row(rng, names))
    ending = rng.choice([b"", b"\n", b"\r\n", b"\n\n", b"\n\r\n"])
    return parts[0] + b"".join(parts[1:]) + ending


def compare_file(qxmark, tmp_path, data, name):
    path = tmp_path / name
    path.write_bytes(data)
    for mode in MODES:
        command, python = run_both(qxmark, [str(path)] + mode)
        assert python == command, (name, mode)
    # JSON lines hold one row each, and each ungraded row one stderr line.
    status, out, err = command
    return out.count(b"\n"), err.count(b"\n") if status != 2 else 0, status


def test_generated_files(qxmark, tmp_path):
    rng = random.Random(8)
    files = rows = bad = 0
    statuses = set()
    for i in range(60):
        data = make_file(rng, rng.choice([0, 1, 5, 40, 300]) if i < 55 else 20000)
        r, b, status = compare_file(qxmark, tmp_path, data, "f%d.csv" % i)
        files, rows, bad = files + 1, rows + r, bad + b
        statuses.add(status)
        if i >= 55:  # the large ones through a pipe as well
            command, python = run_both(qxmark, [], data)
            assert python == command, i
    print("generated files: %d, each in %d output modes (the 5 largest also from a pipe); "
          "byte-identical output, equal stderr "
          "and exit status; %d rows (JSON lines) of which %d ungraded (stderr lines); exit "
          "statuses seen %s" % (files, len(MODES), rows, bad, sorted(statuses)))
    assert bad > 1000 and statuses >= {0, 1}


def test_rows_at_and_beyond_the_length_limit(qxmark, tmp_path):
    header = b"total,errors1,errors2,errors3,note\n"
    limit = batch.ROW_LIMIT

    def row(size, end=b"\n"):
        prefix = b"100,1,0,0,"
        return prefix + b"x" * (size - len(prefix)) + end

    cases = {
        "below": header + row(limit - 1) + b"1,0,0,0,y\n",
        "at": header + row(limit) + b"1,0,0,0,y\n",
        "crlf": header + row(limit - 2, b"\r\n") + row(limit - 1, b"\r\n") + b"1,0,0,0,y\r\n",
        "last_unended": header + b"1,0,0,0,y\n" + row(limit - 1, b""),
        "last_unended_at": header + b"1,0,0,0,y\n" + row(limit, b""),
        "far_beyond": header + row(3 * limit) + b"1,0,0,0,y\n",
        "quoted_beyond": header + b'1,0,0,0,"' + b"q\n" * limit + b'"\n1,0,0,0,z\n',
        "stray_quote": header + b'1,0,0,0,"open\n' + b"2,0,0,0,n\n" * (limit // 8),
        "header_beyond": b"total,errors1,errors2,errors3," + b"n" * limit + b"\n1,0,0,0,x\n",
    }
    for name, data in cases.items():
        compare_file(qxmark, tmp_path, data, name + ".csv")


# Headers that stop the command: each compared in message and status.
HEADERS = [b"", b"\xef\xbb\xbf", b"\n", b"total,errors1,errors3\n1,2,3\n", b"name\n",
           b"total,errors1,errors2,errors3,TOTAL\n", b"total,errors1,errors2,errors3,score\n",
           b" Error ,total,errors1,errors2,errors3\n", b'total,errors1,errors2,"errors3\n',
           b'total,"errors1"x,errors2,errors3\n', b"total,errors1,errors2,errors3",
           b"ladder,ladder,total,errors1,errors2,errors3\n"]


@pytest.mark.parametrize("data", HEADERS)
def test_headers(qxmark, data):
    command, python = run_both(qxmark, [], data)
    assert python == command


USAGES = [["--format", "xml"], ["--encoding", "latin1"], ["--format"], ["--frob"],
          ["a.csv", "b.csv"], ["--format", "jsonl", "--encoding", "shift_jis"],
          ["--format", "JSONL", "--encoding", "UTF8"], ["--encoding", "CP932"], ["-"],
          ["--", "-h"], ["missing.csv"], ["."], ["--help"], ["-h", "--frob"]]


@pytest.mark.parametrize("args", USAGES, ids=" ".join)
def test_usage_and_unreadable_files(qxmark, tmp_path, args):
    command, python = run_both(qxmark, args, b"total,errors1,errors2,errors3\n1,0,0,0\n",
                               cwd=tmp_path)
    if args in (["--help"], ["-h", "--frob"]):
        # The same options and exit status; the text names its own program.
        assert python[0] == command[0] == 0
        assert python[1].replace(b"python -m qx_mark", b"qxmark batch").split(b"\n")[0] == \
            command[1].split(b"\n")[0]
        return
    assert python == command


def test_small_reads_follow_the_same_grammar(qxmark, tmp_path, monkeypatch):
    """Records split across every read boundary: the module in this process,
    reading a few bytes at a time, against the command."""
    rng = random.Random(3)
    checked = 0
    for size in (1, 2, 3, 5, 7, 64):
        monkeypatch.setattr(batch, "READ_SIZE", size)
        for i in range(8):
            data = make_file(rng, 30)
            path = tmp_path / "small.csv"
            path.write_bytes(data)
            p = subprocess.run([qxmark, "batch", str(path)], capture_output=True)
            out, err = io.BytesIO(), io.BytesIO()
            status = batch.main([], stdin=io.BytesIO(data), stdout=out, stderr=err)
            assert (status, out.getvalue(), normalise(err.getvalue())) == \
                (p.returncode, p.stdout, normalise(p.stderr).replace(
                    ("'%s'" % path).encode(), b"standard input")), (size, i)
            checked += 1
    print("small reads: %d files read 1 to 64 bytes at a time, equal to qxmark batch" % checked)
