# Writes a tree of small explicit little-endian files, one patient each, in folders of 100: each
# file's Image Comments name the patient of the next file (a name a later file records; the last
# names the first), so that the run's matching works on every file.
#   make_patients.py <folder> <files> [files per patient, default 1] [patients ahead, default 1]
# With more files per patient, each patient's files follow each other, and the comments name the
# patient that many patients ahead (wrapping round): with half the patients ahead, the names in
# the first half of the tree are recorded only by files of its second half.
import os, struct, sys

def element(group, elem, vr, value):
    if len(value) % 2:
        value += b"\0" if vr in (b"UI", b"OB", b"OW") else b" "
    if vr in (b"OB", b"OW", b"SQ", b"UN", b"UT"):
        return struct.pack("<HH2sHI", group, elem, vr, 0, len(value)) + value
    return struct.pack("<HH2sH", group, elem, vr, len(value)) + value

def name(i):
    letters = "bcdfghjklmnpqrstvwxz"
    word = ""
    while True:
        word += letters[i % 20]
        i //= 20
        if i == 0:
            break
    return ("Zq" + word).encode()

def image(path, i, count, per=1, ahead=1):
    uid = b"1.2.826.0.1.3680043.2.1143.881.%d" % i
    p, patients = i // per, (count + per - 1) // per
    later = (p + ahead) % patients
    meta = (element(0x0002, 0x0001, b"OB", b"\0\1") + element(0x0002, 0x0002, b"UI", b"1.2.840.10008.5.1.4.1.1.7")
            + element(0x0002, 0x0003, b"UI", uid) + element(0x0002, 0x0010, b"UI", b"1.2.840.10008.1.2.1"))
    meta = element(0x0002, 0x0000, b"UL", struct.pack("<I", len(meta))) + meta
    data = (element(0x0008, 0x0005, b"CS", b"ISO_IR 100") + element(0x0008, 0x0016, b"UI", b"1.2.840.10008.5.1.4.1.1.7")
            + element(0x0008, 0x0018, b"UI", uid) + element(0x0008, 0x0060, b"CS", b"OT")
            + element(0x0008, 0x1030, b"LO", b"Study of " + name(p) + b" Anna")
            + element(0x0010, 0x0010, b"PN", name(p) + b"^Anna") + element(0x0010, 0x0020, b"LO", b"PID%07d" % p)
            + element(0x0020, 0x000D, b"UI", b"1.2.826.0.1.3680043.2.1143.882.%d" % p)
            + element(0x0020, 0x000E, b"UI", b"1.2.826.0.1.3680043.2.1143.883.%d" % i)
            + element(0x0020, 0x4000, b"LT", b"Compared with the study of " + name(later) + b", PID%07d." % later)
            + element(0x0028, 0x0002, b"US", struct.pack("<H", 1)) + element(0x0028, 0x0004, b"CS", b"MONOCHROME2")
            + element(0x0028, 0x0010, b"US", struct.pack("<H", 8)) + element(0x0028, 0x0011, b"US", struct.pack("<H", 8))
            + element(0x0028, 0x0100, b"US", struct.pack("<H", 8)) + element(0x0028, 0x0101, b"US", struct.pack("<H", 8))
            + element(0x0028, 0x0102, b"US", struct.pack("<H", 7)) + element(0x0028, 0x0103, b"US", struct.pack("<H", 0))
            + element(0x7FE0, 0x0010, b"OB", bytes(64)))
    with open(path, "wb") as f:
        f.write(b"\0" * 128 + b"DICM" + meta + data)

out, count = sys.argv[1], int(sys.argv[2])
per = int(sys.argv[3]) if len(sys.argv) > 3 else 1
ahead = int(sys.argv[4]) if len(sys.argv) > 4 else 1
for i in range(count):
    folder = os.path.join(out, "D%04d" % (i // 100))
    if i % 100 == 0:
        os.makedirs(folder, exist_ok=True)
    image(os.path.join(folder, "IMG%07d" % i), i, count, per, ahead)
