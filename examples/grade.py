"""Grades attempts with QX_Mark from Python (ctypes).

usage: grade.py [--library PATH] [ATTEMPTS]

Grades the attempts in the file ATTEMPTS, one a line as "total errors1
errors2 errors3 duration ladder" (32-bit integers and the ladder a or b,
e.g. "100 1 0 0 300 a"), or a few samples without it. Each output line: the
attempt, "->", the score and the grade label.

The library is the first of: --library PATH, the file the QX_MARK_LIBRARY
environment variable names, the one beside this script, the system's.
  Windows: QX_Mark.dll of Python's architecture (32-bit Python needs the
  32-bit DLL), beside this script or named by path; Python 3.8 and later
  search neither the current folder nor the script's for a bare DLL name.
    py grade.py attempts.txt
  Linux: libQX_Mark.so.1 beside this script, installed, or named by path:
    $ python3 grade.py attempts.txt
    $ QX_MARK_LIBRARY=/path/to/libQX_Mark.so.1 python3 grade.py attempts.txt
"""
import argparse
import ctypes
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load(path=None):
    """Loads the library: stdcall on Windows (WinDLL; the 64-bit DLL has a
    single convention, so the same code serves both), C elsewhere."""
    path = path or os.environ.get("QX_MARK_LIBRARY")
    if sys.platform == "win32":
        # A bare name is looked up in the folders added here, Python's own
        # and the system's.
        os.add_dll_directory(HERE)
        return ctypes.WinDLL(os.path.abspath(path) if path else "QX_Mark.dll")
    beside = os.path.join(HERE, "libQX_Mark.so.1")
    if not path and os.path.exists(beside):
        path = beside
    return ctypes.CDLL(path or "libQX_Mark.so.1")


def bind(library):
    get_score = library.GetScore
    get_score.argtypes = [ctypes.c_int32] * 8 + [ctypes.c_char_p]
    get_score.restype = ctypes.c_int32

    def grade(total, errors1, errors2, errors3, duration=300, ladder="a"):
        """Returns (score, grade label as text). ladder is "a" or "b"; the
        library's selector is 0 for ladder A, anything else for B."""
        label = ctypes.create_string_buffer(11)  # the longest label and its NUL
        select = 1 if ladder.lower() == "b" else 0
        score = get_score(total, errors1, errors2, errors3, 0, 0, duration, select, label)
        return score, label.value.decode("cp932")  # Shift-JIS
    return grade


def read_attempts(path):
    with open(path, encoding="ascii") as lines:
        for number, line in enumerate(lines, 1):
            fields = line.split()
            try:
                counts = [int(field) for field in fields[:5]]
            except ValueError:
                counts = []
            if (len(fields) != 6 or len(counts) != 5
                    or not all(-2**31 <= v < 2**31 for v in counts)
                    or fields[5] not in ("a", "b", "A", "B")):
                raise SystemExit(f"{path}:{number}: expected total errors1 errors2 errors3 "
                                 "duration ladder (32-bit integers, ladder a or b)")
            yield (*counts, fields[5])


def main():
    parser = argparse.ArgumentParser(description="Grades attempts with QX_Mark.")
    parser.add_argument("--library", help="path of QX_Mark.dll or libQX_Mark.so.1")
    parser.add_argument("attempts", nargs="?", help="file of attempts, one a line")
    options = parser.parse_args()
    try:
        grade = bind(load(options.library))
    except OSError as e:
        sys.exit(f"cannot load QX_Mark: {e}\n"
                 "name the library with --library PATH or the QX_MARK_LIBRARY environment "
                 "variable, or put it beside this script")
    if options.attempts:
        try:
            attempts = list(read_attempts(options.attempts))
        except OSError as e:
            sys.exit(f"{options.attempts}: {e.strerror}")
    else:  # total, errors1, errors2, errors3, duration, ladder
        attempts = [(100, 0, 0, 0, 300, "a"), (100, 1, 0, 0, 300, "a"), (3000, 0, 0, 0, 301, "a"),
                    (1500, 0, 0, 0, 300, "b"), (5000, 0, 9, 0, 300, "a"), (-10, 2, 0, 0, 300, "a")]
    for attempt in attempts:
        print(*attempt, "->", *grade(*attempt))


if __name__ == "__main__":
    main()
