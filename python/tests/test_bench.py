"""Each benchmark in python/bench runs once, on a tiny input, as the README
runs it, so that none can stop working unnoticed. Nothing is timed here."""
import os
import subprocess
import sys

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench")


def bench(name, *args):
    p = subprocess.run([sys.executable, os.path.join(BENCH, name), *args], capture_output=True,
                       text=True, timeout=600)
    assert p.returncode == 0, p.stderr
    return p.stdout


def test_grade_arrays_bench(request):
    library, reference, source = (request.config.getoption(o)
                                  for o in ("--library", "--reference", "--source"))
    # The example is named: the tests run from a copy of python/ alone.
    out = bench("grade_arrays_bench.py", "--library", library, "--reference", reference,
                "--example", os.path.join(source, "examples", "grade.py"), "--rows", "2000",
                "--sample", "200", "--repeat", "1")
    assert "ctypes example, per call" in out and "grade_arrays / C++ loop" in out


def test_batch_bench(qxmark):
    out = bench("batch_bench.py", "--qxmark", qxmark, "--rows", "300", "--repeat", "1")
    assert "python / qxmark" in out and "of which start-up" in out
