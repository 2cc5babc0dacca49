"""Runs the LoadLibrary example against the 64-bit QX_Mark.dll under Wine and
compares every line it prints with the native library's result.

usage: wine_host.py WINE load_by_name.exe libQX_Mark.so
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

wine, exe, native_path = sys.argv[1:4]
native = ctypes.CDLL(native_path)
native.GetScore.argtypes = [ctypes.c_int32] * 8 + [ctypes.c_char_p]
native.GetScore.restype = ctypes.c_int32

prefix = tempfile.mkdtemp(prefix="qx_mark_wine_")
env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEARCH="win64",
           WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono or Gecko installer prompts
env.pop("DISPLAY", None)
try:
    # A fresh prefix takes Wine up to a minute or so to create.
    run = subprocess.run([wine, os.path.basename(exe)], cwd=os.path.dirname(exe), env=env,
                         capture_output=True, timeout=540)
finally:
    wineserver = shutil.which("wineserver", path=f"{os.path.dirname(wine)}:{os.environ['PATH']}")
    if wineserver:
        subprocess.run([wineserver, "-k"], env=env, capture_output=True, timeout=60)
    shutil.rmtree(prefix, ignore_errors=True)

if run.returncode != 0:
    sys.exit(f"exit status {run.returncode}: {run.stderr.decode(errors='replace')}")
lines = run.stdout.replace(b"\r\n", b"\n").splitlines()
if not lines:
    sys.exit("no output")
failures = 0
for line in lines:
    inputs, _, result = line.partition(b" -> ")
    *counts, ladder = inputs.split()  # five integers and the ladder letter
    args = [int(v) for v in counts] + [int(ladder.lower() == b"b")]
    label = ctypes.create_string_buffer(16)
    score = native.GetScore(*args[:4], 0, 0, *args[4:], label)
    expected = b"%d %s" % (score, label.value)
    if result != expected:
        failures += 1
        print(f"{inputs.decode()}: Wine {result!r}, native {expected!r}")
    else:
        print(f"{inputs.decode()} -> {score} {label.value.decode('cp932')}")
print(f"{len(lines)} attempts graded by QX_Mark.dll under Wine, {failures} differ from native")
sys.exit(1 if failures else 0)
