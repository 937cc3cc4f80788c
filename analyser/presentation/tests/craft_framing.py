#!/usr/bin/env python3
"""Crafts two captures of malformed P-DATA-TF framing from a recorded C-ECHO (libpcap,
Ethernet, IPv4), changing bytes of the requestor's first P-DATA-TF (the C-ECHO-RQ) and
recomputing the TCP checksum:

  pdv_past_pdu.pcap       its PDU length 12 below the end of the PDV it holds
  command_not_last.pcap   its command PDV's message control header FDH (last-fragment bit
                          clear, reserved bits set)

usage: craft_framing.py ECHO.pcap OUTPUT_FOLDER
"""
import os
import struct
import sys


def read_pcap(path):
    data = open(path, "rb").read()
    magic = struct.unpack("<I", data[:4])[0]
    assert magic == 0xA1B2C3D4, "little-endian microsecond libpcap expected"
    header, frames, at = data[:24], [], 24
    while at + 16 <= len(data):
        incl = struct.unpack("<I", data[at + 8:at + 12])[0]
        frames.append([data[at:at + 16], bytearray(data[at + 16:at + 16 + incl])])
        at += 16 + incl
    return header, frames


def write_pcap(path, header, frames):
    with open(path, "wb") as f:
        f.write(header)
        for record, frame in frames:
            f.write(record)
            f.write(bytes(frame))


def tcp_checksum(frame):
    ihl = (frame[14] & 0x0F) * 4
    total = struct.unpack(">H", frame[16:18])[0]
    src, dst = frame[26:30], frame[30:34]
    tcp = bytearray(frame[14 + ihl:14 + total])
    tcp[16:18] = b"\0\0"
    pseudo = src + dst + struct.pack(">BBH", 0, 6, len(tcp))
    blob = pseudo + tcp + (b"\0" if len(tcp) % 2 else b"")
    s = sum(struct.unpack(">%dH" % (len(blob) // 2), blob))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    frame[14 + ihl + 16:14 + ihl + 18] = struct.pack(">H", ~s & 0xFFFF)


def first_pdata(frames):
    for i, (_, frame) in enumerate(frames):
        ihl = (frame[14] & 0x0F) * 4
        tcp = 14 + ihl
        offset = (frame[tcp + 12] >> 4) * 4
        payload = tcp + offset
        dport = struct.unpack(">H", frame[tcp + 2:tcp + 4])[0]
        if payload < len(frame) and frame[payload] == 0x04 and dport == 11201:
            return i, payload
    raise SystemExit("no P-DATA-TF to port 11201")


def main():
    source, folder = sys.argv[1], sys.argv[2]
    header, frames = read_pcap(source)
    i, p = first_pdata(frames)

    cut = [[r, bytearray(f)] for r, f in frames]
    length = struct.unpack(">I", cut[i][1][p + 2:p + 6])[0]
    cut[i][1][p + 2:p + 6] = struct.pack(">I", length - 12)
    tcp_checksum(cut[i][1])
    write_pcap(os.path.join(folder, "pdv_past_pdu.pcap"), header, cut)

    flags = [[r, bytearray(f)] for r, f in frames]
    assert flags[i][1][p + 11] == 0x03
    flags[i][1][p + 11] = 0xFD
    tcp_checksum(flags[i][1])
    write_pcap(os.path.join(folder, "command_not_last.pcap"), header, flags)


main()
