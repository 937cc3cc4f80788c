#!/usr/bin/env python3
"""Small converters for capture file variants no other tool writes.

  netxray-version IN VERSION OUT   copy of a Windows Sniffer file with another version text
  old-netxray IN.pcap OUT          the old NetXRay form ("VL", millisecond ticks, 16-byte records)
  pcap-big-endian IN.pcap OUT      the same pcap with every header field big-endian
  dnmc IN.pcap OUT                 the "DNMC" form: times in milliseconds since the whole second
                                   of the first frame
  truncate IN BYTES OUT            the first BYTES bytes of a file
"""
import struct
import sys


def read_pcap(path):
    data = open(path, "rb").read()
    magic = struct.unpack_from("<I", data, 0)[0]
    if magic not in (0xA1B2C3D4, 0xA1B23C4D):
        raise SystemExit("expected a little-endian pcap")
    nano = magic == 0xA1B23C4D
    header = data[:24]
    pos = 24
    records = []
    while pos + 16 <= len(data):
        sec, frac, incl, orig = struct.unpack_from("<IIII", data, pos)
        pos += 16
        usec = frac // 1000 if nano else frac
        records.append((sec, usec, orig, data[pos:pos + incl]))
        pos += incl
    return header, records


def netxray_version(src, version, dst):
    data = bytearray(open(src, "rb").read())
    if data[:4] != b"XCP\0" or len(version) != 7:
        raise SystemExit("expected a Windows Sniffer file and a 7-character version")
    data[4:11] = version.encode("ascii")
    data[11] = 0
    open(dst, "wb").write(bytes(data))


def old_netxray(src, dst):
    _, records = read_pcap(src)
    start = records[0][0] if records else 0
    body = bytearray()
    for sec, usec, orig, frame in records:
        ticks = (sec - start) * 1000 + usec // 1000
        body += struct.pack("<IIH6x", ticks & 0xFFFFFFFF, ticks >> 32, len(frame)) + frame
    header = bytearray(128)
    header[0:4] = b"VL\0\0"
    struct.pack_into("<I", header, 12, start)
    struct.pack_into("<H", header, 16, len(records))
    struct.pack_into("<I", header, 24, 128)
    struct.pack_into("<I", header, 28, 128 + len(body))
    header[44] = 0      # network type: Ethernet
    open(dst, "wb").write(bytes(header) + bytes(body))


def pcap_big_endian(src, dst):
    data = open(src, "rb").read()
    magic, major, minor, zone, sigfigs, snap, link = struct.unpack_from("<IHHiIII", data, 0)
    out = bytearray(struct.pack(">IHHiIII", magic, major, minor, zone, sigfigs, snap, link))
    pos = 24
    while pos + 16 <= len(data):
        fields = struct.unpack_from("<IIII", data, pos)
        out += struct.pack(">IIII", *fields)
        pos += 16
        out += data[pos:pos + fields[2]]
        pos += fields[2]
    open(dst, "wb").write(bytes(out))


def dnmc(src, dst):
    _, records = read_pcap(src)
    base = records[0][0] if records else 0
    out = bytearray(b"DNMC" + bytes(12) + bytes(16))
    for sec, usec, orig, frame in records:
        ms = (sec - base) * 1000 + usec // 1000
        out += struct.pack("<III", 0, ms, len(frame)) + frame
    open(dst, "wb").write(bytes(out))


def truncate(src, size, dst):
    open(dst, "wb").write(open(src, "rb").read()[:int(size)])


def main(argv):
    commands = {
        "netxray-version": (netxray_version, 3),
        "old-netxray": (old_netxray, 2),
        "pcap-big-endian": (pcap_big_endian, 2),
        "dnmc": (dnmc, 2),
        "truncate": (truncate, 3),
    }
    if len(argv) < 2 or argv[1] not in commands or len(argv) != commands[argv[1]][1] + 2:
        raise SystemExit(__doc__)
    commands[argv[1]][0](*argv[2:])


if __name__ == "__main__":
    main(sys.argv)
