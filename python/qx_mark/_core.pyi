from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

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
OUTPUT_COLUMNS: Dict[str, Tuple[str, str, str]]
DETECT_BYTES: int

# Files read by a door with its own CSV parser, as qxmark batch reads them.
def detect_encoding(head: bytes, whole: bool, encoding: str, lang: str) -> Tuple[str, int, str]: ...
def decode(data: bytes, encoding: str) -> Tuple[str, List[int]]: ...
def detect_delimiter(text: str) -> str: ...
def map_header(names: Sequence[str], columns: Sequence[str],
               lang: str) -> Tuple[Tuple[int, ...], bool, Tuple[int, ...]]: ...
def not_converted(field: int, encoding: str, lang: str, header: bool = ...) -> str: ...
def row_report(line: int, names: Sequence[str], reason: str, lang: str) -> str: ...
def too_many_fields(count: int, width: int, extras: Sequence[str], lang: str) -> str: ...
def lang_name(text: str, lang: str) -> str: ...
def user_lang() -> str: ...
def run_batch(arguments: Sequence[Union[str, bytes]]) -> int: ...
