"""The attempts every Windows host of QX_Mark.dll is checked with, and the
native library that gives their expected results.

One table serves every host: the edge cases crossed from boundary values, then
a seeded mix of realistic attempts, arbitrary 32-bit ones and calls with a
null buffer. The expected label area is the native library's output written
into BUFFER_SIZE bytes of CANARY, so it holds the label, its NUL and the
untouched bytes after it.
"""
import ctypes
import random

CANARY = 0xA5
BUFFER_SIZE = 32             # the label's 11 bytes at most, then canaries
INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


class Native:
    """The native library, the reference every emulated call must match."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        self.fn = lib.GetScore
        self.fn.argtypes = [ctypes.c_int32] * 8 + [ctypes.c_void_p]
        self.fn.restype = ctypes.c_int32

    def call(self, args, with_buffer=True):
        buffer = ctypes.create_string_buffer(bytes([CANARY]) * BUFFER_SIZE, BUFFER_SIZE)
        score = self.fn(*args, ctypes.addressof(buffer) if with_buffer else None)
        return score, buffer.raw if with_buffer else None


def edge_attempts():
    """Boundary values of every argument, crossed: the bonus branch's ends
    and its rounding, the nine-error cut, wrapping, the 16-bit reads and the
    duration normalisation, and totals next to every rung of both ladders."""
    ladder_a = [60, 160, 220, 260, 300, 400, 440, 500, 560, 600, 840, 1050, 1250, 1500, 2000,
                2400, 2800, 3000, 3200, 3400, 3600, 3800, 4000, 4200, 4400, 4600]
    ladder_b = [40, 100, 120, 140, 160, 200, 220, 250, 280, 300, 420, 525, 650, 750, 1000,
                1200, 1350, 1400, 1450, 1500, 1550, 1600, 1650, 1700, 1750, 1800]
    totals = [INT32_MIN, INT32_MIN + 1, -(1 << 27) - 1, -(1 << 27), -21, -20, -11, -10, -1, 0,
              1, 19, 20, 21, 32, 33, 50, (1 << 27) - 1, 1 << 27, 178956970, INT32_MAX]
    totals += [t * 5 // 6 + d for t in ladder_a + ladder_b for d in (-1, 0, 1)]
    errors = [INT32_MIN, -3, -1, 0, 1, 2, 3, 4, 8, 9, INT32_MAX]
    durations = [-32768, -1, 0, 300, 301, 600, 32767, 0x8000, 0xFFFF, 0x1012C]
    ladders = [0, 1, 0x10000, 0x8000]
    for i, total in enumerate(sorted(set(totals))):
        for j, e in enumerate(errors):
            counts = [0, 0, 0]
            counts[(i + j) % 3] = e
            for k, duration in enumerate(durations):
                yield (total, *counts, 0, 0, duration, ladders[(i + j + k) % 4])


def realistic_attempt(rng):
    errors = [rng.choice((0, 0, 0, 0, 1, 1, 2, 3, 5, 9)) for _ in range(3)]
    return (rng.randint(0, 5000), *errors, 0, 0, rng.randint(240, 420), rng.randint(0, 1))


def arbitrary_attempt(rng):
    def value():
        kind = rng.randrange(4)
        if kind == 0:
            return wrap32(rng.getrandbits(32))
        if kind == 1:
            return rng.randint(-20, 20)
        if kind == 2:
            return wrap32(rng.getrandbits(rng.randint(1, 31)) * rng.choice((1, -1)))
        return rng.choice((INT32_MIN, INT32_MAX, 1 << 27, -(1 << 27), 0x8000, 0xFFFF))
    return tuple(value() for _ in range(8))


def random_attempts(seed, count):
    """Yields (kind, args, with_buffer) for a seeded mix: one in five realistic,
    one in fifty with a null buffer, the rest arbitrary."""
    rng = random.Random(seed)
    for i in range(count):
        if i % 5 == 0:
            yield "realistic", realistic_attempt(rng), True
        elif i % 50 == 1:
            yield "null buffer", arbitrary_attempt(rng), False
        else:
            yield "random", arbitrary_attempt(rng), True
