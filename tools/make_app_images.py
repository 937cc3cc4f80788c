#!/usr/bin/env python3
"""Draws the analyser's toolbar strip and status-bar bitmaps as small PNG files.

Run by hand after changing a drawing; the PNG files are committed:
    python3 tools/make_app_images.py analyser/app/images
"""
import struct
import sys
import zlib
from pathlib import Path


def png(path, pixels):
    height = len(pixels)
    width = len(pixels[0])
    raw = b"".join(b"\x00" + b"".join(struct.pack("BBBB", *p) for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    Path(path).write_bytes(data)


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.p = [[(0, 0, 0, 0)] * width for _ in range(height)]

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.h, y1 + 1)):
            for x in range(max(0, x0), min(self.w, x1 + 1)):
                self.p[y][x] = colour

    def frame(self, x0, y0, x1, y1, colour):
        self.rect(x0, y0, x1, y0, colour)
        self.rect(x0, y1, x1, y1, colour)
        self.rect(x0, y0, x0, y1, colour)
        self.rect(x1, y0, x1, y1, colour)

    def line(self, x0, y0, x1, y1, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = round(x0 + (x1 - x0) * i / steps)
            y = round(y0 + (y1 - y0) * i / steps)
            self.rect(x, y, x, y, colour)


INK = (40, 40, 40, 255)
PAPER = (250, 250, 240, 255)
BLUE = (24, 107, 159, 255)
TEAL = (52, 138, 140, 255)
RED = (190, 50, 40, 255)
GREEN = (40, 140, 60, 255)
YELLOW = (230, 190, 40, 255)


def page(c, x, colour):
    c.rect(x + 3, 1, x + 12, 15, PAPER)
    c.frame(x + 3, 1, x + 12, 15, INK)
    for y in (4, 7, 10):
        c.rect(x + 5, y, x + 10, y, colour)


def folder(c, x, colour):
    c.rect(x + 1, 5, x + 14, 14, colour)
    c.rect(x + 1, 3, x + 6, 5, colour)
    c.frame(x + 1, 5, x + 14, 14, INK)


def toolbar():
    # 32776 capture, 32777 DICOM, 32775 export, 32774 import, 32778 report, 32810 DVT, 32812 MergeDPM,
    # 32821 reload, 57664 about: nine 16 x 17 images.
    c = Canvas(16 * 9, 17)
    folder(c, 0, YELLOW)
    c.line(4, 10, 11, 10, BLUE)
    c.line(4, 12, 11, 8, BLUE)
    folder(c, 16, YELLOW)
    c.rect(20, 8, 27, 12, TEAL)
    page(c, 32, BLUE)
    c.line(40, 12, 46, 12, GREEN)
    c.line(44, 10, 46, 12, GREEN)
    c.line(44, 14, 46, 12, GREEN)
    page(c, 48, BLUE)
    c.line(49, 12, 55, 12, RED)
    c.line(49, 12, 51, 10, RED)
    c.line(49, 12, 51, 14, RED)
    page(c, 64, INK)
    page(c, 80, TEAL)
    c.rect(86, 12, 90, 14, RED)
    page(c, 96, GREEN)
    c.rect(102, 12, 106, 14, BLUE)
    x = 112
    c.frame(x + 3, 3, x + 12, 13, GREEN)
    c.rect(x + 3, 3, x + 6, 6, (0, 0, 0, 0))
    c.line(x + 3, 3, x + 6, 3, GREEN)
    c.line(x + 3, 3, x + 3, 6, GREEN)
    x = 128
    c.rect(x + 4, 2, x + 11, 14, BLUE)
    c.rect(x + 7, 4, x + 8, 5, PAPER)
    c.rect(x + 7, 7, x + 8, 12, PAPER)
    return c


def computer(colour):
    c = Canvas(26, 17)
    c.rect(4, 1, 21, 11, INK)
    c.rect(6, 3, 19, 9, colour)
    c.rect(11, 12, 14, 13, INK)
    c.rect(6, 14, 19, 15, INK)
    return c


def arrows():
    c = Canvas(150, 17)
    c.line(4, 6, 145, 6, BLUE)
    c.line(139, 2, 145, 6, BLUE)
    c.line(139, 10, 145, 6, BLUE)
    c.line(4, 11, 145, 11, TEAL)
    c.line(4, 11, 10, 7, TEAL)
    c.line(4, 11, 10, 15, TEAL)
    return c


BACK = (250, 254, 218, 255)


def direction(right):
    # 136 / 138: the Direction cell's arrow, 32 x 16.
    c = Canvas(32, 16)
    colour = BLUE if right else TEAL
    c.line(3, 8, 28, 8, colour)
    c.line(3, 7, 28, 7, colour)
    tip, back = (28, 23) if right else (3, 8)
    c.line(back, 3, tip, 7, colour)
    c.line(back, 12, tip, 8, colour)
    return c


def marker():
    # 141: three dark dots on the light background, 16 x 16.
    c = Canvas(16, 16)
    c.rect(0, 0, 15, 15, BACK)
    for x in (2, 7, 12):
        c.rect(x, 9, x + 1, 10, INK)
    return c


def picture():
    # 149: a small picture, 16 x 16.
    c = Canvas(16, 16)
    c.rect(1, 2, 14, 13, PAPER)
    c.frame(1, 2, 14, 13, INK)
    c.rect(10, 4, 12, 6, YELLOW)
    c.line(2, 12, 6, 7, GREEN)
    c.line(6, 7, 9, 10, GREEN)
    c.line(9, 10, 11, 8, GREEN)
    c.line(11, 8, 13, 12, GREEN)
    return c


def sr_page():
    # 181: a page with the letters "SR", 16 x 16.
    c = Canvas(16, 16)
    c.rect(2, 0, 13, 15, PAPER)
    c.frame(2, 0, 13, 15, INK)
    for x0, x1, y in ((4, 6, 5), (4, 4, 6), (4, 6, 7), (6, 6, 8), (4, 6, 9)):  # S
        c.rect(x0, y, x1, y, RED)
    for x0, x1, y in ((8, 10, 5), (8, 8, 6), (10, 10, 6), (8, 10, 7), (8, 8, 8), (9, 9, 8), (8, 8, 9), (10, 10, 9)):  # R
        c.rect(x0, y, x1, y, RED)
    return c


def diskette():
    # 187: a diskette, 16 x 16.
    c = Canvas(16, 16)
    c.rect(1, 1, 14, 14, BLUE)
    c.frame(1, 1, 14, 14, INK)
    c.rect(4, 1, 11, 5, PAPER)
    c.rect(9, 2, 10, 4, INK)
    c.rect(3, 9, 12, 14, PAPER)
    return c


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "analyser/app/images")
    out.mkdir(parents=True, exist_ok=True)
    png(out / "toolbar128.png", toolbar().p)
    png(out / "bitmap160.png", computer(TEAL).p)
    png(out / "bitmap139.png", arrows().p)
    png(out / "bitmap161.png", computer(BLUE).p)
    png(out / "bitmap136.png", direction(True).p)
    png(out / "bitmap138.png", direction(False).p)
    png(out / "bitmap141.png", marker().p)
    png(out / "bitmap149.png", picture().p)
    png(out / "bitmap181.png", sr_page().p)
    png(out / "bitmap187.png", diskette().p)


if __name__ == "__main__":
    main()
