"""qxmark.exe, the command cross-built for 64-bit Windows, run under Wine
beside its QX_Mark.dll and held to the native qxmark: the same output
bytes, messages and exit status for one attempt, for batch mode on a
generated file full of malformed rows (from a file and from standard input,
in every output layout and both input encodings, at a small row limit), and
for the input errors a user meets (a missing file, a folder, the output
appended to the input, a bad option), and for -o FILE (the file written
whole, an existing one replaced, the input refused as the output, no
temporary file left behind), for files given alone (files dropped
on it, one or several), and copied away from QX_Mark.dll, which it does not
need; and on a console (Wine makes one of a terminal) set to code page 932,
as a Japanese Windows sets it, every text reads right: rows, problem rows,
the summary, failures and the help are written as characters.

usage: qxmark_wine.py WINE WINEPREFIX qxmark.exe QXMARK WORKDIR
"""
import os
import random
import shutil
import subprocess
import sys

wine, prefix, exe, native, work = sys.argv[1:6]
env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEARCH="win64",
           WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono or Gecko installer prompts
env.pop("DISPLAY", None)

# Wine's first run starts its background services, which inherit that run's
# standard streams: started here with none, so that no later run's output
# stays open until they end, and kept by a server that outlives each run
# (it ends 15 s after the last).
wineserver = shutil.which("wineserver", path=f"{os.path.dirname(wine)}:{os.environ['PATH']}")
if wineserver:
    subprocess.run([wineserver, "-p15"], env=env, timeout=60)
subprocess.run([wine, "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
for path in (exe, os.path.join(os.path.dirname(exe), "QX_Mark.dll")):
    shutil.copy(path, work)


def generated(seed, rows):
    """A CSV file as spreadsheets and hands make them: a name column in
    Japanese, quoted fields, every line end, good and bad counts, ladders,
    durations at their edges, bytes that are not UTF-8, blank lines at the end."""
    rng = random.Random(seed)
    out = [b"name,total,errors1,errors2,errors3,duration,ladder\r\n"]
    values = [b"0", b"1", b"100", b"3000", b"-7", b"2147483647", b"2147483648", b"x", b"",
              b"1.5", b" 7", b"+4"]
    for i in range(rows):
        name = rng.choice([b"\xe5\xb1\xb1\xe7\x94\xb0", b'"Sato, Ichiro"', b'"multi\nline"',
                           b"bad\xff\xfe", b"plain%d" % i])
        counts = [rng.choice(values) if rng.random() < 0.2 else b"%d" % rng.randint(0, 5000)]
        counts += [rng.choice(values) if rng.random() < 0.1 else b"%d" % rng.randint(0, 5)
                   for _ in range(3)]
        duration = rng.choice([b"", b"300", b"301", b"-32768", b"32767", b"32768", b"600"])
        ladder = rng.choice([b"a", b"b", b"B", b"", b"c"])
        fields = [name, *counts, duration, ladder]
        if rng.random() < 0.05:
            fields.append(b"extra")
        out.append(b",".join(fields) + rng.choice([b"\n", b"\r\n", b"\r"]))
    out.append(b"\n\n")
    return b"".join(out)


data = generated(2024, 3000)
with open(os.path.join(work, "attempts.csv"), "wb") as f:
    f.write(data)
# Shift-JIS input: the same rows where every field converts.
sjis_rows = data.decode("utf-8", "replace").replace("\ufffd", "?").encode("cp932")
with open(os.path.join(work, "sjis.csv"), "wb") as f:
    f.write(sjis_rows)
os.makedirs(os.path.join(work, "folder"))


def both(args, stdin=None, stdout_file=None, written=None):
    """Runs native qxmark and qxmark.exe under Wine in the work folder; each
    result is (status, stdout bytes, stderr text with LF line ends). Output
    appended to stdout_file is appended by the shell each system has, as a
    user's command line does it: sh, and Wine's cmd. With written, the
    result's stdout is that file's bytes after the run (the file -o names
    starts out as yesterday's grades) and the names of any temporary files
    left beside it."""
    results = []
    for command, environment in (([native, *args], None), ([wine, "qxmark.exe", *args], env)):
        if written is not None and written != "attempts.csv":
            with open(os.path.join(work, written), "wb") as f:
                f.write(b"yesterday's grades\n")
        if stdout_file is not None:
            with open(os.path.join(work, stdout_file), "wb") as f:
                f.write(data)
            if environment is None:
                command = ["sh", "-c", f'"$0" "$@" >> {stdout_file}', *command]
            else:
                command = [wine, "cmd", "/c", " ".join(command[1:]) + f" >> {stdout_file}"]
            p = subprocess.run(command, cwd=work, env=environment, input=stdin,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
            stdout = b""
        else:
            p = subprocess.run(command, cwd=work, env=environment, input=stdin,
                               capture_output=True, timeout=300)
            stdout = p.stdout
        if written is not None:
            with open(os.path.join(work, written), "rb") as f:
                stdout += f.read()
            left = sorted(n for n in os.listdir(work) if ".qxmark-" in n)
            stdout += ("\nleft: %s" % left).encode()
            for name in left:
                os.unlink(os.path.join(work, name))
        results.append((p.returncode, stdout, p.stderr.decode("utf-8", "replace")
                        .replace("\r\n", "\n")))
    return results


CASES = [
    # (what, arguments, stdin, file stdout is appended to[, file -o writes])
    ("one attempt", ["100", "1", "0", "0"], None, None),
    ("one attempt, options", ["--duration=301", "3000", "0", "0", "0", "--ladder", "b"], None, None),
    ("one attempt, bad count", ["1", "2", "x", "3"], None, None),
    ("help", ["--help"], None, None),
    ("batch help", ["batch", "--help"], None, None),
    ("batch, a file", ["batch", "attempts.csv"], None, None),
    ("batch, standard input, JSON Lines", ["batch", "--format", "jsonl"], data, None),
    ("batch, Shift-JIS output", ["batch", "attempts.csv", "--encoding", "shift_jis"], None, None),
    ("batch, Shift-JIS input", ["batch", "-", "--input-encoding", "shift_jis"], sjis_rows, None),
    ("batch, row limit", ["batch", "attempts.csv", "--max-row-bytes", "40"], None, None),
    ("batch, missing file", ["batch", "missing.csv"], None, None),
    ("batch, a folder", ["batch", "folder"], None, None),
    ("batch, bad option", ["batch", "--format", "xml"], None, None),
    ("batch, output appended to the input", ["batch", "appended.csv"], None, "appended.csv"),
    ("batch, UTF-16 input found from its mark", ["batch", "-"], data.decode("utf-8", "replace")
     .encode("utf-16"), None),
    ("batch -o, a file replaced whole", ["batch", "attempts.csv", "-o", "graded.csv"], None, None,
     "graded.csv"),
    ("batch -o, standard input", ["batch", "--output=graded.csv", "--summary"], data, None,
     "graded.csv"),
    ("batch -o, a refused header leaves the file as it was", ["batch", "-o", "graded.csv"],
     b"name\nbob\n", None, "graded.csv"),
    ("batch -o, the input as the output", ["batch", "attempts.csv", "-o", "attempts.csv"], None,
     None, "attempts.csv"),
]



def one_file():
    """qxmark.exe given one file, named as Explorer names a file dropped on
    it (a whole path, a dot in a folder's name): the grades in a new file
    beside it, the bytes `qxmark batch FILE` writes, an existing file of that
    name left alone and the next name numbered; the summary and messages as
    the native command's one-file mode shows them, and no waiting for a key
    with standard input a pipe (a wait would hang the run). Returns the
    faults found."""
    english = dict(env, LANG="C")
    native_env = dict(os.environ, LANG="C")
    faults = []
    folder = os.path.join(work, "class.files")
    mirror = os.path.join(work, "native")
    for where in (folder, mirror):
        os.makedirs(where)
        with open(os.path.join(where, "class.csv"), "wb") as f:
            f.write(sjis_rows)
        with open(os.path.join(where, "class-graded.csv"), "wb") as f:
            f.write(b"yesterday's grades\n")
    want = subprocess.run([native, "batch", "class.csv"], cwd=mirror, capture_output=True,
                          timeout=300)
    windows_path = "Z:" + os.path.join(folder, "class.csv").replace("/", "\\")
    for n in (2, 3):
        native_run = subprocess.run([native, os.path.join(mirror, "class.csv")], input=b"",
                                    capture_output=True, env=native_env, timeout=300)
        p = subprocess.run([wine, os.path.join(work, "qxmark.exe"), windows_path], cwd=work,
                           input=b"", capture_output=True, env=english, timeout=300)
        graded = f"class-graded ({n}).csv"
        stdout = f"the grades are in '{windows_path[:-len('class.csv')]}{graded}'\n".encode()
        if (p.returncode, p.stdout) != (want.returncode, stdout):
            faults.append(f"run {n}: status {p.returncode}, stdout {p.stdout!r}; want status "
                          f"{want.returncode}, stdout {stdout!r}")
        if p.stderr.replace(b"\r\n", b"\n") != native_run.stderr:
            faults.append(f"run {n}: stderr differs from the native one-file mode's:\n"
                          f"{p.stderr[:300]!r}\n{native_run.stderr[:300]!r}")
        if b"Press any key" in p.stdout + p.stderr:
            faults.append(f"run {n}: asked for a key with standard input a pipe")
        try:
            with open(os.path.join(folder, graded), "rb") as f:
                if f.read() != want.stdout:
                    faults.append(f"{graded} is not what qxmark batch writes")
        except OSError as e:
            faults.append(f"run {n}: {e}")
    with open(os.path.join(folder, "class-graded.csv"), "rb") as f:
        if f.read() != b"yesterday's grades\n":
            faults.append("class-graded.csv was overwritten")
    left = sorted(os.listdir(folder))
    if left != ["class-graded (2).csv", "class-graded (3).csv", "class-graded.csv", "class.csv"]:
        faults.append(f"the folder holds {left}")
    return faults


def several_files():
    """qxmark.exe given several files, as Explorer gives files dropped on it
    together: each graded as one alone is, under its name, with the native
    command's messages, summaries, names and exit status (the worst of
    theirs)."""
    faults = []
    native_env = dict(os.environ, LANG="C")
    english = dict(env, LANG="C")
    results = []
    for name, command, environment in (("native", [native], native_env),
                                       ("wine", [wine, os.path.join(work, "qxmark.exe")], english)):
        where = os.path.join(work, "several-" + name)
        os.makedirs(where)
        for file, content in (("a.csv", sjis_rows), ("b.csv", b"just,notes\n"), ("c.tsv", data)):
            with open(os.path.join(where, file), "wb") as f:
                f.write(content)
        p = subprocess.run([*command, "a.csv", "b.csv", "c.tsv"], cwd=where, input=b"",
                           capture_output=True, env=environment, timeout=300)
        made = {}
        for file in sorted(os.listdir(where)):
            with open(os.path.join(where, file), "rb") as f:
                made[file] = f.read()
        results.append((p.returncode, p.stdout.replace(b"\r\n", b"\n"),
                        p.stderr.replace(b"\r\n", b"\n"), made))
    if results[0] != results[1]:
        for what, a, b in zip(("status", "stdout", "stderr", "files"), *results):
            if a != b:
                faults.append(f"{what}: native {str(a)[:300]}\n  Wine {str(b)[:300]}")
    if results[0][0] != 2 or sorted(results[0][3]) != ["a-graded.csv", "a.csv", "b.csv",
                                                        "c-graded.tsv", "c.tsv"]:
        faults.append(f"native: status {results[0][0]}, files {sorted(results[0][3])}")
    return faults


def start_help():
    """qxmark.exe alone speaks of dropping files on it; the native command,
    of giving them at a terminal."""
    said = []
    for command, environment in (([native], dict(os.environ, LANG="C")),
                                 ([wine, os.path.join(work, "qxmark.exe")], dict(env, LANG="C"))):
        p = subprocess.run(command, input=b"", capture_output=True, env=environment, timeout=300)
        said.append((p.returncode, p.stderr.decode("utf-8", "replace")))
    faults = []
    if said[0][0] != 2 or said[1][0] != 2:
        faults.append(f"statuses {said[0][0]} and {said[1][0]}, not 2")
    if "qxmark.exe" not in said[1][1] or "Drop" not in said[1][1]:
        faults.append(f"Wine's says nothing of dropping files on qxmark.exe: {said[1][1]!r}")
    if "qxmark.exe" in said[0][1] or "qxmark FILE..." not in said[0][1]:
        faults.append(f"the native one's speaks of another system: {said[0][1]!r}")
    return faults


def on_console(command_line, environment):
    """What a console set to code page 932 shows for command_line run by
    Wine's cmd: Wine makes a console of a terminal and writes what the
    console shows to it as UTF-8. The screen's controls and line breaks
    (Wine wraps long lines) are taken out."""
    import pty
    import re
    import select
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execve(wine, [wine, "cmd", "/c", "chcp 932 >nul & " + command_line], environment)
    shown = b""
    while True:
        try:
            ready, _, _ = select.select([fd], [], [], 300)
            chunk = os.read(fd, 65536) if ready else b""
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(fd)
    os.waitpid(pid, 0)
    shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|[\r\n]", b"", shown)
    return shown.decode("utf-8", "replace")


def console():
    """On a console at code page 932 the rows (in whatever form the input
    was) and every message read as the native command writes them in UTF-8;
    their UTF-8 bytes written as they are would show as 驤ｴ譛ｨ."""
    faults = []
    # Wine's terminal reads UTF-8; the user reads Japanese.
    japanese = dict(env, LANG="C.UTF-8", LC_MESSAGES="ja_JP.UTF-8")
    native_env = dict(os.environ, LANG="C.UTF-8", LC_MESSAGES="ja_JP.UTF-8")
    cls = ("番号,名前,総数,エラー1,エラー2,エラー3\r\n1,山田 太郎,3000,0,0,0\r\n"
           "2,鈴木 花子,x,0,0,0\r\n")
    inputs = {"class-sjis.csv": cls.encode("cp932"),
              "class-utf16.csv": cls.encode("utf-16"),  # commas: a console expands tabs
              "notes.csv": b"just,notes\n"}
    for name, data in inputs.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    for args in (["batch", "class-sjis.csv", "--summary"], ["batch", "class-utf16.csv"],
                 ["batch", "notes.csv"], ["batch", "--help"], ["1", "x", "0", "0"], []):
        # The native command's words; for qxmark alone, which speaks of
        # another system there, what qxmark.exe writes to a pipe.
        want = subprocess.run([native, *args] if args else [wine, "qxmark.exe"], cwd=work,
                              env=native_env if args else japanese, capture_output=True,
                              timeout=300)
        rows = want.stdout
        if args[:1] == ["batch"] and len(args) > 1 and args[1] != "--help":
            rows = subprocess.run([native, *args, "--encoding", "utf-8"], cwd=work,
                                  env=native_env, capture_output=True, timeout=300).stdout
        shown = on_console(" ".join(["qxmark.exe", *args]), japanese)
        for line in (rows + want.stderr).decode().splitlines():
            if line.strip() and line.replace("\r", "") not in shown:
                faults.append(f"qxmark {' '.join(args)}: the console does not show {line!r}; "
                              f"it shows {shown[:400]!r}")
                break
    return faults


def without_dll():
    """qxmark.exe copied away from QX_Mark.dll still grades: it carries
    GetScore itself (the DLL is for host programs)."""
    alone = os.path.join(work, "alone")
    os.makedirs(alone)
    shutil.copy(os.path.join(work, "qxmark.exe"), alone)
    p = subprocess.run([wine, "qxmark.exe", "100", "1", "0", "0"], cwd=alone, input=b"",
                       capture_output=True, env=env, timeout=300)
    if (p.returncode, p.stdout) == (0, "114 １０級－Ｅ\n".encode()):
        return []
    return [f"without QX_Mark.dll: status {p.returncode}, stdout {p.stdout!r}, "
            f"stderr {p.stderr.decode('utf-8', 'replace')!r}"]


failures = 0
for what, faults in (("one file given", one_file()), ("several files given", several_files()),
                     ("alone", start_help()), ("on a console", console()),
                     ("copied away from QX_Mark.dll", without_dll())):
    if faults:
        failures += 1
        print(f"FAIL {what}:\n  " + "\n  ".join(faults))
    else:
        print(f"{what}: as the native command")
for what, args, stdin, stdout_file, *written in CASES:
    want, got = both(args, stdin, stdout_file, *written)
    if got == want:
        print(f"{what}: status {want[0]}, {len(want[1])} bytes out, {len(want[2])} characters "
              "on stderr, as native")
        continue
    failures += 1
    print(f"FAIL {what} (qxmark {' '.join(args)}):")
    for name, index in (("status", 0), ("stdout", 1), ("stderr", 2)):
        if got[index] != want[index]:
            a, b = want[index], got[index]
            if name != "status":
                at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
                a, b = a[max(0, at - 40):at + 80], b[max(0, at - 40):at + 80]
            print(f"  {name}: native {a!r}\n  {' ' * len(name)}  Wine   {b!r}")
print(f"{len(CASES) + 5} checks of qxmark.exe under Wine, {failures} differ from native qxmark")
sys.exit(1 if failures else 0)
