"""QX_Mark from Python: the library's GetScore on single attempts, NumPy
arrays and pandas frames, and `python -m qx_mark` for CSV files.

The grading itself is the library's own code, compiled into ``qx_mark._core``;
this module turns Python values into the int32 values GetScore takes and
refuses, with an exception that names the input, anything it would misread:
values outside signed 32 bits, fractions, NaN, unknown ladders, shapes that do
not broadcast, and durations outside -32768..32767 (GetScore reads a
duration's low 16 bits as a signed number). The library's own contract, with
its wrapping arithmetic and 16-bit duration, stays reachable through
:func:`get_score_raw` and :func:`grade_arrays_raw`.
"""
from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, NamedTuple, Optional, Tuple

import numpy as np
import numpy.typing as npt

from . import _core

if TYPE_CHECKING:  # pandas is needed by grade_frame alone
    import pandas as pd

__all__ = [
    "GRADES", "GRADE_BYTES", "DEFAULT_DURATION", "DEFAULT_LADDER", "Score", "Grades",
    "get_score", "grade_arrays", "grade_frame", "grades_categorical",
    "get_score_raw", "grade_arrays_raw",
]

#: The grade labels' CP932 bytes as the library writes them, in code order:
#: code 0 is "失格", then from "１０級－Ｅ" up to "十段" (code 26).
GRADE_BYTES: Tuple[bytes, ...] = _core.labels()
#: The same labels as text; ``GRADES[code]`` names a code of :func:`grade_arrays`.
GRADES: Tuple[str, ...] = tuple(label.decode("cp932") for label in GRADE_BYTES)

#: What an absent duration or ladder means, here and in ``python -m qx_mark``.
DEFAULT_DURATION = 300
DEFAULT_LADDER = "a"

_INT32 = (-(2**31), 2**31 - 1)
# GetScore reads the low 16 bits of the duration as a signed number, so only
# these durations reach it as they were given (get_score's first try spells
# them out).
_DURATION = (-(2**15), 2**15 - 1)


class Score(NamedTuple):
    """One graded attempt."""

    score: int
    grade: str
    grade_bytes: bytes  # the label as GetScore wrote it (CP932)


def _score(score: int, code: int) -> Score:
    # The tuple is built directly: a NamedTuple's own constructor costs as
    # much as the grading.
    return tuple.__new__(Score, (score, GRADES[code], GRADE_BYTES[code]))


class Grades(NamedTuple):
    """Graded arrays: ``score`` (int32) and ``grade`` (uint8 codes into GRADES)."""

    score: npt.NDArray[np.int32]
    grade: npt.NDArray[np.uint8]


def _where(array: np.ndarray, bad: np.ndarray) -> str:
    if array.ndim == 0:
        return ""
    at = tuple(int(i) for i in np.argwhere(bad)[0])
    return " at position %s" % (at[0] if len(at) == 1 else (at,))


def _is_missing(value: Any) -> bool:
    return value is None or type(value).__name__ == "NAType" or (
        isinstance(value, float) and math.isnan(value))


def _int32_values(name: str, values: npt.ArrayLike, bounds: Tuple[int, int] = _INT32) -> np.ndarray:
    """values as an int32 array, or an exception that says which value and why."""
    array = np.asarray(values)
    kind = array.dtype.kind
    if kind == "O":
        flat = array.reshape(-1)
        converted = np.empty(flat.shape, dtype=np.int64)
        for i, v in enumerate(flat):
            where = " at position %d" % i if array.ndim else ""
            if _is_missing(v):
                raise ValueError("%s: missing value%s" % (name, where))
            if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, float, np.integer, np.floating)):
                raise TypeError("%s: %r%s is not a number" % (name, v, where))
            if isinstance(v, (float, np.floating)) and not float(v).is_integer():
                raise ValueError("%s: %r%s is not a whole number" % (name, v, where))
            v = int(v)
            if not bounds[0] <= v <= bounds[1]:
                raise ValueError("%s: %d%s is outside %d..%d" % (name, v, where, *bounds))
            converted[i] = v
        return converted.reshape(array.shape).astype(np.int32)
    if kind == "b" or kind not in "iuf":
        raise TypeError("%s: expected integers, got %s values" % (name, array.dtype))
    if kind == "f":
        finite = np.isfinite(array)
        if not finite.all():
            bad = ~finite
            raise ValueError("%s: %s%s is not a finite number" % (
                name, array[bad].flat[0], _where(array, bad)))
        whole = np.floor(array) == array
        if not whole.all():
            bad = ~whole
            raise ValueError("%s: %r%s is not a whole number" % (
                name, float(array[bad].flat[0]), _where(array, bad)))
    if array.size:
        low, high = array.min(), array.max()
        if low < bounds[0] or high > bounds[1]:
            bad = (array < bounds[0]) | (array > bounds[1])
            value = array[bad].flat[0]
            raise ValueError("%s: %s%s is outside %d..%d%s" % (
                name, int(value), _where(array, bad), *bounds,
                " (GetScore reads a duration's low 16 bits as a signed number; "
                "grade_arrays_raw passes any 32-bit duration)" if bounds == _DURATION else ""))
    return array.astype(np.int32, copy=False)


# Ladder names, either case, and GetScore's selector for each.
_LADDER_SELECTS = {"a": 0, "A": 0, "b": 1, "B": 1}


def _ladder_selects(values: Any) -> np.ndarray:
    """Ladder names as GetScore's selector, 0 or 1."""
    array = np.asarray(values)
    if array.dtype.kind not in "USO":
        raise TypeError("ladder: expected 'a' or 'b', got %s values" % array.dtype)
    if array.dtype.kind == "S":
        array = array.astype("U")
    if array.dtype == np.dtype("<U1"):
        # One code point each: a table lookup, one pass however many names.
        table = np.full(128, -1, dtype=np.int8)
        for name, select in _LADDER_SELECTS.items():
            table[ord(name)] = select
        selects = table[np.minimum(array.view(np.uint32), 127)]  # 127 is no name
        is_b, known = selects == 1, selects >= 0
    else:
        is_b = np.isin(array, [n for n, s in _LADDER_SELECTS.items() if s == 1])
        known = is_b | np.isin(array, [n for n, s in _LADDER_SELECTS.items() if s == 0])
    if not np.all(known):
        bad = ~np.asarray(known)
        raise ValueError("ladder: %r%s is neither 'a' nor 'b'" % (
            array[bad].flat[0] if array.ndim else array.item(), _where(array, bad)))
    return np.asarray(is_b, dtype=np.int32)


def _operand(name: str, values: npt.ArrayLike, bounds: Tuple[int, int]) -> np.ndarray:
    """values for _core.grade_into: integer arrays as int32 or int64, checked
    against bounds there in the grading pass; anything else converted (and
    checked) by _int32_values first."""
    array = np.asarray(values)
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
    score); ladder is 'a' or 'b' in either case. Anything else raises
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
            and -32768 <= duration <= 32767):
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


def grades_categorical(codes: npt.ArrayLike) -> "pd.Categorical":
    """Grade codes as an ordered pandas Categorical (lowest grade first)."""
    import pandas as pd

    return pd.Categorical.from_codes(np.asarray(codes).reshape(-1), categories=list(GRADES),
                                     ordered=True)


_FROM_FRAME = object()  # the column of that name, if the frame has one


def _frame_values(frame: "pd.DataFrame", column: str, name: str, default: Any = None) -> Any:
    import pandas as pd

    if column not in frame.columns:
        raise KeyError("grade_frame: no column %r for %s" % (column, name))
    series = frame[column]
    if isinstance(series.dtype, pd.CategoricalDtype):
        series = series.astype(object)
    missing = series.isna()
    if missing.any():
        if default is None:
            raise ValueError("%s: missing value in column %r, row %r" % (
                name, column, series.index[np.argmax(missing.to_numpy())]))
        series = series.where(~missing, default)
    if pd.api.types.is_extension_array_dtype(series.dtype) and pd.api.types.is_integer_dtype(series.dtype):
        return series.to_numpy(dtype=np.int64)
    return series.to_numpy()


def grade_frame(frame: "pd.DataFrame", *, total: str = "total", errors1: str = "errors1",
                errors2: str = "errors2", errors3: str = "errors3",
                duration: Any = _FROM_FRAME, ladder: Any = _FROM_FRAME,
                score: str = "score", grade: str = "grade") -> "pd.DataFrame":
    """A copy of frame with the columns ``score`` (int32) and ``grade`` (an
    ordered Categorical of GRADES) added.

    The attempt is read from the named columns. duration and ladder are read
    from columns of those names when the frame has them (pass a name to use
    another column, or None to ignore one); a missing cell in them, like an
    absent column, means 300 and 'a', as in ``python -m qx_mark``. Missing
    counts and every value :func:`grade_arrays` refuses raise ValueError.
    Works on an empty frame, so ``grade_frame(ddf._meta)`` is the ``meta`` of
    a Dask ``map_partitions``.
    """
    for out in (score, grade):
        if out in frame.columns:
            raise ValueError("the frame already has a %r column; name the output with %s=..." % (
                out, "score" if out == score else "grade"))
    counts = [_frame_values(frame, column, name) for name, column in (
        ("total", total), ("errors1", errors1), ("errors2", errors2), ("errors3", errors3))]
    optional = []
    for name, column, default in (("duration", duration, DEFAULT_DURATION),
                                  ("ladder", ladder, DEFAULT_LADDER)):
        if column is _FROM_FRAME:
            column = name if name in frame.columns else None
        optional.append(None if column is None else _frame_values(frame, column, name, default))
    graded = grade_arrays(*counts, duration=optional[0], ladder=optional[1])
    result = frame.copy(deep=False)
    result[score] = graded.score
    result[grade] = grades_categorical(graded.grade)
    return result
