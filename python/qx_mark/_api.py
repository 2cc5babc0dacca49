"""qx_mark's functions and types, which the package loads on first use of
one of its names (see __init__.py); the package's docstring says what they
do."""
from __future__ import annotations

import math
from typing import (TYPE_CHECKING, Any, Dict, Hashable, List, Literal, NamedTuple, Optional,
                    Tuple)

import numpy as np
import numpy.typing as npt

from . import _core

if TYPE_CHECKING:  # pandas is needed by grade_frame alone
    import pandas as pd

#: The grade labels' CP932 bytes as the library writes them, in code order:
#: code 0 is "失格", then from "１０級－Ｅ" up to "十段" (code 26).
GRADE_BYTES: Tuple[bytes, ...] = _core.labels()
#: The same labels as text; ``GRADES[code]`` names a code of :func:`grade_arrays`.
GRADES: Tuple[str, ...] = tuple(label.decode("cp932") for label in GRADE_BYTES)

#: What an absent duration or ladder means, here and in ``python -m qx_mark``.
DEFAULT_DURATION: int = _core.DEFAULT_DURATION
DEFAULT_LADDER: str = _core.DEFAULT_LADDER

_INT32 = (-(2**31), 2**31 - 1)
# GetScore reads the low 16 bits of the duration as a signed number, so only
# these durations reach it as they were given (get_score's first try spells
# them out).
_DURATION = (_core.MIN_DURATION, _core.MAX_DURATION)


# The result types are made by call, not as classes: this module's
# annotations stay text (``from __future__``), which help() would show as
# ForwardRef(...) in their signatures.
Score = NamedTuple("Score", [("score", int), ("grade", str), ("grade_bytes", bytes)])
Score.__doc__ = """One graded attempt: the score, the grade label as text, and the label's
CP932 bytes as GetScore wrote them."""


def _score(score: int, code: int) -> Score:
    # The tuple is built directly: a NamedTuple's own constructor costs as
    # much as the grading.
    return tuple.__new__(Score, (score, GRADES[code], GRADE_BYTES[code]))


Grades = NamedTuple("Grades", [("score", np.ndarray), ("grade", np.ndarray)])
Grades.__doc__ = """Graded arrays: ``score`` (int32) and ``grade`` (uint8 codes into
GRADES), both in the inputs' broadcast shape."""


# The texts of these checks are the engine's (its message catalogue).
_say = _core.say


def _position(at: Any) -> str:
    return _say("position", str(at))


def _where(array: np.ndarray, bad: np.ndarray) -> str:
    if array.ndim == 0:
        return ""
    at = tuple(int(i) for i in np.argwhere(bad)[0])
    return _position(at[0] if len(at) == 1 else at)


def _is_missing(value: Any) -> bool:
    return value is None or type(value).__name__ in ("NAType", "NaTType") or (
        isinstance(value, (float, np.floating)) and math.isnan(value))


def _unmasked(name: str, values: Any) -> np.ndarray:
    """values as a plain array. A masked entry of a NumPy masked array is a
    missing value, refused as None is: its data would be graded as if given."""
    if isinstance(values, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(values)
        if mask.any():
            raise ValueError(_say("missing-masked", name, _where(mask, mask)))
        return np.asarray(values.data)
    return np.asarray(values)


def _int32_values(name: str, values: npt.ArrayLike, bounds: Tuple[int, int] = _INT32) -> np.ndarray:
    """values as an int32 array, or an exception that says which value and why."""
    array = _unmasked(name, values)
    kind = array.dtype.kind
    if kind == "O":
        flat = array.reshape(-1)
        converted = np.empty(flat.shape, dtype=np.int64)
        for i, v in enumerate(flat):
            where = _position(i) if array.ndim else ""
            if _is_missing(v):
                raise ValueError(_say("missing", name, where))
            if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, float, np.integer, np.floating)):
                raise TypeError(_say("not-number", name, repr(v), where))
            if isinstance(v, (float, np.floating)) and not float(v).is_integer():
                raise ValueError(_say("not-whole", name, repr(v), where))
            v = int(v)
            if not bounds[0] <= v <= bounds[1]:
                raise ValueError(_say("outside", name, str(v), where, *map(str, bounds)))
            converted[i] = v
        return converted.reshape(array.shape).astype(np.int32)
    if kind == "b" or kind not in "iuf":
        raise TypeError(_say("not-integers", name, str(array.dtype)))
    if kind == "f":
        finite = np.isfinite(array)
        if not finite.all():
            bad = ~finite
            raise ValueError(_say("not-finite", name, str(array[bad].flat[0]), _where(array, bad)))
        whole = np.floor(array) == array
        if not whole.all():
            bad = ~whole
            raise ValueError(_say("not-whole", name, repr(float(array[bad].flat[0])),
                                  _where(array, bad)))
    if array.size:
        low, high = array.min(), array.max()
        if low < bounds[0] or high > bounds[1]:
            bad = (array < bounds[0]) | (array > bounds[1])
            value = array[bad].flat[0]
            raise ValueError(_say("duration-outside" if bounds == _DURATION else "outside", name,
                                  str(int(value)), _where(array, bad), *map(str, bounds)))
    return array.astype(np.int32, copy=False)


# Ladder names, and GetScore's selector for each; the first name of each
# ladder is the one messages show.
_LADDER_SELECTS = _core.LADDER_NAMES
_LADDERS_SHOWN = tuple(next(n for n, s in _LADDER_SELECTS.items() if s == select) for select in (0, 1))


def _ladder_selects(values: Any) -> np.ndarray:
    """Ladder names (str, or bytes) as GetScore's selector, 0 or 1, each
    read by the engine's grammar for a ladder (a or b in either case, half-
    or full-width, spaces around)."""
    array = _unmasked("ladder", values)
    if array.dtype.kind not in "USO":
        raise TypeError(_say("not-ladders", "ladder", *_LADDERS_SHOWN, str(array.dtype)))
    # First try: the names as doors write them, in one pass; the engine
    # reads whatever is left.
    if array.dtype in (np.dtype("<U1"), np.dtype("S1")):
        table = np.full(256, -1, dtype=np.int8)
        for name, select in _LADDER_SELECTS.items():
            table[ord(name)] = select
        codes = array.view(np.uint8) if array.dtype.kind == "S" else np.minimum(
            array.view(np.uint32), 255)  # 255 is no name
        selects = table[codes].astype(np.int32)
    else:
        selects = np.full(array.shape, -1, dtype=np.int32)
    flat, found = array.reshape(-1), selects.reshape(-1)
    for i in np.flatnonzero(found < 0):
        value = flat[i].item() if isinstance(flat[i], np.generic) else flat[i]
        read = _core.ladder_select(value)
        if read is None:
            bad = np.zeros(array.size, dtype=bool)
            bad[i] = True
            raise ValueError(_say("not-ladder", "ladder", repr(value),
                                  _where(array, bad.reshape(array.shape)), *_LADDERS_SHOWN))
        found[i] = read
    return found.reshape(array.shape)


def _operand(name: str, values: npt.ArrayLike, bounds: Tuple[int, int]) -> np.ndarray:
    """values for _core.grade_into: integer arrays as int32 or int64, checked
    against bounds there in the grading pass; anything else converted (and
    checked) by _int32_values first."""
    array = _unmasked(name, values)
    if array.dtype.kind in "iu" and array.dtype.itemsize <= 8 and array.dtype != np.uint64:
        return array if array.dtype in (np.int32, np.int64) else array.astype(np.int64)
    return _int32_values(name, array, bounds)


def _grade(inputs: Tuple[Tuple[str, npt.ArrayLike, Tuple[int, int]], ...]) -> Grades:
    """inputs: (name, values, bounds) of total, errors1..3, duration and the
    ladder selector, in GetScore's order."""
    operands = [_operand(name, values, bounds) for name, values, bounds in inputs]
    try:
        shape = np.broadcast_shapes(*(a.shape for a in operands))
    except ValueError:
        raise ValueError("shapes do not broadcast: " + ", ".join(
            "%s %s" % (name, a.shape) for (name, _, _), a in zip(inputs, operands))) from None
    flat = []
    for a in operands:
        if a.size == 1:
            flat.append(np.ascontiguousarray(a).reshape(1))  # one value for all
        else:
            flat.append(np.ascontiguousarray(np.broadcast_to(a, shape)).reshape(-1))
    scores = np.empty(shape, dtype=np.int32)
    codes = np.empty(shape, dtype=np.uint8)
    outside = _core.grade_into(tuple(flat), tuple(bounds for _, _, bounds in inputs),
                               scores.reshape(-1), codes.reshape(-1))
    if outside >= 0:
        name, values, bounds = inputs[outside]
        _int32_values(name, values, bounds)  # raises, saying which value and why
        raise RuntimeError("%s: a value outside %d..%d went unreported" % (name, *bounds))
    return Grades(scores, codes)


def get_score(total: int, errors1: int, errors2: int, errors3: int,
              duration: int = DEFAULT_DURATION, ladder: str = DEFAULT_LADDER) -> Score:
    """Grades one attempt.

    The counts are integers in signed 32 bits (whole floats are taken too);
    duration is in -32768..32767 (above 300 it normalises the grade, not the
    score); ladder is 'a' or 'b' in either case, half- or full-width (as
    qxmark batch reads a ladder cell). Anything else raises
    ValueError or TypeError.

    >>> get_score(100, 1, 0, 0)
    Score(score=114, grade='１０級－Ｅ', grade_bytes=b'\\x82P\\x82O\\x8b\\x89\\x81|\\x82d')
    """
    # First try: plain ints and a known ladder name, the common call, without
    # building arrays (_core.get_score refuses values beyond 32 bits). Any
    # doubt takes the general path, which converts as grade_arrays does and
    # words what is wrong.
    select = _LADDER_SELECTS.get(ladder) if type(ladder) is str else None
    if (select is not None and type(total) is int and type(errors1) is int
            and type(errors2) is int and type(errors3) is int and type(duration) is int
            and _DURATION[0] <= duration <= _DURATION[1]):
        try:
            return _score(*_core.get_score(total, errors1, errors2, errors3, duration, select))
        except OverflowError:
            pass
    values = [_int32_values(n, v) for n, v in
              (("total", total), ("errors1", errors1), ("errors2", errors2), ("errors3", errors3))]
    values.append(_int32_values("duration", duration, _DURATION))
    values.append(_ladder_selects(ladder))
    if any(v.ndim for v in values):
        raise TypeError("get_score grades one attempt; use grade_arrays for arrays")
    score, code = _core.get_score(*(int(v) for v in values))
    return _score(score, code)


def grade_arrays(total: npt.ArrayLike, errors1: npt.ArrayLike, errors2: npt.ArrayLike,
                 errors3: npt.ArrayLike, duration: Optional[npt.ArrayLike] = None,
                 ladder: Optional[npt.ArrayLike] = None) -> Grades:
    """Grades many attempts at once.

    The arguments are array-likes that broadcast together: integers of any
    dtype whose values fit in signed 32 bits (floats only when whole), duration
    in -32768..32767 (None: 300), ladder 'a' or 'b' (None: 'a'). Returns the
    scores as int32 and the grades as uint8 codes into GRADES, in the
    broadcast shape. The grading loop runs without the GIL.

    Anything else raises ValueError or TypeError naming the value and its
    position, and grades nothing: a missing value (None, NA) or a masked
    entry of a NumPy masked array too, in any argument. To grade the
    unmasked entries of masked arrays, grade their filled data and mask the
    result: ``np.ma.masked_array(grade_arrays(t.filled(0), ...).score,
    np.ma.getmaskarray(t))``.
    """
    return _grade((("total", total, _INT32), ("errors1", errors1, _INT32),
                   ("errors2", errors2, _INT32), ("errors3", errors3, _INT32),
                   ("duration", DEFAULT_DURATION if duration is None else duration, _DURATION),
                   ("ladder", _ladder_selects(DEFAULT_LADDER if ladder is None else ladder),
                    (0, 1))))


def get_score_raw(total: int, errors1: int, errors2: int, errors3: int, duration: int,
                  ladder_select: int) -> Score:
    """GetScore exactly as the C library defines it, on int32 values.

    The counts combine with 32-bit wrapping arithmetic, only the low 16 bits
    of duration are read (as a signed number), and ladder_select picks ladder
    A when its low 16 bits are zero, else B. Values outside signed 32 bits
    still raise.
    """
    values = [_int32_values(n, v) for n, v in (
        ("total", total), ("errors1", errors1), ("errors2", errors2), ("errors3", errors3),
        ("duration", duration), ("ladder_select", ladder_select))]
    if any(v.ndim for v in values):
        raise TypeError("get_score_raw grades one attempt; use grade_arrays_raw for arrays")
    score, code = _core.get_score(*(int(v) for v in values))
    return _score(score, code)


def grade_arrays_raw(total: npt.ArrayLike, errors1: npt.ArrayLike, errors2: npt.ArrayLike,
                     errors3: npt.ArrayLike, duration: npt.ArrayLike,
                     ladder_select: npt.ArrayLike) -> Grades:
    """:func:`get_score_raw` over arrays that broadcast together; see :func:`grade_arrays`."""
    return _grade(tuple((name, values, _INT32) for name, values in (
        ("total", total), ("errors1", errors1), ("errors2", errors2), ("errors3", errors3),
        ("duration", duration), ("ladder_select", ladder_select))))


def grades_categorical(codes: npt.ArrayLike) -> pd.Categorical:
    """Grade codes as an ordered pandas Categorical (lowest grade first)."""
    import pandas as pd

    return pd.Categorical.from_codes(np.asarray(codes).reshape(-1), categories=list(GRADES),
                                     ordered=True)


class _ColumnIfPresent:
    """grade_frame's default for duration and ladder: the frame's column of
    that name when it has one, else DEFAULT_DURATION or DEFAULT_LADDER."""

    __slots__ = ()

    def __repr__(self) -> str:
        return "COLUMN_IF_PRESENT"

    def __reduce__(self) -> str:
        return "COLUMN_IF_PRESENT"  # unpickles as the one instance (Dask ships it)


#: grade_frame's default for ``duration`` and ``ladder``: read the frame's
#: column of that name if it has one; an absent column means the default.
COLUMN_IF_PRESENT = _ColumnIfPresent()

# grade_frame's inputs: the engine's name for each (the names its row errors
# use) and how the engine reads its cells, in the order it reads them.
_CELLS = (("total", _core.FIELD_COUNT), ("errors1", _core.FIELD_COUNT),
          ("errors2", _core.FIELD_COUNT), ("errors3", _core.FIELD_COUNT),
          ("duration", _core.FIELD_DURATION), ("ladder", _core.FIELD_LADDER))


def _cell_text(value: Any) -> str:
    """A cell that is not missing as the text a CSV file would hold for it."""
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, np.bool_)):
        return str(value)
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)) and float(value).is_integer():
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        return repr(float(value))
    return str(value)


def _text_or_none(value: Any) -> Optional[str]:
    return None if _is_missing(value) else _cell_text(value)


class _Cells(NamedTuple):
    """One input read from a frame: int32 or int64 values, each within 32
    bits (0 where none could be read), a FIELD_* fault for each, and the
    text of each cell (for the error of a faulty one)."""

    values: np.ndarray
    faults: np.ndarray
    text: Any  # row position -> str


def _column(frame: pd.DataFrame, column: Hashable, name: str) -> pd.Series:
    if column not in frame.columns:
        raise KeyError("grade_frame: no column %r for %s" % (column, name))
    at = frame.columns.get_loc(column)
    if not isinstance(at, (int, np.integer)):
        count = (len(range(*at.indices(len(frame.columns)))) if isinstance(at, slice)
                 else int(np.count_nonzero(at)))
        raise ValueError("grade_frame: the frame has %d columns named %r; %s needs one" % (
            count, column, name))
    return frame.iloc[:, at]


def _outside(data: np.ndarray, bounds: Tuple[int, int]) -> np.ndarray:
    """Where data lies outside bounds; the extremes are checked first, since
    most columns hold no such value."""
    if not data.size or (bounds[0] <= data.min() and data.max() <= bounds[1]):
        return np.zeros(data.shape, dtype=bool)
    return (data < bounds[0]) | (data > bounds[1])


def _read_numbers(series: pd.Series, kind: int) -> _Cells:
    """A count or duration column of a numeric dtype, nullable or not: each
    value must be whole and fit in 32 bits, as the field would have to."""
    dtype = series.dtype
    if isinstance(dtype, np.dtype):
        data = series.to_numpy()
        missing = np.isnan(data) if data.dtype.kind == "f" else np.zeros(len(data), dtype=bool)
    else:  # a nullable dtype: its values, with 0 where one is missing
        missing = series.isna().to_numpy()
        data = series.to_numpy(dtype=dtype.numpy_dtype, na_value=0)
    faults = np.zeros(len(data), dtype=np.uint8)
    if data.dtype.kind == "f":
        if missing.any():
            data = np.where(missing, 0, data)
        with np.errstate(invalid="ignore"):
            fraction = ~np.isfinite(data) | (np.floor(data) != data)
        faults[fraction] = _core.FIELD_NOT_INTEGER
        faults[_outside(np.where(fraction, 0, data), _INT32)] = _core.FIELD_TOO_WIDE
    else:
        faults[_outside(data, _INT32)] = _core.FIELD_TOO_WIDE
    good = np.where(faults == 0, data, 0) if faults.any() else data
    # int32 and int64 go to the grading loop as they are.
    values = good if good.dtype in (np.int32, np.int64) else good.astype(np.int64)
    if kind == _core.FIELD_DURATION:
        faults[(faults == 0) & _outside(values, _DURATION)] = _core.FIELD_DURATION_RANGE
        if missing.any():
            values = np.where(missing, DEFAULT_DURATION, values)
            faults[missing] = _core.FIELD_OK
    else:
        faults[missing] = _core.FIELD_MISSING
    return _Cells(values, faults, lambda i: _cell_text(data[i]))


def _read_cells(frame: pd.DataFrame, column: Hashable, name: str, kind: int) -> _Cells:
    """The column's cells read as qxmark batch reads the fields of a column
    of that kind: numbers must be whole and within 32 bits, text is read
    with the command's grammar (by the engine itself), a missing count is a
    fault and a missing duration or ladder the default."""
    import pandas as pd
    from pandas.api import types

    series = _column(frame, column, name)
    dtype = series.dtype
    count = kind != _core.FIELD_LADDER
    if count and not types.is_bool_dtype(dtype) and (
            types.is_integer_dtype(dtype) or types.is_float_dtype(dtype)):
        return _read_numbers(series, kind)
    if count and not (dtype == object or types.is_string_dtype(dtype)
                      or isinstance(dtype, pd.CategoricalDtype)):
        raise TypeError("%s: column %r holds %s values, not numbers or text" % (
            name, column, dtype))
    # Text, and a ladder of any dtype: the engine reads each str; cells of
    # other types (numbers, NaN, NA) are read again as their text.
    cells = series.to_numpy(dtype=object)
    read = _core.read_fields(cells, kind)
    values, faults = np.frombuffer(read[0], dtype=np.int32), np.frombuffer(read[1], dtype=np.uint8)
    other = np.flatnonzero(faults == _core.FIELD_NOT_TEXT)
    if other.size:
        read = _core.read_fields([_text_or_none(cells[i]) for i in other], kind)
        values, faults = values.copy(), faults.copy()
        values[other] = np.frombuffer(read[0], dtype=np.int32)
        faults[other] = np.frombuffer(read[1], dtype=np.uint8)
    return _Cells(values, faults, lambda i: _text_or_none(cells[i]) or "")


def grade_frame(frame: pd.DataFrame, *, total: Hashable = "total",
                errors1: Hashable = "errors1", errors2: Hashable = "errors2",
                errors3: Hashable = "errors3", duration: Hashable = COLUMN_IF_PRESENT,
                ladder: Hashable = COLUMN_IF_PRESENT, score: Hashable = "score",
                grade: Hashable = "grade", error: Hashable = "error",
                errors: Literal["raise", "coerce"] = "raise",
                lang: Literal["en", "ja"] = "en") -> pd.DataFrame:
    """A copy of frame with the columns ``score`` and ``grade`` (an ordered
    Categorical of GRADES) added, each row graded as ``qxmark batch`` grades
    a row with the same fields.

    The attempt is read from the named columns. duration and ladder are read
    from columns of those names when the frame has them (pass a name to use
    another column, or None to ignore one); a missing or empty cell in them,
    like an absent column, means 300 and 'a'. Cells are read as the command
    reads fields: numbers must be whole and fit in 32 bits (a duration in
    -32768..32767), text is read with the command's grammar (``"120"`` is
    120), a ladder is 'a' or 'b' in either case, and a count may not be
    missing (NaN, None, NA) or empty.

    errors="raise" (the default): the first row that cannot be graded raises
    ValueError with the command's error text, the column and the row label;
    score is int32. errors="coerce": no row is dropped and none raises; an
    ``error`` column is added as the command writes it (empty for graded
    rows, the reason otherwise), and score (nullable Int32) and grade are
    missing in rows with an error. Either way a column that cannot hold
    counts at all (bool, dates) raises TypeError, an absent column KeyError.

    lang: the language of the error texts, "en" (the default) or "ja", as
    the command's --lang words them.

    Works on an empty frame, so ``grade_frame(ddf._meta, errors=...)`` is
    the ``meta`` of a Dask ``map_partitions``.
    """
    if errors not in ("raise", "coerce"):
        raise ValueError("grade_frame: errors is 'raise' or 'coerce', not %r" % (errors,))
    # The engine reads the language's name, and refuses another, before any
    # row is read.
    _core.field_error(_core.FIELD_EMPTY, "total", "", lang)
    outputs = {"score": score, "grade": grade}
    if errors == "coerce":
        outputs["error"] = error
    _check_outputs(frame, outputs)
    columns = {"total": total, "errors1": errors1, "errors2": errors2, "errors3": errors3,
               "duration": duration, "ladder": ladder}
    cells = _read_inputs(frame, columns)
    bad, messages = _row_errors(frame, cells, columns, errors, lang)
    graded = _grade(tuple((name, c.values, _INT32) for (name, _), c in zip(_CELLS, cells)))
    return _with_grades(frame, graded, bad, messages, outputs)


def _check_outputs(frame: pd.DataFrame, outputs: Dict[str, Hashable]) -> None:
    """Refuses output columns ({parameter: name}) that would overwrite one
    another or a column of the frame."""
    # One column for two outputs would keep only the one written last.
    named = list(outputs.items())
    for i, (parameter, out) in enumerate(named):
        for other, other_out in named[i + 1:]:
            if out == other_out:
                raise ValueError("grade_frame: %s and %s both name the output column %r; "
                                 "each needs its own" % (parameter, other, out))
    for parameter, out in outputs.items():
        if out in frame.columns:
            raise ValueError("the frame already has a %r column; name the output with %s=..." % (
                out, parameter))


def _read_inputs(frame: pd.DataFrame, columns: Dict[str, Hashable]) -> List[_Cells]:
    """The cells of each input, in _CELLS's order, from the columns named
    ({input: column}); COLUMN_IF_PRESENT is resolved in columns to the
    column read or None. An input without a column is its default in every
    row (DEFAULT_DURATION, DEFAULT_LADDER)."""
    cells = []
    for name, kind in _CELLS:
        column = columns[name]
        if column is COLUMN_IF_PRESENT:
            column = name if name in frame.columns else None
        if column is None:
            default = DEFAULT_DURATION if kind == _core.FIELD_DURATION else 0
            cells.append(_Cells(np.full(len(frame), default, dtype=np.int32),
                                np.zeros(len(frame), dtype=np.uint8), None))
        else:
            cells.append(_read_cells(frame, column, name, kind))
        columns[name] = column
    return cells


def _row_errors(frame: pd.DataFrame, cells: List[_Cells], columns: Dict[str, Hashable],
                errors: str, lang: str) -> Tuple[np.ndarray, Dict[int, str]]:
    """Which rows cannot be graded, and the command's error for each (by row
    position): the first input the command would find at fault, in its
    order. errors="raise" raises ValueError for the first such row instead,
    naming its column and label."""
    faulty = np.stack([c.faults for c in cells]) != _core.FIELD_OK if len(frame) else \
        np.zeros((len(cells), 0), dtype=bool)
    bad = faulty.any(axis=0)
    messages = {}
    for row in np.flatnonzero(bad):
        which = int(np.argmax(faulty[:, row]))
        name = _CELLS[which][0]
        message = _core.field_error(int(cells[which].faults[row]), name,
                                    cells[which].text(int(row)), lang)
        if errors == "raise":
            raise ValueError("%s (column %r, row %r)" % (message, columns[name],
                                                         frame.index[row]))
        messages[int(row)] = message
    return bad, messages


def _with_grades(frame: pd.DataFrame, graded: Grades, bad: np.ndarray, messages: Dict[int, str],
                 outputs: Dict[str, Hashable]) -> pd.DataFrame:
    """A copy of frame with the outputs added: score and grade, and when
    outputs names an error column, the error of each row (empty if graded),
    score and grade then missing where it is set."""
    import pandas as pd

    result = frame.copy(deep=False)
    score, grade = outputs["score"], outputs["grade"]
    if "error" not in outputs:
        result[score] = graded.score
        result[grade] = grades_categorical(graded.grade)
        return result
    result[score] = pd.arrays.IntegerArray(graded.score, bad)
    codes = graded.grade.astype(np.int16)
    codes[bad] = -1
    result[grade] = pd.Categorical.from_codes(codes, categories=list(GRADES), ordered=True)
    texts = np.full(len(frame), "", dtype=object)
    for row, message in messages.items():
        texts[row] = message
    result[outputs["error"]] = texts
    return result
