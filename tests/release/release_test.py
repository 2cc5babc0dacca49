"""Makes the release files from this build with scripts/release.sh, checks
SHA256SUMS, then unpacks each file and uses it once as its user would:

  teacher zip    exactly the page, the 32-bit qxmark.exe (the one checked
                 by tests/win32/check_pe.py) and the two READMEs, each README
                 naming exactly those files
  Windows zips   the listing (the page too), the DLL's and qxmark.exe's
                 machine, the C example built with the README's MinGW line; from the 64-bit
                 one, that example and qxmark.exe run under Wine, printing
                 what the library and both READMEs say, and the class file
                 README-ja.txt shows, given to qxmark.exe as a dropped file,
                 graded beside it
  Linux archive  bin/qxmark run where it was unpacked; the Python example run
                 with the README's command
  .deb           its fields and files (dpkg-deb), installed into a scratch
                 root with dpkg; the installed qxmark run, a C program built
                 against it with pkg-config; then removed again
  wheel          installed into a fresh virtual environment, imported, called
  npm tarball    installed into an empty project (npm init -y), imported
  page           the one file and both READMEs at the top, the site in
                 site/ served by python3 -m http.server, every file fetched

Attempts are compared with the native library (tests/examples/attempts.py).

usage: release_test.py --source REPO --build BUILD --work DIR --library LIB
                       --wine WINE --prefix WINEPREFIX --python PYTHON
"""
import argparse
import glob
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import time
import urllib.parse
import urllib.request
import zipfile


def fail(message):
    sys.exit(f"FAIL: {message}")


def run(command, cwd=None, env=None, shell=False, timeout=300):
    done = subprocess.run(command, cwd=cwd, env=env, shell=shell, capture_output=True,
                          timeout=timeout)
    if done.returncode != 0:
        shown = command if shell else shlex.join(command)
        fail(f"`{shown}` in {cwd} exited with status {done.returncode}\n"
             f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
    return done


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def require_files(name, present, wanted):
    missing = sorted(set(wanted) - set(present))
    if missing:
        fail(f"{name} lacks {missing}; it holds {sorted(present)}")


class Table:
    """The examples' attempt table and the lines they must print for it."""

    def __init__(self, source, library, folder):
        run([sys.executable, os.path.join(source, "tests", "examples", "attempts.py"), library,
             folder, "--random", "50"])
        self.attempts = os.path.join(folder, "attempts.txt")
        with open(os.path.join(folder, "expected.txt"), "rb") as expected:
            self.expected = expected.read()

    def check(self, what, output, encoding):
        expected = self.expected if encoding == "shift_jis" else \
            self.expected.decode("cp932").encode(encoding)
        if output.replace(b"\r\n", b"\n") != expected:
            got, want = output.splitlines(), expected.splitlines()
            wrong = next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), None)
            fail(f"{what}: {len(got)} lines for {len(want)} attempts" +
                 (f"; line {wrong + 1} is {got[wrong]!r}, the library gives {want[wrong]!r}"
                  if wrong is not None else ""))
        print(f"{what}: {len(expected.splitlines())} attempts as the native library grades them")


def pe_machine(path):
    with open(path, "rb") as exe:
        data = exe.read(4096)
    offset = int.from_bytes(data[0x3C:0x40], "little")
    return int.from_bytes(data[offset + 4:offset + 6], "little")


def check_sums(dist, names):
    with open(os.path.join(dist, "SHA256SUMS")) as sums:
        listed = dict(reversed(line.rstrip("\n").split("  ", 1)) for line in sums)
    if sorted(listed) != sorted(names):
        fail(f"SHA256SUMS lists {sorted(listed)}, the release files are {sorted(names)}")
    for name, digest in listed.items():
        with open(os.path.join(dist, name), "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != digest:
                fail(f"SHA256SUMS: {name} does not match")
    print(f"SHA256SUMS: {len(listed)} files, each matching")


EXAMPLES = ["examples/" + name for name in (
    "load_by_name.c", "link_import.c", "GetScore.cs", "QXMark.pas", "QX_Mark.pas", "grade.py",
    "node/grade.js", "node/package.json", "node/package-lock.json")]
COMMON = ["README.txt", "LICENSE", "include/QX_Mark.h", "lib/cmake/QX_Mark/QX_MarkConfig.cmake",
          "lib/pkgconfig/QX_Mark.pc"] + EXAMPLES
# Both Windows zips hold these besides (tests/CMakeLists.txt lists the same
# for the archives cpack makes; the page is added by scripts/release.sh).
PAGE = "採点ページ.html"
WINDOWS = ["README-ja.txt", "bin/QX_Mark.dll", "bin/qxmark.exe", "lib/QX_Mark.lib",
           "lib/libQX_Mark.dll.a", "lib/QX_Mark.def", PAGE]
# The teachers' zip holds these and nothing else.
TEACHER = [PAGE, "qxmark.exe", "README-ja.txt", "README.txt"]
# The page zip: the one file and its READMEs at the top, the site in site/.
PAGE_TOP = [PAGE, "README.txt", "README-ja.txt", "site/index.html"]


def teachers_readme(name, path, first):
    """A README-ja.txt: UTF-8 with a mark (any Windows editor reads it so),
    CRLF, starting with its title line; its text."""
    with open(path, "rb") as f:
        text = f.read()
    first = f"\ufeff{first}\r\n"
    if not text.startswith(first.encode()) or re.search(rb"[^\r]\n", text):
        fail(f"{name}: README-ja.txt does not start with {first!r} in UTF-8, CRLF lines")
    return text.decode("utf-8-sig").replace("\r\n", "\n")


def listed(text, heading):
    """The files a README lists under a heading: the first word of each
    line indented by two, up to the first blank line."""
    block = text.split(f"\n{heading}\n", 1)[1].split("\n\n", 1)[0]
    return [m.replace("\\", "/") for m in re.findall(r"^  (\S+)", block, re.M)]


def same_page(name, path, page):
    with open(path, "rb") as f:
        if f.read() != page:
            fail(f"{name}: {PAGE} is not the build's page in one file")


def wine_env(options):
    env = dict(os.environ, WINEPREFIX=options.prefix, WINEDEBUG="-all", WINEARCH="win64",
               WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono or Gecko installer prompts
    env.pop("DISPLAY", None)
    return env


def start_wine(options):
    """Wine's first run starts its background services, which inherit that
    run's standard streams: started with none, so that no later run's output
    stays open until they end, and kept by a server that outlives each run."""
    env = wine_env(options)
    wineserver = shutil.which("wineserver",
                              path=f"{os.path.dirname(options.wine)}:{os.environ['PATH']}")
    if wineserver:
        subprocess.run([wineserver, "-p15"], env=env, timeout=60)
    subprocess.run([options.wine, "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)


def windows_zip(options, dist, version, arch, table, work, page):
    name = f"QX_Mark-{version}-{arch}"
    with zipfile.ZipFile(os.path.join(dist, f"{name}.zip")) as archive:
        listing = archive.namelist()
        top = {n.split("/", 1)[0] for n in listing}
        if top != {name}:
            fail(f"{name}.zip: everything must be under {name}/, found {sorted(top)}")
        require_files(f"{name}.zip", [n.split("/", 1)[1] for n in listing], COMMON + WINDOWS)
        root = fresh(os.path.join(work, arch))
        archive.extractall(root)
    root = os.path.join(root, name)
    with open(os.path.join(root, "README.txt"), encoding="utf-8") as f:
        readme = f.read()
    if not readme.startswith("Using QX_Mark.dll") or f"{arch[3:]}-bit" not in readme:
        fail(f"{name}.zip: README.txt does not start as the {arch[3:]}-bit DLL's README")
    # The teachers' README, for this version and bitness; what it lists is
    # there (besides "the rest", そのほか: the folders for developers).
    readme_ja = teachers_readme(f"{name}.zip", os.path.join(root, "README-ja.txt"),
                                f"QX_Mark {version} の使い方（先生向け、Windows {arch[3:]} ビット版）")
    files = [n.split("/", 1)[1] for n in listing]
    require_files(f"{name}.zip (as README-ja.txt lists it)", files,
                  [f for f in listed(readme_ja, "このフォルダーにあるもの") if f != "そのほか"])
    same_page(f"{name}.zip", os.path.join(root, PAGE), page)
    for program in ("QX_Mark.dll", "qxmark.exe"):
        machine = pe_machine(os.path.join(root, "bin", program))
        if machine != {"win32": 0x14C, "win64": 0x8664}[arch]:
            fail(f"{name}.zip: bin/{program} is for machine {machine:#x}")
    # The C example, built in a folder holding what its README names, with
    # the README's MinGW line; the 64-bit one run under Wine.
    bits = arch[3:]
    build = re.search(rf"^ *(\S+-w64-mingw32-gcc [^(\n]*?) *\({bits}-bit MinGW\)$", readme, re.M)
    if not build:
        fail(f"{name}.zip: README.txt shows no {bits}-bit MinGW line")
    folder = fresh(os.path.join(work, f"{arch}-example"))
    for path in ("examples/load_by_name.c", "include/QX_Mark.h", "bin/QX_Mark.dll"):
        shutil.copy(os.path.join(root, path), folder)
    shutil.copy(table.attempts, folder)
    run(build.group(1), cwd=folder, shell=True)
    machine = pe_machine(os.path.join(folder, "load_by_name.exe"))
    if machine != {"win32": 0x14C, "win64": 0x8664}[arch]:
        fail(f"{name}.zip: `{build.group(1)}` made a program for machine {machine:#x}")
    if arch != "win64":
        print(f"{name}.zip: its files and README, an i386 DLL and qxmark.exe, the C example built "
              f"with `{build.group(1)}` (no 32-bit Windows code runs here)")
        return
    start_wine(options)
    output = run([options.wine, "load_by_name.exe", "attempts.txt"], cwd=folder,
                 env=wine_env(options)).stdout
    table.check(f"{name}.zip: load_by_name.c built with `{build.group(1)}`, run under Wine",
                output, "shift_jis")
    # The command where it was unpacked, as the README shows it.
    for line in ("qxmark 100 1 0 0", "qxmark 3000 0 0 0 --duration 301"):
        shown = re.search(rf"^ *{re.escape(line)} +prints +(.+)$", readme, re.M)
        if not shown:
            fail(f"{name}.zip: README.txt does not show what `{line}` prints")
        out = run([options.wine, "qxmark.exe", *line.split()[1:]], cwd=os.path.join(root, "bin"),
                  env=wine_env(options)).stdout
        if out != (shown.group(1) + "\n").encode():
            fail(f"{name}.zip: bin\\{line} printed {out!r}, its README says {shown.group(1)!r}")
    shown = re.search(r"^ *qxmark 100 1 0 0 +1回分を採点し「(.+)」と表示$", readme_ja, re.M)
    if not shown:
        fail(f"{name}.zip: README-ja.txt does not show what `qxmark 100 1 0 0` prints")
    out = run([options.wine, "qxmark.exe", "100", "1", "0", "0"], cwd=os.path.join(root, "bin"),
              env=wine_env(options)).stdout
    if out != (shown.group(1) + "\n").encode():
        fail(f"{name}.zip: qxmark 100 1 0 0 printed {out!r}, README-ja.txt says {shown.group(1)!r}")
    print(f"{name}.zip: bin\\qxmark.exe under Wine prints what its READMEs say")
    # README-ja.txt's class file, saved as a Japanese spreadsheet saves
    # "CSV", given to qxmark.exe as Explorer gives a dropped file.
    lines = re.findall(r"^    (出席番号,.*|\d+,.*)$", readme_ja, re.M)
    if len(lines) < 2:
        fail(f"{name}.zip: README-ja.txt shows no class file")
    folder = fresh(os.path.join(work, f"{arch}-class"))
    with open(os.path.join(folder, "1年1組.csv"), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("cp932"))
    dropped = "Z:" + os.path.join(folder, "1年1組.csv").replace("/", "\\")
    # A teacher's Windows in Japanese; Wine reads the command line in the
    # Unix side's characters, UTF-8 by a locale every system has.
    japanese = {k: v for k, v in wine_env(options).items() if k not in ("LC_ALL", "LC_MESSAGES")}
    japanese.update(LANG="ja_JP.UTF-8", LC_CTYPE="C.UTF-8")
    done = run([options.wine, os.path.join(root, "bin", "qxmark.exe"), dropped], cwd=folder,
               env=japanese)
    try:
        with open(os.path.join(folder, "1年1組-採点.csv"), "rb") as f:
            graded = f.read().decode("cp932").splitlines()
    except (OSError, UnicodeDecodeError) as e:
        fail(f"{name}.zip: README-ja.txt's class file dropped on qxmark.exe: {e}\n{done.stderr!r}")
    if graded[0] != lines[0] + ",スコア,段級,採点メモ" or len(graded) != len(lines):
        fail(f"{name}.zip: README-ja.txt's class file graded as {graded!r}")
    print(f"{name}.zip: README-ja.txt's class file, dropped on bin\\qxmark.exe, graded beside it "
          f"in {len(graded) - 1} rows, all graded")


def teacher_zip(options, dist, version, work, page):
    """The teachers' zip: the page, the 32-bit qxmark.exe and the READMEs,
    nothing else; each README names exactly these files."""
    name = f"QX_Mark-{version}-teacher"
    with zipfile.ZipFile(os.path.join(dist, f"{name}.zip")) as archive:
        listing = archive.namelist()
        files = sorted(n[len(name) + 1:] for n in listing if n.startswith(f"{name}/") and
                       not n.endswith("/"))
        if len(files) != len([n for n in listing if not n.endswith("/")]) or \
                files != sorted(TEACHER):
            fail(f"{name}.zip holds {sorted(listing)}, not exactly {name}/ with {TEACHER}")
        root = fresh(os.path.join(work, "teacher"))
        archive.extractall(root)
    root = os.path.join(root, name)
    same_page(f"{name}.zip", os.path.join(root, PAGE), page)
    # qxmark.exe is the 32-bit build's, which tests/win32/check_pe.py finds
    # importing nothing but Windows' own DLLs, with its version and icon.
    exe = os.path.join(root, "qxmark.exe")
    with open(exe, "rb") as f, open(os.path.join(options.build, "win32", "qxmark.exe"), "rb") as b:
        if f.read() != b.read():
            fail(f"{name}.zip: qxmark.exe is not the 32-bit build's")
    if pe_machine(exe) != 0x14C:
        fail(f"{name}.zip: qxmark.exe is for machine {pe_machine(exe):#x}, not i386")
    readme_ja = teachers_readme(f"{name}.zip", os.path.join(root, "README-ja.txt"),
                                f"QX_Mark {version} の使い方（先生向け、Windows 版）")
    if sorted(listed(readme_ja, "このフォルダーにあるもの")) != sorted(TEACHER):
        fail(f"{name}.zip: README-ja.txt lists {listed(readme_ja, 'このフォルダーにあるもの')}, "
             f"the zip holds {TEACHER}")
    # It opens with the page: the first section after the list is the page's.
    sections = re.findall(r"^■ (.+)$", readme_ja, re.M)
    if not sections or PAGE not in sections[0]:
        fail(f"{name}.zip: README-ja.txt's first section is {sections[:1]}, not the page's")
    if re.search(r"(?<![A-Za-z])bin[\\ ]", readme_ja):
        fail(f"{name}.zip: README-ja.txt speaks of a bin folder, which this zip has none of")
    with open(os.path.join(root, "README.txt"), "rb") as f:
        readme = f.read()
    if not readme.startswith(f"\ufeffQX_Mark {version} for teachers".encode()) or \
            re.search(rb"[^\r]\n", readme):
        fail(f"{name}.zip: README.txt does not start as the teachers' README, CRLF lines")
    readme = readme.decode("utf-8-sig").replace("\r\n", "\n")
    if sorted(listed(readme, "What is here")) != sorted(TEACHER):
        fail(f"{name}.zip: README.txt lists {listed(readme, 'What is here')}, the zip holds {TEACHER}")
    print(f"{name}.zip: exactly {', '.join(TEACHER)}; the page as built, the 32-bit "
          f"qxmark.exe as built, both READMEs naming these files")


def linux_archive(dist, version, table, work):
    names = glob.glob(os.path.join(dist, f"QX_Mark-{version}-linux-*.tar.gz"))
    if len(names) != 1:
        fail(f"expected one Linux archive, found {names}")
    name = os.path.basename(names[0])[:-len(".tar.gz")]
    root = fresh(os.path.join(work, "linux"))
    with tarfile.open(names[0]) as archive:
        listing = archive.getnames()
        require_files(f"{name}.tar.gz", [n.split("/", 1)[1] for n in listing if "/" in n], COMMON + [
            "bin/qxmark", "lib/libQX_Mark.so", "lib/libQX_Mark.so.1"])
        archive.extractall(root)
    root = os.path.join(root, name)
    env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    out = run([os.path.join(root, "bin", "qxmark"), "100", "1", "0", "0"], env=env).stdout
    if out != "114 １０級－Ｅ\n".encode():
        fail(f"{name}: bin/qxmark 100 1 0 0 printed {out!r}")
    with open(os.path.join(root, "README.txt"), encoding="utf-8") as f:
        readme = f.read()
    command = re.search(r"^ *(python3 examples/grade\.py .*attempts\.txt)$", readme, re.M)
    if not command:
        fail(f"{name}: README.txt shows no command for the Python example")
    shutil.copy(table.attempts, root)
    env.update(LC_ALL="C.UTF-8")
    output = run(command.group(1).replace("python3", shlex.quote(sys.executable), 1), cwd=root,
                 env=env, shell=True).stdout
    table.check(f"{name}.tar.gz: bin/qxmark, and `{command.group(1)}`", output, "utf-8")


def deb(dist, version, source, work):
    names = glob.glob(os.path.join(dist, f"qx-mark_{version}_*.deb"))
    if len(names) != 1:
        fail(f"expected one .deb, found {names}")
    package = names[0]
    fields = {f: run(["dpkg-deb", "--field", package, f]).stdout.decode().strip()
              for f in ("Package", "Version", "Architecture", "Depends")}
    if fields["Package"] != "qx-mark" or fields["Version"] != version or "libc6" not in \
            fields["Depends"]:
        fail(f"{package}: control fields {fields}")
    # Each line: mode, owner, size, date, time, path (and " -> target" for links).
    contents = [line.split(None, 5)[5].split(" -> ")[0] for line in
                run(["dpkg-deb", "--contents", package]).stdout.decode().splitlines()]
    require_files(os.path.basename(package), contents, [
        "./usr/bin/qxmark", "./usr/lib/libQX_Mark.so.1", "./usr/lib/libQX_Mark.so",
        "./usr/include/QX_Mark.h", "./usr/lib/cmake/QX_Mark/QX_MarkConfig.cmake",
        "./usr/lib/pkgconfig/QX_Mark.pc", "./usr/share/doc/QX_Mark/LICENSE"])
    # A scratch root with an empty package database, and what the package's
    # scripts run in it (they call ldconfig): a shell with its libraries, and
    # ldconfig. The package's dependencies are the host's, not looked for there.
    root = fresh(os.path.join(work, "deb-root"))
    admin = os.path.join(root, "var", "lib", "dpkg")
    for sub in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, sub))
    os.makedirs(os.path.join(root, "etc"))
    open(os.path.join(admin, "status"), "w").close()
    shell = os.path.realpath("/bin/sh")
    needed = re.findall(r"(/\S+) \(0x", run(["ldd", shell]).stdout.decode())
    for host, inside in [(shell, "/bin/sh"), ("/sbin/ldconfig", "/sbin/ldconfig")] + \
            [(lib, lib) for lib in needed]:
        os.makedirs(os.path.dirname(root + inside), exist_ok=True)
        shutil.copy(host, root + inside)
    dpkg = ["dpkg", f"--root={root}", "--force-depends", "--log=/dev/null"]
    run(dpkg + ["--install", package])
    status = run(dpkg + ["--status", "qx-mark"]).stdout.decode()
    if "Status: install ok installed" not in status:
        fail(f"dpkg --status after installing:\n{status}")
    with open(os.path.join(root, "etc", "ld.so.cache"), "rb") as cache:
        if b"libQX_Mark.so.1" not in cache.read():
            fail("the package's ldconfig call left libQX_Mark.so.1 out of the loader's cache")
    usr = os.path.join(root, "usr")
    out = run([os.path.join(usr, "bin", "qxmark"), "3000", "0", "0", "0", "--duration", "301"]).stdout
    if out != "3600 四段\n".encode():
        fail(f"the installed qxmark printed {out!r}")
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(usr, "lib", "pkgconfig"))
    flags = shlex.split(run(["pkg-config", "--cflags", "--libs", "QX_Mark"], env=env).stdout.decode())
    consumer = os.path.join(work, "deb-consumer")
    run(["cc", os.path.join(source, "tests", "consumer", "consumer.c"), *flags,
         f"-Wl,-rpath,{os.path.join(usr, 'lib')}", "-o", consumer])
    if run([consumer]).stdout != b"3600\n":
        fail("a program built with the installed pkg-config file graded wrongly")
    run(dpkg + ["--remove", "qx-mark"])
    left = [os.path.join(d, f) for d, _, fs in os.walk(usr) for f in fs]
    # What was copied in for the scripts stays.
    left = [f for f in left if f[len(root):] not in needed]
    if left:
        fail(f"dpkg --remove left {left}")
    print(f"{os.path.basename(package)}: {fields}; installed into a scratch root by dpkg "
          "(ldconfig run there), its qxmark and a pkg-config build run, removed cleanly")


def wheel(options, dist, version, work):
    names = glob.glob(os.path.join(dist, f"qx_mark-{version}-*.whl"))
    if len(names) != 1:
        fail(f"expected one wheel, found {names}")
    venv = os.path.join(fresh(os.path.join(work, "wheel")), "venv")
    run([options.python, "-m", "venv", "--system-site-packages", venv])
    python = os.path.join(venv, "bin", "python")
    env = {k: v for k, v in os.environ.items() if not k.startswith("PIP_")}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    run([python, "-m", "pip", "install", "--no-index", "-q", names[0]], env=env)
    out = run([python, "-c", "import qx_mark; s = qx_mark.get_score(100, 1, 0, 0); "
               "print(s.score, s.grade, qx_mark.__file__)"], cwd=os.path.dirname(venv),
              env=dict(env, PYTHONIOENCODING="utf-8")).stdout.decode()
    score, grade, where = out.split()
    if (score, grade) != ("114", "１０級－Ｅ") or not where.startswith(venv):
        fail(f"the installed wheel printed {out!r}")
    print(f"{os.path.basename(names[0])}: installed into a fresh virtual environment, "
          f"get_score(100, 1, 0, 0) -> {score} {grade}")


def npm_tarball(dist, version, work):
    tarball = os.path.join(dist, f"qx-mark-{version}.tgz")
    project = fresh(os.path.join(work, "npm-project"))
    run(["npm", "init", "-y"], cwd=project)
    run(["npm", "install", "--offline", "--no-audit", "--no-fund", tarball], cwd=project)
    with open(os.path.join(project, "grade.mjs"), "w") as f:
        f.write("import { getScore } from 'qx-mark';\n"
                "const r = getScore({ total: 1500, errors1: 0, errors2: 0, errors3: 0, ladder: 'b' });\n"
                "console.log(r.score, r.grade);\n")
    out = run(["node", "grade.mjs"], cwd=project).stdout
    if out != "1800 十段\n".encode():
        fail(f"the installed npm package printed {out!r}")
    print(f"qx-mark-{version}.tgz: installed into an empty project, imported: 1800 十段")


def page(dist, version, work, single):
    name = f"QX_Mark-{version}-page"
    root = fresh(os.path.join(work, "page"))
    with zipfile.ZipFile(os.path.join(dist, f"{name}.zip")) as archive:
        files = [n.split("/", 1)[1] for n in archive.namelist() if not n.endswith("/")]
        top = sorted(f for f in files if "/" not in f)
        # At the top only what a person opens: the one file and the READMEs.
        if top != sorted(f for f in PAGE_TOP if "/" not in f):
            fail(f"{name}.zip holds {top} at its top, not {PAGE_TOP}")
        require_files(f"{name}.zip", files, PAGE_TOP)
        archive.extractall(root)
    same_page(f"{name}.zip", os.path.join(root, name, PAGE), single)
    for readme, first in (("README.txt", "The QX_Mark grading page"),
                          ("README-ja.txt", "QX_Mark 採点ページ")):
        with open(os.path.join(root, name, readme), "rb") as f:
            text = f.read()
        if not text.startswith(f"\ufeff{first}".encode()) or re.search(rb"[^\r]\n", text) or \
                version.encode() not in text.split(b"\r\n")[0]:
            fail(f"{name}.zip: {readme} does not start with {first!r} and the version, CRLF lines")
        if b"site/" not in text.replace("site フォルダー".encode(), b"site/") or \
                PAGE.encode() not in text:
            fail(f"{name}.zip: {readme} does not name {PAGE} and the folder site/")
    files = [f[len("site/"):] for f in files if f.startswith("site/")]
    site = os.path.join(root, name, "site")
    server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "0", "--bind",
                               "127.0.0.1", "--directory", site],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = server.stdout.readline()
        port = re.search(r"port (\d+)", line)
        if not port:
            fail(f"http.server said {line!r}")
        base = f"http://127.0.0.1:{port.group(1)}/"
        with urllib.request.urlopen(base, timeout=30) as response:
            index = response.read()
        with open(os.path.join(site, "index.html"), "rb") as f:
            if index != f.read():
                fail(f"{base} is not the page's index.html")
        # Every file of the site, and every file index.html refers to.
        referred = re.findall(rb'(?:src|href)="(?!https?:|#|data:)([^"]+)"', index)
        for path in sorted(set(files) | {r.decode() for r in referred}):
            with urllib.request.urlopen(base + urllib.parse.quote(path), timeout=30) as response:
                body = response.read()
            with open(os.path.join(site, path), "rb") as f:
                if body != f.read():
                    fail(f"{base}{path} differs from the archive's file")
    finally:
        server.terminate()
        server.wait(timeout=30)
    print(f"{name}.zip: served by http.server, {len(files)} files fetched as they are "
          f"({len(referred)} named by index.html)")


def main():
    parser = argparse.ArgumentParser()
    for name in ("source", "build", "work", "library", "wine", "prefix", "python"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    started = time.monotonic()
    work = fresh(options.work)
    dist = os.path.join(work, "dist")
    run([os.path.join(options.source, "scripts", "release.sh"), "--out", dist, options.build],
        timeout=600)
    with open(os.path.join(options.build, "CMakeCache.txt")) as cache:
        version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache.read(), re.M).group(1)
    names = sorted(n for n in os.listdir(dist) if n != "SHA256SUMS")
    print(f"scripts/release.sh made {', '.join(names)} in {time.monotonic() - started:.0f} s")
    check_sums(dist, names)
    table = Table(options.source, options.library, os.path.join(work, "table"))
    with open(os.path.join(options.build, "web", "single", PAGE), "rb") as f:
        single = f.read()
    for arch in ("win32", "win64"):
        windows_zip(options, dist, version, arch, table, work, single)
    teacher_zip(options, dist, version, work, single)
    linux_archive(dist, version, table, work)
    deb(dist, version, options.source, work)
    wheel(options, dist, version, work)
    npm_tarball(dist, version, work)
    page(dist, version, work, single)
    print(f"every release file used once, in {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()
