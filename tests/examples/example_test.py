"""Builds and runs one host example from examples/ as its users would, in its
own language's toolchain, on the shared attempt table (attempts.py), and
compares every line it prints with the native library's result.

Commands an example's header shows as "$ command" are run as written (through
sh, in a fresh folder laid out as the header says); "/path/to/" in them
stands for the folder the test put the library in.

usage: example_test.py LANGUAGE --table DIR --work DIR [options]
  LANGUAGE  csharp, pascal-linux, pascal-win64, python, node, c-wine;
            fpc-units (builds the cached Win64 units), wine-prefix-up,
            wine-prefix-down (the Wine prefix the Windows hosts share)
A language whose toolchain is absent exits with status 77 (skipped).
"""
import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77


def require(path, name, package):
    if not path or path.endswith("-NOTFOUND") or not shutil.which(path):
        print(f"skipped: {name} not found (Debian: {package})")
        sys.exit(SKIPPED)
    return path


def fail(message):
    sys.exit(f"FAIL: {message}")


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def copy(files, folder):
    for path in files:
        shutil.copyfile(path, os.path.join(folder, os.path.basename(path)))


def place_library(library, folder):
    """Lays the shared library out as an install does: the file under its
    soname and the development link a build links with."""
    shutil.copyfile(os.path.realpath(library), os.path.join(folder, "libQX_Mark.so.1"))
    os.symlink("libQX_Mark.so.1", os.path.join(folder, "libQX_Mark.so"))


def documented(source, program):
    """The command the source's header shows as "$ PROGRAM ..." (exactly one;
    PROGRAM is the first word, which may be a variable assignment)."""
    commands = []
    with open(source, encoding="utf-8") as text:
        for line in text:
            body = line.strip().lstrip("/*{#").strip()
            if body.startswith("$ "):
                commands.append(body[2:].rstrip(" }").strip())
    found = [c for c in commands if shlex.split(c)[0] == program]
    if len(found) != 1:
        fail(f"{os.path.basename(source)}: expected one '$ {program} ...' line in its header, "
             f"found {found}")
    return found[0]


def run(command, cwd, env=None, shell=False):
    """Runs a command; a failure ends the test with its output."""
    done = subprocess.run(command, cwd=cwd, env=env, shell=shell, capture_output=True,
                          timeout=240)
    if done.returncode != 0:
        shown = command if shell else shlex.join(command)
        fail(f"`{shown}` in {cwd} exited with status {done.returncode}\n"
             f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
    return done


def first_line(command):
    done = subprocess.run(command, capture_output=True, text=True)
    return (done.stdout or done.stderr).strip().splitlines()[0]


def user_env(**extra):
    # A UTF-8 terminal, as the hosts that decode the label print it so.
    return dict(os.environ, LC_ALL="C.UTF-8", **extra)


class Table:
    def __init__(self, folder):
        self.attempts = os.path.join(folder, "attempts.txt")
        with open(os.path.join(folder, "expected.txt"), "rb") as expected:
            self.expected = expected.read().splitlines()
        self.failures = 0

    def compare(self, what, output, encoding):
        """encoding: how the example prints the label, "shift_jis" for the
        library's own bytes, "utf-8" for the decoded text."""
        expected = [line if encoding == "shift_jis" else line.decode("cp932").encode(encoding)
                    for line in self.expected]
        got = output.replace(b"\r\n", b"\n").splitlines()
        wrong = [(i, e, g) for i, (e, g) in enumerate(zip(expected, got)) if e != g]
        shown = "cp932" if encoding == "shift_jis" else encoding
        for i, e, g in wrong[:10]:
            print(f"  attempt {i + 1}: example printed {g.decode(shown, 'replace')!r}, "
                  f"library gives {e.decode(shown, 'replace')!r}")
        if len(got) != len(expected):
            print(f"  the example printed {len(got)} lines for {len(expected)} attempts")
        differ = len(wrong) + abs(len(got) - len(expected))
        self.failures += differ
        print(f"{what}: {len(expected)} attempts compared with the native library, "
              f"{differ} differ")

    def finish(self):
        sys.exit(1 if self.failures else 0)


def csharp(options, table):
    mcs = require(options.mcs, "mcs", "mono-mcs")
    mono = require(options.mono, "mono", "mono-runtime")
    source = os.path.join(options.examples, "GetScore.cs")
    work = fresh(options.work)
    copy([source, table.attempts], work)
    place_library(options.library, work)
    env = user_env(PATH=f"{os.path.dirname(mcs)}:{os.path.dirname(mono)}:{os.environ['PATH']}")
    run(documented(source, "mcs"), work, env, shell=True)
    # The compiler .NET Framework 4 ships takes C# 5 at most.
    run([mcs, "-langversion:5", "-out:GetScore-cs5.exe", "GetScore.cs"], work, env)
    output = run(documented(source, "mono"), work, env, shell=True).stdout
    table.compare(f"GetScore.cs, {first_line([mcs, '--version'])}, "
                  f"{first_line([mono, '--version'])}", output, "utf-8")


def pascal_linux(options, table):
    fpc = require(options.fpc, "fpc", "fpc")
    program = os.path.join(options.examples, "QXMark.pas")
    work = fresh(options.work)
    copy([program, os.path.join(options.examples, "QX_Mark.pas"), table.attempts], work)
    place_library(options.library, work)
    env = user_env(PATH=f"{os.path.dirname(fpc)}:{os.environ['PATH']}")
    run(documented(program, "fpc"), work, env, shell=True)
    # The run must also end cleanly: exit status 0, no abort in the loader.
    output = run(documented(program, "LD_LIBRARY_PATH=."), work, env, shell=True).stdout
    version = first_line([fpc, "-iV"])
    table.compare(f"QXMark.pas on Linux, Free Pascal {version}", output, "utf-8")


def fpc_units_folder(fpc):
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "qx_mark", f"fpc-win64-{first_line([fpc, '-iV'])}")


def fpc_units(options):
    """Debian ships Free Pascal's units for Linux only; the Win64 ones are
    built once per machine from its fpc-source, into a cache outside the
    build tree (seconds; a rename publishes them whole)."""
    fpc = require(options.fpc, "fpc", "fpc")
    folder = fpc_units_folder(fpc)
    if os.path.exists(os.path.join(folder, "system.ppu")):
        print(f"Win64 units cached in {folder}")
        return
    rtl = f"/usr/share/fpcsrc/{first_line([fpc, '-iV'])}/rtl"
    if not os.path.isdir(rtl):
        fail(f"{rtl} not found (Debian: fpc-source, the same version as fpc)")
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    build = tempfile.mkdtemp(prefix="fpc-win64-", dir=os.path.dirname(folder))
    # -n: none of the Linux settings of /etc/fpc.cfg.
    common = [fpc, "-n", "-Twin64", "-Px86_64", "-O2", f"-FE{build}", f"-FU{build}",
              f"-Fu{build}"] + [f"-F{kind}{rtl}/{sub}" for sub in ("inc", "x86_64", "win64", "win")
                                for kind in ("u", "i")]
    run(common + ["-Us", "-Sg", f"{rtl}/win64/system.pp"], build)
    run(common + [f"-I{rtl}/objpas", f"{rtl}/objpas/objpas.pp"], build)
    run(common + [f"-Fi{rtl}/objpas/sysutils", f"-Fi{rtl}/objpas/classes", f"-I{rtl}/objpas",
                  f"-I{rtl}/win/wininc", f"-Fu{rtl}/win/wininc", f"-Fu{rtl}/objpas",
                  f"{rtl}/win64/buildrtl.pp"], build)
    try:
        os.rename(build, folder)
    except OSError:  # another run published them first
        shutil.rmtree(build, ignore_errors=True)
    print(f"Win64 units built from {rtl} into {folder}")


def wine_env(options):
    env = dict(os.environ, WINEPREFIX=options.prefix, WINEDEBUG="-all", WINEARCH="win64",
               WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono or Gecko installer prompts
    env.pop("DISPLAY", None)
    return env


def wineserver(options):
    found = shutil.which("wineserver", path=f"{os.path.dirname(options.wine)}:{os.environ['PATH']}")
    if found and os.path.isdir(options.prefix):
        subprocess.run([found, "-k"], env=wine_env(options), capture_output=True, timeout=60)


def wine_prefix_up(options):
    require(options.wine, "wine64", "wine64")
    wineserver(options)
    shutil.rmtree(options.prefix, ignore_errors=True)
    run([options.wine, "wineboot", "--init"], os.path.dirname(options.prefix), wine_env(options))
    print(f"Wine prefix {options.prefix}, {first_line([options.wine, '--version'])}")


def wine_prefix_down(options):
    wineserver(options)
    shutil.rmtree(options.prefix, ignore_errors=True)


def pascal_win64(options, table):
    fpc = require(options.fpc, "fpc", "fpc")
    wine = require(options.wine, "wine64", "wine64")
    units = fpc_units_folder(fpc)
    if not os.path.exists(os.path.join(units, "system.ppu")):
        fail(f"no Win64 units in {units}: the fpc-units step builds them")
    work = fresh(options.work)
    copy([os.path.join(options.examples, name) for name in ("QXMark.pas", "QX_Mark.pas")]
         + [table.attempts, os.path.join(options.win64, "QX_Mark.dll")], work)
    # What "fpc QXMark.pas" does on 64-bit Windows, done from here.
    run([fpc, "-Twin64", "-Px86_64", f"-Fu{units}", "QXMark.pas"], work)
    output = run([wine, "QXMark.exe", "attempts.txt"], work, wine_env(options)).stdout
    table.compare(f"QXMark.pas as a Win64 program under {first_line([wine, '--version'])}, "
                  f"Free Pascal {first_line([fpc, '-iV'])}", output, "shift_jis")


def pe_machine(path):
    with open(path, "rb") as exe:
        data = exe.read(4096)
    offset = int.from_bytes(data[0x3C:0x40], "little")
    if data[offset:offset + 4] != b"PE\0\0":
        return None
    return int.from_bytes(data[offset + 4:offset + 6], "little")


def c_wine(options, table):
    """Each C example built with the line its header shows, in a folder holding
    what the header names, for both DLLs; the 64-bit builds run under Wine (no
    32-bit Windows code runs here: the 32-bit ones are built and checked)."""
    wine = require(options.wine, "wine64", "wine64")
    for name in ("load_by_name", "link_import"):
        source = os.path.join(options.examples, f"{name}.c")
        for compiler, dll_folder, machine in (("x86_64-w64-mingw32-gcc", options.win64, 0x8664),
                                              ("i686-w64-mingw32-gcc", options.win32, 0x14C)):
            require(compiler, compiler, "gcc-mingw-w64")
            work = fresh(os.path.join(options.work, f"{name}-{compiler.split('-')[0]}"))
            copy([source, os.path.join(options.include, "QX_Mark.h"), table.attempts]
                 + [os.path.join(dll_folder, f) for f in ("QX_Mark.dll", "libQX_Mark.dll.a",
                                                           "QX_Mark.lib")], work)
            command = documented(source, compiler)
            built = run(command, work, shell=True)
            if built.stderr:
                fail(f"`{command}` warned:\n{built.stderr.decode(errors='replace')}")
            if pe_machine(os.path.join(work, f"{name}.exe")) != machine:
                fail(f"`{command}` did not make a PE for machine {machine:#x}")
            if machine != 0x8664:
                print(f"{name}.c for 32-bit Windows: built with `{command}`, not run here")
                continue
            output = run([wine, f"{name}.exe", "attempts.txt"], work, wine_env(options)).stdout
            table.compare(f"{name}.c built with `{command}` "
                          f"({first_line([compiler, '--version'])}), run under "
                          f"{first_line([wine, '--version'])}", output, "shift_jis")


def python(options, table):
    script = os.path.join(options.examples, "grade.py")
    version = first_line([shutil.which("python3") or "python3", "--version"])
    # The library beside the script.
    beside = fresh(os.path.join(options.work, "beside"))
    copy([script, table.attempts], beside)
    place_library(options.library, beside)
    output = run(documented(script, "python3"), beside, user_env(), shell=True).stdout
    table.compare(f"grade.py ({version}), library beside the script", output, "utf-8")
    # Named by the environment variable, then by --library, kept elsewhere.
    elsewhere = fresh(os.path.join(options.work, "lib"))
    place_library(options.library, elsewhere)
    named = fresh(os.path.join(options.work, "named"))
    copy([script, table.attempts], named)
    command = documented(script, "QX_MARK_LIBRARY=/path/to/libQX_Mark.so.1")
    output = run(command.replace("/path/to/", elsewhere + "/"), named, user_env(), shell=True).stdout
    table.compare(f"grade.py ({version}), library named by QX_MARK_LIBRARY", output, "utf-8")
    output = run(["python3", "grade.py", "--library", os.path.join(elsewhere, "libQX_Mark.so.1"),
                  "attempts.txt"], named, user_env()).stdout
    table.compare(f"grade.py ({version}), library named by --library", output, "utf-8")
    # A library it cannot load: the message says how to name one.
    missing = os.path.join(elsewhere, "missing", "libQX_Mark.so.1")
    done = subprocess.run(["python3", "grade.py", "--library", missing, "attempts.txt"], cwd=named,
                          env=user_env(), capture_output=True, text=True, timeout=60)
    if done.returncode == 0 or not all(w in done.stderr for w in (missing, "--library",
                                                                     "QX_MARK_LIBRARY")):
        fail(f"grade.py with no library: status {done.returncode}, stderr {done.stderr!r}; "
             "expected a failure naming the file, --library and QX_MARK_LIBRARY")
    print("grade.py without a library: " + done.stderr.strip().replace("\n", " / "))


def node(options, table):
    node_exe = require(options.node, "node", "nodejs")
    npm = require(options.npm, "npm", "npm")
    folder = os.path.join(options.examples, "node")
    script = os.path.join(folder, "grade.js")
    # koffi is installed once per lockfile, from npm's cache when it has it.
    install = os.path.join(options.work, "install")
    os.makedirs(install, exist_ok=True)
    copy([os.path.join(folder, f) for f in ("package.json", "package-lock.json")], install)
    stamp = os.path.join(install, "node_modules", ".qx_mark-package-lock.json")
    with open(os.path.join(folder, "package-lock.json"), "rb") as lock:
        wanted = lock.read()
    installed = None
    if os.path.exists(stamp):
        with open(stamp, "rb") as previous:
            installed = previous.read()
    if installed != wanted:
        env = dict(os.environ, PATH=f"{os.path.dirname(npm)}:{os.environ['PATH']}",
                   npm_config_audit="false", npm_config_fund="false",
                   npm_config_update_notifier="false")
        run(documented(script, "npm"), install, env, shell=True)
        with open(stamp, "wb") as out:
            out.write(wanted)
    with open(os.path.join(install, "node_modules", "koffi", "package.json"), "rb") as meta:
        koffi = json.load(meta)["version"]
    what = f"grade.js (Node.js {first_line([node_exe, '--version'])}, koffi {koffi})"
    env = user_env(PATH=f"{os.path.dirname(node_exe)}:{os.environ['PATH']}")
    # The library beside the script; the script beside node_modules.
    beside = fresh(os.path.join(install, "beside"))
    copy([script, table.attempts], beside)
    place_library(options.library, beside)
    output = run(documented(script, "node"), beside, env, shell=True).stdout
    table.compare(f"{what}, library beside the script", output, "utf-8")
    elsewhere = fresh(os.path.join(options.work, "lib"))
    place_library(options.library, elsewhere)
    named = fresh(os.path.join(install, "named"))
    copy([script, table.attempts], named)
    command = documented(script, "QX_MARK_LIBRARY=/path/to/libQX_Mark.so.1")
    output = run(command.replace("/path/to/", elsewhere + "/"), named, env, shell=True).stdout
    table.compare(f"{what}, library named by QX_MARK_LIBRARY", output, "utf-8")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("language")
    parser.add_argument("--table")
    parser.add_argument("--work")
    parser.add_argument("--examples")
    parser.add_argument("--library", help="the native libQX_Mark.so")
    parser.add_argument("--include")
    parser.add_argument("--win64", help="the build folder of the 64-bit QX_Mark.dll")
    parser.add_argument("--win32", help="the build folder of the 32-bit QX_Mark.dll")
    for tool in ("mcs", "mono", "fpc", "node", "npm", "wine", "prefix"):
        parser.add_argument(f"--{tool}")
    options = parser.parse_args()
    steps = {"fpc-units": fpc_units, "wine-prefix-up": wine_prefix_up,
             "wine-prefix-down": wine_prefix_down}
    languages = {"csharp": csharp, "pascal-linux": pascal_linux, "pascal-win64": pascal_win64,
                 "python": python, "node": node, "c-wine": c_wine}
    if options.language in steps:
        steps[options.language](options)
        return
    table = Table(options.table)
    languages[options.language](options, table)
    table.finish()


if __name__ == "__main__":
    main()
