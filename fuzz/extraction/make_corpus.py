#!/usr/bin/env python3
"""Turns libpcap captures of one DICOM association each into extraction fuzz inputs: every
TCP segment with payload (or SYN) becomes a control byte, a 16-bit length and the payload.
Usage: make_corpus.py OUTPUT_FOLDER SERVER_PORT CAPTURE..."""
import os
import struct
import sys


def frames(path):
    data = open(path, "rb").read()
    body = data[24:]
    while len(body) >= 16:
        _, _, incl, _ = struct.unpack("<IIII", body[:16])
        yield body[16:16 + incl]
        body = body[16 + incl:]


def main():
    out, port = sys.argv[1], int(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    for path in sys.argv[3:]:
        result = bytearray()
        for f in frames(path):
            if len(f) < 34 or f[12:14] != b"\x08\x00" or f[23] != 6:
                continue
            ihl = (f[14] & 0x0F) * 4
            tcp = f[14 + ihl:]
            dport = struct.unpack("!H", tcp[2:4])[0]
            flags = tcp[13]
            payload = tcp[(tcp[12] >> 4) * 4:]
            syn = flags & 0x02
            if not payload and not syn:
                continue
            control = (0 if dport == port else 1) | (2 if syn else 0)
            for start in range(0, max(len(payload), 1), 8191):
                piece = payload[start:start + 8191]
                result += bytes([control]) + struct.pack("!H", len(piece)) + piece
                control &= 1
        name = os.path.splitext(os.path.basename(path))[0]
        open(os.path.join(out, name), "wb").write(result)


if __name__ == "__main__":
    main()
