#!/usr/bin/env python3
"""Draws the composer's About picture and program icon as BMP files.

about.bmp: 151 x 79, 24 bits a pixel. icon.bmp: 32 x 32, 256 colours.
Both show a page with lines of text and a quill laid across it. Run from
anywhere; the files are written beside this script.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def in_feather(x, y, x0, y0, x1, y1, width):
    """Inside a feather from (x0, y0) (tip) to (x1, y1): a slim lens."""
    dx, dy = x1 - x0, y1 - y0
    length = math.hypot(dx, dy)
    u = ((x - x0) * dx + (y - y0) * dy) / (length * length)  # 0 at the tip
    v = ((x - x0) * -dy + (y - y0) * dx) / length  # distance from the shaft
    if not 0.0 <= u <= 1.0:
        return None
    half = width * math.sin(math.pi * min(1.0, u * 1.25)) ** 0.8 * (1.0 - 0.35 * u)
    if u < 0.2:
        half *= u / 0.2  # the bare quill near the tip
    if abs(v) <= half:
        return u, v, half
    return None


def scene(w, h, x, y, scale):
    """The colour of pixel (x, y) in a w x h picture."""
    sky_top, sky_bottom = (28, 58, 110), (70, 132, 170)
    colour = mix(sky_top, sky_bottom, y / max(1, h - 1))
    # The page, with a folded top-right corner.
    px0, py0, px1, py1 = 0.08 * w, 0.12 * h, 0.08 * w + 0.62 * h, 0.88 * h
    fold = 0.12 * h
    if px0 <= x <= px1 and py0 <= y <= py1:
        fx, fy = px1 - x, y - py0
        if fx + fy < fold:
            pass  # cut away: the sky shows
        elif fx + fy < fold + 1.5 * scale and fx < fold and fy < fold:
            colour = (150, 150, 140)
        else:
            colour = (250, 246, 232)
            line_gap = 0.09 * h
            row = (y - py0 - 0.2 * h) / line_gap
            if row >= 0 and (y - py0 - 0.2 * h) % line_gap < 0.9 * scale and x < px1 - 0.1 * h:
                if not (int(row) % 3 == 2 and x > px0 + 0.35 * (px1 - px0)):
                    colour = (120, 128, 150)
            if x <= px0 + scale or y >= py1 - scale or x >= px1 - scale:
                colour = (90, 90, 90)
    # The quill, tip on the page, plume up and to the right.
    hit = in_feather(x, y, px0 + 0.55 * (px1 - px0), py1 - 0.14 * h, w * 0.93, h * 0.04, 0.13 * h)
    if hit:
        u, v, half = hit
        if abs(v) < 0.6 * scale:
            colour = (110, 70, 30)  # the shaft
        else:
            barb = math.sin((u * 40 + abs(v) / max(half, 1) * 3) * math.pi)
            base = mix((238, 196, 80), (255, 236, 170), abs(v) / max(half, 1))
            colour = mix(base, (200, 150, 50), 0.25 if barb > 0.6 else 0.0)
    return colour


def bmp_24(w, h, pixels):
    stride = (w * 3 + 3) & ~3
    body = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            r, g, b = pixels[y][x]
            row += bytes((b, g, r))
        body += row + bytes(stride - len(row))
    return bmp_headers(w, h, 24, 0, len(body)) + bytes(body)


def palette_256():
    cube = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    greys = [(round(i * 255 / 39),) * 3 for i in range(40)]
    return cube + greys


def bmp_8(w, h, pixels):
    palette = palette_256()
    stride = (w + 3) & ~3
    body = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            c = pixels[y][x]
            row.append(min(range(256), key=lambda i: sum((p - q) ** 2 for p, q in zip(palette[i], c))))
        body += row + bytes(stride - len(row))
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return bmp_headers(w, h, 8, len(table), len(body)) + table + bytes(body)


def bmp_headers(w, h, bits, table_size, body_size):
    offset = 14 + 40 + table_size
    file_header = b"BM" + struct.pack("<IHHI", offset + body_size, 0, 0, offset)
    colours = 256 if bits == 8 else 0
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, body_size, 2835, 2835, colours, 0)
    return file_header + info


def draw(w, h, scale):
    return [[scene(w, h, x + 0.5, y + 0.5, scale) for x in range(w)] for y in range(h)]


def main():
    with open(os.path.join(HERE, "about.bmp"), "wb") as f:
        f.write(bmp_24(151, 79, draw(151, 79, 1.0)))
    with open(os.path.join(HERE, "icon.bmp"), "wb") as f:
        f.write(bmp_8(32, 32, draw(32, 32, 0.7)))


if __name__ == "__main__":
    main()
