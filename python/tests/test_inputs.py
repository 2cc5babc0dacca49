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
    # Bytes are compared as bytes, and a refused one is shown as given.
    (dict(ladder=np.array([b"a", b"\xe3"])), ValueError, "ladder: b'\\xe3' at position 1 is neither"),
    (dict(ladder=b"\xff"), ValueError, "ladder: b'\\xff' is neither"),
    (dict(ladder=np.array([b"a", b"b\x80"])), ValueError, "ladder: b'b\\x80' at position 1 is neither"),
    # A masked entry is a missing value, wherever it is; its data is not graded.
    (dict(total=np.ma.masked_array([100, 200], mask=[False, True])), ValueError,
     "total: missing value at position 1 (masked)"),
    (dict(errors3=np.ma.masked), ValueError, "errors3: missing value (masked)"),
    (dict(duration=np.ma.masked_array([[300, 300], [300, 40]], mask=[[0, 0], [0, 1]])), ValueError,
     "duration: missing value at position (1, 1) (masked)"),
    (dict(ladder=np.ma.masked_array(["a", "b", "a"], mask=[0, 1, 0])), ValueError,
     "ladder: missing value at position 1 (masked)"),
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


def test_masked_arrays_without_masked_entries_grade_as_their_data():
    # The other way round: a mask that hides nothing changes nothing, and
    # the raw interface refuses masked entries as the checked one does.
    total = np.array([100, 3000, -5])
    masked = np.ma.masked_array(total, mask=False)
    for grade in (qx_mark.grade_arrays, qx_mark.grade_arrays_raw):
        plain = grade(total, 1, 0, 0, 300, np.zeros(3, dtype=int) if grade is
                      qx_mark.grade_arrays_raw else "b")
        got = grade(masked, 1, 0, 0, np.ma.masked_array(300, mask=False),
                    np.ma.masked_array(np.zeros(3, dtype=int), mask=False) if grade is
                    qx_mark.grade_arrays_raw else np.ma.masked_array(["b"] * 3, mask=False))
        np.testing.assert_array_equal(got.score, plain.score)
        np.testing.assert_array_equal(got.grade, plain.grade)
    with pytest.raises(ValueError, match=r"ladder_select: missing value at position 2 \(masked\)"):
        qx_mark.grade_arrays_raw(total, 0, 0, 0, 300, np.ma.masked_array([0, 0, 1], mask=[0, 0, 1]))
    with pytest.raises(ValueError, match=r"total: missing value \(masked\)"):
        qx_mark.get_score_raw(np.ma.masked, 0, 0, 0, 300, 0)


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

def uint64(*values):
    return pd.array(np.array(values, dtype=np.uint64), dtype="UInt64")


# The first row that cannot be graded raises with the command's row error
# (see test_frames.py), the column and the row label.
FRAME_BAD = [
    (FRAME.drop(columns="errors2"), {}, KeyError, "errors2"),
    (FRAME.assign(total=[100, np.nan]), {}, ValueError, "total: missing value (column 'total', row 1)"),
    (FRAME.assign(total=pd.array([None, 1], dtype="Int64")), {}, ValueError, "row 0"),
    (FRAME.assign(score=1), {}, ValueError, "already has a 'score' column"),
    (FRAME.assign(error=""), {"errors": "coerce"}, ValueError, "already has a 'error' column"),
    # Two outputs under one name: one would overwrite the other.
    (FRAME, {"score": "out", "grade": "out"}, ValueError,
     "grade_frame: score and grade both name the output column 'out'; each needs its own"),
    (FRAME, {"error": "score", "errors": "coerce"}, ValueError,
     "score and error both name the output column 'score'"),
    (FRAME, {"grade": "error", "errors": "coerce"}, ValueError,
     "grade and error both name the output column 'error'"),
    (FRAME, {"duration": "time"}, KeyError, "time"),
    (FRAME.assign(ladder=["a", "x"]), {}, ValueError, "ladder: 'x' is neither a nor b (column 'ladder', row 1)"),
    (FRAME.assign(duration=[300, 1e9]), {}, ValueError,
     "duration: '1000000000' is outside -32768..32767 (column 'duration', row 1)"),
    # Unsigned 64-bit counts beyond the signed range were wrapped and graded.
    (FRAME.assign(total=uint64(100, 2**64 - 5)), {}, ValueError,
     "total: '18446744073709551611' does not fit in 32 bits (column 'total', row 1)"),
    (FRAME.assign(total=uint64(2**63, 100)), {}, ValueError, "total: '9223372036854775808' does not fit"),
    (FRAME.assign(t=uint64(100, 2**31)), {"total": "t"}, ValueError,
     "total: '2147483648' does not fit in 32 bits (column 't', row 1)"),
    (pd.concat([FRAME, FRAME[["total"]]], axis=1), {}, ValueError,
     "the frame has 2 columns named 'total'; total needs one"),
    (pd.concat([FRAME.assign(ladder="a"), FRAME.assign(ladder="b")[["ladder"]]], axis=1), {},
     ValueError, "2 columns named 'ladder'; ladder needs one"),
    (FRAME.assign(errors1=[True, False]), {}, TypeError, "errors1: column 'errors1' holds bool values"),
    (FRAME.assign(total=pd.to_datetime(["2024-01-01", "2024-01-02"])), {}, TypeError, "holds datetime64"),
    (FRAME, {"errors": "ignore"}, ValueError, "errors is 'raise' or 'coerce', not 'ignore'"),
]


@pytest.mark.parametrize("frame, columns, error, words", FRAME_BAD, ids=[w for *_, w in FRAME_BAD])
def test_grade_frame_refuses(frame, columns, error, words):
    with pytest.raises(error) as raised:
        qx_mark.grade_frame(frame, **columns)
    assert words in str(raised.value)


# A ladder's name is read by the engine's one grammar at every entry point:
# get_score and grade_arrays take what grade_frame and qxmark batch take in a
# ladder cell, and refuse what they refuse.
LADDER_SPELLINGS = [
    # name, the selector it reads as (None: refused)
    ("b", 1), ("A", 0), ("ｂ", 1), ("Ａ", 0), (" b ", 1), ("\u3000ａ\u3000", 0),
    ("ｂ".encode(), 1), (b"B", 1),
    ("", None), (" ", None), ("c", None), ("ｃ", None), ("ab", None), ("ａｂ", None),
]


@pytest.mark.parametrize("name,select", LADDER_SPELLINGS)
def test_ladder_names_read_as_the_engine_reads_them(name, select):
    expected = None if select is None else qx_mark.get_score(3000, 0, 0, 0, ladder="ab"[select])
    if select is None:
        with pytest.raises(ValueError, match="is neither 'a' nor 'b'"):
            qx_mark.get_score(3000, 0, 0, 0, ladder=name)
        with pytest.raises(ValueError, match="at position 1 is neither"):
            qx_mark.grade_arrays([3000, 3000], 0, 0, 0, ladder=np.array(["a", name], dtype=object))
        return
    assert qx_mark.get_score(3000, 0, 0, 0, ladder=name) == expected
    graded = qx_mark.grade_arrays([3000, 3000], 0, 0, 0, ladder=np.array(["a", name], dtype=object))
    assert graded.score[1] == expected.score
    if isinstance(name, str):
        frame = pd.DataFrame({"total": ["3000"], "errors1": ["0"], "errors2": ["0"],
                              "errors3": ["0"], "ladder": [name]})
        assert qx_mark.grade_frame(frame)["score"].iloc[0] == expected.score
