"""Writes the attempt table every host example is run on, and what each
example must print for it, computed by the native library.

  attempts.txt  one attempt a line: total errors1 errors2 errors3 duration ladder,
                the ladder a letter (a or b, either case) as in every door
  expected.txt  the line an example prints for it: the attempt, "->", the
                score and the grade label as Shift-JIS bytes (examples that
                decode the label print the same text in UTF-8)

The table holds the edge cases (every label of both ladders at its threshold
and one below, found by asking the library; the 32-bit extremes of each
count; the 16-bit read of the duration; both ladder letters in both cases)
and random attempts, half realistic and half anywhere in 32 bits. The seed is
printed; pass --seed to repeat a run.

usage: attempts.py libQX_Mark.so OUTDIR [--random N] [--seed S]
"""
import argparse
import ctypes
import os
import random
import sys

INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1


class Native:
    def __init__(self, path):
        self.fn = ctypes.CDLL(path).GetScore
        self.fn.argtypes = [ctypes.c_int32] * 8 + [ctypes.c_char_p]
        self.fn.restype = ctypes.c_int32

    def grade(self, total, errors1, errors2, errors3, duration, ladder):
        """ladder: the letter; the selector is 0 for ladder A, 1 for B."""
        label = ctypes.create_string_buffer(11)
        select = {"a": 0, "b": 1}[ladder.lower()]
        score = self.fn(total, errors1, errors2, errors3, 0, 0, duration, select, label)
        return score, label.value


def label_boundaries(native):
    """Attempts at each label's threshold and one below, on both ladders.
    Four errors take the score to exactly total - 4, so every graded value
    from below the bottom rung to above the top one is reached."""
    for ladder in ("a", "b"):
        previous = None
        for total in range(0, 6000):
            label = native.grade(total, 4, 0, 0, 300, ladder)[1]
            if previous is not None and label != previous:
                yield (total - 1, 4, 0, 0, 300, ladder)
                yield (total, 4, 0, 0, 300, ladder)
            previous = label


def extremes():
    """Each argument at its edges, the others ordinary: signed 32-bit ends,
    error sums around the bonus and the nine-error cut, durations whose low
    16 bits wrap or normalise the grade, the ladder letters in both cases."""
    ordinary = [1000, 0, 0, 0, 300, "a"]
    values = [
        [INT32_MIN, INT32_MIN + 1, -1, 0, 1, (1 << 27) - 1, 1 << 27, INT32_MAX],
        [INT32_MIN, -3, -1, 1, 2, 3, 4, 8, 9, INT32_MAX],
        [INT32_MIN, -1, 1, 3, 9, INT32_MAX],
        [INT32_MIN, -1, 1, 3, 9, INT32_MAX],
        [INT32_MIN, -32768, -1, 0, 1, 299, 301, 600, 32767, 0x8000, 0xFFFF, 0x1012C, INT32_MAX],
        ["a", "b", "A", "B"],
    ]
    for position, column in enumerate(values):
        for value in column:
            attempt = list(ordinary)
            attempt[position] = value
            yield tuple(attempt)


def random_attempt(rng):
    if rng.random() < 0.5:
        errors = [rng.choice((0, 0, 0, 1, 1, 2, 3, 5, 9)) for _ in range(3)]
        return (rng.randint(0, 5000), *errors, rng.randint(240, 420), rng.choice("ab"))
    return (*(rng.randint(INT32_MIN, INT32_MAX) if rng.random() < 0.5
              else rng.randint(-40, 40) for _ in range(5)), rng.choice("abAB"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("library")
    parser.add_argument("outdir")
    parser.add_argument("--random", type=int, default=300)
    parser.add_argument("--seed", type=int, default=None)
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else random.SystemRandom().randrange(1 << 32)
    rng = random.Random(seed)

    native = Native(options.library)
    edges = list(dict.fromkeys([*label_boundaries(native), *extremes()]))
    attempts = edges + [random_attempt(rng) for _ in range(options.random)]
    labels = {native.grade(*attempt)[1] for attempt in attempts}

    os.makedirs(options.outdir, exist_ok=True)
    with open(os.path.join(options.outdir, "attempts.txt"), "w", encoding="ascii") as table, \
            open(os.path.join(options.outdir, "expected.txt"), "wb") as expected:
        for attempt in attempts:
            line = " ".join(str(v) for v in attempt)
            score, label = native.grade(*attempt)
            table.write(line + "\n")
            expected.write(b"%s -> %d %s\n" % (line.encode(), score, label))
    print(f"{len(attempts)} attempts ({len(edges)} edge cases, {options.random} random with seed "
          f"{seed}), {len(labels)} distinct labels, in {options.outdir}")
    if len(labels) != 27:  # 26 rungs and the failing grade
        sys.exit(f"the table reaches {len(labels)} labels, not all 27")


if __name__ == "__main__":
    main()
