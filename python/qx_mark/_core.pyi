from typing import Any, Tuple

# Buffers: objects with the buffer protocol (NumPy arrays), int32 unless noted.
def grade_into(total: Any, errors1: Any, errors2: Any, errors3: Any, duration: Any,
               ladder: Any, scores: Any, codes: Any) -> None: ...  # codes: uint8
def get_score(total: int, errors1: int, errors2: int, errors3: int, duration: int,
              ladder: int) -> Tuple[int, int]: ...
def labels() -> Tuple[bytes, ...]: ...
