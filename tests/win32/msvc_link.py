"""Links a host against QX_Mark.lib the way an MSVC toolchain would (clang-cl
target, lld-link), and checks that the program imports GetScore by its plain
name from QX_Mark.dll. On i386 the caller references the stdcall-decorated
_GetScore@36, so this holds only if the library's import record undecorates it.

usage: msvc_link.py CLANG LLD_LINK DIR {i386|amd64}
"""
import os
import subprocess
import sys
import tempfile

import pefile

CLANG, LLD_LINK, DIR, ARCH = sys.argv[1:5]
TARGET = {"i386": "i686-pc-windows-msvc", "amd64": "x86_64-pc-windows-msvc"}[ARCH]
MACHINE = {"i386": "x86", "amd64": "x64"}[ARCH]
INCLUDE = os.path.join(os.path.dirname(__file__), "..", "..", "include")

# No C runtime on this machine for the MSVC target: a freestanding host with
# its own entry point, which is all the link needs.
HOST = r"""
#include <QX_Mark.h>
int __stdcall start(void) {
  unsigned char grade[QX_MARK_GRADE_TEXT_SIZE];
  return GetScore(100, 1, 0, 0, 0, 0, 300, 0, grade) == 114 ? 0 : 1;
}
"""

with tempfile.TemporaryDirectory() as work:
    source = os.path.join(work, "host.c")
    with open(source, "w") as f:
        f.write(HOST)
    obj, exe = os.path.join(work, "host.obj"), os.path.join(work, "host.exe")
    subprocess.run([CLANG, f"--target={TARGET}", "-ffreestanding", "-O2", "-I", INCLUDE,
                    "-c", source, "-o", obj], check=True)
    subprocess.run([LLD_LINK, "/nologo", "/nodefaultlib", f"/machine:{MACHINE}",
                    "/subsystem:console", "/entry:start", obj,
                    os.path.join(DIR, "QX_Mark.lib"), f"/out:{exe}"], check=True)
    pe = pefile.PE(exe)
    imports = [(entry.dll.decode(), [(i.name.decode() if i.name else None, i.import_by_ordinal)
                                     for i in entry.imports])
               for entry in pe.DIRECTORY_ENTRY_IMPORT]
    want = [("QX_Mark.dll", [("GetScore", False)])]
    if imports != want:
        sys.exit(f"host.exe imports {imports}, want {want}")
    print(f"{ARCH}: host linked against QX_Mark.lib imports QX_Mark.dll!GetScore by name")
