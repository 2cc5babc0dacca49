"""The native library's answers for the web tests.

usage: native_oracle.py LIBQX_MARK IN OUT

IN holds attempts as six little-endian int32 each (total, errors1, errors2,
errors3, duration, ladderSelect); OUT receives for each the int32 score and
the 12 bytes of a label buffer that was zero before the call.
"""
import ctypes
import struct
import sys

library, source, target = sys.argv[1:4]
get_score = ctypes.CDLL(library).GetScore
get_score.restype = ctypes.c_int32
get_score.argtypes = [ctypes.c_int32] * 8 + [ctypes.c_char_p]
data = open(source, "rb").read()
out = bytearray()
text = ctypes.create_string_buffer(16)
for total, e1, e2, e3, duration, ladder in struct.iter_unpack("<6i", data):
    ctypes.memset(text, 0, 16)
    score = get_score(total, e1, e2, e3, 0, 0, duration, ladder, text)
    out += struct.pack("<i", score) + text.raw[:12]
open(target, "wb").write(out)
