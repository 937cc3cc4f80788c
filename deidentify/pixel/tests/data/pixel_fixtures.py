#!/usr/bin/env python3
"""Writes the pixel patterns and dump2dcm dump files of the pixel masking fixtures.

    pixel_fixtures.py <work folder>

Every image is 24 rows x 32 columns; each fixture's dump names its raw pixel file (=file).
"""
import os
import struct
import sys

ROWS, COLS = 24, 32


def header(uid, extra=""):
    return (
        "(0002,0001) OB 00\\01\n"
        "(0002,0002) UI =SecondaryCaptureImageStorage\n"
        f"(0002,0003) UI [1.2.826.0.1.3680043.2.1143.77.{uid}]\n"
        "(0002,0010) UI =LittleEndianExplicit\n"
        "(0008,0016) UI =SecondaryCaptureImageStorage\n"
        f"(0008,0018) UI [1.2.826.0.1.3680043.2.1143.77.{uid}]\n"
        "(0008,0060) CS [OT]\n"
        "(0010,0010) PN [Doe^Jane]\n" + extra)


def image(samples, photometric, allocated, stored, high, signed=0, frames=1, planar=None, rows=ROWS, cols=COLS):
    text = f"(0028,0002) US {samples}\n(0028,0004) CS [{photometric}]\n"
    if planar is not None:
        text += f"(0028,0006) US {planar}\n"
    if frames != 1:
        text += f"(0028,0008) IS [{frames}]\n"
    text += (f"(0028,0010) US {rows}\n(0028,0011) US {cols}\n(0028,0100) US {allocated}\n"
             f"(0028,0101) US {stored}\n(0028,0102) US {high}\n(0028,0103) US {signed}\n")
    return text


def smooth(r, c, f, k=0):
    """A smooth pattern (JPEG keeps it well), 0..255."""
    return (r * 5 + c * 4 + f * 37 + k * 60) % 256


def write(folder, name, dump, pixels, vr="OB"):
    raw = os.path.join(folder, name + ".raw")
    with open(raw, "wb") as out:
        out.write(pixels)
    with open(os.path.join(folder, name + ".dump"), "w") as out:
        out.write(dump + f"(7fe0,0010) {vr} ={raw}\n")


def main(folder):
    os.makedirs(folder, exist_ok=True)
    uid = iter(range(1, 100))
    # 8-bit MONOCHROME2, one and three frames, and MONOCHROME1.
    for name, frames, photometric in (("mono8", 1, "MONOCHROME2"), ("mono8x3", 3, "MONOCHROME2"),
                                      ("mono1", 1, "MONOCHROME1")):
        px = bytes(smooth(r, c, f) for f in range(frames) for r in range(ROWS) for c in range(COLS))
        write(folder, name, header(next(uid)) + image(1, photometric, 8, 8, 7, frames=frames), px)
    # 16-bit, 12 stored bits, an overlay embedded in bit 12 (6000) and one of its own (6002).
    px = b"".join(struct.pack("<H", (smooth(r, c, 0) * 16 + r) | ((1 << 12) if (r + c) % 3 == 0 else 0) |
                              (0xA000 if c % 2 else 0))
                  for r in range(ROWS) for c in range(COLS))
    overlays = ("(6000,0010) US 24\n(6000,0011) US 32\n(6000,0040) CS [G]\n(6000,0050) SS 1\\1\n"
                "(6000,0100) US 1\n(6000,0102) US 12\n"
                "(6002,0010) US 24\n(6002,0011) US 32\n(6002,0040) CS [G]\n(6002,0050) SS 1\\1\n"
                "(6002,0100) US 1\n(6002,0102) US 0\n"
                "(6002,3000) OW " + "\\".join("aaaa" for _ in range(ROWS * COLS // 16)) + "\n")
    write(folder, "mono16ov", header(next(uid)) + image(1, "MONOCHROME2", 16, 12, 11) + overlays, px, "OW")
    # 16-bit grey for lossless JPEG at 16 bits, signed.
    px = b"".join(struct.pack("<h", (smooth(r, c, 0) - 128) * 200 + c) for r in range(ROWS) for c in range(COLS))
    write(folder, "signed16", header(next(uid)) + image(1, "MONOCHROME2", 16, 16, 15, signed=1), px, "OW")
    # 12 bits packed into 12-bit cells.
    values = [smooth(r, c, 0) * 16 + 5 for r in range(ROWS) for c in range(COLS)]
    packed = bytearray()
    for i in range(0, len(values), 2):
        a, b = values[i], values[i + 1]
        packed += bytes((a & 0xFF, (a >> 8) | ((b & 0xF) << 4), b >> 4))
    write(folder, "packed12", header(next(uid)) + image(1, "MONOCHROME2", 12, 12, 11), bytes(packed))
    # RGB interleaved (one frame) and planar (two frames); YBR_FULL.
    px = bytes(smooth(r, c, 0, k) for r in range(ROWS) for c in range(COLS) for k in range(3))
    write(folder, "rgb", header(next(uid)) + image(3, "RGB", 8, 8, 7, planar=0), px)
    write(folder, "ybr", header(next(uid)) + image(3, "YBR_FULL", 8, 8, 7, planar=0), px)
    px = bytes(smooth(r, c, f, k) for f in range(2) for k in range(3) for r in range(ROWS) for c in range(COLS))
    write(folder, "rgbplanar", header(next(uid)) + image(3, "RGB", 8, 8, 7, frames=2, planar=1), px)
    # Palettes: 200 entries of 8 bits, and 16 entries of 16 bits (pixels 0..15).
    lut8 = "(0028,1101) US 200\\0\\8\n(0028,1102) US 200\\0\\8\n(0028,1103) US 200\\0\\8\n"
    for k, tag in enumerate(("1201", "1202", "1203")):
        lut8 += f"(0028,{tag}) OW " + "\\".join(
            "%02x%02x" % (((2 * i + 1 + 60 * k) % 256), ((2 * i + 60 * k) % 256)) for i in range(100)) + "\n"
    px = bytes(smooth(r, c, 0) % 200 for r in range(ROWS) for c in range(COLS))
    write(folder, "pal8", header(next(uid)) + image(1, "PALETTE COLOR", 8, 8, 7) + lut8, px)
    lut16 = "(0028,1101) US 16\\0\\16\n(0028,1102) US 16\\0\\16\n(0028,1103) US 16\\0\\16\n"
    for k, tag in enumerate(("1201", "1202", "1203")):
        lut16 += f"(0028,{tag}) OW " + "\\".join("%04x" % ((i * 4000 + k * 9000) % 65536) for i in range(16)) + "\n"
    px = b"".join(struct.pack("<H", (r + c) % 16) for r in range(ROWS) for c in range(COLS))
    write(folder, "pal16", header(next(uid)) + image(1, "PALETTE COLOR", 16, 4, 3) + lut16, px, "OW")
    # An icon image (8 x 8) in a sequence item beside the main image.
    icon_raw = os.path.join(folder, "icon.iconraw")
    with open(icon_raw, "wb") as out:
        out.write(bytes(200 for _ in range(64)))
    icon = ("(0088,0200) SQ (Sequence with undefined length)\n (fffe,e000) na (Item with undefined length)\n"
            + "".join(" " + line + "\n" for line in image(1, "MONOCHROME2", 8, 8, 7, rows=8, cols=8).splitlines())
            + f" (7fe0,0010) OB ={icon_raw}\n (fffe,e00d) na\n(fffe,e0dd) na\n")
    px = bytes(smooth(r, c, 0) for r in range(ROWS) for c in range(COLS))
    write(folder, "icon", header(next(uid)) + image(1, "MONOCHROME2", 8, 8, 7) + icon, px)
    # Two frames of 64 x 64 noise (too big for one 1 KB fragment once compressed losslessly).
    seed = 12345
    noise = bytearray()
    for _ in range(2 * 64 * 64):
        seed = (seed * 1103515245 + 12345) % (1 << 31)
        noise.append(seed >> 23)
    write(folder, "noise8x2", header(next(uid)) + image(1, "MONOCHROME2", 8, 8, 7, frames=2, rows=64, cols=64),
          bytes(noise))
    # Overlay plane without pixel data.
    with open(os.path.join(folder, "overlayonly.dump"), "w") as out:
        out.write(header(next(uid)) + overlays.replace("6002", "6000").split("(6000,0010)", 2)[0] +
                  "(6000,0010)" + overlays.replace("6002", "6000").split("(6000,0010)", 2)[2])


if __name__ == "__main__":
    main(sys.argv[1])
