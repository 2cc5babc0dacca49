"""grade_frame reads a frame's cells as `qxmark batch` reads a file's fields:
each cell of a table of typed columns, and the same cell written as text in a
CSV file, must get the same score, grade and error from both. The expected
rows always come from the command at test time."""
import csv
import io
import pickle
import subprocess

import numpy as np
import pandas as pd
import pytest

import qx_mark

BASE = {"total": 3000, "errors1": 1, "errors2": 0, "errors3": 0, "duration": 300, "ladder": "a"}

# (column, dtype, [(cell, the same cell as a CSV file holds it)]): each cell
# in a row of its own, the row's other cells those of BASE.
TYPED = [
    ("total", "int64", [(100, "100"), (2**31 - 1, "2147483647"), (-(2**31), "-2147483648"),
                        (2**31, "2147483648"), (-(2**31) - 1, "-2147483649")]),
    ("total", "UInt64", [(100, "100"), (2**31, "2147483648"), (2**63 - 1, "9223372036854775807"),
                         (2**63, "9223372036854775808"), (2**64 - 5, "18446744073709551611")]),
    ("errors1", "uint32", [(3, "3"), (2**32 - 1, "4294967295")]),
    ("errors1", "float64", [(2.0, "2"), (1.5, "1.5"), (np.inf, "inf"), (-np.inf, "-inf"),
                            (2.0**31, "2147483648"), (-3e9, "-3000000000"), (1e-300, "1e-300")]),
    ("errors2", "Int8", [(1, "1"), (-128, "-128")]),
    ("errors3", "Float64", [(1.0, "1"), (0.25, "0.25")]),
    ("duration", "int64", [(301, "301"), (32767, "32767"), (-32768, "-32768"), (32768, "32768"),
                           (-32769, "-32769"), (2**40, "1099511627776")]),
    ("duration", "float32", [(600.0, "600"), (0.5, "0.5"), (40000.0, "40000")]),
    ("total", object, [("100", "100"), (" 100", " 100"), ("+5", "+5"), ("-0", "-0"), ("", ""),
                       ("1e3", "1e3"), ("0x10", "0x10"), ("１００", "１００"), ("a,\"b\"", "a,\"b\""),
                       ("9" * 40, "9" * 40), ("0" * 30 + "7", "0" * 30 + "7"), ("\x1b[2J", "\x1b[2J"),
                       (7, "7"), (7.0, "7"), (7.5, "7.5"), (True, "True")]),
    ("errors3", "string", [("0100", "0100"), ("99999999999", "99999999999"), ("", ""), ("-", "-")]),
    ("duration", object, [("300", "300"), ("", ""), ("x", "x"), ("40000", "40000"),
                          ("99999999999", "99999999999"), (450, "450"),
                          # Blank cells are empty ones: the default.
                          ("  ", "  "), ("\u3000", "\u3000"), (" \u3000 ", " \u3000 ")]),
    ("duration", "category", [("301", "301"), ("-32769", "-32769")]),
    ("ladder", object, [("b", "b"), ("A", "A"), ("B", "B"), ("", ""), ("ab", "ab"), ("é", "é"),
                        (" a", " a"), (1, "1"), (True, "True"),
                       (" ", " "), ("\u3000", "\u3000"), ("\u3000 ", "\u3000 ")]),
    ("ladder", "category", [("b", "b"), ("c", "c")]),
]


def command_rows(qxmark, tmp_path, rows):
    """The command's (score, grade, error) for each row of text cells."""
    path = tmp_path / "cells.csv"
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(list(BASE))
        w.writerows(rows)
    p = subprocess.run([qxmark, "batch", str(path)], capture_output=True)
    assert p.returncode in (0, 1), p.stderr
    return [(r["score"], r["grade"], r["error"])
            for r in csv.DictReader(io.StringIO(p.stdout.decode("utf-8"), newline=""))]


def frame_rows(graded):
    return [("" if pd.isna(s) else str(s), "" if pd.isna(g) else g, e)
            for s, g, e in zip(graded.score, graded.grade, graded.error)]


@pytest.mark.parametrize("column, dtype, cells", TYPED, ids=["%s-%s" % (c, d) for c, d, _ in TYPED])
def test_cells_read_as_the_command_reads_fields(qxmark, tmp_path, column, dtype, cells):
    frame = pd.DataFrame({c: [v] * len(cells) for c, v in BASE.items()})
    values = [v for v, _ in cells]
    if dtype == "UInt64":  # pandas reads a list of such ints through float64
        values = np.array(values, dtype=np.uint64)
    frame[column] = pd.Series(values, dtype=dtype)
    texts = [[str(v) for v in BASE.values()] for _ in cells]
    for row, (_, text) in zip(texts, cells):
        row[list(BASE).index(column)] = text
    expected = command_rows(qxmark, tmp_path, texts)
    coerced = qx_mark.grade_frame(frame, errors="coerce")
    assert frame_rows(coerced) == expected
    # errors="raise" grades the same rows and raises the same errors.
    for i, (score, grade, error) in enumerate(expected):
        if error:
            with pytest.raises(ValueError) as raised:
                qx_mark.grade_frame(frame.iloc[[i]])
            assert str(raised.value) == "%s (column %r, row %r)" % (error, column, i)
        else:
            graded = qx_mark.grade_frame(frame.iloc[[i]])
            assert (str(graded.score.iloc[0]), graded.grade.iloc[0]) == (score, grade)


# Missing values, which a file cannot hold: a count is refused with an error
# of its own; a duration or ladder takes its default, as an empty field does.
MISSING = [np.nan, None, pd.NA]


@pytest.mark.parametrize("dtype", ["float64", object, "Int64", "string", "category"])
def test_missing_values(qxmark, tmp_path, dtype):
    missing = MISSING if dtype != "float64" else MISSING[:1]
    counts = pd.DataFrame({c: pd.Series([BASE[c]] * (1 + len(missing))) for c in list(BASE)[:4]})
    cells = [600] + missing
    optional = counts.assign(duration=pd.Series(cells, dtype=dtype),
                             ladder=pd.Series(["b"] + missing, dtype=object))
    for column in ("total", "errors2"):
        frame = counts.assign(**{column: pd.Series(cells, dtype=dtype)})
        errors = list(qx_mark.grade_frame(frame, errors="coerce").error)
        assert errors == [""] + ["%s: missing value" % column] * (len(cells) - 1)
        with pytest.raises(ValueError, match=r"^%s: missing value \(column '%s', row 1\)$" % (
                column, column)):
            qx_mark.grade_frame(frame)
    expected = command_rows(qxmark, tmp_path, [
        [str(BASE[c]) for c in list(BASE)[:4]] + ["600" if i == 0 else "", "b" if i == 0 else ""]
        for i in range(len(cells))])
    assert frame_rows(qx_mark.grade_frame(optional, errors="coerce")) == expected


def test_coerced_frames_keep_every_row_and_their_types():
    frame = pd.DataFrame({"name": ["p%d" % i for i in range(5)],
                          "t": ["100", "", "3000", "12x", "-5"],
                          "errors1": [0, 0, 1, 0, 2**40], "errors2": 0, "errors3": 0},
                         index=[50, 40, 30, 20, 10])
    coerced = qx_mark.grade_frame(frame, total="t", errors="coerce", score="s", grade="g",
                                  error="why")
    assert list(coerced.columns) == list(frame.columns) + ["s", "g", "why"]
    assert list(coerced.index) == list(frame.index) and list(coerced.name) == list(frame.name)
    assert coerced.s.dtype == "Int32" and coerced.why.dtype == object
    assert coerced.g.dtype == pd.CategoricalDtype(list(qx_mark.GRADES), ordered=True)
    assert list(coerced.why) == ["", "total: empty field", "", "total: '12x' is not an integer",
                                 "errors1: '1099511627776' does not fit in 32 bits"]
    good = [0, 2]
    graded = qx_mark.grade_frame(frame.iloc[good], total="t")
    assert list(coerced.s.iloc[good]) == list(graded.score)
    assert list(coerced.g.iloc[good]) == list(graded.grade)
    ungraded = [False, True, False, True, True]
    assert coerced.s.isna().tolist() == coerced.g.isna().tolist() == ungraded
    # The first bad row raises, named by its label and the column as given.
    with pytest.raises(ValueError, match=r"^total: empty field \(column 't', row 40\)$"):
        qx_mark.grade_frame(frame, total="t")
    # An empty frame gives the same columns and types (a Dask meta).
    empty = qx_mark.grade_frame(frame.iloc[:0], total="t", errors="coerce")
    assert dict(empty.dtypes) == dict(qx_mark.grade_frame(frame, total="t", errors="coerce").dtypes)


def test_help_shows_real_signatures_and_the_version(qxmark):
    import importlib.metadata
    import inspect
    import pydoc

    # One version: the project's, as the command and the installed metadata say.
    command = subprocess.run([qxmark, "--version"], capture_output=True, text=True, check=True)
    assert command.stdout.split() == ["qxmark", qx_mark.__version__]
    assert importlib.metadata.version("qx_mark") == qx_mark.__version__
    text = pydoc.render_doc(qx_mark, renderer=pydoc.plaintext)
    assert " at 0x" not in text and "ForwardRef" not in text
    assert "VERSION\n    %s\n" % qx_mark.__version__ in text
    assert "Score(score: int, grade: str, grade_bytes: bytes)" in text
    signature = str(inspect.signature(qx_mark.grade_frame))
    assert "duration: 'Hashable' = COLUMN_IF_PRESENT" in signature
    assert "errors: \"Literal['raise', 'coerce']\" = 'raise'" in signature
    for name in qx_mark.__all__:
        value = getattr(qx_mark, name)
        if callable(value):
            assert inspect.getdoc(value), name
    # The default stays itself when Dask ships it to a worker.
    assert pickle.loads(pickle.dumps(qx_mark.COLUMN_IF_PRESENT)) is qx_mark.COLUMN_IF_PRESENT
