#!/bin/bash
# Derives damaged-but-valid traffic from the real DCMTK capture data/assoc/fragmented.pcap
# (storescu sending two images in 4096-byte PDUs to storescp on the loopback interface) into
# data/stream/. The requestor's data frames are first cut into segments of at most 1000
# bytes, as a sender with a small MSS would send them; every frame then gets correct IPv4 and
# TCP checksums again.
#   resegmented.pcap           the cut stream, nothing else changed
#   retransmit_newer_ack.pcap  a segment of the first image sent again during the second
#                              image, carrying the newer acknowledgement number of that time
#   retransmit_partial.pcap    the second half of one segment and the first half of the next
#                              sent again as one segment (same acknowledgement number)
#   wrap.pcap                  requestor sequence numbers moved so that they pass 2^32 inside
#                              a segment of the first image
#   wrap_reordered.pcap        the same, with the segment that crosses 2^32 and the segments
#                              on both sides of it arriving out of order
#   duplicates.pcap            every third requestor data frame captured twice
#   dropped.pcap               one segment of the first image never captured (a real gap)
#   cooked.pcap                resegmented.pcap as Linux cooked frames (no Ethernet)
# stream.txt lists, per file, the 0-based index of the image that lost bytes (or -).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/data/stream"
mkdir -p "$out"

python3 - "$here/data/assoc/fragmented.pcap" "$out" <<'PY'
import struct, sys, os

source, out = sys.argv[1], sys.argv[2]
SYN, ACK, PSH = 0x02, 0x10, 0x08

def read_pcap(path):
    data = open(path, "rb").read()
    head, body = data[:24], data[24:]
    assert struct.unpack("<I", head[:4])[0] == 0xA1B2C3D4 and struct.unpack("<I", head[20:24])[0] == 1
    frames = []
    while body:
        ts_s, ts_u, incl, orig = struct.unpack("<IIII", body[:16])
        assert incl == orig, "the source capture must hold whole frames"
        frames.append(Frame(ts_s, ts_u, body[16:16 + incl]))
        body = body[16 + incl:]
    return head, frames

def csum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF

class Frame:
    """An Ethernet II / IPv4 / TCP frame taken apart; build() lays it out again."""
    def __init__(self, ts_s, ts_u, raw):
        self.ts = (ts_s, ts_u)
        self.eth = raw[:14]
        ihl = (raw[14] & 0x0F) * 4
        self.ip = bytearray(raw[14:14 + ihl])
        total = struct.unpack("!H", self.ip[2:4])[0]
        tcp = raw[14 + ihl:14 + total]
        thl = (tcp[12] >> 4) * 4
        self.tcp = bytearray(tcp[:thl])
        self.payload = bytes(tcp[thl:])
        self.sport, self.dport, self.seq, self.ack = struct.unpack("!HHII", self.tcp[:12])
        self.flags = self.tcp[13]

    def copy(self, **changes):
        f = Frame.__new__(Frame)
        f.__dict__.update({k: (bytearray(v) if isinstance(v, bytearray) else v) for k, v in self.__dict__.items()})
        f.__dict__.update(changes)
        return f

    def build(self):
        tcp = bytearray(self.tcp)
        tcp[0:12] = struct.pack("!HHII", self.sport, self.dport, self.seq & 0xFFFFFFFF, self.ack & 0xFFFFFFFF)
        tcp[13] = self.flags
        tcp[16:18] = b"\0\0"
        ip = bytearray(self.ip)
        ip[2:4] = struct.pack("!H", len(ip) + len(tcp) + len(self.payload))
        ip[10:12] = b"\0\0"
        ip[10:12] = struct.pack("!H", csum(bytes(ip)))
        pseudo = bytes(ip[12:20]) + struct.pack("!BBH", 0, 6, len(tcp) + len(self.payload))
        tcp[16:18] = struct.pack("!H", csum(pseudo + bytes(tcp) + self.payload))
        return self.eth + bytes(ip) + bytes(tcp) + self.payload

def write_pcap(name, head, frames):
    with open(os.path.join(out, name), "wb") as f:
        f.write(head)
        for fr in frames:
            raw = fr.build()
            f.write(struct.pack("<IIII", fr.ts[0], fr.ts[1], len(raw), len(raw)))
            f.write(raw)

head, frames = read_pcap(source)
requestor_port = next(f.sport for f in frames if f.flags & SYN and not f.flags & ACK)

def from_requestor(f):
    return f.sport == requestor_port

# Cut every requestor data frame into segments of at most 1000 bytes. The two frames cut
# are the two images (each went as one P-DATA-TF train in one frame).
MSS = 1000
cut, images = [], []
for f in frames:
    if not from_requestor(f) or len(f.payload) <= MSS:
        cut.append(f)
        continue
    pieces = []
    for at in range(0, len(f.payload), MSS):
        last = at + MSS >= len(f.payload)
        pieces.append(len(cut))
        cut.append(f.copy(seq=(f.seq + at) & 0xFFFFFFFF, payload=f.payload[at:at + MSS],
                          flags=f.flags if last else f.flags & ~PSH))
    images.append(pieces)
frames = cut
data = [i for i, f in enumerate(frames) if from_requestor(f) and f.payload]
assert len(images) == 2 and all(len(r) >= 5 for r in images), "two images of several segments each"
first, second = images
notes = {}

def save(name, fs, damaged="-"):
    write_pcap(name, head, fs)
    notes[name] = damaged

save("resegmented.pcap", frames)

# A segment of the first image again, in the middle of the second image, with the
# acknowledgement number the requestor sends at that time.
k = first[len(first) // 2]
at = second[len(second) // 2]
copy = frames[k].copy(ack=frames[at].ack, ts=frames[at].ts)
assert copy.ack != frames[k].ack
save("retransmit_newer_ack.pcap", frames[:at + 1] + [copy] + frames[at + 1:])

# Half of one segment and half of the next sent again as one segment, three frames later.
k1, k2 = first[1], first[2]
a, b = frames[k1], frames[k2]
half = len(a.payload) // 2
partial = a.copy(seq=(a.seq + half) & 0xFFFFFFFF, payload=a.payload[half:] + b.payload[:len(b.payload) // 2])
save("retransmit_partial.pcap", frames[:k2 + 3] + [partial] + frames[k2 + 3:])

# Requestor sequence numbers moved so that 2^32 falls 300 bytes into a middle segment of the
# first image; the acceptor's acknowledgement numbers move with them.
k = first[len(first) // 2]
shift = ((1 << 32) - 300 - frames[k].seq) & 0xFFFFFFFF
def moved(f):
    if from_requestor(f):
        return f.copy(seq=(f.seq + shift) & 0xFFFFFFFF)
    if f.flags & ACK:
        return f.copy(ack=(f.ack + shift) & 0xFFFFFFFF)
    return f.copy()
wrapped = [moved(f) for f in frames]
assert wrapped[k].seq > 0xFFFFF000 and (wrapped[k].seq + len(wrapped[k].payload)) > (1 << 32)
save("wrap.pcap", wrapped)

# The same, with the crossing segment arriving after the two that follow it, and the one
# before it last of all.
order = list(range(len(wrapped)))
p, c, n1, n2 = first[len(first) // 2 - 1], k, first[len(first) // 2 + 1], first[len(first) // 2 + 2]
assert [p, c, n1, n2] == list(range(p, p + 4))
order[p:p + 4] = [n1, n2, c, p]
reordered = [wrapped[i].copy() for i in order]
for i in range(p, p + 4):  # keep capture times rising
    reordered[i].ts = wrapped[i].ts
save("wrap_reordered.pcap", reordered)

# Every third requestor data frame twice.
doubled = []
for i, f in enumerate(frames):
    doubled.append(f)
    if i in data and data.index(i) % 3 == 0:
        doubled.append(f.copy())
save("duplicates.pcap", doubled)

# A segment of the first image lost.
k = first[len(first) // 2]
save("dropped.pcap", frames[:k] + frames[k + 1:], "0")

# The cut stream as a capture of all interfaces takes it: Linux cooked frames (link type
# 113) instead of Ethernet II.
with open(os.path.join(out, "cooked.pcap"), "wb") as f:
    f.write(head[:20] + struct.pack("<I", 113))
    for fr in frames:
        ip = fr.build()[14:]
        sll = struct.pack("!HHH8sH", 0, 772, 6, b"", 0x0800)
        f.write(struct.pack("<IIII", fr.ts[0], fr.ts[1], len(sll) + len(ip), len(sll) + len(ip)))
        f.write(sll + ip)

with open(os.path.join(out, "stream.txt"), "w") as f:
    for name in sorted(notes):
        f.write("%s %s %d\n" % (name, notes[name], requestor_port))
PY
ls -la "$out"
