"""The Dask recipe (examples/grade_on_dask.py) on a real LocalCluster with
two worker processes: its output equals `qxmark batch` on the same file, row
for row."""
import csv
import importlib.util
import io
import logging
import os
import random
import subprocess

from distributed import Client, LocalCluster, get_task_stream

RECIPE = os.path.join(os.path.dirname(__file__), "..", "examples", "grade_on_dask.py")


def load_recipe():
    spec = importlib.util.spec_from_file_location("grade_on_dask", RECIPE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def make_attempts(path, rows):
    rng = random.Random(2026)

    def count():
        pick = rng.random()
        if pick < 0.85:
            return rng.randint(0, 6000)
        if pick < 0.95:
            return rng.randint(-3, 12)
        return rng.randint(-(2**31), 2**31 - 1)

    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "name", "total", "errors1", "errors2", "errors3", "duration", "ladder"])
        for i in range(rows):
            w.writerow([i, rng.choice(["佐藤", "NA", "o'neil", "a, b"]) + str(i % 97), count(),
                        count() % 6, count() % 3, count() % 2,
                        rng.choice(["", "300", "240", "301", "600", "-1", "32767",
                                    str(rng.randint(-32768, 32767))]),
                        rng.choice(["", "a", "b", "A", "B"])])


def test_recipe_on_a_local_cluster(qxmark, tmp_path):
    source = tmp_path / "attempts.csv"
    rows = 200_000
    make_attempts(source, rows)
    p = subprocess.run([qxmark, "batch", str(source)], capture_output=True, check=True)
    expected = [(r["id"], r["name"], r["score"], r["grade"])
                for r in csv.DictReader(io.StringIO(p.stdout.decode("utf-8"), newline=""))]
    recipe = load_recipe()
    out = tmp_path / "graded"
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster) as client:
        pids = set(client.run(os.getpid).values())
        with get_task_stream(client) as tasks:
            parts = recipe.grade_csv(str(source), str(out), blocksize=1 << 20)
        workers = {t["worker"] for t in tasks.data}
    got = []
    for part in parts:
        with open(part, newline="", encoding="utf-8") as f:
            got += [(r["id"], r["name"], r["score"], r["grade"]) for r in csv.DictReader(f)]
    differ = sum(g != e for g, e in zip(got, expected))
    print("dask: LocalCluster of %d worker processes on 127.0.0.1 (pids %s); %d partitions "
          "graded by %d workers; %d rows against qxmark batch: %d differ" % (
              len(pids), sorted(pids), len(parts), len(workers), len(got), differ))
    assert len(pids) == 2 and os.getpid() not in pids
    assert len(parts) >= 4 and len(workers) == 2
    assert len(got) == len(expected) == rows and differ == 0
