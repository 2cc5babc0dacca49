"""Draws qxmark.exe's icon, qxmark.ico (checked in beside this script):
an answer sheet with a red circle, the mark a Japanese teacher gives a
right answer. 16, 32 and 48 pixels square, 32-bit with alpha, as the DIBs
every Windows reads; the drawing is done here, so the file is the same
bytes wherever it is made.

usage: make_icon.py OUT.ico
       make_icon.py --check qxmark.ico   (exit 1 if it is not what this draws)
"""
import math
import struct
import sys

SIZES = (16, 32, 48)
SAMPLES = 4  # per pixel and axis: the edges' coverage, for anti-aliasing

PAPER = (255, 255, 255)
BORDER = (31, 58, 104)
RULE = (170, 178, 190)
MARK = (215, 38, 30)


def rounded_box(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def layers(size):
    """(colour, inside(x, y)) from the bottom up, in a unit square."""
    line = max(1, round(0.045 * size)) / size
    # The sheet's edges on whole pixels, so that its border stays sharp.
    sheet = tuple(round(edge * size) / size for edge in (0.12, 0.03, 0.88, 0.97))
    inner = (sheet[0] + line, sheet[1] + line, sheet[2] - line, sheet[3] - line)
    shapes = [
        (BORDER, lambda x, y: rounded_box(x, y, *sheet, 0.08)),
        (PAPER, lambda x, y: rounded_box(x, y, *inner, 0.08 - line)),
    ]
    if size >= 32:  # the sheet's ruled lines: at 16 pixels they are only noise
        for row in ((int(y * size) + 0.5) / size for y in (0.22, 0.36, 0.50, 0.64, 0.78)):
            shapes.append((RULE, lambda x, y, row=row:
                           0.24 <= x <= 0.76 and abs(y - row) <= 0.5 / size))
    ring = max(1.6 / size, 0.09)
    radius = 0.3 - ring / 2 - line
    shapes.append((MARK, lambda x, y: abs(math.hypot(x - 0.5, y - 0.5) - radius) <= ring / 2))
    return shapes


def pixels(size):
    """Rows top down of (b, g, r, a), straight (not premultiplied) alpha."""
    shapes = layers(size)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    colour = None
                    for fill, inside in shapes:
                        if inside(x, y):
                            colour = fill
                    if colour:
                        r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
            n = SAMPLES * SAMPLES
            if a:
                row.append((round(b / a), round(g / a), round(r / a), round(255 * a / n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def dib(size):
    """BITMAPINFOHEADER, the colour rows bottom up, then the AND mask (set
    where the icon is transparent, for what ignores the alpha)."""
    rows = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes(c for p in row for c in p) for row in reversed(rows))
    stride = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(rows):
        bits = 0
        for x, p in enumerate(row):
            if p[3] == 0:
                bits |= 1 << (stride * 8 - 1 - x)
        mask += bits.to_bytes(stride, "big")
    return header + colour + mask


def icon():
    images = [dib(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main(argv):
    if len(argv) == 2 and argv[0] == "--check":
        with open(argv[1], "rb") as f:
            if f.read() != icon():
                sys.exit(f"{argv[1]} is not what {sys.argv[0]} draws: run it again and check it in")
        return
    if len(argv) != 1 or argv[0].startswith("-"):
        sys.exit(__doc__)
    with open(argv[0], "wb") as f:
        f.write(icon())


if __name__ == "__main__":
    main(sys.argv[1:])
