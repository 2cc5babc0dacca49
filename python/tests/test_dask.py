"""The Dask recipe (examples/grade_on_dask.py) on a real LocalCluster with
two worker processes: its output equals `qxmark batch` on the same file, row
for row, error rows included, whatever the file's encoding, header language
and --column; and the recipe as a command, on a local cluster of its own."""
import csv
import importlib.util
import io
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


def command_run(qxmark, source, *args):
    """qxmark batch on source, written as UTF-8 as the recipe writes:
    (exit status, rows with the header first, stderr's line for each
    ungraded row)."""
    p = subprocess.run([qxmark, "batch", str(source), "--encoding", "utf-8",
                        "--max-errors", "1000000", *args], capture_output=True)
    rows = list(csv.reader(io.StringIO(p.stdout.decode("utf-8"), newline="")))
    return p.returncode, rows, set(p.stderr.decode("utf-8").splitlines())


def command_rows(qxmark, source):
    status, rows, _ = command_run(qxmark, source)
    assert status == 1, rows[-3:]  # some rows cannot be graded
    header = rows[0]
    return [tuple(r[header.index(k)] for k in ("id", "name", "score", "grade", "error"))
            for r in rows[1:]]


def part_rows(parts):
    got = []
    for part in parts:
        with open(part, newline="", encoding="utf-8") as f:
            got += [(r["id"], r["name"], r["score"], r["grade"], r["error"])
                    for r in csv.DictReader(f)]
    return got


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster) as client:
        yield client


def test_recipe_on_a_local_cluster(qxmark, client, tmp_path):
    source = tmp_path / "attempts.csv"
    rows = 200_000
    make_attempts(source, rows)
    expected = command_rows(qxmark, source)
    _, _, reports = command_run(qxmark, source)
    recipe = load_recipe()
    out = tmp_path / "graded"
    pids = set(client.run(os.getpid).values())
    with get_task_stream(client) as tasks:
        # The blocksize chosen from the file's size and the cluster's two
        # threads: two partitions a thread.
        parts, counts = recipe.grade_csv(str(source), str(out))
    workers = {t["worker"] for t in tasks.data}
    # errors="raise" stops at a bad row, named as the command names it.
    with pytest.raises(recipe.RowFault) as raised:
        recipe.grade_csv(str(source), str(tmp_path / "raised"), errors="raise")
    assert raised.value.args[0] in reports
    got = part_rows(parts)
    differ = sum(g != e for g, e in zip(got, expected))
    ungraded = sum(1 for e in expected if e[4])
    print("dask: LocalCluster of %d worker processes on 127.0.0.1 (pids %s); %d partitions "
          "graded by %d workers; %d rows (%d with an error) against qxmark batch: %d differ" % (
              len(pids), sorted(pids), len(parts), len(workers), len(got), ungraded, differ))
    assert len(pids) == 2 and os.getpid() not in pids
    assert len(parts) == 4 and len(workers) == 2
    assert len(got) == len(expected) == rows and differ == 0 and ungraded > 1000
    # Each part's count of error rows, and its first as the command reports
    # it (its line in the file, the row's id and name, the reason).
    start = 0
    for part, (n, bad, line, report) in zip(parts, counts):
        mine = [e[4] for e in expected[start:start + n]]
        first = next((i for i, e in enumerate(mine) if e), None)
        assert bad == sum(1 for e in mine if e)
        assert line == start + first + 2 and report in reports and report.endswith(mine[first])
        start += n
    assert start == rows


def class_list(rows, encode, seed=5):
    """A class list with a Japanese header as a spreadsheet saves it, in the
    bytes encode gives, every 37th row holding bytes no encoding reads: a
    lead byte before a byte that cannot end it, or a byte that starts
    nothing (0xFF, which Python's own cp932 codec reads as U+F8F3)."""
    rng = random.Random(seed)
    lines = [encode("出席番号,氏名,総数,エラー1,エラー2,エラー3,時間,基準\r\n")]
    for i in range(rows):
        name = encode(rng.choice(["山田 太郎", "鈴木 花子", "ｻﾄｳ", "O'Neil", "高橋"]))
        if i % 37 == 5:
            name = name[:2] + rng.choice([b"\x82\xff", b"\xff", b"\x81 "]) + name[2:]
        total = rng.choice(["3000", '"1,200"', "２４５０", "x", "", "100"])
        cells = [total, str(rng.randint(0, 3)), rng.choice(["0", "1", ""]), "0",
                 rng.choice(["", "300", "301"]), rng.choice(["", "a", "b", "ｂ"])]
        lines.append(encode("%d," % (i + 1)) + name + encode("," + ",".join(cells) + "\r\n"))
    return b"".join(lines)


def cp932(text):
    return text.encode("cp932")


def utf8(text):
    return text.encode("utf-8")


def utf16(text):
    return text.replace(",", "\t").replace('"1\t200"', "1200").encode("utf-16-le")


# Files graded by the recipe and by the command with the same options: the
# encoding found from the bytes, the columns by their Japanese labels or by
# --column, the sheet's language the header's or --lang's.
READS_AS_THE_COMMAND = [
    # name, file, grade_csv's options, the command's, the sheet's language
    ("shift_jis", class_list(700, cp932), {}, [], "ja"),
    ("utf-8", class_list(700, utf8), {}, [], "ja"),
    ("utf-8 with a byte-order mark", b"\xef\xbb\xbf" + class_list(50, utf8), {}, [], "ja"),
    # UTF-16 as "Unicode text": tabs, and the bytes a lone surrogate would be.
    ("utf-16le", b"\xff\xfe" + class_list(50, utf16).replace(b"3\x000\x000\x000\x00",
                                                             b"3\x00\x00\xd80\x000\x00", 3),
     {}, [], "ja"),
    ("shift_jis named", class_list(60, cp932), {"encoding": "cp932"},
     ["--input-encoding", "cp932"], "ja"),
    ("--column", class_list(300, utf8).replace(
        "総数,エラー1,エラー2,エラー3".encode(), b"T,E1,E2,E3", 1),
     {"columns": ["total=T", "errors1=E1", "errors2=E2", "errors3=E3"]},
     ["--column", "total=T", "--column", "errors1=E1", "--column", "errors2=E2",
      "--column", "errors3=E3"], "en"),
    ("--lang en on a Japanese header", class_list(60, utf8),
     {"lang": "en", "message_lang": "en"}, ["--lang", "en"], "en"),
    # Names over two lines in quotes: a block never ends inside one.
    ("quoted line ends", class_list(700, utf8).replace(
        "山田 太郎".encode(), '"山田\r\n太郎"'.encode()).replace(
        "鈴木 花子".encode(), '"鈴木\n花子"'.encode()), {}, [], "ja"),
    ("--lang ja on an English header", class_list(300, utf8).replace(
        "総数,エラー1,エラー2,エラー3,時間,基準".encode(),
        b"total,errors1,errors2,errors3,duration,ladder", 1),
     {"lang": "ja", "message_lang": "ja"}, ["--lang", "ja"], "ja"),
]


@pytest.mark.parametrize("name,data,options,command,words",
                         READS_AS_THE_COMMAND, ids=[c[0] for c in READS_AS_THE_COMMAND])
def test_recipe_reads_files_as_the_command(qxmark, client, tmp_path, name, data, options,
                                           command, words):
    source = tmp_path / "class.csv"
    source.write_bytes(data)
    status, expected, reports = command_run(qxmark, source, *command)
    if name == "utf-16le":  # the command writes the input's delimiter, the recipe commas
        expected = [r[0].split("\t") for r in expected]
    recipe = load_recipe()
    parts, counts = recipe.grade_csv(str(source), str(tmp_path / "graded"), blocksize=4096,
                                     **options)
    got = []
    for part in parts:
        with open(part, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        assert rows[0] == expected[0]
        got += rows[1:]
    assert status == 1 and got == expected[1:]
    # Japanese words for a Japanese header, unless --lang says otherwise.
    assert expected[0][-3:] == (["スコア", "段級", "採点メモ"] if words == "ja"
                                else ["score", "grade", "error"])
    undecodable = [r for r in got if "\ufffd" in r[1]]
    assert undecodable and all(r[-3:-1] == ["", ""] for r in undecodable)
    # Each part's first error row as the command reports it on stderr: its
    # line in the file, the student's number and name, the reason.
    assert all(c[3] in reports for c in counts if c[1])
    # Every file but UTF-16's is cut into blocks at line ends.
    assert (len(parts) > 1) == (len(data) > 4096 and name != "utf-16le")
    # errors="raise" stops at a row the command reports.
    with pytest.raises(recipe.RowFault) as raised:
        recipe.grade_csv(str(source), str(tmp_path / "raised"), blocksize=4096, errors="raise",
                         **options)
    assert raised.value.args[0] in reports


def run_recipe(*args):
    return subprocess.run([sys.executable, RECIPE, *args], capture_output=True, text=True,
                          timeout=300)


def test_recipe_as_a_command(qxmark, tmp_path):
    # Without arguments: the usage, not a traceback.
    p = run_recipe()
    assert p.returncode == 2 and p.stderr.startswith("usage: ") and "Traceback" not in p.stderr
    # Without --scheduler it starts a local cluster; error rows are written
    # and the first of each part named; exit status 1 as the command's.
    source = tmp_path / "attempts.csv"
    make_attempts(source, 3000, seed=7)
    out = tmp_path / "graded"
    p = run_recipe("--workers", "2", "--blocksize", "40kB", str(source), str(out))
    expected = command_rows(qxmark, source)
    parts = p.stdout.split()
    assert p.returncode == 1, p.stderr
    assert len(parts) > 1 and part_rows(parts) == expected
    ungraded = sum(1 for e in expected if e[4])
    assert p.stderr.splitlines()[-1] == "%d rows graded, %d could not be" % (
        len(expected) - ungraded, ungraded)
    first = next(e[4] for e in expected if e[4])
    assert "; the first, line " in p.stderr and ": " + first + "\n" in p.stderr
    # A row it is told not to pass, and an input that is not there: one line
    # saying what failed, exit status 2.
    for args, words in [(["--errors", "raise"], ": line "), ([], "No such file")]:
        target = str(source) if args else str(tmp_path / "absent.csv")
        p = run_recipe("--workers", "1", *args, target, str(tmp_path / "again"))
        assert p.returncode == 2 and words in p.stderr and "Traceback" not in p.stderr, p.stderr


def test_recipe_refuses_as_the_command(qxmark, tmp_path):
    """Options and headers the engine refuses: exit status 2 and the
    command's own words, in the language asked for."""
    source = tmp_path / "class.csv"
    source.write_bytes(class_list(20, utf8))
    bad_header = tmp_path / "bad-header.csv"
    bad_header.write_bytes(b"id,na\xffme,total,errors1,errors2,errors3\n1,a,100,0,0,0\n")
    for args in (["--column", "bogus=x"], ["--column", "total"],
                 ["--column", "total=合計"], ["--lang", "ja", "--column", "total=合計"],
                 ["--encoding", "latin1"], ["--lang", "xx"], [str(bad_header)]):
        target = [] if args[-1] == str(bad_header) else [str(source)]
        p = run_recipe("--workers", "1", *args, *target, str(tmp_path / "out"))
        command = subprocess.run([qxmark, "batch", *[
            "--input-encoding" if a == "--encoding" else a for a in args], *target],
            capture_output=True, text=True)
        assert p.returncode == command.returncode == 2, (args, p.stderr)
        said = command.stderr.splitlines()[0].split(": ", 1)[1].replace(
            "--input-encoding", "--encoding")
        assert said in p.stderr and "Traceback" not in p.stderr, (args, said, p.stderr)
