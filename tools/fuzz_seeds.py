#!/usr/bin/env python3
"""Seeds for the mutation run of tools/fuzz-mutate.sh, made from the real captures and DICOM
files of the test data: each TCP connection of a libpcap capture becomes an extraction input,
each of its two directions a PDU stream, each user information item of an A-ASSOCIATE-RQ/AC a
user information input, and each DICOM file a data-set reader input.
Files named after --streams are PDU streams as they stand (the saved PDU corpus): their user
information items become seeds too.
Usage: fuzz_seeds.py OUTPUT_FOLDER FILE_OR_FOLDER... [--streams FILE_OR_FOLDER...]"""
import hashlib
import os
import struct
import sys


def pcap_frames(data):
    """Ethernet frames of a libpcap file (either byte order, micro- or nanosecond stamps)."""
    if len(data) < 24:
        return
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"):
        order = "<"
    elif magic in (b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
        order = ">"
    else:
        return
    if struct.unpack(order + "I", data[20:24])[0] != 1:
        return  # not Ethernet
    at = 24
    while at + 16 <= len(data):
        incl = struct.unpack(order + "I", data[at + 8:at + 12])[0]
        yield data[at + 16:at + 16 + incl]
        at += 16 + incl


def tcp_segments(data):
    """(connection key, from requestor?, SYN?, payload) of each IPv4 TCP segment."""
    acceptors = {}
    for f in pcap_frames(data):
        if len(f) < 34 or f[12:14] != b"\x08\x00" or f[23] != 6:
            continue
        ihl = (f[14] & 0x0F) * 4
        total = struct.unpack("!H", f[16:18])[0]
        src, dst = f[26:30], f[30:34]
        tcp = f[14 + ihl:14 + total] if total >= ihl else f[14 + ihl:]
        if len(tcp) < 20:
            continue
        sport, dport = struct.unpack("!HH", tcp[:4])
        flags = tcp[13]
        payload = tcp[(tcp[12] >> 4) * 4:]
        a, b = (src, sport), (dst, dport)
        key = (min(a, b), max(a, b))
        if flags & 0x12 == 0x02:
            acceptors[key] = b  # the SYN goes to the acceptor
        acceptor = acceptors.setdefault(key, b if dport < sport else a)
        yield key, b == acceptor, bool(flags & 0x02), payload


def extraction_inputs(data):
    """One extraction fuzz input per connection (see fuzz/extraction/ExtractionFuzzInput.h)."""
    inputs = {}
    for key, toAcceptor, syn, payload in tcp_segments(data):
        if not payload and not syn:
            continue
        out = inputs.setdefault(key, bytearray())
        control = (0 if toAcceptor else 1) | (2 if syn else 0)
        for start in range(0, max(len(payload), 1), 8191):
            piece = payload[start:start + 8191]
            out += bytes([control]) + struct.pack("!H", len(piece)) + piece
            control &= 1
    return list(inputs.values())


def pdu_streams(data):
    streams = {}
    for key, toAcceptor, _, payload in tcp_segments(data):
        if payload:
            streams.setdefault((key, toAcceptor), bytearray()).extend(payload)
    return list(streams.values())


def user_information_items(stream):
    """User information items (after their type byte) of the A-ASSOCIATE-RQ/AC of a stream."""
    at = 0
    while at + 6 <= len(stream):
        kind = stream[at]
        length = struct.unpack("!I", stream[at + 2:at + 6])[0]
        body = stream[at + 6:at + 6 + length]
        at += 6 + length
        if kind not in (1, 2) or len(body) < 68:
            continue
        i = 68
        while i + 4 <= len(body):
            item, itemLength = body[i], struct.unpack("!H", body[i + 2:i + 4])[0]
            if item == 0x50:
                yield bytes(body[i + 1:i + 4 + itemLength])
            i += 4 + itemLength


def dataset_input(data):
    """A DICOM file's contents after the preamble, behind the selector byte of the data-set
    harness that reads a whole data set as explicit VR little endian."""
    if len(data) < 132 or data[128:132] != b"DICM":
        return None
    return b"\x01" + data[132:]


def files_below(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, names in os.walk(path):
                dirs.sort()
                for name in sorted(names):
                    yield os.path.join(root, name)
        elif os.path.isfile(path):
            yield path


def main():
    out = sys.argv[1]
    args = sys.argv[2:]
    streams = args[args.index("--streams") + 1:] if "--streams" in args else []
    captures = args[:args.index("--streams")] if "--streams" in args else args
    seeds = {name: set() for name in ("extraction", "pdus", "userinfo", "dataset_reader")}
    for path in files_below(streams):
        with open(path, "rb") as f:
            seeds["userinfo"].update(user_information_items(f.read()))
    for path in files_below(captures):
        with open(path, "rb") as f:
            data = f.read()
        for extraction in extraction_inputs(data):
            seeds["extraction"].add(bytes(extraction))
        for stream in pdu_streams(data):
            seeds["pdus"].add(bytes(stream))
            seeds["userinfo"].update(user_information_items(stream))
        dataset = dataset_input(data)
        if dataset is not None:
            seeds["dataset_reader"].add(dataset)
    for name, inputs in seeds.items():
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        for data in inputs:
            with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
                f.write(data)
        print(f"{name}: {len(inputs)} seeds")


if __name__ == "__main__":
    main()
