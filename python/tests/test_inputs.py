"""Inputs the package refuses, each with an exception that says which value
and why, and the raw interface that keeps the library's own contract."""
import numpy as np
import pandas as pd
import pytest

import qx_mark

GOOD = dict(total=100, errors1=0, errors2=0, errors3=0)

# (arguments replacing GOOD's, exception, words the message must hold)
BAD = [
    (dict(total=2**31), ValueError, "total: 2147483648 is outside -2147483648..2147483647"),
    (dict(errors1=-(2**31) - 1), ValueError, "errors1: -2147483649 is outside"),
    (dict(errors2=np.array([0, 2**40], dtype=np.int64)), ValueError, "errors2: 1099511627776 at position 1"),
    (dict(errors3=np.array([1, 2**32 - 1], dtype=np.uint32)), ValueError, "errors3: 4294967295 at position 1"),
    (dict(total=[1, 2, 2**63]), ValueError, "at position 2 is outside"),
    (dict(total=1.5), ValueError, "total: 1.5 is not a whole number"),
    (dict(errors1=np.array([[0.0, 0.0], [0.0, 2.25]])), ValueError, "2.25 at position (1, 1) is not a whole number"),
    (dict(total=float("nan")), ValueError, "total: nan is not a finite number"),
    (dict(total=[1.0, np.inf]), ValueError, "inf at position 1 is not a finite number"),
    (dict(total=2.0**31), ValueError, "is outside"),
    (dict(total=[1, None]), ValueError, "total: missing value at position 1"),
    (dict(total=[1, pd.NA]), ValueError, "total: missing value at position 1"),
    (dict(total="100"), TypeError, "total: expected integers"),
    (dict(total=[1, "2"]), TypeError, "total: expected integers"),
    (dict(errors1=True), TypeError, "errors1: expected integers, got bool"),
    (dict(total=1 + 2j), TypeError, "total: expected integers"),
    (dict(ladder="c"), ValueError, "ladder: 'c' is neither 'a' nor 'b'"),
    (dict(ladder=["a", "ab"]), ValueError, "ladder: 'ab' at position 1 is neither"),
    (dict(ladder=["a", None]), ValueError, "ladder: None at position 1 is neither"),
    (dict(ladder=1), TypeError, "ladder: expected 'a' or 'b'"),
    (dict(duration=32768), ValueError, "duration: 32768 is outside -32768..32767"),
    (dict(duration=[300, -32769]), ValueError, "low 16 bits"),
    (dict(total=[1, 2, 3], errors1=[1, 2]), ValueError, "shapes do not broadcast: total (3,), errors1 (2,)"),
]


@pytest.mark.parametrize("arguments, error, words", BAD, ids=[w[:40] for _, _, w in BAD])
def test_bad_inputs(arguments, error, words):
    for grade in (qx_mark.grade_arrays, qx_mark.get_score):
        scalar_case = all(np.ndim(v) == 0 for v in arguments.values())
        if grade is qx_mark.get_score and not scalar_case:
            continue
        with pytest.raises(error) as raised:
            grade(**dict(GOOD, **arguments))
        assert words in str(raised.value)


def test_get_score_takes_one_attempt():
    with pytest.raises(TypeError, match="use grade_arrays"):
        qx_mark.get_score([1, 2], 0, 0, 0)


def test_raw_interface_keeps_the_library_contract(native):
    # Durations past 16 bits and ladder selectors are read as the library
    # reads them; the high-level functions refuse those durations instead.
    for total, duration, select in [(3000, 40000, 0), (3000, 65836, 1), (1500, -1, 0x10000),
                                    (1500, 300, 0x10001), (2**31 - 1, 2**31 - 1, -1)]:
        raw = qx_mark.get_score_raw(total, 1, 0, 0, duration, select)
        assert (raw.score, raw.grade_bytes) == native.grade(total, 1, 0, 0, duration, select)
        arrays = qx_mark.grade_arrays_raw([total], 1, 0, 0, duration, select)
        assert (int(arrays.score[0]), qx_mark.GRADE_BYTES[arrays.grade[0]]) == \
            native.grade(total, 1, 0, 0, duration, select)
    with pytest.raises(ValueError, match="outside"):
        qx_mark.get_score_raw(2**31, 0, 0, 0, 300, 0)


FRAME = pd.DataFrame({"total": [100, 200], "errors1": [0, 1], "errors2": 0, "errors3": 0})

FRAME_BAD = [
    (FRAME.drop(columns="errors2"), {}, KeyError, "errors2"),
    (FRAME.assign(total=[100, np.nan]), {}, ValueError, "total: missing value in column 'total', row 1"),
    (FRAME.assign(total=pd.array([None, 1], dtype="Int64")), {}, ValueError, "row 0"),
    (FRAME.assign(score=1), {}, ValueError, "already has a 'score' column"),
    (FRAME, {"duration": "time"}, KeyError, "time"),
    (FRAME.assign(ladder=["a", "x"]), {}, ValueError, "ladder: 'x' at position 1"),
    (FRAME.assign(duration=[300, 1e9]), {}, ValueError, "duration: 1000000000 at position 1 is outside"),
]


@pytest.mark.parametrize("frame, columns, error, words", FRAME_BAD, ids=[w for *_, w in FRAME_BAD])
def test_grade_frame_refuses(frame, columns, error, words):
    with pytest.raises(error) as raised:
        qx_mark.grade_frame(frame, **columns)
    assert words in str(raised.value)
