"""Proves the 32-bit QX_Mark.dll in a real Windows loader: 32-bit Wine inside
an emulated i386 Debian guest (scripts/i386_guest.py).

The expected results come from the native library, for the same attempts the
emulated host uses (tests/win32/attempts.py): the edge-case table and a seeded
random mix. guest_host.exe loads QX_Mark.dll by name from its own folder and
compares every call in the guest, under the default and a hostile
floating-point state; the 32-bit builds of the C examples run beside it and
their output for the edge-case table is compared here.

usage: guest_test.py i386_guest.py QX_Mark.dll libQX_Mark.so guest_host.exe
       load_by_name.exe link_import.exe [--random N] [--seed S]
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
wineserver -w
"""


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


def main():
    parser = argparse.ArgumentParser()
    for name in ("runner", "dll", "native", "host", "load_by_name", "link_import"):
        parser.add_argument(name)
    parser.add_argument("--random", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=10)
    parser.add_argument("--deadline", type=int, default=900, help="seconds for the test's boot")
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
