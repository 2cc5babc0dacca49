#!/usr/bin/env python3
"""Times qx_mark.grade_arrays on 10 million attempts beside three yardsticks:
a per-row Python loop over qx_mark.get_score, the per-call cost of the ctypes
example (examples/grade.py), and a C++ loop over GetScore of the shared
library (qx_mark_reference time).

    python bench/grade_arrays_bench.py --library build/ci/libQX_Mark.so \\
        --reference build/ci/python/qx_mark_reference [--rows 10000000] [--sample 200000]

Run it with a Python where qx_mark is installed (see README). The array runs
take the best of --repeat; the per-row loops run once over --sample
attempts; the C++ loop repeats for a second. Prints ns per attempt and the
ratios.
"""
import argparse
import importlib.util
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

import qx_mark

HERE = os.path.dirname(os.path.abspath(__file__))


def attempts(rows):
    """Realistic attempts, as bench/batch_bench.py makes them."""
    rng = np.random.default_rng(2000000)
    return (rng.integers(0, 6001, rows), rng.integers(0, 6, rows), rng.integers(0, 3, rows),
            rng.integers(0, 2, rows), rng.choice([300, 300, 240, 450, 600], rows),
            rng.choice(np.array(["a", "b"]), rows))


def best(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def load_example(path, library):
    """examples/grade.py, which loads the library named on its command line."""
    argv = sys.argv
    sys.argv = [path, library]
    try:
        spec = importlib.util.spec_from_file_location("grade_example", path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
    finally:
        sys.argv = argv
    return module


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--library", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--example", default=os.path.join(HERE, "..", "..", "examples", "grade.py"))
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--sample", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    total, e1, e2, e3, duration, ladder = attempts(args.rows)
    select = (ladder == "b").astype(np.int32)
    int32 = [a.astype(np.int32) for a in (total, e1, e2, e3, duration)] + [select]

    arrays = best(lambda: qx_mark.grade_arrays(total, e1, e2, e3, duration=duration,
                                               ladder=ladder), args.repeat) / args.rows
    raw = best(lambda: qx_mark.grade_arrays_raw(*int32), args.repeat) / args.rows

    n = min(args.sample, args.rows)
    rows = list(zip(total[:n].tolist(), e1[:n].tolist(), e2[:n].tolist(), e3[:n].tolist(),
                    duration[:n].tolist(), ladder[:n].tolist()))
    start = time.perf_counter()
    for row in rows:
        qx_mark.get_score(*row)
    per_row = (time.perf_counter() - start) / n

    example = load_example(args.example, args.library)
    grade = example.bind(example.load(args.library))
    start = time.perf_counter()
    for row in rows:
        grade(*row)
    per_ctypes = (time.perf_counter() - start) / n

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "attempts.bin")
        m = min(args.rows, 1_000_000)
        np.stack([a[:m] for a in int32], axis=1).astype("<i4").tofile(path)
        out = subprocess.run([args.reference, "time", path], capture_output=True, text=True,
                             check=True).stdout
    native = float(re.match(r"([0-9.]+) ns per call", out).group(1)) * 1e-9

    print("%d attempts; ns per attempt:" % args.rows)
    for name, seconds in [("grade_arrays (int64 counts, str ladders)", arrays),
                          ("grade_arrays_raw (int32 arrays)", raw),
                          ("C++ loop over GetScore (libQX_Mark.so)", native),
                          ("Python loop over get_score", per_row),
                          ("ctypes example, per call", per_ctypes)]:
        print("  %-42s %10.2f" % (name, seconds * 1e9))
    print("grade_arrays / C++ loop: %.1f (raw: %.1f)" % (arrays / native, raw / native))
    print("get_score loop / grade_arrays: %.0f" % (per_row / arrays))
    print("ctypes example / grade_arrays: %.0f" % (per_ctypes / arrays))


if __name__ == "__main__":
    main()
