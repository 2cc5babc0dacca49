"""QX_Mark from Python: the library's GetScore on single attempts, NumPy
arrays and pandas frames, and `python -m qx_mark` for CSV files.

The grading itself is the library's own code, compiled into ``qx_mark._core``;
this module turns Python values into the int32 values GetScore takes and
refuses, with an exception that names the input, anything it would misread:
values outside signed 32 bits, fractions, NaN, missing or masked values,
unknown ladders, shapes that do not broadcast, and durations outside
-32768..32767 (GetScore reads a duration's low 16 bits as a signed number).
The library's own contract, with its wrapping arithmetic and 16-bit duration,
stays reachable through :func:`get_score_raw` and :func:`grade_arrays_raw`.
:func:`grade_frame` reads a frame's cells as ``qxmark batch`` reads a row's
fields, and with ``errors="coerce"`` gives each row it cannot grade the
command's own error text instead of raising.
"""
from . import _core

__all__ = [
    "GRADES", "GRADE_BYTES", "DEFAULT_DURATION", "DEFAULT_LADDER", "COLUMN_IF_PRESENT",
    "Score", "Grades", "get_score", "grade_arrays", "grade_frame", "grades_categorical",
    "get_score_raw", "grade_arrays_raw",
]

#: The package's version: the library's, as the build of the extension took it
#: from the project (``qxmark --version`` reports the same).
__version__: str = _core.__version__


# The names in __all__ live in qx_mark._api, which needs NumPy. Importing
# NumPy takes longer than `python -m qx_mark`, which needs only the
# extension, takes to grade a million rows, so _api is imported on the first
# use of one of them rather than with the package.
def __getattr__(name: str):
    if name in __all__:
        from . import _api

        globals().update((n, getattr(_api, n)) for n in __all__)
        return globals()[name]
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def __dir__():
    return sorted(set(globals()) | set(__all__))


# For type checkers, which read the names from _api; typing itself is not
# imported, as `python -m qx_mark` has no other use for it.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from ._api import *  # noqa: F401,F403
