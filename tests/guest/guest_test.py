"""Proves the 32-bit QX_Mark.dll in a real Windows loader: 32-bit Wine inside
an emulated i386 Debian guest (scripts/i386_guest.py); and the 32-bit
qxmark.exe, the one the teacher's zip holds, grading a class file there as
the native command grades it.

The expected results come from the native library, for the same attempts the
emulated host uses (tests/win32/attempts.py): the edge-case table and a seeded
random mix. guest_host.exe loads QX_Mark.dll by name from its own folder and
compares every call in the guest, under the default and a hostile
floating-point state; the 32-bit builds of the C examples run beside it and
their output for the edge-case table is compared here.

usage: guest_test.py i386_guest.py QX_Mark.dll libQX_Mark.so guest_host.exe
       load_by_name.exe link_import.exe [--random N] [--seed S]
       [--qxmark-exe qxmark.exe --qxmark qxmark]
"""
import argparse
import importlib.util
import os
import re
import shutil
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "win32"))
from attempts import BUFFER_SIZE, CANARY, Native, edge_attempts, random_attempts  # noqa: E402

RUN_JOB = r"""#!/bin/sh
# Runs each program under the prepared Wine prefix; out/ gets its output and
# exit status.
export WINEPREFIX=/root/.wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
for program in guest_host load_by_name link_import; do
  echo "qx-guest: wine $program.exe"
  # The examples grade the attempts of a file named on their command line.
  args=examples.txt
  [ $program = guest_host ] && args=
  wine ./$program.exe $args > out/$program.stdout 2> out/$program.stderr
  echo $? > out/$program.status
done
# The 32-bit command alone in its folder's copy (no QX_Mark.dll beside it):
# a class file graded, and one attempt.
if [ -f qxmark.exe ]; then
  mkdir alone && cp qxmark.exe class.csv alone/ && cd alone
  echo "qx-guest: wine qxmark.exe"
  wine ./qxmark.exe batch class.csv -o graded.csv --summary --lang ja > ../out/batch.stdout 2> ../out/batch.stderr
  echo $? > ../out/batch.status
  cp graded.csv ../out/ 2>/dev/null
  wine ./qxmark.exe 100 1 0 0 --lang ja > ../out/attempt.stdout 2> ../out/attempt.stderr
  echo $? > ../out/attempt.status
  cd ..
fi
wineserver -w
"""

# A class as a teacher saves it from a spreadsheet: Shift-JIS, CRLF, a
# title row, a blank row, an absent student and a row that cannot be graded.
CLASS = ("2年C組 数学 小テスト,,,,,\r\n,,,,,\r\n番号,氏名,総数,エラー1,エラー2,エラー3\r\n"
         "1,山田 太郎,100,1,0,0\r\n2,鈴木 花子,3000,0,0,0\r\n3,佐藤 一郎,,,,\r\n"
         "4,高橋 次郎,\"1,200\",0,0,0\r\n5,伊藤 三郎,12x,0,0,0\r\n").encode("cp932")


def load_runner(path):
    spec = importlib.util.spec_from_file_location("i386_guest", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def write_cases(path, native, random_count, seed):
    """Writes the attempts and the native results for guest_host.exe; returns
    the number of attempts of each kind."""
    counts = {"edge": 0, "realistic": 0, "random": 0, "null buffer": 0}
    records = []

    def add(kind, args, with_buffer):
        score, buffer = native.call(args, with_buffer)
        records.append(struct.pack("<8iii", *args, int(with_buffer), score) +
                       (buffer if with_buffer else bytes([CANARY]) * BUFFER_SIZE))
        counts[kind] += 1

    for args in edge_attempts():
        add("edge", args, True)
    for kind, args, with_buffer in random_attempts(seed, random_count):
        add(kind, args, with_buffer)
    with open(path, "wb") as f:
        f.write(b"QXGUEST1" + struct.pack("<I", len(records)) + b"".join(records))
    return counts


def output_lines(out, program):
    with open(os.path.join(out, f"{program}.stdout"), "rb") as f:
        return f.read().replace(b"\r\n", b"\n").splitlines()


def write_examples_table(path):
    """Writes every 20th edge-case attempt (about 900, enough to cross every
    argument's edges while keeping the emulated console output short) as the
    C examples read them: one a line, "total errors1 errors2 errors3 duration
    ladder", the ladder the letter its selector picks (a when the low 16 bits
    are zero, else b)."""
    attempts = [a[:4] + (a[6], "b" if a[7] & 0xFFFF else "a") for a in list(edge_attempts())[::20]]
    with open(path, "w") as f:
        f.writelines(" ".join(str(v) for v in a) + "\n" for a in attempts)
    return attempts


def check_example(program, lines, attempts, native):
    """Each output line is the attempt, ' -> ', the score and the label bytes."""
    failures = []
    if len(lines) != len(attempts):
        failures.append(f"{program}: {len(lines)} lines for {len(attempts)} attempts")
    for line, a in zip(lines, attempts):
        score, buffer = native.call((*a[:4], 0, 0, a[4], int(a[5] == "b")))
        expected = b"%d %d %d %d %d %s -> %d %s" % (*a[:5], a[5].encode(), score,
                                                     buffer.split(b"\0")[0])
        if line != expected:
            failures.append(f"{program}: guest {line!r}, native {expected!r}")
    return failures


def read(out, name):
    try:
        with open(os.path.join(out, name), "rb") as f:
            return f.read()
    except OSError:
        return None


def check_qxmark(out, native, scratch):
    """The guest's qxmark.exe against the native command on the same class
    file: the graded file byte for byte, the same exit status, the same
    words on stderr (the summary in Japanese), and the one attempt's line."""
    import subprocess
    failures = []
    here = os.path.join(scratch, "native")
    os.makedirs(here)
    with open(os.path.join(here, "class.csv"), "wb") as f:
        f.write(CLASS)
    batch = subprocess.run([native, "batch", "class.csv", "-o", "graded.csv", "--summary",
                            "--lang", "ja"], cwd=here, capture_output=True)
    attempt = subprocess.run([native, "100", "1", "0", "0", "--lang", "ja"], capture_output=True)
    with open(os.path.join(here, "graded.csv"), "rb") as f:
        graded = f.read()
    status = read(out, "batch.status")
    if status is None or int(status) != batch.returncode:
        failures.append(f"qxmark.exe batch exited with {status!r}, native {batch.returncode}: "
                        f"{read(out, 'batch.stderr')!r}")
    if read(out, "graded.csv") != graded:
        failures.append(f"qxmark.exe's graded file differs from the native command's: "
                        f"{read(out, 'graded.csv')!r} against {graded!r}")
    said = (read(out, "batch.stderr") or b"").replace(b"\r\n", b"\n")
    if said != batch.stderr:
        failures.append(f"qxmark.exe said {said!r} where the native command said {batch.stderr!r}")
    line = (read(out, "attempt.stdout") or b"").replace(b"\r\n", b"\n")
    if line != attempt.stdout or read(out, "attempt.status") != b"0\n":
        failures.append(f"qxmark.exe 100 1 0 0 printed {line!r}, native {attempt.stdout!r}")
    print(f"qxmark.exe (32-bit, alone in its folder): a class file graded as the native command "
          f"grades it ({len(graded)} bytes, exit {batch.returncode}), stderr "
          f"{'the same' if said == batch.stderr else 'different'}; one attempt {line!r}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    for name in ("runner", "dll", "native", "host", "load_by_name", "link_import"):
        parser.add_argument(name)
    parser.add_argument("--random", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=10)
    parser.add_argument("--deadline", type=int, default=900, help="seconds for the test's boot")
    parser.add_argument("--qxmark-exe", help="the 32-bit qxmark.exe, run in the guest")
    parser.add_argument("--qxmark", help="the native qxmark, whose results it must give")
    options = parser.parse_args()

    runner = load_runner(options.runner)
    native = Native(options.native)
    began = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="qx_mark_guest_") as scratch:
        job = os.path.join(scratch, "job")
        os.makedirs(job)
        for path, name in ((options.dll, "QX_Mark.dll"), (options.host, "guest_host.exe"),
                           (options.load_by_name, "load_by_name.exe"),
                           (options.link_import, "link_import.exe")):
            shutil.copy(path, os.path.join(job, name))
        counts = write_cases(os.path.join(job, "cases.bin"), native, options.random, options.seed)
        table = write_examples_table(os.path.join(job, "examples.txt"))
        if options.qxmark_exe:
            shutil.copy(options.qxmark_exe, os.path.join(job, "qxmark.exe"))
            with open(os.path.join(job, "class.csv"), "wb") as f:
                f.write(CLASS)
        with open(os.path.join(job, "run.sh"), "w") as f:
            f.write(RUN_JOB)
        try:
            console, out = runner.run_job(job, os.path.join(scratch, "results"),
                                          deadline=options.deadline)
        except runner.GuestError as e:
            sys.exit(f"FAIL: {e}")

        failures = []
        statuses = {}
        for program in ("guest_host", "load_by_name", "link_import"):
            try:
                with open(os.path.join(out, f"{program}.status")) as f:
                    statuses[program] = int(f.read())
            except (OSError, ValueError):
                sys.exit(f"FAIL: {program}.exe left no exit status; console tail:\n" +
                         "\n".join(console.splitlines()[-40:]))
            with open(os.path.join(out, f"{program}.stderr"), "rb") as f:
                stderr = f.read().decode(errors="replace").strip()
            if statuses[program] != 0:
                failures.append(f"{program}.exe exited with status {statuses[program]}"
                                + (f": {stderr}" if stderr else ""))

        host_lines = output_lines(out, "guest_host")
        for line in host_lines:
            print("guest_host:", line.decode(errors="replace"))
        calls = sum(counts.values())
        passes = [line for line in host_lines if re.search(rb"FP state .*: \d+ calls, \d+ differ$",
                                                           line)]
        if len(passes) != 2 or any(f"{calls} calls".encode() not in line for line in passes):
            failures.append(f"guest_host.exe did not report two passes of {calls} calls")
        example_lines = {}
        for program in ("load_by_name", "link_import"):
            example_lines[program] = output_lines(out, program)
            failures += check_example(program, example_lines[program], table, native)

        if options.qxmark_exe:
            failures += check_qxmark(out, options.qxmark, scratch)

    print("attempts compared in the guest: " + ", ".join(f"{n} {k}" for k, n in counts.items()) +
          f"; {calls} in all, each under 2 floating-point states: {2 * calls} calls")
    for program, lines in example_lines.items():
        print(f"{program}.exe: {len(lines)} lines compared with native")
    print(f"guest test took {time.monotonic() - began:.1f} s")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
