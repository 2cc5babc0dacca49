"""The Dask recipe (examples/grade_on_dask.py) on a real LocalCluster with
two worker processes: its parts, joined in order, are `qxmark batch`'s
output byte for byte, its stderr the command's and its exit status the
command's, on a table of class files as teachers' spreadsheets save them;
and the recipe as a command, on a local cluster of its own."""
import csv
import importlib.util
import logging
import os
import random
import subprocess
import sys

import pytest
from distributed import Client, LocalCluster, get_task_stream

RECIPE = os.path.join(os.path.dirname(__file__), "..", "examples", "grade_on_dask.py")


def load_recipe():
    spec = importlib.util.spec_from_file_location("grade_on_dask", RECIPE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# Cells the command cannot grade; a few rows in a hundred hold one.
BAD_CELLS = ["", "12x", " 7", "4294967296", "-", "1.5", "１２"]


def make_attempts(path, rows, seed=2026):
    rng = random.Random(seed)

    def count():
        pick = rng.random()
        if pick < 0.85:
            return rng.randint(0, 6000)
        if pick < 0.95:
            return rng.randint(-3, 12)
        if pick < 0.99:
            return rng.randint(-(2**31), 2**31 - 1)
        return rng.choice(BAD_CELLS)

    def small(n):
        value = count()
        return value % n if isinstance(value, int) else value

    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "name", "total", "errors1", "errors2", "errors3", "duration", "ladder"])
        for i in range(rows):
            w.writerow(["%05d" % i, rng.choice(["佐藤", "NA", "o'neil", "a, b", ""]) + str(i % 97),
                        count(), small(6), small(3), small(2),
                        rng.choice(["", "300", "240", "301", "600", "-1", "32767",
                                    str(rng.randint(-32768, 32767))] * 10 + ["40000", "x"]),
                        rng.choice(["", "a", "b", "A", "B"] * 20 + ["c"])])


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster) as client:
        yield client


def cp932(text):
    return text.encode("cp932")


def utf8(text):
    return text.encode("utf-8")


def command_run(qxmark, source, words):
    """qxmark batch WORDS source: (exit status, stdout bytes, stderr bytes
    with the program's name as the recipe's)."""
    p = subprocess.run([qxmark, "batch", *words, str(source)], capture_output=True)
    return p.returncode, p.stdout, p.stderr.replace(b"qxmark batch", b"grade_on_dask.py")


def joined(parts):
    data = b""
    for part in parts:
        with open(part, "rb") as f:
            data += f.read()
    return data


# The class as a teacher leaves it: a title row, a blank row, a student
# absent, a name over two lines, a row wider than the header.
TEACHER = ("2年C組 数学 小テスト,,,,,\r\n,,,,,\r\n番号,氏名,総数,エラー1,エラー2,エラー3\r\n"
           "1,山田 太郎,100,1,0,0\r\n2,\"鈴木\r\n花子\",3000,0,0,0\r\n,,,,,\r\n3,佐藤,,,,\r\n"
           "4,高橋,\"1,200\",0,0,0\r\n5,伊藤,2000,1,0,0,メモ\r\n")


def big(encode, rows=3000):
    """The teacher's class, then many more students: enough for many pieces."""
    lines = [TEACHER]
    for i in range(6, rows):
        lines.append("%d,生徒%d,%d,%d,0,0\r\n" % (i, i, 100 + i * 7 % 5000, i % 4))
    return encode("".join(lines))


# Files the recipe grades with the command's words, each a way a file is
# read or written that a piece boundary could break.
CASES = [
    # name, file bytes, the words after `qxmark batch`
    ("teacher's class, UTF-8", utf8(TEACHER), ["--summary"]),
    ("teacher's class, Shift-JIS", cp932(TEACHER), ["--summary"]),
    ("teacher's class, UTF-8 with a byte-order mark", b"\xef\xbb\xbf" + utf8(TEACHER), []),
    ("teacher's class, UTF-16 with tabs", b"\xff\xfe" + TEACHER.replace(",", "\t").replace(
        '"1\t200"', "1200").encode("utf-16-le"), ["--summary"]),
    ("many pieces, Shift-JIS", big(cp932), ["--summary", "--max-errors", "5"]),
    ("many pieces, UTF-16", b"\xff\xfe" + big(lambda t: t.replace(",", "\t").replace(
        '"1\t200"', "1200").encode("utf-16-le")), []),
    ("many pieces as JSON Lines", big(utf8), ["--format", "jsonl", "--line-numbers"]),
    # A cell holding a bare CR, text after a closing quote, a row over the
    # row limit: each row's fault is the command's, and the rows after it
    # keep their columns.
    ("bare CR, text after a quote, a long row", utf8(
        "id,name,total,errors1,errors2,errors3\n1,\"a\rb\",100,0,0,0\n2,c,\"12\"3,0,0,0\n"
        "3,%s,100,0,0,0\n4,d,200,0,0,0\n" % ("x" * 300)), ["--max-row-bytes", "200"]),
    ("blank lines between pieces", utf8("id,name,total,errors1,errors2,errors3\n" + "".join(
        "%d,n,%d,0,0,0\n%s" % (i, i, "\n" * (i % 3)) for i in range(2000))), []),
    ("options", utf8(TEACHER.replace("総数", "T")), ["--column", "total=T", "--lang", "en",
                                                    "--ladder", "b", "--encoding", "utf-16"]),
    ("a header refused", utf8("a,b\n1,2\n"), []),
    ("words refused", utf8(TEACHER), ["--column", "bogus=x"]),
    ("every row graded", utf8("total,errors1,errors2,errors3\n100,1,0,0\n"), []),
]


@pytest.mark.parametrize("name,data,words", CASES, ids=[c[0] for c in CASES])
def test_parts_are_the_command_s_bytes(qxmark, client, tmp_path, name, data, words):
    source = tmp_path / "class.csv"
    source.write_bytes(data)
    status, stdout, stderr = command_run(qxmark, source, words)
    recipe = load_recipe()
    try:
        graded = recipe.grade_file(str(source), str(tmp_path / "graded"), words, blocksize=512,
                                   lang="en")
    except ValueError as e:  # words refused: the command's usage error
        assert status == 2 and e.args[0].encode() == stderr, (e.args[0], stderr)
        return
    assert (graded.status, graded.diagnostics) == (status, stderr), graded.diagnostics
    assert joined(graded.parts) == stdout
    if len(data) > 4096 and status != 2:
        assert len(graded.parts) > 3  # the file was cut


def test_pieces_go_to_every_worker(qxmark, client, tmp_path):
    source = tmp_path / "attempts.csv"
    make_attempts(source, 100_000)
    status, stdout, stderr = command_run(qxmark, source, ["--max-errors", "10"])
    recipe = load_recipe()
    with get_task_stream(client) as tasks:
        # The piece size chosen from the file's size and the cluster's two
        # threads: two pieces a thread.
        graded = recipe.grade_file(str(source), str(tmp_path / "graded"),
                                   ["--max-errors", "10"], lang="en")
    workers = {t["worker"] for t in tasks.data}
    pids = set(client.run(os.getpid).values())
    assert len(pids) == 2 and os.getpid() not in pids and len(workers) == 2
    assert 5 <= len(graded.parts) <= 6  # the header's part and about four pieces
    assert (graded.status, graded.diagnostics) == (status, stderr) and status == 1
    assert joined(graded.parts) == stdout


def run_recipe(*args):
    return subprocess.run([sys.executable, RECIPE, *args], capture_output=True, timeout=300)


def test_recipe_as_a_command(qxmark, tmp_path):
    # Without arguments: the usage, not a traceback.
    p = run_recipe()
    assert p.returncode == 2 and p.stderr.startswith(b"usage: ") and b"Traceback" not in p.stderr
    # Without --scheduler it starts a local cluster; the options after the
    # folder are the command's; two files get a folder each.
    first, second = tmp_path / "1年A組.csv", tmp_path / "1年B組.csv"
    first.write_bytes(big(cp932))
    second.write_bytes(utf8("total,errors1,errors2,errors3\n100,1,0,0\n"))
    out = tmp_path / "graded"
    p = run_recipe("--workers", "2", "--blocksize", "8kB", str(tmp_path / "1年*.csv"), str(out),
                   "--summary")
    assert p.returncode == 1, p.stderr.decode()
    parts = p.stdout.decode().split()
    for source in (first, second):
        mine = [q for q in parts if os.path.dirname(q) == str(out / source.name)]
        status, stdout, stderr = command_run(qxmark, source, ["--summary"])
        assert joined(mine) == stdout and stderr in p.stderr
    assert len(parts) > 4
    # An input that is not there, and words refused: one line saying what
    # failed, exit status 2.
    for args in ([str(tmp_path / "absent.csv"), str(out)],
                 [str(first), str(out), "--jobs", "x"]):
        p = run_recipe("--workers", "1", *args)
        assert p.returncode == 2 and b"Traceback" not in p.stderr, p.stderr
        assert b"absent.csv" in p.stderr or b"--jobs" in p.stderr, p.stderr
