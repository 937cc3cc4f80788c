#!/bin/bash
# Tunnels, encapsulations that are not read and records with nothing to read, derived from
# data/linklayer/eth.pcap (three associations between 10.51.0.1 and 10.51.0.2; see
# make_linklayer_fixtures.sh) into data/linklayer/ (python3, editcap):
#   gre_ip.pcap       every frame's IPv4 packet in GRE (with a key) over IPv4, as a GRE tunnel
#                     interface sends it
#   gre_eth6.pcap     every whole Ethernet frame in GRE (transparent Ethernet bridging, with a
#                     sequence number) over IPv6
#   vxlan.pcap        every whole Ethernet frame in VXLAN (UDP to port 4789, VNI 4711) over IPv4,
#                     as cloud traffic mirroring delivers it
#   tunnels_mixed.pcap  the first association as it was, the second in GRE over IPv4, the third in
#                     VXLAN
#   mpls.pcap         every frame's IPv4 packet under one MPLS label (EtherType 8847H)
#   gre_erspan.pcap   every whole Ethernet frame behind an ERSPAN type II header in GRE (protocol
#                     type 88BEH), which is not read
#   snap66.pcap       editcap -s 66: every frame cut after its TCP header (32 bytes with options)
#   short.pcap        three Ethernet records of 0, 10 and 10 bytes
# Checked against tshark: its TCP streams (follow,tcp,raw) of gre_ip, gre_eth6, vxlan and
# tunnels_mixed equal those of eth.pcap (LinkLayers_oracle_test).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/data/linklayer"

python3 - "$out" <<'PY'
import struct, sys

out = sys.argv[1]

def read_pcap(path):
    data = open(path, "rb").read()
    assert data[:4] == bytes.fromhex("d4c3b2a1")
    header, at, records = data[:24], 24, []
    while at + 16 <= len(data):
        sec, usec, cap, wire = struct.unpack_from("<IIII", data, at)
        records.append((sec, usec, data[at + 16:at + 16 + cap]))
        at += 16 + cap
    return header, records

def write_pcap(path, header, records):
    with open(path, "wb") as f:
        f.write(header)
        for sec, usec, frame in records:
            f.write(struct.pack("<IIII", sec, usec, len(frame), len(frame)))
            f.write(frame)

def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF

MAC_A = bytes.fromhex("020000000a01")
MAC_B = bytes.fromhex("020000000a02")

def ipv4(proto, payload, ident):
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident & 0xFFFF, 0x4000, 64, proto, 0,
                    bytes([192, 0, 2, 1]), bytes([192, 0, 2, 2]))
    h = h[:10] + struct.pack("!H", checksum(h)) + h[12:]
    return h + payload

def ipv6(next_header, payload):
    return (struct.pack("!IHBB", 0x60000000, len(payload), next_header, 64) +
            bytes.fromhex("20010db8000000000000000000000001") + bytes.fromhex("20010db8000000000000000000000002") + payload)

def ether(ethertype, payload):
    return MAC_B + MAC_A + struct.pack("!H", ethertype) + payload

def gre_ip(frame, n):
    gre = struct.pack("!HHI", 0x2000, 0x0800, 0x00001234)  # key present
    return ether(0x0800, ipv4(47, gre + frame[14:], n))

def gre_eth6(frame, n):
    gre = struct.pack("!HHI", 0x1000, 0x6558, n)  # sequence number present
    return ether(0x86DD, ipv6(47, gre + frame))

def vxlan(frame, n):
    vx = struct.pack("!BBHI", 0x08, 0, 0, 4711 << 8)
    udp = struct.pack("!HHHH", 49152 + (n % 1000), 4789, 8 + len(vx) + len(frame), 0)
    return ether(0x0800, ipv4(17, udp + vx + frame, n))

def mpls(frame, n):
    label = struct.pack("!I", (100 << 12) | (1 << 8) | 64)  # label 100, bottom of stack, TTL 64
    return ether(0x8847, label + frame[14:])

def erspan(frame, n):
    gre = struct.pack("!HHI", 0x1000, 0x88BE, n)
    span = struct.pack("!II", (1 << 28) | 7, 0)  # version 1 (type II), session 7
    return ether(0x0800, ipv4(47, gre + span + frame, n))

def client_port(frame):
    ihl = (frame[14] & 0x0F) * 4
    sport, dport = struct.unpack_from("!HH", frame, 14 + ihl)
    return max(sport, dport)  # the requestor's ephemeral port

header, records = read_pcap(out + "/eth.pcap")
def derive(name, wrap):
    write_pcap(out + "/" + name, header, [(s, u, wrap(f, n)) for n, (s, u, f) in enumerate(records)])

derive("gre_ip.pcap", gre_ip)
derive("gre_eth6.pcap", gre_eth6)
derive("vxlan.pcap", vxlan)
derive("mpls.pcap", mpls)
derive("gre_erspan.pcap", erspan)

ports = []
for _, _, f in records:
    p = client_port(f)
    if p not in ports:
        ports.append(p)
assert len(ports) == 3, ports
ways = [lambda f, n: f, gre_ip, vxlan]
derive("tunnels_mixed.pcap", lambda f, n: ways[ports.index(client_port(f))](f, n))

write_pcap(out + "/short.pcap", header, [(records[0][0], records[0][1], b""),
                                         (records[1][0], records[1][1], records[1][2][:10]),
                                         (records[2][0], records[2][1], records[2][2][:10])])
PY
editcap -s 66 "$out/eth.pcap" "$out/snap66.pcap"
