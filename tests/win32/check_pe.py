"""Static checks of a shipped QX_Mark.dll, of what hosts link against, and
of qxmark.exe.

usage: check_pe.py DIR VERSION {i386|amd64}
DIR holds QX_Mark.dll, QX_Mark.lib, QX_Mark.def, link_import.exe (built
against libQX_Mark.dll.a) and qxmark.exe.
"""
import os
import struct
import sys
import unittest

import capstone
import pefile

DIR, VERSION, ARCH = sys.argv.pop(1), sys.argv.pop(1), sys.argv.pop(1)
MACHINE = {"i386": "IMAGE_FILE_MACHINE_I386", "amd64": "IMAGE_FILE_MACHINE_AMD64"}[ARCH]
# What a caller compiled with QX_Mark.h references: stdcall decoration on i386.
CALLER_SYMBOL = {"i386": "_GetScore@36", "amd64": "GetScore"}[ARCH]
FP_GROUP_PREFIXES = ("FPU", "MMX", "3DNOW", "SSE", "AVX", "FMA", "F16C", "XOP")
FP_GROUPS = {getattr(capstone.x86, n) for n in dir(capstone.x86)
             if n.startswith("X86_GRP_") and n[8:].startswith(FP_GROUP_PREFIXES)}


# The icon qxmark.exe carries (drawn by cli/make_icon.py).
ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "qxmark.ico")


def load(name):
    return pefile.PE(os.path.join(DIR, name))


def check_version(test, pe, filename):
    """The version resource: the project's version, in numbers and in text."""
    fixed = pe.VS_FIXEDFILEINFO[0]
    parts = [int(p) for p in VERSION.split(".")] + [0]
    packed = (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])
    test.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), packed)
    test.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), packed)
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    test.assertEqual(strings.get("OriginalFilename"), filename)
    test.assertEqual(strings.get("ProductName"), "QX_Mark")
    test.assertEqual(strings.get("FileVersion"), VERSION)
    test.assertEqual(strings.get("ProductVersion"), VERSION)
    test.assertTrue(strings.get("FileDescription"))


def resources(pe, kind):
    """{id: data} of the resources of a type (the first language of each)."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != pefile.RESOURCE_TYPE[kind]:
            continue
        for item in entry.directory.entries:
            data = item.directory.entries[0].data.struct
            found[item.id] = pe.get_data(data.OffsetToData, data.Size)
    return found


class Dll(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = load("QX_Mark.dll")

    def test_header(self):
        pe = self.pe
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE[MACHINE])
        self.assertTrue(pe.is_dll())
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x10B if ARCH == "i386" else 0x20B)
        flags = pe.OPTIONAL_HEADER.DllCharacteristics
        wanted = ["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]
        if ARCH == "amd64":
            wanted.append("IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA")
        for name in wanted:
            self.assertTrue(flags & pefile.DLL_CHARACTERISTICS[name], name)

    def test_relocations(self):
        relocations = [e for b in getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", [])
                       for e in b.entries if e.type != 0]
        self.assertTrue(relocations, "no base relocations: the image could not move")

    def test_imports_nothing(self):
        self.assertEqual(getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []), [])
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT"))
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_TLS"), "TLS callbacks")

    def test_exports_get_score_alone(self):
        exports = self.pe.DIRECTORY_ENTRY_EXPORT
        self.assertEqual(self.pe.get_string_at_rva(exports.struct.Name), b"QX_Mark.dll")
        self.assertEqual([(s.name, s.ordinal, s.forwarder) for s in exports.symbols],
                         [(b"GetScore", 1, None)])

    def test_version_resource(self):
        check_version(self, self.pe, "QX_Mark.dll")

    def test_no_floating_point_instruction_anywhere(self):
        mode = capstone.CS_MODE_32 if ARCH == "i386" else capstone.CS_MODE_64
        cs = capstone.Cs(capstone.CS_ARCH_X86, mode)
        cs.detail = True
        found = []
        for s in self.pe.sections:
            if not s.Characteristics & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]:
                continue
            code = s.get_data()[:s.Misc_VirtualSize]
            decoded = 0
            for insn in cs.disasm(code, s.VirtualAddress):
                decoded += insn.size
                if FP_GROUPS & set(insn.groups) or insn.mnemonic.startswith("f"):
                    found.append(f"{insn.address:#x} {insn.mnemonic} {insn.op_str}")
            # ld ends the code with the constructor and destructor lists: a -1
            # word and the terminating zero each, when there are none.
            pointer = 4 if ARCH == "i386" else 8
            empty_lists = (b"\xff" * pointer + b"\0" * pointer) * 2
            self.assertEqual(code[decoded:].hex(), empty_lists.hex(),
                             "undecodable bytes, or static constructors")
        self.assertEqual(found, [])


class Command(unittest.TestCase):
    """qxmark.exe: a console program that runs alone, with its version and
    its icon for Explorer."""

    @classmethod
    def setUpClass(cls):
        cls.pe = load("qxmark.exe")

    def test_header(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE[MACHINE])
        self.assertFalse(self.pe.is_dll())
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"])

    def test_imports_only_what_windows_has(self):
        # Copied alone anywhere, it must find every DLL it imports: Windows'
        # own, never QX_Mark.dll nor a MinGW runtime DLL.
        system = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "shell32.dll"}
        imported = {e.dll.decode().lower() for e in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertIn("kernel32.dll", imported)
        self.assertEqual(imported - system, set())
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT"))

    def test_version_resource(self):
        check_version(self, self.pe, "qxmark.exe")

    def test_icon_is_qxmark_ico(self):
        # The icon group names each image by its id; each image is the DIB
        # qxmark.ico holds for that size, in the same order.
        with open(ICON, "rb") as f:
            ico = f.read()
        _, kind, count = struct.unpack_from("<HHH", ico)
        self.assertEqual((kind, count), (1, 3))
        wanted = []
        for i in range(count):
            width, height, _, _, planes, bits, size, offset = \
                struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
            wanted.append(((width, height, planes, bits, size), ico[offset:offset + size]))
        groups = resources(self.pe, "RT_GROUP_ICON")
        self.assertEqual(len(groups), 1, "one icon group, the one Explorer shows")
        group = next(iter(groups.values()))
        _, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((kind, count), (1, len(wanted)))
        images = resources(self.pe, "RT_ICON")
        got = []
        for i in range(count):
            width, height, _, _, planes, bits, size, image = \
                struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            self.assertIn(image, images)
            got.append(((width, height, planes, bits, size), images[image]))
        self.assertEqual([w for w, _ in got], [w for w, _ in wanted])
        self.assertTrue(all(g == w for (_, g), (_, w) in zip(got, wanted)),
                        "the icon's images differ from qxmark.ico's")


def short_imports(path):
    """(symbol, import name, DLL name, name type) of each short import object
    in an MSVC-style import library."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"!<arch>\n"
    pos, found = 8, []
    while pos + 60 <= len(data):
        size = int(data[pos + 48:pos + 58])
        member = data[pos + 60:pos + 60 + size]
        pos += 60 + size + (size & 1)
        sig1, sig2 = struct.unpack_from("<HH", member)
        if (sig1, sig2) != (0, 0xFFFF) or len(member) < 20:
            continue
        machine, = struct.unpack_from("<H", member, 6)
        info, = struct.unpack_from("<H", member, 18)
        symbol, dll = member[20:].split(b"\0")[:2]
        name_type = (info >> 2) & 7
        name = symbol.decode()
        if name_type in (2, 3):  # NOPREFIX, UNDECORATE
            name = name.lstrip("?@_") if ARCH == "i386" else name
        if name_type == 3:
            name = name.split("@")[0]
        found.append((symbol.decode(), name, dll.decode(), machine, name_type))
    return found


class Linking(unittest.TestCase):
    def test_mingw_import_library_imports_by_name(self):
        exe = load("link_import.exe")
        entries = [e for e in exe.DIRECTORY_ENTRY_IMPORT if e.dll.lower() == b"qx_mark.dll"]
        self.assertEqual(len(entries), 1)
        self.assertEqual([(i.name, i.import_by_ordinal) for i in entries[0].imports],
                         [(b"GetScore", False)])

    def test_msvc_import_library_names_the_plain_export(self):
        imports = short_imports(os.path.join(DIR, "QX_Mark.lib"))
        self.assertEqual(len(imports), 1)
        symbol, name, dll, machine, _ = imports[0]
        self.assertEqual((symbol, name, dll), (CALLER_SYMBOL, "GetScore", "QX_Mark.dll"))
        self.assertEqual(machine, pefile.MACHINE_TYPE[MACHINE])

    def test_def_file_shipped(self):
        with open(os.path.join(DIR, "QX_Mark.def")) as f:
            text = f.read()
        self.assertIn("GetScore @1", text)
        self.assertNotIn("GetScore@", text)


if __name__ == "__main__":
    unittest.main()
