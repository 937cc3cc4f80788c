#!/bin/bash
# Writes the hand-made DICOM associations under data/tcp/ as libpcap files: what real networks
# add to a clean recording, each laid out frame by frame with correct checksums.
#   keepalive.pcap      C-STORE whose data set is followed by an idle pause and a keep-alive
#                       (one 0x00 byte at the last sequence number sent), a second C-STORE with
#                       a keep-alive between two segments of one PDU, and a zero-window probe
#   retransmit.pcap     a retransmission with the same numbers but other bytes, and a
#                       re-segmented one with other bytes over the end of a held segment
#   port_reuse.pcap     three C-ECHO associations one after the other on one port pair, each
#                       with its own SYN and FIN (the second and third with lower initial
#                       sequence numbers), the third ended by RST
#   held_back.pcap      frames written out of order across the directions: the A-ASSOCIATE-AC
#                       after the C-ECHO-RQ that follows it, the A-RELEASE-RP before its -RQ
#   mid_start.pcap      a capture that starts inside a C-FIND: the acceptor's C-FIND-RSPs come
#                       first, then a C-ECHO and the release
#   mid_pdu.pcap        a capture that starts inside a P-DATA of a C-STORE data set whose tail
#                       begins like a PDU header, then a C-ECHO and the release
#   one_way.pcap        a C-ECHO association of which only the requestor's frames were captured
#   isn_reuse.pcap      two C-ECHO associations on one port pair with the same initial sequence
#                       numbers, the first ended by a close, the second by a reset, and a third
#                       after the reset, again with the same numbers
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/data/tcp"
mkdir -p "$out"

python3 - "$out" <<'PY'
import struct, sys

out = sys.argv[1]
A = (10, 1, 0, 1)   # requestor
B = (10, 1, 0, 2)   # acceptor
FIN, SYN, RST, PSH, ACK = 0x01, 0x02, 0x04, 0x08, 0x10

def csum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF

def frame(src, dst, sport, dport, seq, ack, flags, payload=b"", window=65535):
    tcp = struct.pack("!HHIIBBHHH", sport, dport, seq & 0xFFFFFFFF, ack & 0xFFFFFFFF, 5 << 4, flags, window, 0, 0)
    pseudo = bytes(src) + bytes(dst) + struct.pack("!BBH", 0, 6, len(tcp) + len(payload))
    tcp = tcp[:16] + struct.pack("!H", csum(pseudo + tcp + payload)) + tcp[18:]
    body = tcp + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 1, 0x4000, 64, 6, 0, bytes(src), bytes(dst))
    ip = ip[:10] + struct.pack("!H", csum(ip)) + ip[12:]
    return bytes.fromhex("020000000102" "020000000101" "0800") + ip + body

def write(name, frames):
    with open("%s/%s.pcap" % (out, name), "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for t, fr in frames:
            f.write(struct.pack("<IIII", 1700000000 + int(t), int(round((t % 1) * 1e6)), len(fr), len(fr)))
            f.write(fr)

# ---- DICOM ----
def uid(text):
    b = text.encode()
    return b + b"\0" if len(b) % 2 else b

def item(kind, body):
    return struct.pack("!BBH", kind, 0, len(body)) + body

VERIFY, CT, FIND = "1.2.840.10008.1.1", "1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.2.2.1"
IMPLICIT = "1.2.840.10008.1.2"
CONTEXTS = [(1, VERIFY), (3, CT), (5, FIND)]

def associate(kind):
    body = struct.pack("!HH", 1, 0) + b"STORESCP".ljust(16) + b"STORESCU".ljust(16) + bytes(32)
    body += item(0x10, b"1.2.840.10008.3.1.1.1")
    for pc, sop in CONTEXTS:
        if kind == 1:
            body += item(0x20, struct.pack("!BBBB", pc, 0, 0, 0) + item(0x30, sop.encode()) + item(0x40, IMPLICIT.encode()))
        else:
            body += item(0x21, struct.pack("!BBBB", pc, 0, 0, 0) + item(0x40, IMPLICIT.encode()))
    body += item(0x50, item(0x51, struct.pack("!I", 16384)))
    return struct.pack("!BBI", kind, 0, len(body)) + body

def element(g, e, value):
    return struct.pack("<HHI", g, e, len(value)) + value

def us(v):
    return struct.pack("<H", v)

def command(field, sop, msgid, dataset=False, status=None, instance=None):
    parts = element(0, 2, uid(sop)) + element(0, 0x100, us(field))
    parts += element(0, 0x120 if field & 0x8000 else 0x110, us(msgid))
    parts += element(0, 0x800, us(0 if dataset else 0x0101))
    if status is not None:
        parts += element(0, 0x900, us(status))
    if instance is not None:
        parts += element(0, 0x1000, uid(instance))
    return element(0, 0, struct.pack("<I", len(parts))) + parts

def pdata(pc, header, value):
    pdv = struct.pack("!IBB", len(value) + 2, pc, header) + value
    return struct.pack("!BBI", 4, 0, len(pdv)) + pdv

def ct_dataset(instance, pixels):
    return (element(0x0008, 0x0016, uid(CT)) + element(0x0008, 0x0018, uid(instance)) +
            element(0x0010, 0x0010, b"DOE^JOHN") + element(0x7FE0, 0x0010, pixels))

RELEASE_RQ = struct.pack("!BBIL", 5, 0, 4, 0)
RELEASE_RP = struct.pack("!BBIL", 6, 0, 4, 0)

class Conn:
    """Frames of one connection between A:sport and B:dport, with running times."""
    def __init__(self, frames, sport, dport, isn_a, isn_b, t=0.0):
        self.f, self.sport, self.dport, self.a, self.b, self.t = frames, sport, dport, isn_a, isn_b, t
    def tick(self, dt=0.001):
        self.t += dt
        return self.t
    def add(self, fr, dt=0.001):
        self.f.append((self.tick(dt), fr))
    def a_frame(self, flags, payload=b"", seq=None, ack=None, window=65535):
        return frame(A, B, self.sport, self.dport, self.a if seq is None else seq, self.b if ack is None else ack,
                     flags, payload, window)
    def b_frame(self, flags, payload=b"", seq=None, ack=None, window=65535):
        return frame(B, A, self.dport, self.sport, self.b if seq is None else seq, self.a if ack is None else ack,
                     flags, payload, window)
    def handshake(self):
        self.add(self.a_frame(SYN, ack=0))
        self.add(self.b_frame(SYN | ACK, seq=self.b, ack=self.a + 1))
        self.a += 1; self.b += 1
        self.add(self.a_frame(ACK))
    def send_a(self, data, size=1400, dt=0.001):
        for i in range(0, len(data), size):
            piece = data[i:i + size]
            self.add(self.a_frame(PSH | ACK, piece), dt)
            self.a += len(piece)
    def send_b(self, data, size=1400, dt=0.001):
        for i in range(0, len(data), size):
            piece = data[i:i + size]
            self.add(self.b_frame(PSH | ACK, piece), dt)
            self.b += len(piece)
    def ack_a(self):
        self.add(self.b_frame(ACK))
    def close(self):
        self.add(self.a_frame(FIN | ACK)); self.a += 1
        self.add(self.b_frame(FIN | ACK)); self.b += 1
        self.add(self.a_frame(ACK))

def echo(c, msgid):
    c.send_a(pdata(1, 3, command(0x0030, VERIFY, msgid)))
    c.send_b(pdata(1, 3, command(0x8030, VERIFY, msgid, status=0)))

def start(c):
    c.handshake()
    c.send_a(associate(1))
    c.send_b(associate(2))

def release(c):
    c.send_a(RELEASE_RQ)
    c.send_b(RELEASE_RP)
    c.close()

# keepalive.pcap
frames = []
c = Conn(frames, 50101, 11301, 1000, 70000)
start(c)
pixels = bytes((i * 7 + 1) & 0xFF for i in range(255)) + b"\xAB"
c.send_a(pdata(3, 3, command(0x0001, CT, 1, dataset=True, instance="1.2.3.4.1")))
c.send_a(pdata(3, 2, ct_dataset("1.2.3.4.1", pixels)))
c.ack_a()
# an idle pause, then a keep-alive: one garbage byte at the last sequence number sent
c.add(c.a_frame(ACK, b"\x00", seq=c.a - 1), dt=10.0)
c.add(c.b_frame(ACK))
c.send_b(pdata(3, 3, command(0x8001, CT, 1, status=0, instance="1.2.3.4.1")))
# a second C-STORE whose data PDU is sent in two segments with a keep-alive between them
c.send_a(pdata(3, 3, command(0x0001, CT, 2, dataset=True, instance="1.2.3.4.2")))
pdu = pdata(3, 2, ct_dataset("1.2.3.4.2", bytes(reversed(pixels))))
c.add(c.a_frame(PSH | ACK, pdu[:100])); c.a += 100
c.add(c.a_frame(ACK, b"\x00", seq=c.a - 1), dt=5.0)
c.add(c.b_frame(ACK))
# the acceptor's window closes: a zero-window probe carries the next byte alone, and the
# segment sent when it opens again begins with that byte
c.add(c.b_frame(ACK, window=0))
c.add(c.a_frame(PSH | ACK, pdu[100:101]), dt=0.2)
c.add(c.b_frame(ACK, window=0))
c.add(c.b_frame(ACK, window=65535), dt=0.5)
c.add(c.a_frame(PSH | ACK, pdu[100:])); c.a += len(pdu) - 100
c.send_b(pdata(3, 3, command(0x8001, CT, 2, status=0, instance="1.2.3.4.2")))
release(c)
write("keepalive", frames)

# retransmit.pcap
frames = []
c = Conn(frames, 50102, 11302, 2000, 80000)
start(c)
c.send_a(pdata(1, 3, command(0x0030, VERIFY, 1)))
# the same numbers, other bytes: the message ID changed on the way
changed = bytearray(pdata(1, 3, command(0x0030, VERIFY, 1)))
changed[-1] ^= 0x40
c.add(c.a_frame(PSH | ACK, bytes(changed), seq=c.a - len(changed)), dt=0.2)
c.send_b(pdata(1, 3, command(0x8030, VERIFY, 1, status=0)))
# a segment held, then a retransmission that starts inside it, repeats its end with other
# bytes and carries the rest of the PDU
pdu = pdata(1, 3, command(0x0030, VERIFY, 2))
c.add(c.a_frame(PSH | ACK, pdu[:40])); first = c.a; c.a += 40
resent = bytearray(pdu[30:])
resent[5] ^= 0xFF
c.add(c.a_frame(PSH | ACK, bytes(resent), seq=first + 30), dt=0.3)
c.a = first + len(pdu)
c.send_b(pdata(1, 3, command(0x8030, VERIFY, 2, status=0)))
release(c)
write("retransmit", frames)

# port_reuse.pcap
frames = []
t = 0.0
for n, (isn_a, isn_b) in enumerate([(900000, 700000), (1000, 5000), (500, 4000)]):
    c = Conn(frames, 50103, 11303, isn_a, isn_b, t)
    start(c)
    echo(c, n + 1)
    if n < 2:
        release(c)
    else:
        c.send_a(RELEASE_RQ)
        c.send_b(RELEASE_RP)
        c.add(c.a_frame(RST | ACK))
    t = c.t + 1.0
write("port_reuse", frames)

# held_back.pcap: written as the peers sent, then two frames moved later in the file
frames = []
c = Conn(frames, 50104, 11304, 3000, 90000)
start(c)
echo(c, 1)
release(c)
def payload_frame(kind):
    for i, (t, fr) in enumerate(frames):
        if len(fr) > 54 and fr[54] == kind:
            return i
    raise SystemExit("no PDU of type %d" % kind)
ac = payload_frame(2)
moved = frames.pop(ac)          # the A-ASSOCIATE-AC after the C-ECHO-RQ that acknowledges it
rq = next(i for i in range(ac, len(frames)) if len(frames[i][1]) > 54 and frames[i][1][54] == 4)
frames.insert(rq + 1, (frames[rq][0] + 0.0001, moved[1]))
rel_rq = payload_frame(5)       # the A-RELEASE-RP before its -RQ
rel_rp = payload_frame(6)
frames[rel_rq], frames[rel_rp] = (frames[rel_rq][0], frames[rel_rp][1]), (frames[rel_rp][0], frames[rel_rq][1])
write("held_back", frames)

# mid_start.pcap: the capture begins inside a C-FIND, with the acceptor's responses
frames = []
c = Conn(frames, 50105, 11305, 4000, 95000)
c.a += 1000  # bytes of the association's start, not captured
c.b += 500
ident = element(0x0008, 0x0052, b"STUDY ") + element(0x0010, 0x0010, b"DOE^JOHN")
c.send_b(pdata(5, 3, command(0x8020, FIND, 7, dataset=True, status=0xFF00)))
c.send_b(pdata(5, 2, ident))
c.send_b(pdata(5, 3, command(0x8020, FIND, 7, status=0)))
c.ack_a()
c.add(c.a_frame(ACK))
echo(c, 8)
release(c)
write("mid_start", frames)

# mid_pdu.pcap: the first frame holds the last bytes of a P-DATA; they begin with bytes that read
# as a P-DATA header (type 4, length 32, a PDV item of 20 bytes on context 3) that the bytes
# after it do not bear out
frames = []
c = Conn(frames, 50106, 11306, 5000, 96000)
pixels = bytes(range(0x60, 0xE0)) * 4
pixels = pixels[:200] + bytes.fromhex("0400 00000020 00000014 0302") + pixels[211:]
pdu = pdata(3, 2, ct_dataset("1.2.3.4.9", pixels))
tail = pdu[pdu.index(bytes.fromhex("0400 00000020")):]
c.a += 2000  # the association's start and the head of the P-DATA, not captured
c.b += 500
c.add(c.a_frame(PSH | ACK, tail)); c.a += len(tail)
c.send_b(pdata(3, 3, command(0x8001, CT, 4, status=0, instance="1.2.3.4.9")))
echo(c, 5)
release(c)
write("mid_pdu", frames)

# one_way.pcap: a mirror port that copied one direction only
frames = []
c = Conn(frames, 50107, 11307, 6000, 97000)
start(c)
echo(c, 1)
release(c)
frames[:] = [(t, fr) for t, fr in frames if fr[26:30] == bytes(A)]
write("one_way", frames)

# isn_reuse.pcap: an embedded stack that opens every connection with the same numbers
frames = []
t = 0.0
for n in range(3):
    c = Conn(frames, 50108, 11308, 7000, 98000, t)
    start(c)
    echo(c, 10 + n)
    if n == 0:
        release(c)
    else:
        c.send_a(RELEASE_RQ)
        c.send_b(RELEASE_RP)
        c.add(c.a_frame(RST | ACK))
    t = c.t + 1.0
write("isn_reuse", frames)
PY
echo "written to $out"
