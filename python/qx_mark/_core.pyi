from typing import Any, Dict, Optional, Sequence, Tuple, Union

# Buffers: objects with the buffer protocol (NumPy arrays), int32 unless noted.
# inputs: six int32 buffers (total, errors1..3, duration, ladder), each of one
# value or as long as scores; bounds: each input's (lowest, highest) allowed.
# Returns the index of the first input holding a value outside its bounds
# (nothing then graded), or -1.
def grade_into(inputs: Tuple[Any, ...], bounds: Tuple[Tuple[int, int], ...], scores: Any,
               codes: Any) -> int: ...  # codes: uint8
def get_score(total: int, errors1: int, errors2: int, errors3: int, duration: int,
              ladder: int) -> Tuple[int, int]: ...
def labels() -> Tuple[bytes, ...]: ...
def tables() -> str: ...  # JSON
def say(key: str, *texts: str) -> str: ...

# grade_frame's cells, read as qxmark batch reads fields of that kind.
def read_fields(cells: Sequence[Any], kind: int) -> Tuple[bytes, bytes]: ...
def ladder_select(name: Union[str, bytes]) -> Optional[int]: ...
def field_error(fault: int, column: str, text: str, lang: str = ...) -> str: ...

__version__: str
DEFAULT_DURATION: int
MIN_DURATION: int
MAX_DURATION: int
DEFAULT_LADDER: str
LADDER_NAMES: Dict[str, int]
FIELD_COUNT: int
FIELD_DURATION: int
FIELD_LADDER: int
FIELD_OK: int
FIELD_EMPTY: int
FIELD_MISSING: int
FIELD_NOT_INTEGER: int
FIELD_TOO_WIDE: int
FIELD_DURATION_RANGE: int
FIELD_LADDER_NAME: int
FIELD_NOT_TEXT: int
FIELD_GROUPING: int

# A run of `qxmark batch` whose pieces are graded elsewhere (the Dask recipe).
class SplitRun: ...
def split_start(program: str, words: Sequence[str], path: str, piece_bytes: int,
                lang: str) -> Tuple[SplitRun, bool, bytes, bytes, bytes]: ...
def split_next(run: SplitRun) -> Optional[bytes]: ...
def split_add(run: SplitRun, report: bytes) -> Tuple[bool, bytes, bytes]: ...
def split_finish(run: SplitRun) -> Tuple[int, bytes, bytes]: ...
def grade_piece(program: str, words: Sequence[str], header: bytes, piece: bytes,
                lang: str) -> Tuple[bytes, bytes]: ...
def user_lang() -> str: ...
def run_batch(arguments: Sequence[Union[str, bytes]]) -> int: ...
