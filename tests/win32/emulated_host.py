"""A 32-bit Windows host for QX_Mark.dll, inside a CPU emulator.

No machine here runs 32-bit x86 code, so this script plays the Windows loader
and a host program: it maps the very PE32 file we ship at a base other than its
preferred one, applies the base relocations, calls the entry point with
DLL_PROCESS_ATTACH, finds GetScore through the export table by name and calls
it with the stdcall convention from a stack aligned to 4 bytes only, under
hostile floating-point settings. Every result is compared with the native
library's, and every call is held to the contract a Windows host relies on:
the callee pops exactly its 36 argument bytes, keeps EBX, ESI, EDI and EBP,
writes nothing but its own stack and the label (never past the NUL), leaves
the x87 and SSE control and status state as it found it, and executes no
floating-point instruction at all.

usage: emulated_host.py QX_Mark.dll libQX_Mark.so [--random N] [--seed S]
"""
import argparse
import random
import struct
import sys

import capstone
import pefile
from unicorn import UC_ARCH_X86, UC_HOOK_CODE, UC_HOOK_MEM_WRITE, UC_MODE_32, UC_PROT_ALL, \
    UC_PROT_EXEC, UC_PROT_READ, UC_PROT_WRITE, Uc, UcError
from unicorn import x86_const as x86

from attempts import BUFFER_SIZE, CANARY, Native, edge_attempts, random_attempts, wrap32


PAGE = 0x1000
LOAD_BASE = 0x30000000      # anywhere but the preferred base
STACK_BASE, STACK_SIZE = 0x00100000, 0x10000
BUFFER_PAGE = 0x00200000
RETURN_ADDRESS = 0x00300000  # a mapped page the emulation stops at
DLL_PROCESS_ATTACH = 1

CALLEE_SAVED = {"ebx": x86.UC_X86_REG_EBX, "esi": x86.UC_X86_REG_ESI,
                "edi": x86.UC_X86_REG_EDI, "ebp": x86.UC_X86_REG_EBP}

# Host floating-point settings (x87 control word, MXCSR). Precision single,
# double and extended; every rounding mode in both units; exceptions unmasked.
FP_STATES = [
    (0x037F, 0x1F80),  # Windows defaults are close to this: all masked, nearest
    (0x007F, 0x1F80),  # x87 single precision
    (0x027F, 0x1F80),  # x87 double precision
    (0x0F7F, 0x7F80),  # toward zero in both
    (0x077F, 0x3F80),  # x87 up, SSE down
    (0x0B7F, 0x5F80),  # x87 down, SSE up
    (0x1332, 0x1900),  # invalid, zero-divide and overflow unmasked
    (0x0340, 0x0000),  # every exception unmasked, in both units
]

# Instruction groups that touch x87, MMX or SSE/AVX state.
FP_GROUPS = {getattr(capstone.x86, name) for name in dir(capstone.x86)
             if name.startswith("X86_GRP_") and name[8:].startswith(
                 ("FPU", "MMX", "3DNOW", "SSE", "AVX", "FMA", "F16C", "XOP"))}
FP_REGISTER_PREFIXES = ("st", "mm", "xmm", "ymm", "zmm")


class Loader:
    """Maps the PE32 image the way the Windows loader does."""

    def __init__(self, uc, path):
        self.pe = pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"],
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
        if getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
            sys.exit("the DLL imports " + ", ".join(e.dll.decode() for e in pe.DIRECTORY_ENTRY_IMPORT))
        if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]:
            sys.exit("not a PE32 i386 image")
        opt = pe.OPTIONAL_HEADER
        if opt.ImageBase == LOAD_BASE:
            sys.exit("the test base must differ from the preferred base")
        self.base = LOAD_BASE
        size = (opt.SizeOfImage + PAGE - 1) & ~(PAGE - 1)
        image = bytearray(size)
        image[:opt.SizeOfHeaders] = pe.__data__[:opt.SizeOfHeaders]
        for s in pe.sections:
            raw = s.get_data()[:s.Misc_VirtualSize]
            image[s.VirtualAddress:s.VirtualAddress + len(raw)] = raw
        self.relocations = self._relocate(image, LOAD_BASE - opt.ImageBase)
        uc.mem_map(LOAD_BASE, size, UC_PROT_READ)
        uc.mem_write(LOAD_BASE, bytes(image))
        self.text = []
        for s in pe.sections:
            c = s.Characteristics
            prot = UC_PROT_READ
            if c & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]:
                prot |= UC_PROT_WRITE
            if c & pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]:
                prot |= UC_PROT_EXEC
                self.text.append((LOAD_BASE + s.VirtualAddress, s.Misc_VirtualSize))
            span = (s.Misc_VirtualSize + PAGE - 1) & ~(PAGE - 1)
            uc.mem_protect(LOAD_BASE + s.VirtualAddress, span, prot)
        self.uc = uc

    def _relocate(self, image, delta):
        count = 0
        for block in getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", []):
            for entry in block.entries:
                if entry.type == pefile.RELOCATION_TYPE["IMAGE_REL_BASED_ABSOLUTE"]:
                    continue  # padding
                if entry.type != pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]:
                    sys.exit(f"unexpected relocation type {entry.type}")
                (value,) = struct.unpack_from("<I", image, entry.rva)
                struct.pack_into("<I", image, entry.rva, (value + delta) & 0xFFFFFFFF)
                count += 1
        if count == 0:
            sys.exit("the image has no base relocations: it cannot move")
        return count

    def read(self, rva, size):
        return bytes(self.uc.mem_read(self.base + rva, size))

    def c_string(self, rva):
        out = bytearray()
        while (b := self.read(rva + len(out), 1)) != b"\0":
            out += b
        return out.decode("ascii")

    def export(self, name):
        """Resolves an export by name from the mapped export directory."""
        directory = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[0]
        (_, _, _, _, module, ordinal_base, functions, names, functions_rva, names_rva,
         ordinals_rva) = struct.unpack("<IIHHIIIIIII", self.read(directory.VirtualAddress, 40))
        if self.c_string(module) != "QX_Mark.dll":
            sys.exit(f"export directory names the module {self.c_string(module)!r}")
        if (functions, names) != (1, 1):
            sys.exit(f"{functions} exported functions, {names} names; GetScore alone expected")
        for i in range(names):
            (name_rva,) = struct.unpack("<I", self.read(names_rva + 4 * i, 4))
            if self.c_string(name_rva) == name:
                (index,) = struct.unpack("<H", self.read(ordinals_rva + 2 * i, 2))
                (rva,) = struct.unpack("<I", self.read(functions_rva + 4 * index, 4))
                if directory.VirtualAddress <= rva < directory.VirtualAddress + directory.Size:
                    sys.exit(f"{name} is forwarded")
                return self.base + rva, ordinal_base + index
        sys.exit(f"no export named {name}")


class Host:
    def __init__(self, dll_path):
        self.uc = uc = Uc(UC_ARCH_X86, UC_MODE_32)
        self.dll = Loader(uc, dll_path)
        uc.mem_map(STACK_BASE, STACK_SIZE, UC_PROT_READ | UC_PROT_WRITE)
        uc.mem_map(BUFFER_PAGE, PAGE, UC_PROT_READ | UC_PROT_WRITE)
        uc.mem_map(RETURN_ADDRESS, PAGE, UC_PROT_ALL)
        self.disassembler = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
        self.disassembler.detail = True
        self.is_fp = {}
        self.writes = []
        self.executed = 0
        self.fp_executed = []
        uc.hook_add(UC_HOOK_MEM_WRITE, self._on_write)
        for begin, size in self.dll.text:
            uc.hook_add(UC_HOOK_CODE, self._on_instruction, begin=begin, end=begin + size - 1)
        self.rng = random.Random(0)

    def _on_write(self, uc, access, address, size, value, user):
        self.writes.append((address, size))

    def _on_instruction(self, uc, address, size, user):
        self.executed += 1
        fp = self.is_fp.get(address)
        if fp is None:
            fp = self.is_fp[address] = self._classify(bytes(uc.mem_read(address, size)), address)
        if fp:
            self.fp_executed.append(fp)

    def _classify(self, code, address):
        """Returns the instruction text when it is a floating-point one, else ''."""
        insn = next(self.disassembler.disasm(code, address), None)
        if insn is None:
            return f"undecodable at {address:#x}"
        registers = [insn.reg_name(r) for r in insn.regs_read + insn.regs_write]
        for op in insn.operands:
            if op.type == capstone.x86.X86_OP_REG:
                registers.append(insn.reg_name(op.reg))
        if (FP_GROUPS & set(insn.groups) or insn.mnemonic.startswith("f")
                or insn.mnemonic in ("emms", "ldmxcsr", "stmxcsr", "fxsave", "fxrstor")
                or any(r and r.startswith(FP_REGISTER_PREFIXES) for r in registers)):
            return f"{insn.mnemonic} {insn.op_str} at {address:#x}"
        return ""

    def stdcall(self, target, args, fp_state=(0x037F, 0x1F80), misalign=4):
        """Calls target(args...) as a stdcall caller; returns (eax, errors)."""
        uc = self.uc
        # The return address lands 'misalign' bytes below the slot GCC's
        # 32-bit default would put it in (ESP + 4 a multiple of 16 at entry).
        entry_esp = STACK_BASE + STACK_SIZE - 0x100 - 4 - misalign
        assert entry_esp % 4 == 0 and (entry_esp + 4) % 16 != 0
        uc.mem_write(entry_esp, struct.pack("<I", RETURN_ADDRESS) +
                     b"".join(struct.pack("<I", a & 0xFFFFFFFF) for a in args))
        saved = {name: self.rng.getrandbits(32) for name in CALLEE_SAVED}
        for name, reg in CALLEE_SAVED.items():
            uc.reg_write(reg, saved[name])
        for reg in (x86.UC_X86_REG_EAX, x86.UC_X86_REG_ECX, x86.UC_X86_REG_EDX):
            uc.reg_write(reg, self.rng.getrandbits(32))
        uc.reg_write(x86.UC_X86_REG_ESP, entry_esp)
        uc.reg_write(x86.UC_X86_REG_FPCW, fp_state[0])
        uc.reg_write(x86.UC_X86_REG_MXCSR, fp_state[1])
        fp_before = self._fp_state()
        self.writes.clear()
        errors = []
        try:
            uc.emu_start(target, RETURN_ADDRESS, count=100000)
        except UcError as e:
            errors.append(f"{e} at {uc.reg_read(x86.UC_X86_REG_EIP):#x}")
        if uc.reg_read(x86.UC_X86_REG_EIP) != RETURN_ADDRESS:
            errors.append("did not return")
        esp = uc.reg_read(x86.UC_X86_REG_ESP)
        if esp != entry_esp + 4 + 4 * len(args):
            errors.append(f"ESP after return is {esp - entry_esp} above the entry ESP, "
                          f"not {4 + 4 * len(args)}")
        for name, reg in CALLEE_SAVED.items():
            if uc.reg_read(reg) != saved[name]:
                errors.append(f"{name} not preserved")
        if self._fp_state() != fp_before:
            errors.append(f"floating-point state {fp_before} became {self._fp_state()}")
        stack_writes = [w for w in self.writes if w[0] < entry_esp]
        if any(address + size > entry_esp or address < STACK_BASE
               for address, size in stack_writes):
            errors.append("wrote into the caller's stack frame")
        return wrap32(uc.reg_read(x86.UC_X86_REG_EAX)), errors, \
            [w for w in self.writes if w not in stack_writes]

    def _fp_state(self):
        return tuple(self.uc.reg_read(r) for r in (x86.UC_X86_REG_FPCW, x86.UC_X86_REG_FPSW,
                                                   x86.UC_X86_REG_FPTAG, x86.UC_X86_REG_MXCSR))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dll")
    parser.add_argument("native")
    parser.add_argument("--random", type=int, default=100000)
    parser.add_argument("--seed", type=int, default=3)
    options = parser.parse_args()

    native = Native(options.native)
    host = Host(options.dll)
    entry = host.dll.base + host.dll.pe.OPTIONAL_HEADER.AddressOfEntryPoint
    attached, errors, writes = host.stdcall(entry, (host.dll.base, DLL_PROCESS_ATTACH, 0))
    if errors or writes or attached == 0:
        sys.exit(f"entry point: returned {attached}, {errors}, writes {writes}")
    get_score, ordinal = host.dll.export("GetScore")
    if ordinal != 1:
        sys.exit(f"GetScore has ordinal {ordinal}, not 1")

    failures = []
    counts = {"edge": 0, "random": 0, "realistic": 0, "null buffer": 0}
    realistic_instructions = 0

    def check(kind, args, call_index, buffer=True):
        nonlocal realistic_instructions
        expected_score, expected_text = native.call(args, buffer)
        pointer = BUFFER_PAGE + 8 if buffer else 0
        host.uc.mem_write(BUFFER_PAGE, bytes([CANARY]) * (BUFFER_SIZE + 16))
        before = host.executed
        score, errors, other_writes = host.stdcall(
            get_score, (*args, pointer), FP_STATES[call_index % len(FP_STATES)],
            misalign=(4, 8, 12)[call_index % 3])
        if kind == "realistic":
            realistic_instructions += host.executed - before
        got = bytes(host.uc.mem_read(BUFFER_PAGE, BUFFER_SIZE + 16))
        if score != expected_score:
            errors.append(f"score {score}, native {expected_score}")
        if buffer:
            if got[8:8 + BUFFER_SIZE] != expected_text:
                errors.append(f"label {got[8:8 + BUFFER_SIZE].hex()}, native {expected_text.hex()}")
            label_end = pointer + expected_text.index(b"\0") + 1
            allowed = lambda a, s: pointer <= a and a + s <= label_end  # noqa: E731
        else:
            allowed = lambda a, s: False  # noqa: E731
        if got[:8] != bytes([CANARY]) * 8:
            errors.append("wrote before the buffer")
        stray = [(hex(a), s) for a, s in other_writes if not allowed(a, s)]
        if stray:
            errors.append(f"writes outside the label: {stray}")
        counts[kind] += 1
        if errors and len(failures) < 20:
            failures.append(f"{kind} {args}: {'; '.join(errors)}")
        return not errors

    index = 0
    for args in edge_attempts():
        check("edge", args, index)
        index += 1
    for kind, args, with_buffer in random_attempts(options.seed, options.random):
        check(kind, args, index, buffer=with_buffer)
        index += 1

    total_calls = sum(counts.values())
    print(f"QX_Mark.dll loaded at {host.dll.base:#x} (preferred "
          f"{host.dll.pe.OPTIONAL_HEADER.ImageBase:#x}), {host.dll.relocations} relocations "
          f"applied; GetScore is ordinal {ordinal}")
    print("calls checked: " + ", ".join(f"{n} {k}" for k, n in counts.items()) +
          f"; {total_calls} in all")
    print(f"instructions executed: {host.executed}; floating-point instructions: "
          f"{len(host.fp_executed)}")
    print(f"instructions per realistic call: {realistic_instructions / counts['realistic']:.1f}")
    if host.fp_executed:
        failures.append("floating-point instructions executed: " +
                        ", ".join(sorted(set(host.fp_executed))[:10]))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
