"""Paths of the native artefacts the package is compared with, and the
native library loaded through ctypes."""
import ctypes
import os

import numpy as np
import pytest

# Messages follow the locale; the tests read them in English.
for _variable in ("LC_ALL", "LC_MESSAGES"):
    os.environ.pop(_variable, None)
os.environ["LANG"] = "C.UTF-8"


def pytest_addoption(parser):
    parser.addoption("--qxmark", required=True, help="the built qxmark command")
    parser.addoption("--library", required=True, help="the built libQX_Mark.so")
    parser.addoption("--reference", required=True, help="the built qx_mark_reference loop")
    parser.addoption("--source", required=True, help="the repository (examples/, bench/)")


@pytest.fixture(scope="session")
def qxmark(request):
    return request.config.getoption("--qxmark")


@pytest.fixture(scope="session")
def reference(request):
    return request.config.getoption("--reference")


class Native:
    """GetScore of the shipped shared library, one ctypes call per attempt."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.GetScore.restype = ctypes.c_int32
        self.lib.GetScore.argtypes = [ctypes.c_int32] * 8 + [ctypes.c_char_p]
        self.text = ctypes.create_string_buffer(16)

    def grade(self, total, errors1, errors2, errors3, duration=300, ladder_select=0):
        """(score, label bytes)"""
        score = self.lib.GetScore(total, errors1, errors2, errors3, 0, 0, duration, ladder_select,
                                  self.text)
        return score, self.text.value


@pytest.fixture(scope="session")
def native(request):
    return Native(request.config.getoption("--library"))


@pytest.fixture
def reference_grades(reference, tmp_path):
    """Scores and label bytes from qx_mark_reference, which calls GetScore of
    the shared library in a C++ loop: the bulk comparison's native side.
    Takes six int32 arrays (total, errors1..3, duration, ladder select)."""
    import subprocess

    def grade(columns):
        records = np.stack([np.asarray(c, dtype="<i4") for c in columns], axis=1)
        src, out = tmp_path / "attempts.bin", tmp_path / "grades.bin"
        records.tofile(src)
        subprocess.run([reference, "grade", str(src), str(out)], check=True)
        rows = np.fromfile(out, dtype=np.dtype([("score", "<i4"), ("label", "S12")]))
        assert len(rows) == len(records)
        return rows["score"], rows["label"]

    return grade
