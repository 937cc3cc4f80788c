#!/usr/bin/env python3
"""Draws the four programs' application icons (hicolor theme sizes) as PNG files.

Run by hand after changing a drawing; the PNG files are committed:
    python3 tools/make_app_icons.py packaging/icons
Each icon is a rounded square in the program's colour with a white sign, drawn on a unit square
and sampled 4 x 4 times per pixel.
"""
import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_app_images import png  # noqa: E402

SIZES = (16, 24, 32, 48, 64, 128, 256)
WHITE = (255, 255, 255)
DARK = (30, 30, 30)


def rounded_square(x, y):
    r = 0.18
    dx = max(abs(x - 0.5) - (0.46 - r), 0)
    dy = max(abs(y - 0.5) - (0.46 - r), 0)
    return dx * dx + dy * dy <= r * r


def segment_distance(x, y, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0, min(1, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(x - ax - t * vx, y - ay - t * vy)


def polyline(points, width):
    def inside(x, y):
        return any(segment_distance(x, y, *points[i], *points[i + 1]) <= width / 2 for i in range(len(points) - 1))
    return inside


def sondrel_sign(x, y):
    # a trace of packets: a pulse line over three bars
    if polyline([(0.18, 0.52), (0.34, 0.52), (0.42, 0.28), (0.52, 0.74), (0.60, 0.44), (0.66, 0.52), (0.82, 0.52)], 0.07)(x, y):
        return WHITE
    for bx in (0.24, 0.46, 0.68):
        if bx <= x <= bx + 0.1 and 0.72 <= y <= 0.82:
            return WHITE
    return None


def veshmar_sign(x, y):
    # a head and shoulders with a bar over the eyes
    if 0.24 <= x <= 0.76 and 0.33 <= y <= 0.41 and math.hypot(x - 0.5, y - 0.37) < 0.3:
        return DARK
    if math.hypot(x - 0.5, y - 0.38) <= 0.17:
        return WHITE
    if y >= 0.62 and ((x - 0.5) / 0.3) ** 2 + ((y - 0.86) / 0.26) ** 2 <= 1 and y <= 0.84:
        return WHITE
    return None


def orlinth_sign(x, y):
    # a peer and the waves that reach it
    d = math.hypot(x - 0.28, y - 0.72)
    if d <= 0.08:
        return WHITE
    angle = math.atan2(0.72 - y, x - 0.28)
    if 0.05 <= angle <= math.pi / 2 - 0.05:
        for r in (0.2, 0.34, 0.48):
            if abs(d - r) <= 0.035:
                return WHITE
    return None


def tambrel_sign(x, y):
    # a page of a report with its folded corner and lines of text
    if 0.26 <= x <= 0.74 and 0.16 <= y <= 0.84 and not (x - 0.6 > y - 0.16 + 0.0 and x > 0.6 and y < 0.30):
        for ly in (0.42, 0.54, 0.66):
            if 0.34 <= x <= 0.66 and ly <= y <= ly + 0.05:
                return DARK
        if 0.6 <= x <= 0.74 and 0.16 <= y <= 0.30:
            return (210, 210, 210)
        return WHITE
    return None


PROGRAMS = {
    "sondrel": ((24, 107, 159), sondrel_sign),
    "veshmar": ((52, 138, 140), veshmar_sign),
    "orlinth": ((40, 140, 60), orlinth_sign),
    "tambrel": ((196, 110, 30), tambrel_sign),
}


def draw(size, colour, sign):
    n = 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    if not rounded_square(x, y):
                        continue
                    c = sign(x, y) or colour
                    r += c[0]
                    g += c[1]
                    b += c[2]
                    a += 1
            if a:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / (n * n))))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def main():
    out = Path(sys.argv[1])
    for name, (colour, sign) in PROGRAMS.items():
        for size in SIZES:
            folder = out / str(size)
            folder.mkdir(parents=True, exist_ok=True)
            png(folder / f"{name}.png", draw(size, colour, sign))


if __name__ == "__main__":
    main()
