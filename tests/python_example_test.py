"""Runs examples/grade.py against the native library and checks each line it
prints (arguments -> score and decoded label) with a direct call.

usage: python_example_test.py grade.py libQX_Mark.so
"""
import ctypes
import os
import subprocess
import sys

example, library = sys.argv[1:3]
native = ctypes.CDLL(library)
native.GetScore.argtypes = [ctypes.c_int32] * 8 + [ctypes.c_char_p]
native.GetScore.restype = ctypes.c_int32

run = subprocess.run([sys.executable, example, library], capture_output=True, check=True,
                     env=dict(os.environ, PYTHONIOENCODING="utf-8"))
lines = run.stdout.decode("utf-8").splitlines()
if not lines:
    sys.exit("the example printed nothing")
failures = 0
for line in lines:
    inputs, _, result = line.partition(" -> ")
    total, e1, e2, e3, duration, ladder = (int(v) for v in inputs.split())
    label = ctypes.create_string_buffer(16)
    score = native.GetScore(total, e1, e2, e3, 0, 0, duration, ladder, label)
    expected = f"{score} {label.value.decode('cp932')}"
    if result != expected:
        failures += 1
        print(f"{inputs}: example {result!r}, library {expected!r}")
print(f"{len(lines)} lines checked, {failures} wrong")
sys.exit(1 if failures else 0)
