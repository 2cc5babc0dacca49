"""Grades attempts with QX_Mark from Python (ctypes).

On Windows this loads QX_Mark.dll with the stdcall convention (WinDLL; the
same code works for the 64-bit DLL). Elsewhere it loads the native shared
library (CDLL). Pass the library's path to use another one.
usage: python grade.py [path-to-library]
"""
import ctypes
import sys

if sys.platform == "win32":
    library = ctypes.WinDLL(sys.argv[1] if len(sys.argv) > 1 else "QX_Mark.dll")
else:
    library = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libQX_Mark.so.1")

GetScore = library.GetScore
GetScore.argtypes = [ctypes.c_int32] * 8 + [ctypes.c_char_p]
GetScore.restype = ctypes.c_int32


def grade(total, errors1, errors2, errors3, duration=300, ladder=0):
    """Returns (score, grade label as text)."""
    label = ctypes.create_string_buffer(11)  # the longest label and its NUL
    score = GetScore(total, errors1, errors2, errors3, 0, 0, duration, ladder, label)
    return score, label.value.decode("cp932")  # Shift-JIS


if __name__ == "__main__":
    # total, errors1, errors2, errors3, duration, ladder (0: A, else B)
    for attempt in [(100, 0, 0, 0, 300, 0), (100, 1, 0, 0, 300, 0), (3000, 0, 0, 0, 301, 0),
                    (1500, 0, 0, 0, 300, 1), (5000, 0, 9, 0, 300, 0), (-10, 2, 0, 0, 300, 0)]:
        score, label = grade(*attempt)
        print(*attempt, "->", score, label)
