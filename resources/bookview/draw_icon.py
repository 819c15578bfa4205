#!/usr/bin/env python3
"""Draws the viewer's program icon, an open book on a blue tile, as
bookview.png (32 x 32, RGBA). Run it again after changing the drawing."""
import struct
import zlib
from pathlib import Path

SIZE = 32
TILE = (40, 80, 150, 255)
PAGE = (250, 248, 235, 255)
EDGE = (60, 40, 20, 255)
LINE = (150, 150, 170, 255)
MARK = (200, 40, 40, 255)
CLEAR = (0, 0, 0, 0)


def pixel(x, y):
    if not (1 <= x <= 30 and 1 <= y <= 30):
        return CLEAR
    # The two pages sag towards the spine at x = 15.5.
    sag = abs(x - 15.5) // 5
    top, bottom = 8 - sag, 25 - sag
    inside = 4 <= x <= 27 and top <= y <= bottom
    if inside:
        if x in (15, 16):
            return EDGE
        if y in (top, bottom) or x in (4, 27):
            return EDGE
        if 19 <= x <= 20 and top < y <= top + 8:
            return MARK  # the ribbon
        if (y - top) % 3 == 0 and (6 <= x <= 13 or 18 <= x <= 25):
            return LINE
        return PAGE
    return TILE


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
Path(__file__).with_name("bookview.png").write_bytes(png(SIZE, SIZE, rows))
