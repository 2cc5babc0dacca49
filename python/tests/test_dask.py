"""The Dask recipe (examples/grade_on_dask.py) on a real LocalCluster with
two worker processes: its output equals `qxmark batch` on the same file, row
for row, error rows included; and the recipe as a command, on a local
cluster of its own."""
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


def command_rows(qxmark, source):
    p = subprocess.run([qxmark, "batch", str(source)], capture_output=True)
    assert p.returncode == 1, p.stderr[-500:]  # some rows cannot be graded
    return [(r["id"], r["name"], r["score"], r["grade"], r["error"])
            for r in csv.DictReader(io.StringIO(p.stdout.decode("utf-8"), newline=""))]


def part_rows(parts):
    got = []
    for part in parts:
        with open(part, newline="", encoding="utf-8") as f:
            got += [(r["id"], r["name"], r["score"], r["grade"], r["error"])
                    for r in csv.DictReader(f)]
    return got


def test_recipe_on_a_local_cluster(qxmark, tmp_path):
    source = tmp_path / "attempts.csv"
    rows = 200_000
    make_attempts(source, rows)
    expected = command_rows(qxmark, source)
    recipe = load_recipe()
    out = tmp_path / "graded"
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster) as client:
        pids = set(client.run(os.getpid).values())
        with get_task_stream(client) as tasks:
            parts, counts = recipe.grade_csv(str(source), str(out), blocksize=1 << 20)
        workers = {t["worker"] for t in tasks.data}
        # errors="raise" stops at a bad row, naming its partition, row and column.
        with pytest.raises(ValueError, match=r"^partition \d+: \w+: .* \(column '\w+', row \d+\)$"):
            recipe.grade_csv(str(source), str(tmp_path / "raised"), blocksize=1 << 20,
                             errors="raise")
    got = part_rows(parts)
    differ = sum(g != e for g, e in zip(got, expected))
    ungraded = sum(1 for e in expected if e[4])
    print("dask: LocalCluster of %d worker processes on 127.0.0.1 (pids %s); %d partitions "
          "graded by %d workers; %d rows (%d with an error) against qxmark batch: %d differ" % (
              len(pids), sorted(pids), len(parts), len(workers), len(got), ungraded, differ))
    assert len(pids) == 2 and os.getpid() not in pids
    assert len(parts) >= 4 and len(workers) == 2
    assert len(got) == len(expected) == rows and differ == 0 and ungraded > 1000
    # Each part's count of error rows and its first, as the recipe reports them.
    start = 0
    for part, (n, bad, first, error) in zip(parts, counts):
        mine = [e[4] for e in expected[start:start + n]]
        start += n
        assert bad == sum(1 for e in mine if e)
        assert (first, error) == next(((i, e) for i, e in enumerate(mine) if e), (None, None))
    assert start == rows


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
    assert "; the first, row " in p.stderr and ": " + first + "\n" in p.stderr
    # A row it is told not to pass, and an input that is not there: one line
    # saying what failed, exit status 2.
    for args, words in [(["--errors", "raise"], "(column '"), ([], "No such file")]:
        target = str(source) if args else str(tmp_path / "absent.csv")
        p = run_recipe("--workers", "1", *args, target, str(tmp_path / "again"))
        assert p.returncode == 2 and words in p.stderr and "Traceback" not in p.stderr, p.stderr
