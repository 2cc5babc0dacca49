#!/usr/bin/env python3
"""Times `python -m qx_mark` beside `qxmark batch` on the same generated file,
each run as a user runs it: a whole process, start-up included, writing its
output to a file.

    python python/bench/batch_bench.py --qxmark build/ci/cli/qxmark [--rows 1000000]
                                       [--repeat 5] [--source REPOSITORY]

Run it with a Python where qx_mark is installed (see README); that Python
runs `-m qx_mark`. The two programs take turns, --repeat times each, and
the best time of each counts; their outputs are compared byte for byte. Also
times the door's start-up alone (`python -m qx_mark --version`). The target
is a python/qxmark ratio of at most 3. The file is the one bench/batch_bench.py
grades for the same row count: both take it from bench/attempts.py in the
repository (--source, by default the one this file is in; the package's
tests run a copy of python/ alone, and name it).
"""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile
import time


REPOSITORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def timed(command, output):
    """Seconds for one run of command with stdout written to output."""
    with open(output, "wb") as out:
        start = time.perf_counter()
        p = subprocess.run(command, stdout=out, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(command), p.returncode, p.stderr.decode()[:500]))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qxmark", default="build/ci/cli/qxmark")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--source", default=REPOSITORY, help="the repository (its bench/attempts.py)")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.source, "bench"))
    from attempts import write_attempts

    python = [sys.executable, "-m", "qx_mark"]
    qxmark = [args.qxmark, "batch"]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "attempts.csv")
        write_attempts(path, args.rows)
        outputs = {name: os.path.join(tmp, name + ".csv") for name in ("qxmark", "python")}
        best = {name: float("inf") for name in ("qxmark", "python", "start")}
        for _ in range(args.repeat):
            best["qxmark"] = min(best["qxmark"], timed(qxmark + [path], outputs["qxmark"]))
            best["python"] = min(best["python"], timed(python + [path], outputs["python"]))
            best["start"] = min(best["start"], timed(python + ["--version"], os.devnull))
        if not filecmp.cmp(outputs["qxmark"], outputs["python"], shallow=False):
            sys.exit("the outputs differ")
        size = os.path.getsize(path)

    print("file: %d rows, %.1f MiB; best of %d, output to a file" % (
        args.rows, size / 2**20, args.repeat))
    print("qxmark batch           %8.3f s  (%.0f rows/s)" % (best["qxmark"],
                                                         args.rows / best["qxmark"]))
    print("python -m qx_mark      %8.3f s  (%.0f rows/s)" % (best["python"],
                                                         args.rows / best["python"]))
    print("  of which start-up    %8.3f s  (python -m qx_mark --version)" % best["start"])
    print("python / qxmark        %8.1fx  (target <= 3)" % (best["python"] / best["qxmark"]))


if __name__ == "__main__":
    main()
