#!/usr/bin/env python3
"""Draws the portal's two pictures into resources/ (plain Python, no extra packages).

  Icon_Black_Round.png        70 x 70: the portal logo, a black disc with a white ring and bar
  icon_device_white_15x.png   40 x 40: a white measuring device on a dark rounded square

Run from the repository root: python3 tools/portal_pictures.py
"""
import math
import os
import struct
import zlib


def png(path, width, height, pixel):
    """Writes an RGBA PNG whose pixel(x, y) gives (r, g, b, a)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x + 0.5, y + 0.5))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def coverage(inside, x, y):
    """Anti-aliased coverage of a shape from 4 x 4 samples."""
    hits = sum(inside(x - 0.5 + (i + 0.5) / 4, y - 0.5 + (j + 0.5) / 4) for i in range(4) for j in range(4))
    return hits / 16


def logo(x, y):
    c = 35
    r = math.hypot(x - c, y - c)
    disc = coverage(lambda u, v: math.hypot(u - c, v - c) <= 34, x, y)
    ring = coverage(lambda u, v: 27 <= math.hypot(u - c, v - c) <= 30, x, y)
    bar = coverage(lambda u, v: (22 <= u <= 48 and 20 <= v <= 26) or (32 <= u <= 38 and 20 <= v <= 50), x, y)
    white = max(ring, bar)
    level = int(255 * white)
    return (level, level, level, int(255 * disc)) if r <= 35 else (0, 0, 0, 0)


def device(x, y):
    def rounded(u, v, x0, y0, x1, y1, rad):
        cx = min(max(u, x0 + rad), x1 - rad)
        cy = min(max(v, y0 + rad), y1 - rad)
        return math.hypot(u - cx, v - cy) <= rad

    back = coverage(lambda u, v: rounded(u, v, 0, 0, 40, 40, 8), x, y)
    body = coverage(lambda u, v: rounded(u, v, 13, 6, 27, 34, 4), x, y)
    window = coverage(lambda u, v: rounded(u, v, 16, 10, 24, 18, 1.5), x, y)
    white = max(body - window, 0)
    grey = 0x44
    level = int(grey + (255 - grey) * white)
    return (level, level, level, int(255 * back))


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    os.makedirs(root, exist_ok=True)
    png(os.path.join(root, "Icon_Black_Round.png"), 70, 70, logo)
    png(os.path.join(root, "icon_device_white_15x.png"), 40, 40, device)


if __name__ == "__main__":
    main()
