#!/bin/bash
# Link layers, capture files and IP fragments as real networks and tools deliver them, into
# data/linklayer/ (root: network namespaces; dcmtk, tcpdump, dumpcap, editcap, tshark, gzip).
#
# Recorded: storescu (two objects) and echoscu in namespace A talk to storescp in namespace B over
# a veth pair; four captures run at once in A:
#   eth.pcap          the veth, Ethernet II (the reference of everything below)
#   any_sll.pcap      tcpdump -i any -y LINUX_SLL   (Linux cooked v1, link type 113)
#   any_sll2.pcap     tcpdump -i any -y LINUX_SLL2  (Linux cooked v2, link type 276)
#   dumpcap.pcapng    dumpcap on the veth (pcapng as dumpcap writes it)
# Derived from eth.pcap by the python below (frames, times and numbers unchanged):
#   vlan.pcap         every frame with one 802.1Q tag
#   qinq.pcap         every frame with an 802.1ad tag and an 802.1Q tag
#   vlan_mixed.pcap   the frames of the second association tagged, the others not
#   sll.pcap, sll2.pcap  the frames as Linux cooked v1 and v2 frames
#   editcap.pcapng    editcap -F pcapng eth.pcap
#   multi.pcapng      two sections (little-endian, then big-endian), two interfaces in the first
#                     (Ethernet, and Linux cooked v2 for every other frame), nanosecond times
#                     (if_tsresol 9) in the second, and name resolution, statistics and custom
#                     blocks between the packets
#   cut.pcapng        multi.pcapng cut inside a block half way
#   eth.pcap.gz, multi.pcapng.gz  gzip of those; cut.pcap.gz: eth.pcap.gz cut at two thirds
#   frag4.pcap        every IPv4 datagram over 600 bytes sent as fragments of at most 512 data
#                     bytes, the last fragment first, one fragment sent twice
#   frag4_missing.pcap  frag4.pcap without the last fragment of the first fragmented datagram
#   frag4_conflict.pcap frag4.pcap with a repeated fragment whose bytes differ (the first copy
#                     is the true one)
#   frag6.pcap        ../assoc/ipv6.pcap with every IPv6 datagram over 600 bytes fragmented
#                     (fragment headers, the fragments in reverse order)
#   linktype105.pcap  eth.pcap's header naming link type 105 (802.11): refused by name
#   version2.pcapng   a section header of version 2.0: refused by name
# Checked against tshark: its TCP streams (follow,tcp,raw) of every derived file and of the
# cooked and pcapng recordings equal those of eth.pcap (frag6.pcap: of ipv6.pcap), with IP
# reassembly on.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/data/linklayer"
mkdir -p "$out"
work="$(mktemp -d)"
nsA="llfixA$$"; nsB="llfixB$$"
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    ip netns del "$nsA" 2>/dev/null || true
    ip netns del "$nsB" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$nsA"; ip netns add "$nsB"
ip link add vA netns "$nsA" type veth peer name vB netns "$nsB"
ip -n "$nsA" addr add 10.51.0.1/24 dev vA; ip -n "$nsB" addr add 10.51.0.2/24 dev vB
ip -n "$nsA" link set vA up; ip -n "$nsB" link set vB up
ip -n "$nsA" link set lo up; ip -n "$nsB" link set lo up
# No offload: frames as they leave, each at most one MTU.
ip netns exec "$nsA" ethtool -K vA tso off gso off gro off >/dev/null 2>&1 || true
ip netns exec "$nsB" ethtool -K vB tso off gso off gro off >/dev/null 2>&1 || true

python3 - "$work/pixels.raw" <<'PY'
import struct, sys
with open(sys.argv[1], "wb") as f:
    for y in range(48):
        for x in range(48):
            f.write(struct.pack("<H", (x * 37 + y * 91) % 4096))
PY
for n in 1 2; do
cat > "$work/img$n.dump" <<DUMP
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7433.51.$n]
(0008,0060) CS [OT]
(0010,0010) PN [Link^Layer$n]
(0010,0020) LO [LL$n]
(0020,000d) UI [1.2.826.0.1.3680043.9.7433.51.100]
(0020,000e) UI [1.2.826.0.1.3680043.9.7433.51.101]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 48
(0028,0011) US 48
(0028,0100) US 16
(0028,0101) US 12
(0028,0102) US 11
(0028,0103) US 0
(7fe0,0010) OW =$work/pixels.raw
DUMP
dump2dcm -q +te "$work/img$n.dump" "$work/img$n.dcm"
done

mkdir -p "$work/scp"
ip netns exec "$nsB" storescp -od "$work/scp" 11251 >/dev/null 2>&1 &
pids="$pids $!"
for _ in $(seq 100); do ip netns exec "$nsB" ss -Hltn "sport = :11251" | grep -q . && break; sleep 0.1; done

start() {  # start FILE ARGS...: a capture in A that is listening when this returns
    local file="$1"; shift
    ip netns exec "$nsA" "$@" 2>"$file.log" &
    pids="$pids $!"
    for _ in $(seq 200); do grep -qi "listening on\|^Capturing on" "$file.log" 2>/dev/null && return 0; sleep 0.05; done
    cat "$file.log" >&2; return 1
}
start "$work/eth.pcap" tcpdump -i vA --immediate-mode -U -s 0 -w "$work/eth.pcap" tcp port 11251
start "$work/any_sll.pcap" tcpdump -i any -y LINUX_SLL --immediate-mode -U -s 0 -w "$work/any_sll.pcap" tcp port 11251
start "$work/any_sll2.pcap" tcpdump -i any -y LINUX_SLL2 --immediate-mode -U -s 0 -w "$work/any_sll2.pcap" tcp port 11251
start "$work/dumpcap.pcapng" dumpcap -i vA -q -w "$work/dumpcap.pcapng" -f "tcp port 11251"
sleep 0.5
ip netns exec "$nsA" echoscu -aet ECHOSCU -aec STORESCP 10.51.0.2 11251
ip netns exec "$nsA" storescu -aet STORESCU -aec STORESCP 10.51.0.2 11251 "$work/img1.dcm"
ip netns exec "$nsA" storescu -aet STORESCU -aec STORESCP 10.51.0.2 11251 "$work/img2.dcm"
sleep 1.5
for pid in $pids; do kill -INT "$pid" 2>/dev/null || true; done
sleep 1
pids=""
for f in eth.pcap any_sll.pcap any_sll2.pcap dumpcap.pcapng; do cp "$work/$f" "$out/$f"; done
editcap -F pcapng "$out/eth.pcap" "$out/editcap.pcapng"

python3 - "$out" "$here/data/assoc/ipv6.pcap" <<'PY'
import os, struct, sys
out, ipv6 = sys.argv[1], sys.argv[2]

def read_pcap(path):
    data = open(path, "rb").read()
    head, at, frames = data[:24], 24, []
    while at + 16 <= len(data):
        s, u, incl, orig = struct.unpack("<IIII", data[at:at + 16])
        frames.append([s, u, data[at + 16:at + 16 + incl], orig])
        at += 16 + incl
    return head, frames

def write_pcap(path, head, frames, link=None):
    with open(path, "wb") as f:
        f.write(head[:20] + struct.pack("<I", link if link is not None else struct.unpack("<I", head[20:24])[0]))
        for s, u, b, orig in frames:
            f.write(struct.pack("<IIII", s, u, len(b), orig - (orig - len(b)) if orig == len(b) else orig + 0))
            f.write(b)

def retag(frames, tags, which=lambda i, b: True):
    res = []
    for i, (s, u, b, orig) in enumerate(frames):
        if which(i, b):
            extra = b"".join(struct.pack("!HH", tpid, tci) for tpid, tci in tags)
            b = b[:12] + extra + b[12:]
            orig += len(extra)
        res.append([s, u, b, orig])
    return res

head, eth = read_pcap(os.path.join(out, "eth.pcap"))
write_pcap(os.path.join(out, "vlan.pcap"), head, retag(eth, [(0x8100, 0x0033)]))
write_pcap(os.path.join(out, "qinq.pcap"), head, retag(eth, [(0x88A8, 0x0100), (0x8100, 0x0033)]))
# The second association: the client port of the second SYN.
ports = []
for s, u, b, o in eth:
    if b[12:14] == b"\x08\x00" and b[23] == 6:
        ihl = (b[14] & 15) * 4
        sport, dport = struct.unpack("!HH", b[14 + ihl:18 + ihl])
        flags = b[14 + ihl + 13]
        if flags & 0x02 and not flags & 0x10:
            ports.append(sport)
second = ports[1]
def in_second(i, b):
    ihl = (b[14] & 15) * 4
    sport, dport = struct.unpack("!HH", b[14 + ihl:18 + ihl])
    return second in (sport, dport)
write_pcap(os.path.join(out, "vlan_mixed.pcap"), head, retag(eth, [(0x8100, 0x0007)], in_second))

def sll(b):
    return struct.pack("!HHH8sH", 0, 1, 6, b[6:12], struct.unpack("!H", b[12:14])[0]) + b[14:]
def sll2(b):
    return struct.pack("!HHIHBB8s", struct.unpack("!H", b[12:14])[0], 0, 2, 1, 0, 6, b[6:12]) + b[14:]
write_pcap(os.path.join(out, "sll.pcap"), head, [[s, u, sll(b), o + 2] for s, u, b, o in eth], 113)
write_pcap(os.path.join(out, "sll2.pcap"), head, [[s, u, sll2(b), o + 6] for s, u, b, o in eth], 276)

# pcapng, block by block.
def block(kind, body, e):
    body += b"\0" * (-len(body) % 4)
    n = len(body) + 12
    return struct.pack(e + "II", kind, n) + body + struct.pack(e + "I", n)
def option(code, value, e):
    return struct.pack(e + "HH", code, len(value)) + value + b"\0" * (-len(value) % 4)
def shb(e):
    return block(0x0A0D0D0A, struct.pack(e + "IHHq", 0x1A2B3C4D, 1, 0, -1) + option(0, b"", e), e)
def idb(link, e, resol=None):
    opts = option(2, b"veth", e)
    if resol is not None:
        opts += option(9, bytes([resol]), e)
    return block(1, struct.pack(e + "HHI", link, 0, 262144) + opts + option(0, b"", e), e)
def epb(iface, ticks, b, orig, e):
    return block(6, struct.pack(e + "IIIII", iface, ticks >> 32, ticks & 0xFFFFFFFF, len(b), orig) + b +
                 b"\0" * (-len(b) % 4) + option(1, b"a comment", e) + option(0, b"", e), e)
half = len(eth) // 2
ng = shb("<") + idb(1, "<") + idb(276, "<", 6)
ng += block(4, struct.pack("<HH", 1, 9) + bytes([10, 51, 0, 2]) + b"peer\0" + b"\0" * 3 + struct.pack("<HH", 0, 0), "<")
for i, (s, u, b, o) in enumerate(eth[:half]):
    us = s * 1000000 + u
    if i % 2:
        ng += epb(1, us, sll2(b), o + 6, "<")
    else:
        ng += epb(0, us, b, o, "<")
    if i == 3:
        ng += block(5, struct.pack("<III", 0, 0, 0) + option(0, b"", "<"), "<")  # interface statistics
        ng += block(0x00000BAD, struct.pack("<I", 32473) + b"custom!!", "<")
ng += shb(">") + idb(1, ">", 9)
for s, u, b, o in eth[half:]:
    ng += epb(0, (s * 1000000 + u) * 1000, b, o, ">")
open(os.path.join(out, "multi.pcapng"), "wb").write(ng)
# Cut inside the block that holds the packet at two thirds.
marks, at = [], 0
while at < len(ng):
    kind = struct.unpack("<I", ng[at:at + 4])[0]
    e = "<" if at < ng.index(shb(">")) else ">"
    n = struct.unpack(e + "I", ng[at + 4:at + 8])[0]
    if kind == 6 or kind == 0x06000000:
        marks.append((at, n))
    at += n
blk, n = marks[2 * len(marks) // 3]
open(os.path.join(out, "cut.pcapng"), "wb").write(ng[:blk + n // 2])
v2 = bytearray(shb("<") + idb(1, "<") + epb(0, 1, eth[0][2], eth[0][3], "<"))
v2[12:14] = struct.pack("<H", 2)
open(os.path.join(out, "version2.pcapng"), "wb").write(bytes(v2))
write_pcap(os.path.join(out, "linktype105.pcap"), head, eth, 105)

# IPv4 fragments.
def csum(b):
    if len(b) % 2:
        b += b"\0"
    t = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while t >> 16:
        t = (t & 0xFFFF) + (t >> 16)
    return (~t) & 0xFFFF
def frag4(s, u, b, size=512):
    ihl = (b[14] & 15) * 4
    ip, total = b[14:14 + ihl], struct.unpack("!H", b[16:18])[0]
    data = b[14 + ihl:14 + total]
    if len(data) <= 600:
        return [[s, u, b, len(b)]]
    pieces = []
    for off in range(0, len(data), size):
        chunk = data[off:off + size]
        more = off + size < len(data)
        h = bytearray(ip)
        h[2:4] = struct.pack("!H", ihl + len(chunk))
        h[6:8] = struct.pack("!H", (0x2000 if more else 0) | (off // 8))
        h[10:12] = b"\0\0"
        h[10:12] = struct.pack("!H", csum(bytes(h)))
        f = b[:14] + bytes(h) + chunk
        pieces.append([s, u, f, len(f)])
    return pieces
def fragment_all(frames, fn, order):
    res, first = [], None
    for s, u, b, o in frames:
        p = fn(s, u, b)
        if len(p) > 1 and first is None:
            first = len(res)
        res += order(p)
    return res, first
order = lambda p: (p[-1:] + p[:-1] + p[:1]) if len(p) > 1 else p   # last first, the first one twice
f4, first4 = fragment_all(eth, frag4, order)
write_pcap(os.path.join(out, "frag4.pcap"), head, f4)
write_pcap(os.path.join(out, "frag4_missing.pcap"), head, f4[:first4] + f4[first4 + 1:])
conflict = list(f4)
s, u, b, o = conflict[first4 + 1]
bad = bytearray(b)
bad[-1] ^= 0xFF
conflict.insert(first4 + 3, [s, u, bytes(bad), o])
write_pcap(os.path.join(out, "frag4_conflict.pcap"), head, conflict)

# IPv6 fragments: a fragment header after the fixed header.
h6, v6 = read_pcap(ipv6)
ident = [0x51000000]
def frag6(s, u, b, size=512):
    if b[12:14] != b"\x86\xdd":
        return [[s, u, b, len(b)]]
    nxt, plen = b[20], struct.unpack("!H", b[18:20])[0]
    data = b[54:54 + plen]
    if len(data) <= 600:
        return [[s, u, b, len(b)]]
    ident[0] += 1
    pieces = []
    for off in range(0, len(data), size):
        chunk = data[off:off + size]
        more = off + size < len(data)
        fh = struct.pack("!BBHI", nxt, 0, off | (1 if more else 0), ident[0])
        h = bytearray(b[14:54])
        h[4:6] = struct.pack("!H", 8 + len(chunk))
        h[6] = 44
        f = b[:14] + bytes(h) + fh + chunk
        pieces.append([s, u, f, len(f)])
    return pieces
f6, _ = fragment_all(v6, frag6, lambda p: p[::-1])
write_pcap(os.path.join(out, "frag6.pcap"), h6, f6)
PY
gzip -9 -n -c "$out/eth.pcap" > "$out/eth.pcap.gz"
gzip -9 -n -c "$out/multi.pcapng" > "$out/multi.pcapng.gz"
size=$(stat -c %s "$out/eth.pcap.gz")
head -c $((size * 2 / 3)) "$out/eth.pcap.gz" > "$out/cut.pcap.gz"

# tshark's own reading: the TCP streams of every file equal those of its reference.
streams() {  # streams FILE: every TCP stream's bytes, both directions, as tshark follows them
    local n i
    n=$(tshark -r "$1" -T fields -e tcp.stream 2>/dev/null | grep -v "^$" | sort -n | uniq | wc -l)
    for i in $(seq 0 $((n - 1))); do
        tshark -r "$1" -q -z "follow,tcp,raw,$i" 2>/dev/null | grep -v "^Node\|^Filter\|^Follow\|^====" 
    done
}
streams "$out/eth.pcap" > "$work/eth.streams"
[ "$(wc -c < "$work/eth.streams")" -gt 10000 ] || { echo "eth.pcap holds too little" >&2; exit 1; }
for f in vlan.pcap qinq.pcap vlan_mixed.pcap sll.pcap sll2.pcap editcap.pcapng multi.pcapng eth.pcap.gz \
         multi.pcapng.gz frag4.pcap any_sll.pcap any_sll2.pcap dumpcap.pcapng; do
    streams "$out/$f" > "$work/$f.streams"
    cmp -s "$work/eth.streams" "$work/$f.streams" || { echo "tshark reads $f otherwise than eth.pcap" >&2; exit 1; }
done
streams "$here/data/assoc/ipv6.pcap" > "$work/ipv6.streams"
streams "$out/frag6.pcap" > "$work/frag6.streams"
cmp -s "$work/ipv6.streams" "$work/frag6.streams" || { echo "tshark reads frag6.pcap otherwise than ipv6.pcap" >&2; exit 1; }
ls -la "$out"
