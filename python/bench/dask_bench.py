#!/usr/bin/env python3
"""Times the Dask recipe (examples/grade_on_dask.py) beside `qxmark batch
--jobs 1` on the same generated file, and states each one's rows a second
for one worker (a core).

    python python/bench/dask_bench.py --qxmark build/ci/cli/qxmark
                                      [--rows 2000000] [--workers 2] [--repeat 3]

Run it with a Python where qx_mark, Dask and distributed are installed. The
recipe runs on a LocalCluster of --workers processes of one thread each,
started before the clock; its time is grade_file's, from the header read to
the last part written. The command's is a whole process writing a file.
The parts joined must equal the command's output byte for byte.
"""
import argparse
import importlib.util
import logging
import os
import subprocess
import sys
import tempfile
import time

from distributed import Client, LocalCluster

HERE = os.path.dirname(os.path.abspath(__file__))


def load(path, name):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qxmark", default="build/ci/cli/qxmark")
    parser.add_argument("--rows", type=int, default=2_000_000)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--source", default=os.path.join(HERE, "..", ".."),
                        help="the repository (its bench/attempts.py)")
    args = parser.parse_args()
    attempts = load(os.path.join(args.source, "bench", "attempts.py"), "attempts")
    recipe = load(os.path.join(HERE, "..", "examples", "grade_on_dask.py"), "grade_on_dask")
    with tempfile.TemporaryDirectory() as tmp, LocalCluster(
            n_workers=args.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address=None, silence_logs=logging.ERROR) as cluster, Client(cluster):
        path = os.path.join(tmp, "attempts.csv")
        attempts.write_attempts(path, args.rows)
        expected = os.path.join(tmp, "qxmark.csv")
        best = {"qxmark": float("inf"), "dask": float("inf")}
        for n in range(args.repeat):
            with open(expected, "wb") as out:
                start = time.perf_counter()
                subprocess.run([args.qxmark, "batch", "--jobs", "1", path], stdout=out,
                               stderr=subprocess.DEVNULL, check=False)
                best["qxmark"] = min(best["qxmark"], time.perf_counter() - start)
            start = time.perf_counter()
            graded = recipe.grade_file(path, os.path.join(tmp, "parts%d" % n), lang="en")
            best["dask"] = min(best["dask"], time.perf_counter() - start)
            joined = b"".join(open(p, "rb").read() for p in graded.parts)
            with open(expected, "rb") as f:
                if joined != f.read():
                    sys.exit("the recipe's parts differ from qxmark batch's output")
        size = os.path.getsize(path)
    rate = {k: args.rows / v for k, v in best.items()}
    print("file: %d rows, %.1f MiB; best of %d" % (args.rows, size / 2**20, args.repeat))
    print("qxmark batch --jobs 1   %7.3f s  %10.0f rows/s" % (best["qxmark"], rate["qxmark"]))
    print("recipe, %d workers       %7.3f s  %10.0f rows/s, %.0f rows/s a worker" % (
        args.workers, best["dask"], rate["dask"], rate["dask"] / args.workers))


if __name__ == "__main__":
    main()
