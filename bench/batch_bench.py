#!/usr/bin/env python3
"""Times `qxmark batch` on a generated file against two yardsticks, in one run.

    bench/batch_bench.py [--qxmark build/cli/qxmark] [--library build/libQX_Mark.so]
                         [--rows 2000000] [--repeat 3]

The yardsticks: a Python script that reads the same CSV with the csv module
and calls the library through ctypes row by row (writing the same columns),
and `wc -l` on the same file. Every command writes to /dev/null and is timed
as a whole process; the best of --repeat runs counts (the Python script runs
once, it is slow enough). Prints both ratios; the targets are a Python/qxmark
ratio of at least 40 and a qxmark/wc ratio of at most 20.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

PYTHON_GRADER = r"""
import csv, ctypes, sys
lib = ctypes.CDLL(sys.argv[2])
get_score = lib.GetScore
get_score.restype = ctypes.c_int32
get_score.argtypes = [ctypes.c_int32] * 8 + [ctypes.c_char_p]
text = ctypes.create_string_buffer(16)
with open(sys.argv[1], newline="") as src, open("/dev/null", "w", newline="") as dst:
    reader = csv.reader(src)
    writer = csv.writer(dst, lineterminator="\n")
    header = next(reader)
    at = [header.index(c) for c in ("total", "errors1", "errors2", "errors3", "duration")]
    ladder = header.index("ladder")
    writer.writerow(header + ["score", "grade", "error"])
    for row in reader:
        t, e1, e2, e3, d = (int(row[i]) for i in at)
        score = get_score(t, e1, e2, e3, 0, 0, d, 0 if row[ladder] in "aA" else 1, text)
        writer.writerow(row + [score, text.value.decode("cp932"), ""])
"""


def generate(path, rows):
    rng = random.Random(2000000)
    with open(path, "w", newline="") as f:
        f.write("total,errors1,errors2,errors3,duration,ladder\n")
        chunk = []
        for i in range(rows):
            chunk.append("%d,%d,%d,%d,%d,%s\n" % (
                rng.randint(0, 6000), rng.randint(0, 5), rng.randint(0, 2), rng.randint(0, 1),
                rng.choice((300, 300, 240, 450, 600)), rng.choice("ab")))
            if len(chunk) == 65536:
                f.write("".join(chunk))
                chunk.clear()
        f.write("".join(chunk))


def best_time(command, repeat):
    best = float("inf")
    for _ in range(repeat):
        with open(os.devnull, "wb") as null:
            start = time.perf_counter()
            p = subprocess.run(command, stdout=null, stderr=subprocess.PIPE)
            elapsed = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit("%s failed (%d): %s" % (command[0], p.returncode, p.stderr.decode()[:500]))
        best = min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qxmark", default="build/cli/qxmark")
    parser.add_argument("--library", default="build/libQX_Mark.so")
    parser.add_argument("--rows", type=int, default=2000000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "attempts.csv")
        generate(path, args.rows)
        size = os.path.getsize(path)
        print("file: %d rows, %.1f MiB" % (args.rows, size / 2**20))
        qxmark = best_time([args.qxmark, "batch", path], args.repeat)
        wc = best_time(["wc", "-l", path], args.repeat)
        python = best_time([sys.executable, "-c", PYTHON_GRADER, path, args.library], 1)

    print("qxmark batch       %8.3f s  (%.0f rows/s)" % (qxmark, args.rows / qxmark))
    print("python csv+ctypes  %8.3f s" % python)
    print("wc -l              %8.3f s" % wc)
    print("python / qxmark    %8.1fx  (target >= 40)" % (python / qxmark))
    print("qxmark / wc -l     %8.1fx  (target <= 20)" % (qxmark / wc))


if __name__ == "__main__":
    main()
