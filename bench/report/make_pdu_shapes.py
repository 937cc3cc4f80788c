#!/usr/bin/env python3
"""Writes the capture shapes that weigh the analyser's per-PDU and per-association costs,
as libpcap files of Ethernet/IPv4/TCP frames (no peers or recording needed):

  tiny FILE N [PORT]   one association of N C-ECHO request/response pairs (2N tiny P-DATA-TF PDUs)
  headless FILE N [PORT]  the same captured from after its start: no handshake, no A-ASSOCIATE PDUs
  many FILE N [PORT]   N associations, each a C-ECHO with its handshake, release and close
  frags FILE N [PORT]  one association of one C-STORE whose data set comes in N P-DATA-TF PDUs of
                       one 4-byte PDV each, sent in segments of up to 64 KB (as loopback captures hold)
  bytes FILE N [PORT]  the same with PDVs of one byte each (N even): the cost per fragment of a data set
  headfrags FILE N [PORT]  `frags` captured from after its start: no handshake, no A-ASSOCIATE PDUs, so
                       the roles are told from the commands ahead of the window
  oneway FILE N [PORT] one association where the requestor sends one C-ECHO-RQ and the acceptor then N
                       C-ECHO-RSP (the request's side sends nothing more until its A-RELEASE-RQ)
  open-set FILE N [PORT]  one association where the requestor begins a C-STORE's data set and the acceptor
                       then sends N C-ECHO-RSP while that set stays open: the requestor adds a 4-byte
                       fragment every 1000 of them and its last one only after all N
  open-set-stores FILE N [PORT]  the same, the acceptor sending N C-STORE-RQ instead, each one PDU of two
                       PDVs: its command set and a data set of five short text elements
  open-set-apart FILE N [PORT]  `open-set-stores` with each data set in a PDU of its own after its command's
  open-set-split FILE N [PORT]  `open-set-stores` with each data set in two PDVs: the first 20 bytes in the
                       PDU of its command, the rest in a PDU with a C-ECHO-RQ after it
  open-set-commands FILE N [PORT]  `open-set-stores` with each command set in two PDVs: its first 20 bytes
                       in a PDU of their own, the rest in a PDU with the data set after it
  open-set-remarks FILE N [PORT]  `open-set` with each C-ECHO-RSP sent on presentation context 3, which was
                       never proposed: each answer's PDV is remarked and read on
  open-set-foreign FILE N [PORT]  `open-set` with each C-ECHO-RSP followed by a PDU of one data set PDV on
                       context 3, never proposed: read as the answer's data set, both remarked
  open-set-headless FILE N [PORT]  `open-set` captured from after its start: no handshake, no A-ASSOCIATE
                       PDUs, so the roles are told from the commands ahead of the window
  open-set-orphans FILE N [PORT]  `open-set-headless` with the acceptor's capture begun inside a long data set
                       of its own: N PDUs of one 4-byte data fragment each, which no message takes (skipped
                       up to its next command set), then its C-ECHO-RSP
  open-set-stuck FILE N [PORT]  captured from after its start: the requestor sends the first 20 bytes of a
                       C-ECHO-RQ's command set, never its last fragment (its next PDU is its A-RELEASE-RQ), and
                       the acceptor then N C-ECHO-RSP

The acceptor listens on PORT (104 unless given); each association of `many` has a client port of its own
(addresses vary so that no two associations share an endpoint pair)."""
import struct
import sys

ECHO = "1.2.840.10008.1.1"
PORT = int(sys.argv[4]) if len(sys.argv) > 4 else 104
IMPLICIT = "1.2.840.10008.1.2"
CT = "1.2.840.10008.5.1.4.1.1.2"


def uid(text):
    b = text.encode()
    return b + (b"\0" if len(b) % 2 else b"")


def item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body


def associate(kind, calling=b"ECHOSCU".ljust(16), called=b"STORESCP".ljust(16), ct=False):
    body = struct.pack(">HH", 1, 0) + called + calling + bytes(32)
    body += item(0x10, b"1.2.840.10008.3.1.1.1")
    if kind == 1:
        abstract = (CT if ct else ECHO).encode()
        body += item(0x20, struct.pack(">BBBB", 1, 0, 0, 0) + item(0x30, abstract) + item(0x40, IMPLICIT.encode()))
    else:
        body += item(0x21, struct.pack(">BBBB", 1, 0, 0, 0) + item(0x40, IMPLICIT.encode()))
    body += item(0x50, item(0x51, struct.pack(">I", 16384)))
    return struct.pack(">BBI", kind, 0, len(body)) + body


def element(group, elem, value):
    return struct.pack("<HHI", group, elem, len(value)) + value


def command(field, mid, response, sop=None):
    body = element(0, 2, uid(sop or ECHO)) + element(0, 0x100, struct.pack("<H", field))
    body += element(0, 0x120 if response else 0x110, struct.pack("<H", mid))
    body += element(0, 0x800, struct.pack("<H", 0x0101))
    if response:
        body += element(0, 0x900, struct.pack("<H", 0))
    body = element(0, 0, struct.pack("<I", len(body))) + body
    pdv = struct.pack(">IBB", len(body) + 2, 1, 3) + body
    return struct.pack(">BBI", 4, 0, len(pdv)) + pdv


def store_command():
    body = element(0, 2, uid(CT)) + element(0, 0x100, struct.pack("<H", 1)) + element(0, 0x110, struct.pack("<H", 1))
    body += element(0, 0x700, struct.pack("<H", 0)) + element(0, 0x800, struct.pack("<H", 0x0102))
    body += element(0, 0x1000, uid("1.2.826.0.1.3680043.9.7433.46.1"))
    body = element(0, 0, struct.pack("<I", len(body))) + body
    pdv = struct.pack(">IBB", len(body) + 2, 1, 3) + body
    return struct.pack(">BBI", 4, 0, len(pdv)) + pdv


def store_with_data(i, apart=False, split=False, command_split=False):
    """A C-STORE-RQ of message ID i (mod 32768) with a small data set, both in one P-DATA-TF, or each
    in a P-DATA-TF of its own when apart; when split, the set's first 20 bytes go with the command
    and the rest in a second P-DATA-TF, before a C-ECHO-RQ's command; when command_split, the
    command's first 20 bytes go in a P-DATA-TF of their own, the rest with the data set in a second."""
    instance = uid("1.2.826.0.1.3680043.9.7433.47.%d" % i)
    body = element(0, 2, uid(CT)) + element(0, 0x100, struct.pack("<H", 1))
    body += element(0, 0x110, struct.pack("<H", 1 + (i & 0x7FFF)))
    body += element(0, 0x700, struct.pack("<H", 0)) + element(0, 0x800, struct.pack("<H", 0x0102))
    body += element(0, 0x1000, instance)
    body = element(0, 0, struct.pack("<I", len(body))) + body
    data = element(0x0008, 0x0018, instance) + element(0x0010, 0x0010, b"DOE^JANE")
    data += element(0x0010, 0x0020, uid("P%d" % (i % 1000))) + element(0x0020, 0x000D, uid("1.2.3.4.%d" % (i // 1000)))
    data += element(0x0020, 0x0013, uid(str(i % 100)))
    command_pdv = struct.pack(">IBB", len(body) + 2, 1, 3) + body
    data_pdv = struct.pack(">IBB", len(data) + 2, 1, 2) + data
    if command_split:
        first = struct.pack(">IBB", 22, 1, 1) + body[:20]
        rest = struct.pack(">IBB", len(body) - 18, 1, 3) + body[20:]
        return b"".join(struct.pack(">BBI", 4, 0, len(p)) + p for p in (first, rest + data_pdv))
    if split:
        first = struct.pack(">IBB", 22, 1, 0) + data[:20]
        rest = struct.pack(">IBB", len(data) - 18, 1, 2) + data[20:]
        echo = command(0x0030, 1 + (i & 0x7FFF), False)[6:]
        return b"".join(struct.pack(">BBI", 4, 0, len(p)) + p for p in (command_pdv + first, rest + echo))
    if apart:
        return b"".join(struct.pack(">BBI", 4, 0, len(p)) + p for p in (command_pdv, data_pdv))
    return struct.pack(">BBI", 4, 0, len(command_pdv + data_pdv)) + command_pdv + data_pdv


RELEASE_RQ = struct.pack(">BBII", 5, 0, 4, 0)
RELEASE_RP = struct.pack(">BBII", 6, 0, 4, 0)


class Writer:
    def __init__(self, path):
        self.f = open(path, "wb")
        self.f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1))
        self.usec = 0

    def frame(self, src, dst, sport, dport, seq, ack, flags, payload=b""):
        ip_len = 40 + len(payload)
        ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, ip_len, 0, 0x4000, 64, 6, 0, bytes(src), bytes(dst))
        tcp = struct.pack(">HHIIBBHHH", sport, dport, seq & 0xFFFFFFFF, ack & 0xFFFFFFFF, 0x50, flags, 65535, 0, 0)
        eth = b"\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x01\x08\x00"
        data = eth + ip + tcp + payload
        self.usec += 7
        self.f.write(struct.pack("<IIII", 1700000000 + self.usec // 1000000, self.usec % 1000000, len(data), len(data)))
        self.f.write(data)


class Conversation:
    def __init__(self, w, client, server, cport, handshake=True):
        self.w, self.c, self.s, self.cport = w, client, server, cport
        self.cseq, self.sseq = 1000, 5000
        if handshake:
            w.frame(client, server, cport, PORT, self.cseq, 0, 0x02)
            w.frame(server, client, PORT, cport, self.sseq, self.cseq + 1, 0x12)
            w.frame(client, server, cport, PORT, self.cseq + 1, self.sseq + 1, 0x10)
        self.cseq += 1
        self.sseq += 1

    def send(self, from_client, payload):
        if from_client:
            self.w.frame(self.c, self.s, self.cport, PORT, self.cseq, self.sseq, 0x18, payload)
            self.cseq += len(payload)
        else:
            self.w.frame(self.s, self.c, PORT, self.cport, self.sseq, self.cseq, 0x18, payload)
            self.sseq += len(payload)

    def close(self):
        self.w.frame(self.c, self.s, self.cport, PORT, self.cseq, self.sseq, 0x11)
        self.w.frame(self.s, self.c, PORT, self.cport, self.sseq, self.cseq + 1, 0x11)
        self.w.frame(self.c, self.s, self.cport, PORT, self.cseq + 1, self.sseq + 1, 0x10)


def one_association(w, begun):
    """The conversation of one association; begun=False: the capture starts after its A-ASSOCIATE PDUs."""
    c = Conversation(w, [10, 0, 0, 1], [10, 0, 0, 2], 40000, begun)
    if begun:
        c.send(True, associate(1, ct=True))
        c.send(False, associate(2, ct=True))
    else:
        c.cseq += len(associate(1, ct=True))
        c.sseq += len(associate(2, ct=True))
    return c


def main():
    shape, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    w = Writer(path)
    rq, ac = associate(1), associate(2)
    if shape in ("tiny", "headless"):
        c = Conversation(w, [10, 0, 0, 1], [10, 0, 0, 2], 40000, shape == "tiny")
        if shape == "tiny":
            c.send(True, rq)
            c.send(False, ac)
        else:  # the capture begins after them
            c.cseq += len(rq)
            c.sseq += len(ac)
        for i in range(n):
            c.send(True, command(0x0030, i & 0xFFFF, False))
            c.send(False, command(0x8030, i & 0xFFFF, True))
        c.send(True, RELEASE_RQ)
        c.send(False, RELEASE_RP)
        c.close()
    elif shape == "many":
        for i in range(n):
            client = [10, 1 + (i >> 16) % 200, (i >> 8) & 0xFF, i & 0xFF]
            c = Conversation(w, client, [10, 0, 0, 2], 1024 + i % 60000)
            c.send(True, rq)
            c.send(False, ac)
            c.send(True, command(0x0030, 1, False))
            c.send(False, command(0x8030, 1, True))
            c.send(True, RELEASE_RQ)
            c.send(False, RELEASE_RP)
            c.close()
    elif shape in ("frags", "bytes", "headfrags"):
        size = 1 if shape == "bytes" else 4
        c = one_association(w, shape != "headfrags")
        c.send(True, store_command())
        value = bytes(i & 0xFF for i in range(size * n - 8))
        data = element(0x7FE0, 0x0010, value)  # OB in implicit VR: 8 header bytes and the value
        pdus = []
        for k in range(n):
            part = data[size * k:size * k + size]
            pdv = struct.pack(">IBB", len(part) + 2, 1, 2 if k == n - 1 else 0) + part
            pdus.append(struct.pack(">BBI", 4, 0, len(pdv)) + pdv)
        stream = b"".join(pdus)
        for at in range(0, len(stream), 65000):
            c.send(True, stream[at:at + 65000])
        c.send(False, command(0x8001, 1, True, CT))
        c.send(True, RELEASE_RQ)
        c.send(False, RELEASE_RP)
        c.close()
    elif shape == "oneway":
        c = Conversation(w, [10, 0, 0, 1], [10, 0, 0, 2], 40000)
        c.send(True, rq)
        c.send(False, ac)
        c.send(True, command(0x0030, 1, False))
        for i in range(n):
            c.send(False, command(0x8030, 1 + (i & 0x7FFF), True))
        c.send(True, RELEASE_RQ)
        c.send(False, RELEASE_RP)
        c.close()
    elif shape == "open-set-stuck":
        c = one_association(w, False)
        first = command(0x0030, 1, False)[12:32]
        c.send(True, struct.pack(">BBIIBB", 4, 0, len(first) + 6, len(first) + 2, 1, 1) + first)
        for i in range(n):
            c.send(False, command(0x8030, 1 + (i & 0x7FFF), True))
        c.send(True, RELEASE_RQ)
        c.send(False, RELEASE_RP)
        c.close()
    elif shape in ("open-set", "open-set-stores", "open-set-apart", "open-set-split", "open-set-commands",
                   "open-set-remarks", "open-set-foreign", "open-set-headless", "open-set-orphans"):
        c = one_association(w, shape not in ("open-set-headless", "open-set-orphans"))
        c.send(True, store_command())
        fragments = n // 1000 + 2
        value = bytes(i & 0xFF for i in range(4 * fragments - 8))
        data = element(0x7FE0, 0x0010, value)  # OB in implicit VR: 8 header bytes and the value

        def fragment(k):
            part = data[4 * k:4 * k + 4]
            pdv = struct.pack(">IBB", len(part) + 2, 1, 2 if k == fragments - 1 else 0) + part
            return struct.pack(">BBI", 4, 0, len(pdv)) + pdv

        c.send(True, fragment(0))
        k = 1
        for i in range(n):
            if shape in ("open-set-stores", "open-set-apart", "open-set-split", "open-set-commands"):
                c.send(False, store_with_data(i, shape == "open-set-apart", shape == "open-set-split",
                                              shape == "open-set-commands"))
            elif shape == "open-set-orphans":
                part = struct.pack("<I", i)
                pdv = struct.pack(">IBB", len(part) + 2, 1, 0) + part
                c.send(False, struct.pack(">BBI", 4, 0, len(pdv)) + pdv)
            elif shape == "open-set-remarks":
                answer = command(0x8030, 1 + (i & 0x7FFF), True, CT)
                c.send(False, answer[:10] + b"\x03" + answer[11:])
            else:
                c.send(False, command(0x8030, 1 + (i & 0x7FFF), True, CT))
                if shape == "open-set-foreign":
                    foreign = element(0x0010, 0x0010, b"DOE^JANE")
                    pdv = struct.pack(">IBB", len(foreign) + 2, 3, 2) + foreign
                    c.send(False, struct.pack(">BBI", 4, 0, len(pdv)) + pdv)
            if (i + 1) % 1000 == 0 and k < fragments - 1:
                c.send(True, fragment(k))
                k += 1
        while k < fragments:
            c.send(True, fragment(k))
            k += 1
        if shape == "open-set-orphans":
            for i in range(3):
                c.send(False, command(0x8030, 1 + i, True, CT))
        c.send(False, command(0x8001, 1, True, CT))
        c.send(True, RELEASE_RQ)
        c.send(False, RELEASE_RP)
        c.close()
    else:
        sys.exit("usage: make_pdu_shapes.py tiny|headless|many|frags|bytes|headfrags|oneway|open-set|open-set-stores|open-set-apart|open-set-split|open-set-commands"
                 "|open-set-remarks|open-set-foreign|open-set-headless|open-set-orphans|open-set-stuck FILE N [PORT]")
    w.f.close()


if __name__ == "__main__":
    main()
