"""The attempt files the batch benchmarks grade (bench/batch_bench.py and
python/bench/batch_bench.py): realistic attempts, the same rows for the same
count on every run, so that figures from different runs and benchmarks are
of the same file.

The rows hold totals from 0 to 6,000, errors1 to 5, errors2 to 2, errors3 to
1 (error sums 0 to 8: the bonus and the plain branch, never the nine-error
cut), durations of 240, 300, 450 and 600 seconds, and ladders a and b in
lower case; no row is malformed. The benchmark's peers rely on that range
(see bench/peers/grade.mjs).
"""
import random

HEADER = "total,errors1,errors2,errors3,duration,ladder\n"


def write_attempts(path, rows):
    """Writes a CSV file of rows attempts under HEADER, in UTF-8 with LF line ends."""
    rng = random.Random(2000000)
    with open(path, "w", newline="") as f:
        f.write(HEADER)
        chunk = []
        for _ in range(rows):
            chunk.append("%d,%d,%d,%d,%d,%s\n" % (
                rng.randint(0, 6000), rng.randint(0, 5), rng.randint(0, 2), rng.randint(0, 1),
                rng.choice((300, 300, 240, 450, 600)), rng.choice("ab")))
            if len(chunk) == 65536:
                f.write("".join(chunk))
                chunk.clear()
        f.write("".join(chunk))
