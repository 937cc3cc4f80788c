# Writes the two trees of one long text: "ut" holds one explicit little-endian file whose Text
# Value (UT) is about SIZE bytes of prose; "xml" holds a small file of the same patient and a
# side file whose one element holds that prose. The prose names the patient every few hundred
# words (with and without accents, joined, in capitals) and has a few non-ASCII words, so that
# the matching key maps back through decomposed, folded and left-out characters.
#   python3 make_long_text.py <folder> [size in bytes, default 4 MiB]
import os, struct, sys

def element(group, elem, vr, value):
    if len(value) % 2:
        value += b"\0" if vr in (b"UI", b"OB", b"OW") else b" "
    if vr in (b"OB", b"OW", b"SQ", b"UN", b"UT"):
        return struct.pack("<HH2sHI", group, elem, vr, 0, len(value)) + value
    return struct.pack("<HH2sH", group, elem, vr, len(value)) + value

def image(path, text):
    uid = b"1.2.826.0.1.3680043.2.1143.884.1"
    meta = (element(0x0002, 0x0001, b"OB", b"\0\1") + element(0x0002, 0x0002, b"UI", b"1.2.840.10008.5.1.4.1.1.7")
            + element(0x0002, 0x0003, b"UI", uid) + element(0x0002, 0x0010, b"UI", b"1.2.840.10008.1.2.1"))
    meta = element(0x0002, 0x0000, b"UL", struct.pack("<I", len(meta))) + meta
    data = (element(0x0008, 0x0005, b"CS", b"ISO_IR 192") + element(0x0008, 0x0016, b"UI", b"1.2.840.10008.5.1.4.1.1.7")
            + element(0x0008, 0x0018, b"UI", uid) + element(0x0008, 0x0060, b"CS", b"OT")
            + element(0x0010, 0x0010, b"PN", "Zqxmüller^Jürgen".encode()) + element(0x0010, 0x0020, b"LO", b"PID0000001")
            + element(0x0020, 0x000D, b"UI", b"1.2.826.0.1.3680043.2.1143.885.1")
            + element(0x0020, 0x000E, b"UI", b"1.2.826.0.1.3680043.2.1143.886.1")
            + element(0x0028, 0x0002, b"US", struct.pack("<H", 1)) + element(0x0028, 0x0004, b"CS", b"MONOCHROME2")
            + element(0x0028, 0x0010, b"US", struct.pack("<H", 8)) + element(0x0028, 0x0011, b"US", struct.pack("<H", 8))
            + element(0x0028, 0x0100, b"US", struct.pack("<H", 8)) + element(0x0028, 0x0101, b"US", struct.pack("<H", 8))
            + element(0x0028, 0x0102, b"US", struct.pack("<H", 7)) + element(0x0028, 0x0103, b"US", struct.pack("<H", 0))
            + (element(0x0040, 0xA160, b"UT", text) if text else b"")
            + element(0x7FE0, 0x0010, b"OB", bytes(64)))
    with open(path, "wb") as f:
        f.write(b"\0" * 128 + b"DICM" + meta + data)

def prose(size):
    words = ("the patient was seen in clinic today and the findings were compared with the previous "
             "study of march; no change, Größe unverändert, état stable, señal normal; ").split(" ")
    names = ["Jürgen Zqxmüller", "ZQXMUELLER, Jurgen", "Zqxmuller-Jurgen", "JurgenZqxmuller", "PID0000001"]
    out, n, i = [], 0, 0
    while n < size:
        w = names[(i // 300) % len(names)] if i % 300 == 299 else words[i % len(words)]
        out.append(w)
        n += len(w.encode()) + 1
        i += 1
        if i % 17 == 0:
            out.append("\n")
    return " ".join(out).encode()[:size].decode(errors="ignore").encode()

root = sys.argv[1]
size = int(sys.argv[2]) if len(sys.argv) > 2 else 4 << 20
text = prose(size)
os.makedirs(os.path.join(root, "ut"), exist_ok=True)
os.makedirs(os.path.join(root, "xml"), exist_ok=True)
image(os.path.join(root, "ut", "IMG0001"), text)
image(os.path.join(root, "xml", "IMG0001"), b"")
escaped = text.replace(b"&", b"&amp;").replace(b"<", b"&lt;")
with open(os.path.join(root, "xml", "report.xml"), "wb") as f:
    f.write(b'<?xml version="1.0" encoding="UTF-8"?>\n<report><text>' + escaped + b"</text></report>\n")
