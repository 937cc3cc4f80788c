# Writes the benchmark tree without DCMTK: many small explicit little-endian images in
# sub-folders of 100 and a few large multi-frame images.
#   make_tree.py <folder> <files> <large files> [side of the small images, default 64] [their frames, default 1]
import os, struct, sys

def element(group, elem, vr, value):
    if len(value) % 2:
        value += b"\0" if vr in (b"UI", b"OB", b"OW") else b" "
    if vr in (b"OB", b"OW", b"SQ", b"UN", b"UT"):
        return struct.pack("<HH2sHI", group, elem, vr, 0, len(value)) + value
    return struct.pack("<HH2sH", group, elem, vr, len(value)) + value

def image(path, index, rows, cols, frames):
    uid = ("1.2.826.0.1.3680043.2.1143.777.%d" % index).encode()
    meta = (element(0x0002, 0x0001, b"OB", b"\0\1") + element(0x0002, 0x0002, b"UI", b"1.2.840.10008.5.1.4.1.1.7")
            + element(0x0002, 0x0003, b"UI", uid) + element(0x0002, 0x0010, b"UI", b"1.2.840.10008.1.2.1"))
    meta = element(0x0002, 0x0000, b"UL", struct.pack("<I", len(meta))) + meta
    pixels = bytes((i * 7) & 0xFF for i in range(256)) * (rows * cols * 2 * frames // 256)
    data = (element(0x0008, 0x0016, b"UI", b"1.2.840.10008.5.1.4.1.1.7") + element(0x0008, 0x0018, b"UI", uid)
            + element(0x0008, 0x0060, b"CS", b"OT")
            + element(0x0009, 0x0010, b"LO", b"ACME") + element(0x0009, 0x1001, b"LO", b"secret %d" % index)
            + element(0x0010, 0x0010, b"PN", b"Doe^John%d" % (index % 50)) + element(0x0010, 0x0020, b"LO", b"PID%d" % (index % 50))
            + element(0x0010, 0x0030, b"DA", b"19620704") + element(0x0010, 0x1040, b"LO", b"Main Street %d" % index)
            + element(0x0020, 0x000D, b"UI", b"1.2.826.0.1.3680043.2.1143.778.%d" % (index % 50))
            + element(0x0020, 0x000E, b"UI", b"1.2.826.0.1.3680043.2.1143.779.%d" % (index % 200))
            + element(0x0028, 0x0002, b"US", struct.pack("<H", 1)) + element(0x0028, 0x0004, b"CS", b"MONOCHROME2")
            + element(0x0028, 0x0008, b"IS", str(frames).encode())
            + element(0x0028, 0x0010, b"US", struct.pack("<H", rows)) + element(0x0028, 0x0011, b"US", struct.pack("<H", cols))
            + element(0x0028, 0x0100, b"US", struct.pack("<H", 16)) + element(0x0028, 0x0101, b"US", struct.pack("<H", 16))
            + element(0x0028, 0x0102, b"US", struct.pack("<H", 15)) + element(0x0028, 0x0103, b"US", struct.pack("<H", 0))
            + element(0x7FE0, 0x0010, b"OW", pixels))
    with open(path, "wb") as f:
        f.write(b"\0" * 128 + b"DICM" + meta + data)

out, count, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
# The side of the small images (64: 8 KiB of pixels; 256: 128 KiB), and of the large ones.
side = int(sys.argv[4]) if len(sys.argv) > 4 else 64
frames = int(sys.argv[5]) if len(sys.argv) > 5 else 1
for i in range(count):
    folder = os.path.join(out, "D%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    if i < large:
        image(os.path.join(folder, "IMG%05d" % i), i, 512, 512, 64)
    else:
        image(os.path.join(folder, "IMG%05d" % i), i, side, side, frames)
