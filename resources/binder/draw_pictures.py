#!/usr/bin/env python3
"""Draws the binder's About picture and program icon as BMP files.

about.bmp: 151 x 79, 24 bits a pixel: loose pages on the left, an arrow,
and the bound book they become on the right. icon.bmp: 32 x 32, 16 colours:
the bound book alone. Run from anywhere; the files are written beside this
script.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# The sixteen colours of the standard 4-bit palette.
PALETTE_16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def book(x, y, x0, y0, w, h):
    """The colour of the closed book at (x, y), or None outside it.

    A red cover seen from the front, the page block showing at the right and
    bottom edges, a gold clasp and a blue ribbon hanging out at the bottom.
    """
    cover = (150, 20, 30)
    spine = (60, 5, 10)
    pages = (250, 246, 232)
    gold = (240, 200, 40)
    ribbon = (30, 60, 200)
    edge = max(1.0, w * 0.08)
    if x0 + 0.55 * w <= x <= x0 + 0.65 * w and y0 + h <= y <= y0 + h * 1.15:
        return ribbon
    if not (x0 <= x <= x0 + w and y0 <= y <= y0 + h):
        return None
    if x >= x0 + w - edge and y >= y0 + edge * 0.5:
        return pages if int(y) % 2 else mix(pages, (170, 170, 160), 0.6)
    if y >= y0 + h - edge * 0.8 and x >= x0 + edge * 0.5:
        return pages
    if x <= x0 + w * 0.14:
        return spine
    if x0 + w * 0.78 <= x <= x0 + w - edge and y0 + 0.42 * h <= y <= y0 + 0.58 * h:
        return gold
    if x0 + 0.28 * w <= x <= x0 + 0.66 * w and y0 + 0.2 * h <= y <= y0 + 0.3 * h:
        return gold  # the title plate
    return cover


def loose_page(x, y, x0, y0, w, h):
    if not (x0 <= x <= x0 + w and y0 <= y <= y0 + h):
        return None
    if x <= x0 + 1 or x >= x0 + w - 1 or y <= y0 + 1 or y >= y0 + h - 1:
        return (90, 90, 90)
    if (y - y0 - 6) % 6 < 1.2 and x0 + 4 < x < x0 + w - 4 and y > y0 + 5:
        return (120, 128, 150)
    return (250, 246, 232)


def about_scene(x, y):
    w, h = 151, 79
    colour = mix((28, 58, 110), (70, 132, 170), y / (h - 1))
    # Three loose pages, fanned.
    for i, (px, py) in enumerate(((8, 18), (16, 12), (24, 6))):
        c = loose_page(x, y, px, py, 36, 50 + i * 2 - 4)
        if c:
            colour = c
    # The arrow.
    if 70 <= x <= 86 and 37 <= y <= 43:
        colour = (240, 200, 40)
    if 86 <= x <= 96 and abs(y - 40) <= (96 - x) * 0.9:
        colour = (240, 200, 40)
    c = book(x, y, 104, 12, 38, 50)
    if c:
        colour = c
    return colour


def icon_scene(x, y):
    c = book(x, y, 5, 1, 21, 26)
    return c if c else (0, 128, 128)


def bmp_headers(w, h, bits, table_size, body_size, colours):
    offset = 14 + 40 + table_size
    file_header = b"BM" + struct.pack("<IHHI", offset + body_size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, body_size, 2835, 2835, colours, 0)
    return file_header + info


def bmp_24(w, h, colour_at):
    stride = (w * 3 + 3) & ~3
    body = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            r, g, b = colour_at(x + 0.5, y + 0.5)
            row += bytes((b, g, r))
        body += row + bytes(stride - len(row))
    return bmp_headers(w, h, 24, 0, len(body), 0) + bytes(body)


def nearest_16(c):
    return min(range(16), key=lambda i: sum((p - q) ** 2 for p, q in zip(PALETTE_16[i], c)))


def bmp_4(w, h, colour_at):
    stride = ((w + 1) // 2 + 3) & ~3
    body = bytearray()
    for y in range(h - 1, -1, -1):
        indices = [nearest_16(colour_at(x + 0.5, y + 0.5)) for x in range(w)]
        if len(indices) % 2:
            indices.append(0)
        row = bytes(indices[i] << 4 | indices[i + 1] for i in range(0, len(indices), 2))
        body += row + bytes(stride - len(row))
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE_16)
    return bmp_headers(w, h, 4, len(table), len(body), 16) + table + bytes(body)


def main():
    with open(os.path.join(HERE, "about.bmp"), "wb") as f:
        f.write(bmp_24(151, 79, about_scene))
    with open(os.path.join(HERE, "icon.bmp"), "wb") as f:
        f.write(bmp_4(32, 32, icon_scene))


if __name__ == "__main__":
    main()
