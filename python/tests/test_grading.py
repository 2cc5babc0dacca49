"""The package against the shared library: every score and label equal.

Expected values always come from the native library at test time: one
ctypes call per attempt for the tables and a sample, and the C++ loop of
qx_mark_reference for the million-attempt comparisons.
"""
import itertools
import os
import sys

import numpy as np
import pandas as pd
import pytest

import qx_mark

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


def test_the_installed_package_is_under_test():
    assert os.path.realpath(qx_mark.__file__).startswith(os.path.realpath(sys.prefix))
    assert len(qx_mark.GRADES) == len(set(qx_mark.GRADES)) == 27


def edge_attempts():
    """Cross products of the values where the arithmetic or the grade turns."""
    totals = [INT32_MIN, INT32_MIN + 1, -100, -1, 0, 1, 59, 60, 61, 100, 2**27 - 1, 2**27,
              178956970, 178956971, INT32_MAX - 1, INT32_MAX]
    errors = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 1), (3, 0, 0), (4, 0, 0),
              (8, 0, 0), (9, 0, 0), (0, 0, 9), (-1, 0, 0), (-3, 0, 0), (-4, 0, 0),
              (INT32_MAX, 0, 0), (INT32_MIN, 0, 0), (0, INT32_MAX, INT32_MAX), (1, -1, 0)]
    durations = [-32768, -1, 0, 299, 300, 301, 600, 32767]
    for t, (e1, e2, e3), d, l in itertools.product(totals, errors, durations, "ab"):
        yield t, e1, e2, e3, d, l
    # Every realistic total on both ladders: each rung's threshold and its
    # neighbours, with and without the bonus and the normalisation.
    for t, e1, d, l in itertools.product(range(-10, 6001), (0, 2, 5), (300, 450), "ab"):
        yield t, e1, 0, 0, d, l


def test_edge_attempts(native):
    attempts = list(edge_attempts())
    expected = [native.grade(t, e1, e2, e3, d, 0 if l == "a" else 1)
                for t, e1, e2, e3, d, l in attempts]
    columns = list(zip(*attempts))
    arrays = qx_mark.grade_arrays(*columns[:4], duration=columns[4], ladder=columns[5])
    wrong = []
    for i, (attempt, (score, label)) in enumerate(zip(attempts, expected)):
        single = qx_mark.get_score(*attempt)
        got = [(single.score, single.grade_bytes, single.grade.encode("cp932")),
               (int(arrays.score[i]), qx_mark.GRADE_BYTES[arrays.grade[i]],
                qx_mark.GRADES[arrays.grade[i]].encode("cp932"))]
        if got != [(score, label, label)] * 2:
            wrong.append((attempt, got, (score, label)))
    print("edge attempts: %d through get_score and grade_arrays, each against a ctypes "
          "GetScore call on libQX_Mark.so; %d differ" % (len(attempts), len(wrong)))
    assert wrong == []


def random_attempts(rng, n):
    """int32 counts: mostly realistic, some tiny, some at the edges, some
    anywhere in 32 bits."""
    def counts():
        pick = rng.random(n)
        out = rng.integers(-50, 6001, n)
        out = np.where(pick < 0.2, rng.integers(-3, 13, n), out)
        out = np.where((pick >= 0.8) & (pick < 0.9),
                       rng.choice([INT32_MIN, INT32_MAX, 2**27, -(2**27), 178956970], n), out)
        return np.where(pick >= 0.9, rng.integers(INT32_MIN, INT32_MAX, n, endpoint=True), out)
    return counts(), counts(), counts() % 5, counts() % 4


@pytest.mark.parametrize("raw", [False, True], ids=["grade_arrays", "grade_arrays_raw"])
def test_a_million_random_attempts(native, reference_grades, raw):
    rng = np.random.default_rng(12 if raw else 21)
    n = 1_000_000
    total, e1, e2, e3 = random_attempts(rng, n)
    if raw:
        # The library's whole contract: any 32-bit duration (low 16 bits read)
        # and any ladder selector (low 16 bits, zero is ladder A).
        duration = rng.choice([300, 301, 600, 65836, -1, 0x10000 + 300, INT32_MAX, INT32_MIN], n)
        duration = np.where(rng.random(n) < 0.5, rng.integers(INT32_MIN, INT32_MAX, n), duration)
        select = rng.choice([0, 1, 0x10000, 0x10001, -1, INT32_MIN], n)
        graded = qx_mark.grade_arrays_raw(total, e1, e2, e3, duration, select)
    else:
        duration = rng.choice([300, 240, 301, 450, 600, 32767, -32768, -1], n)
        duration = np.where(rng.random(n) < 0.3, rng.integers(-32768, 32768, n), duration)
        ladder = rng.choice(np.array(["a", "b", "A", "B"]), n)
        select = np.isin(ladder, ["b", "B"]).astype(np.int32)
        graded = qx_mark.grade_arrays(total, e1, e2, e3, duration=duration, ladder=ladder)
    scores, labels = reference_grades((total, e1, e2, e3, duration, select))
    codes = {label: code for code, label in enumerate(qx_mark.GRADE_BYTES)}
    expected_codes = np.array([codes[label] for label in labels], dtype=np.uint8)
    assert graded.score.dtype == np.int32 and graded.grade.dtype == np.uint8
    score_wrong = int(np.count_nonzero(graded.score != scores))
    grade_wrong = int(np.count_nonzero(graded.grade != expected_codes))
    # A sample through ctypes as well, so the reference loop is itself checked.
    sample = rng.choice(n, 20000, replace=False)
    sample_wrong = sum(
        native.grade(int(total[i]), int(e1[i]), int(e2[i]), int(e3[i]), int(duration[i]),
                     int(select[i])) != (int(scores[i]), labels[i]) for i in sample)
    print("%s: %d random attempts against GetScore of libQX_Mark.so in the C++ reference "
          "loop: %d scores and %d grades differ; %d of them also checked by a ctypes call: %d "
          "differ; grades seen: %d of 27" % (
              "grade_arrays_raw" if raw else "grade_arrays", n, score_wrong, grade_wrong,
              len(sample), sample_wrong, len(np.unique(expected_codes))))
    assert (score_wrong, grade_wrong, sample_wrong) == (0, 0, 0)


def test_broadcasting_and_dtypes_give_the_same_grades():
    rng = np.random.default_rng(5)
    total = rng.integers(0, 6000, (40, 25))
    e1 = rng.integers(0, 4, (40, 1))
    duration = rng.integers(200, 700, 25)
    ladder = np.array(["a", "b"] * 20).reshape(40, 1)
    plain = qx_mark.grade_arrays(
        total, np.broadcast_to(e1, total.shape).copy(), np.zeros(total.shape, int),
        np.zeros(total.shape, int), duration=np.broadcast_to(duration, total.shape).copy(),
        ladder=np.broadcast_to(ladder, total.shape).copy())
    variants = [
        (total, e1, 0, 0, duration, ladder),
        (total.astype(np.int16), e1.astype(np.uint8), np.int8(0), 0.0, duration.astype(np.float32),
         ladder.astype("S1")),
        (total.astype(np.float64), e1.tolist(), [0], np.zeros((1, 25), np.uint32),
         duration.astype(np.uint16), ladder.astype(object)),
        # Strided and Fortran-ordered views, a pandas column.
        (np.repeat(total, 2, axis=1)[:, ::2], np.asfortranarray(e1), 0, 0,
         pd.Series(duration).to_numpy(), ladder),
    ]
    for t, a, b, c, d, l in variants:
        graded = qx_mark.grade_arrays(t, a, b, c, duration=d, ladder=l)
        assert graded.score.shape == total.shape
        np.testing.assert_array_equal(graded.score, plain.score)
        np.testing.assert_array_equal(graded.grade, plain.grade)


def test_grade_frame(native):
    frame = pd.DataFrame({
        "name": ["p%d" % i for i in range(6)],
        "t": [100, 3000, 1500, 5000, -10, 2**31 - 1],
        "errors1": [1, 0, 0, 0, 2, 0], "errors2": [0, 0, 0, 9, 0, 0], "errors3": 0,
        "duration": [300, 301, np.nan, 300, 600, 300],
        "ladder": pd.Categorical(["a", "a", "b", None, "B", "b"]),
    }, index=[10, 11, 12, 13, 14, 15])
    graded = qx_mark.grade_frame(frame, total="t")
    # Missing optional cells take 300 and 'a', like the command's empty cells.
    expected = [native.grade(t, a, b, c, d, l) for t, a, b, c, d, l in zip(
        frame.t, frame.errors1, frame.errors2, frame.errors3, [300, 301, 300, 300, 600, 300],
        [0, 0, 1, 0, 1, 1])]
    assert list(graded.index) == list(frame.index)
    assert list(graded.columns) == list(frame.columns) + ["score", "grade"]
    assert graded.score.dtype == np.int32
    assert graded.grade.dtype == pd.CategoricalDtype(list(qx_mark.GRADES), ordered=True)
    assert [(s, g.encode("cp932")) for s, g in zip(graded.score, graded.grade)] == expected
    assert "score" not in frame.columns  # the input is left as it was
    # No duration or ladder column at all: the defaults; an empty frame works.
    bare = qx_mark.grade_frame(frame[["t", "errors1", "errors2", "errors3"]], total="t")
    assert list(bare.score) == [native.grade(t, a, b, c)[0] for t, a, b, c in zip(
        frame.t, frame.errors1, frame.errors2, frame.errors3)]
    empty = qx_mark.grade_frame(frame.iloc[:0], total="t")
    assert len(empty) == 0 and empty.grade.dtype == graded.grade.dtype
    # Nullable integers and a renamed output.
    nullable = frame.astype({"t": "Int64"})
    renamed = qx_mark.grade_frame(nullable, total="t", score="s", grade="g")
    assert list(renamed.s) == list(graded.score)


def test_threads_grade_at_once():
    # The loop runs without the GIL: threads grading together must each get
    # what one thread alone gets.
    from concurrent.futures import ThreadPoolExecutor

    rng = np.random.default_rng(9)
    columns = random_attempts(rng, 300_000)
    duration = rng.integers(-32768, 32768, 300_000)
    alone = qx_mark.grade_arrays(*columns, duration=duration)
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: qx_mark.grade_arrays(*columns, duration=duration),
                                range(8)))
    for graded in results:
        np.testing.assert_array_equal(graded.score, alone.score)
        np.testing.assert_array_equal(graded.grade, alone.grade)
