#!/usr/bin/env python3
"""Checks that a recorded capture holds every TCP connection whole.

usage: pcap_whole.py [--ended] FILE [MIN_CONNECTIONS]

Whole means: every connection in the file starts with a SYN from both sides and ends with a FIN
(or a RST) from both sides, no frame was cut short by the snapshot length, and no bytes are
missing between the SYN and the FIN of either side. With --ended, only the ends are checked, and
more closely: every connection has ended on both sides and each FIN was acknowledged by the
other side, so the connection's last frame is in the file (for waiting until traffic is over
while it is captured; frames that pass the capture out of order are no fault then). Prints one
line per fault and exits 1 when there is any, or when fewer than MIN_CONNECTIONS (default 1)
connections were recorded.
"""
import struct
import sys


def frames(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        raise ValueError("not a pcap file (%d bytes)" % len(data))
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"):
        endian = "<"
    elif magic in (b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
        endian = ">"
    else:
        raise ValueError("not a pcap file")
    linktype = struct.unpack(endian + "I", data[20:24])[0] & 0x0FFFFFFF
    pos, number = 24, 0
    while pos + 16 <= len(data):
        incl, orig = struct.unpack(endian + "II", data[pos + 8:pos + 16])
        number += 1
        if pos + 16 + incl > len(data):
            raise ValueError("frame %d is cut off by the end of the file" % number)
        yield number, linktype, data[pos + 16:pos + 16 + incl], orig
        pos += 16 + incl
    if pos != len(data):
        raise ValueError("%d stray bytes after frame %d" % (len(data) - pos, number))


def ip_payload(linktype, frame):
    """Returns the IP packet of a frame, or None for anything else."""
    if linktype == 1:          # Ethernet
        offset, ethertype = 14, frame[12:14]
    elif linktype == 113:      # Linux cooked
        offset, ethertype = 16, frame[14:16]
    elif linktype == 276:      # Linux cooked v2
        offset, ethertype = 20, frame[0:2]
    elif linktype in (0, 108):  # BSD loopback
        offset, ethertype = 4, b"\x08\x00"
    elif linktype in (101, 12, 228, 229):  # raw IP
        offset, ethertype = 0, b"\x08\x00" if frame[:1] and frame[0] >> 4 == 4 else b"\x86\xdd"
    else:
        return None
    if ethertype not in (b"\x08\x00", b"\x86\xdd"):
        return None
    return frame[offset:]


def tcp_segment(packet):
    """(source, destination, seq, ack, flags, payload length) of a TCP packet, or None."""
    if len(packet) < 20:
        return None
    version = packet[0] >> 4
    if version == 4:
        ihl = (packet[0] & 0x0F) * 4
        if packet[9] != 6 or len(packet) < ihl + 20:
            return None
        total = struct.unpack("!H", packet[2:4])[0]
        src, dst, tcp, end = packet[12:16], packet[16:20], ihl, total
    elif version == 6:
        if len(packet) < 60 or packet[6] != 6:
            return None
        total = 40 + struct.unpack("!H", packet[4:6])[0]
        src, dst, tcp, end = packet[8:24], packet[24:40], 40, total
    else:
        return None
    if len(packet) < tcp + 20:
        return None
    sport, dport, seq, ack = struct.unpack("!HHII", packet[tcp:tcp + 12])
    offset = (packet[tcp + 12] >> 4) * 4
    flags = packet[tcp + 13]
    return (src, sport), (dst, dport), seq, ack, flags, max(0, end - tcp - offset)


def check(path, minimum, ended=False):
    faults = []
    # (source, destination) -> {"next": int, "syn": bool, "end": bool, "fin": int or None, "acked": bool}
    sides = {}
    order = []
    for number, linktype, frame, orig in frames(path):
        if len(frame) < orig and not ended:
            faults.append("frame %d: cut to %d of %d bytes" % (number, len(frame), orig))
        packet = ip_payload(linktype, frame)
        segment = tcp_segment(packet) if packet is not None else None
        if segment is None:
            continue
        source, destination, seq, ack, flags, length = segment
        side = sides.get((source, destination))
        if side is None:
            side = sides[(source, destination)] = {"next": None, "syn": False, "end": False, "fin": None, "acked": False}
            order.append((source, destination))
        other = sides.get((destination, source))
        if flags & 0x10 and other is not None and other["fin"] is not None:
            if ((ack - other["fin"]) & 0xFFFFFFFF) < 0x80000000:
                other["acked"] = True
        if flags & 0x02:  # SYN
            side["syn"], side["next"] = True, (seq + 1) & 0xFFFFFFFF
            continue
        if flags & 0x04:  # RST: nothing follows on either side
            side["end"] = side["acked"] = True
            if other is not None:
                other["acked"] = True
            continue
        if side["next"] is None:
            continue  # no SYN: reported below
        gap = (seq - side["next"]) & 0xFFFFFFFF
        if length and 0 < gap < 0x80000000 and not ended:
            faults.append("frame %d: %d bytes missing before it" % (number, gap))
        end = (seq + length) & 0xFFFFFFFF
        if ((end - side["next"]) & 0xFFFFFFFF) < 0x80000000:
            side["next"] = end
        if flags & 0x01:  # FIN
            side["end"] = True
            side["next"] = (side["next"] + 1) & 0xFFFFFFFF
            side["fin"] = side["next"]
    connections = set()
    for source, destination in order:
        side = sides[(source, destination)]
        name = "%d->%d" % (source[1], destination[1])
        if not side["syn"]:
            faults.append("connection %s: no SYN recorded" % name)
        if not side["end"]:
            faults.append("connection %s: no FIN or RST recorded" % name)
        elif ended and not side["acked"]:
            faults.append("connection %s: its FIN was not acknowledged" % name)
        if (destination, source) not in sides:
            faults.append("connection %s: nothing recorded of the other side" % name)
        connections.add(frozenset((source, destination)))
    if len(connections) < minimum:
        faults.append("%d connection(s) recorded, %d expected" % (len(connections), minimum))
    return faults, len(connections)


def main():
    args = sys.argv[1:]
    ended = bool(args) and args[0] == "--ended"
    if ended:
        args = args[1:]
    if len(args) not in (1, 2):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    path = args[0]
    minimum = int(args[1]) if len(args) == 2 else 1
    try:
        faults, count = check(path, minimum, ended)
    except (OSError, ValueError) as error:
        print("%s: %s" % (path, error), file=sys.stderr)
        return 1
    for fault in faults:
        print("%s: %s" % (path, fault), file=sys.stderr)
    if not faults:
        print("%s: %d connection(s), each %s" % (path, count, "ended" if ended else "whole"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
