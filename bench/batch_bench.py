#!/usr/bin/env python3
"""Times `qxmark batch` on generated files beside what reading them costs, in one run.

    bench/batch_bench.py [--qxmark build/cli/qxmark] [--library build/libQX_Mark.so]
                         [--rows 2000000,10000000] [--jobs 1,2,4,8] [--repeat 3]
                         [--python-rows 2000000] [--python PYTHON]

For each size a file of realistic attempts is generated, and each command is
timed as a whole process, as a user runs it, best of --repeat runs, with its
peak memory (the largest resident set of any one run, by GNU time):

  wc -l, cat > /dev/null   what counting and reading the file cost
  qxmark batch --jobs N    for each N, writing a file beside the input; every
                           N must write the same bytes, or the run fails
  python csv+ctypes        the csv module and the library through ctypes, row
                           by row (once, on the sizes up to --python-rows; a
                           library of "-" leaves it out)
  python -m qx_mark        with --python, an interpreter that has the qx_mark
                           package (once, on the sizes up to --python-rows)

and the scaling of qxmark over its one-job time is printed. DuckDB and Polars
are not installed here (no Python package index), so they are not timed.
"""
import argparse
import hashlib
import os
import random
import subprocess
import sys
import tempfile
import time

TIME = "/usr/bin/time"  # GNU time, for the peak memory of each command

PYTHON_GRADER = r"""
import csv, ctypes, sys
lib = ctypes.CDLL(sys.argv[2])
get_score = lib.GetScore
get_score.restype = ctypes.c_int32
get_score.argtypes = [ctypes.c_int32] * 8 + [ctypes.c_char_p]
text = ctypes.create_string_buffer(16)
with open(sys.argv[1], newline="") as src, open(sys.argv[3], "w", newline="") as dst:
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
        for _ in range(rows):
            chunk.append("%d,%d,%d,%d,%d,%s\n" % (
                rng.randint(0, 6000), rng.randint(0, 5), rng.randint(0, 2), rng.randint(0, 1),
                rng.choice((300, 300, 240, 450, 600)), rng.choice("ab")))
            if len(chunk) == 65536:
                f.write("".join(chunk))
                chunk.clear()
        f.write("".join(chunk))


def run_once(command, stdout_path):
    """Runs command with stdout to stdout_path (or /dev/null); returns (seconds, peak KiB).

    The peak comes from /usr/bin/time: a child forked from this interpreter
    would count the interpreter's memory as its own.
    """
    with tempfile.NamedTemporaryFile("r") as peak, open(stdout_path or os.devnull, "wb") as out:
        start = time.perf_counter()
        p = subprocess.run([TIME, "-f", "%M", "-o", peak.name, *command], stdout=out,
                           stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        kib = int(peak.read().split()[-1])
    if p.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(command), p.returncode, p.stderr.decode()[:500]))
    return elapsed, kib


def best(command, repeat, stdout_path=None):
    """Best time and largest peak memory of repeat runs; the output of the last is kept."""
    runs = []
    for _ in range(repeat):
        if stdout_path and os.path.exists(stdout_path):
            os.unlink(stdout_path)  # each run writes a new file, as a user's would
        runs.append(run_once(command, stdout_path))
    return min(t for t, _ in runs), max(m for _, m in runs)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qxmark", default="build/cli/qxmark")
    parser.add_argument("--library", default="build/libQX_Mark.so")
    parser.add_argument("--rows", default="2000000,10000000")
    parser.add_argument("--jobs", default="1,2,4,8")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--python-rows", type=int, default=2000000)
    parser.add_argument("--python", help="a Python that can import qx_mark")
    args = parser.parse_args()
    sizes = [int(n) for n in args.rows.split(",")]
    jobs = [int(n) for n in args.jobs.split(",")]

    print("%d cores available; each time is the best of %d runs, memory the largest peak"
          % (len(os.sched_getaffinity(0)), args.repeat))
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as tmp:
        path = os.path.join(tmp, "attempts.csv")
        graded = os.path.join(tmp, "graded.csv")
        for rows in sizes:
            generate(path, rows)
            size = os.path.getsize(path)
            print("\n%d rows, %.1f MiB (%s)" % (rows, size / 2**20, path))
            print("  %-28s %9s %12s %12s %10s" % ("", "time", "rows/s", "peak memory", "vs wc -l"))
            results = []
            wc = best(["wc", "-l", path], args.repeat)
            results.append(("wc -l", wc))
            results.append(("cat > /dev/null", best(["cat", path], args.repeat)))
            outputs = {}
            one = None
            for n in jobs:
                t = best([args.qxmark, "batch", "--jobs", str(n), path], args.repeat, graded)
                outputs[n] = digest(graded)
                results.append(("qxmark batch --jobs %d" % n, t))
                if n == 1:
                    one = t[0]
            if rows <= args.python_rows and args.library != "-":
                results.append(("python csv+ctypes", best(
                    [sys.executable, "-c", PYTHON_GRADER, path, args.library, graded], 1)))
            if rows <= args.python_rows and args.python:
                results.append(("python -m qx_mark", best(
                    [args.python, "-m", "qx_mark", path], 1, graded)))
            for name, (seconds, peak) in results:
                line = "  %-28s %8.3fs %10.2f M %9.1f MiB %9.1fx" % (
                    name, seconds, rows / seconds / 1e6, peak / 1024, seconds / wc[0])
                if name.startswith("qxmark") and one is not None:
                    line += "   %.2fx the one-job speed" % (one / seconds)
                print(line)
            if len(set(outputs.values())) != 1:
                sys.exit("qxmark batch wrote different bytes for different --jobs: %s" % outputs)
            print("  every --jobs wrote the same %d bytes" % os.path.getsize(graded))


if __name__ == "__main__":
    main()
