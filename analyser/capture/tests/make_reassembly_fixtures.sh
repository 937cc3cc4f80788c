#!/bin/bash
# Writes the hand-made TCP frame sequences under data/reassembly/ as libpcap files.
# python3 lays out every Ethernet/IPv4/TCP frame with correct checksums (unless a case
# spoils one on purpose) as a hex dump; text2pcap turns each dump into a capture file.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/data/reassembly"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import struct, sys, os

work = sys.argv[1]
A = (10, 0, 0, 1)   # requestor
B = (10, 0, 0, 2)   # acceptor
FIN, SYN, RST, PSH, ACK, URG = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20

def csum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF

def frame(src, dst, sport, dport, seq, ack, flags, payload=b"", spoil=None):
    """One Ethernet II frame. spoil: payload bytes that replace the real ones after the
    checksum was computed (a copy damaged on the way)."""
    tcp = struct.pack("!HHIIBBHHH", sport, dport, seq & 0xFFFFFFFF, ack & 0xFFFFFFFF, 5 << 4, flags, 65535, 0, 0)
    pseudo = bytes(src) + bytes(dst) + struct.pack("!BBH", 0, 6, len(tcp) + len(payload))
    c = csum(pseudo + tcp + payload)
    tcp = tcp[:16] + struct.pack("!H", c) + tcp[18:]
    body = tcp + (spoil if spoil is not None else payload)
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 1, 0, 64, 6, 0, bytes(src), bytes(dst))
    ip = ip[:10] + struct.pack("!H", csum(ip)) + ip[12:]
    eth = bytes.fromhex("020000000002" "020000000001" "0800")
    return eth + ip + body

class Conn:
    """Builds the frames of one connection between A:sport and B:104."""
    def __init__(self, sport=3000, isn_a=1000, isn_b=5000):
        self.sport, self.a, self.b = sport, isn_a, isn_b
        self.frames = []
    def handshake(self):
        self.frames.append(frame(A, B, self.sport, 104, self.a, 0, SYN))
        self.frames.append(frame(B, A, 104, self.sport, self.b, self.a + 1, SYN | ACK))
        self.a += 1; self.b += 1
        self.frames.append(frame(A, B, self.sport, 104, self.a, self.b, ACK))
    def a_data(self, text, seq=None, ack=None, advance=True, **kw):
        s = self.a if seq is None else seq
        f = frame(A, B, self.sport, 104, s, self.b if ack is None else ack, PSH | ACK, text, **kw)
        self.frames.append(f)
        if advance and seq is None:
            self.a += len(text)
        return f
    def b_data(self, text):
        self.frames.append(frame(B, A, 104, self.sport, self.b, self.a, PSH | ACK, text))
        self.b += len(text)
    def close(self):
        self.frames.append(frame(A, B, self.sport, 104, self.a, self.b, FIN | ACK))
        self.frames.append(frame(B, A, 104, self.sport, self.b, self.a + 1, FIN | ACK))
        self.a += 1; self.b += 1
        self.frames.append(frame(A, B, self.sport, 104, self.a, self.b, ACK))

def write(name, frames):
    with open(os.path.join(work, name + ".txt"), "w") as f:
        for fr in frames:
            for off in range(0, len(fr), 16):
                f.write("%06x  %s\n" % (off, " ".join("%02x" % b for b in fr[off:off + 16])))
            f.write("\n")

# Retransmission of an intact copy: the second copy is dropped.
c = Conn(); c.handshake()
first = c.a_data(b"AAAAAAAAAA")
c.a_data(b"BBBBBBBBBB")
c.frames.append(first)
c.a_data(b"CCCCCCCCCC")
c.b_data(b"response-1")
c.close()
write("retransmit_intact", c.frames)

# A copy whose checksum does not match its bytes (damaged, or an offloaded checksum), then a
# retransmission with other bytes: the first copy is kept, the other bytes are remarked.
c = Conn(); c.handshake()
s = c.a
c.a_data(b"GOODGOODGO", spoil=b"BADBADBADB")
c.a_data(b"TAILTAILTA")
c.a_data(b"GOODGOODGO", seq=s)
c.b_data(b"response-2")
c.close()
write("retransmit_bad_checksum", c.frames)

# Overlap: the second segment repeats the last 5 bytes of the first.
c = Conn(); c.handshake()
s = c.a
c.a_data(b"0123456789", advance=False, seq=s)
c.a_data(b"56789abcdefghij", seq=s + 5)
c.a = s + 20
c.a_data(b"klmnopqrst")
c.b_data(b"response-3")
c.close()
write("overlap", c.frames)

# Out of order: the middle segment arrives last.
c = Conn(); c.handshake()
s = c.a
c.a_data(b"1111111111", seq=s)
c.a_data(b"3333333333", seq=s + 20)
c.a_data(b"2222222222", seq=s + 10)
c.a = s + 30
c.b_data(b"response-4")
c.close()
write("out_of_order", c.frames)

# A gap: 10 bytes never reach the capture.
c = Conn(); c.handshake()
s = c.a
c.a_data(b"before-gap", seq=s)
c.a_data(b"after--gap", seq=s + 20)
c.a = s + 30
c.b_data(b"response-5")
c.close()
write("gap", c.frames)

# A SYN inside the connection: the requestor's SYN is repeated after data has flowed.
c = Conn(); c.handshake()
c.a_data(b"first-data")
c.frames.append(frame(A, B, 3000, 104, 1000, 0, SYN))
c.a_data(b"later-data")
c.b_data(b"response-6")
c.close()
write("syn_inside", c.frames)

# Port reuse: a finished connection, then a new one on the same ports with a lower
# initial sequence number.
c = Conn(isn_a=900000, isn_b=700000); c.handshake()
c.a_data(b"old-connection-data")
c.b_data(b"old-answer")
c.close()
d = Conn(isn_a=1000, isn_b=5000); d.handshake()
d.a_data(b"new-connection-data")
d.a_data(b"more-new-data")
d.b_data(b"new-answer")
d.close()
write("port_reuse", c.frames + d.frames)

# Later copies against held bytes: each keeps the bytes held first.
def pattern(n, salt=0):
    return bytes((i * 7 + i // 251 + salt) & 0xFF for i in range(n))

def other(b):
    return bytes(x ^ 0x5A for x in b)

def overlap_case(name, build):
    c = Conn(); c.handshake()
    build(c, c.a)
    c.b_data(b"response-" + name.encode())
    c.close()
    write(name, c.frames)

# A 40,000-byte super-segment recorded with its checksum offloaded (not filled in), then one
# MSS of its start sent again.
def tso(c, s):
    big = pattern(40000)
    c.a_data(other(big), spoil=big)
    c.a_data(big[:1448], seq=s)
    c.a_data(pattern(2000, 3))
overlap_case("tso_mss_retransmit", tso)

# The same start and length, other bytes; the held copy recorded on the sender, its checksum
# offloaded.
def same(c, s):
    c.a_data(other(pattern(1408)), spoil=pattern(1408))
    c.a_data(other(pattern(1408)), seq=s)
    c.a_data(pattern(500, 5))
overlap_case("same_numbers_other_bytes", same)

# A shorter copy at the same start with other bytes; the held copy's checksum offloaded.
def shorter(c, s):
    c.a_data(other(pattern(1408)), spoil=pattern(1408))
    c.a_data(other(pattern(700)), seq=s)
    c.a_data(pattern(500, 5))
overlap_case("shorter_other_bytes", shorter)

# A longer copy whose first part differs.
def longer(c, s):
    c.a_data(pattern(700))
    c.a_data(other(pattern(700)) + pattern(1408)[700:], seq=s)
    c.a = s + 1408
    c.a_data(pattern(500, 5))
overlap_case("longer_first_part_differs", longer)

# One segment covering two held ones (which arrived early) with other bytes over them.
def covering(c, s):
    sent = pattern(500)
    c.a_data(sent[100:200], seq=s + 100)
    c.a_data(sent[300:400], seq=s + 300)
    c.a_data(sent[:100] + other(sent[100:200]) + sent[200:300] + other(sent[300:400]) + sent[400:], seq=s)
    c.a = s + 500
    c.a_data(pattern(500, 5))
overlap_case("covering_two_other_bytes", covering)

# The same traffic on two interfaces of one pcapng file: whole on the first (its checksums
# offloaded), cut at 1,514 bytes on the second.
c = Conn(); c.handshake()
whole = []
for i in range(4):
    block = pattern(3000, i)
    whole.append(c.a_data(other(block), spoil=block))
c.b_data(b"response-two-interfaces")
c.close()
def block(kind, body):
    body += bytes(-len(body) % 4)
    return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)
def epb(interface, t, fr, snap):
    cap = fr[:snap]
    return block(6, struct.pack("<IIIII", interface, 0, t, len(cap), len(fr)) + cap)
png = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
png += block(1, struct.pack("<HHI", 1, 0, 262144)) + block(1, struct.pack("<HHI", 1, 0, 1514))
for n, fr in enumerate(c.frames):
    png += epb(0, 1000 * n, fr, 262144)
    if fr in whole:
        png += epb(1, 1000 * n + 10, fr, 1514)
with open(os.path.join(work, "two_interfaces_cut.pcapng"), "wb") as f:
    f.write(png)
PY

for txt in "$work"/*.txt; do
    name="$(basename "$txt" .txt)"
    text2pcap -q -F pcap "$txt" "$out/$name.pcap"
done
cp "$work/two_interfaces_cut.pcapng" "$out/"
echo "wrote $(ls "$out" | wc -l) files to $out"
