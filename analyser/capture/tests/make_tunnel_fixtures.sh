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
#   erspan3.pcap      every whole Ethernet frame behind an ERSPAN type III header with its
#                     platform-specific subheader, in GRE (protocol type 22EBH) over IPv4
#   geneve.pcap       every whole Ethernet frame in Geneve (UDP to port 6081, VNI 5001, one option)
#                     over IPv6
#   ipip.pcap         every frame's IPv4 packet in IPv4 (IP protocol 4); ip4in6.pcap the same in
#                     IPv6 (next header 4)
#   null.pcap, loop.pcap  every frame's IPv4 packet behind a BSD loopback header (link type 0, the
#                     family in little-endian order as a Mac writes it; link type 108, big-endian)
#   raw.pcap, ipv4.pcap  every frame's IPv4 packet alone (link types 101 and 228)
#   nflog.pcap        every frame's IPv4 packet in an NFLOG record (link type 239: prefix, hardware
#                     header and timestamp TLVs before the packet's)
#   ipv6raw.pcap      ../assoc/ipv6.pcap's IPv6 packets alone (link type 229; its IPv4 connection left out)
#   null6.pcap        ../assoc/ipv6.pcap's packets behind a BSD loopback header (family 30, as macOS
#                     numbers IPv6, and 2 for its IPv4 connection)
#   vlan_twins.pcap   eth.pcap's frames twice, tagged VLAN 10 and VLAN 20, the second copy of each
#                     frame right after the first: two conversations on the same addresses and ports
#   vxlan_twins.pcap  the same in VXLAN VNIs 100 and 200 between the same outer addresses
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

def erspan3(frame, n):
    gre = struct.pack("!HHI", 0x1000, 0x22EB, n)
    # Version 2, VLAN 0, session 9; a timestamp; SGT 0, frame type 0 (Ethernet), hardware id 1,
    # O set: the 8-byte platform-specific subheader follows.
    span = struct.pack("!III", (2 << 28) | 9, n, (1 << 4) | 1) + struct.pack("!II", 3 << 26, 0)
    return ether(0x0800, ipv4(47, gre + span + frame, n))

def geneve(frame, n):
    option = struct.pack("!HBB", 0x0102, 0x03, 1) + b"\0" * 4  # one option of one word of data
    gen = struct.pack("!BBHI", len(option) // 4, 0, 0x6558, 5001 << 8) + option
    udp = struct.pack("!HHHH", 49152 + (n % 1000), 6081, 8 + len(gen) + len(frame), 0)
    return ether(0x86DD, ipv6(17, udp + gen + frame))

def ipip(frame, n):
    return ether(0x0800, ipv4(4, frame[14:], n))

def ip4in6(frame, n):
    return ether(0x86DD, ipv6(4, frame[14:]))

def nflog(packet):
    def tlv(kind, value):
        body = struct.pack("<HH", 4 + len(value), kind) + value
        return body + b"\0" * (-len(body) % 4)
    return (struct.pack("!BBH", 2, 0, 7) + tlv(1, struct.pack("!HBB", 0x0800, 3, 0)) + tlv(10, b"dicom\0") +
            tlv(12, b"\x02\x00\x00\x00\x0a\x01") + tlv(9, packet))

def vlan_tag(frame, vid):
    return frame[:12] + struct.pack("!HH", 0x8100, vid) + frame[12:]

def write_link(path, link, frames):
    with open(path, "wb") as f:
        f.write(header[:20] + struct.pack("<I", link))
        for sec, usec, frame in frames:
            f.write(struct.pack("<IIII", sec, usec, len(frame), len(frame)))
            f.write(frame)

derive("erspan3.pcap", erspan3)
derive("geneve.pcap", geneve)
derive("ipip.pcap", ipip)
derive("ip4in6.pcap", ip4in6)
write_link(out + "/null.pcap", 0, [(s, u, struct.pack("<I", 2) + f[14:]) for s, u, f in records])
write_link(out + "/loop.pcap", 108, [(s, u, struct.pack(">I", 2) + f[14:]) for s, u, f in records])
write_link(out + "/raw.pcap", 101, [(s, u, f[14:]) for s, u, f in records])
write_link(out + "/ipv4.pcap", 228, [(s, u, f[14:]) for s, u, f in records])
write_link(out + "/nflog.pcap", 239, [(s, u, nflog(f[14:])) for s, u, f in records])
_, records6 = read_pcap(out + "/../assoc/ipv6.pcap")
write_link(out + "/ipv6raw.pcap", 229, [(s, u, f[14:]) for s, u, f in records6 if f[12:14] == b"\x86\xdd"])
write_link(out + "/null6.pcap", 0, [(s, u, struct.pack("<I", 30 if f[12:14] == b"\x86\xdd" else 2) + f[14:])
                                    for s, u, f in records6])
twins = []
for n, (s, u, f) in enumerate(records):
    twins += [(s, u, vlan_tag(f, 10)), (s, u, vlan_tag(f, 20))]
write_pcap(out + "/vlan_twins.pcap", header, twins)

def vxlan_vni(frame, n, vni):
    vx = struct.pack("!BBHI", 0x08, 0, 0, vni << 8)
    udp = struct.pack("!HHHH", 49152 + (n % 1000), 4789, 8 + len(vx) + len(frame), 0)
    return ether(0x0800, ipv4(17, udp + vx + frame, n))
twins = []
for n, (s, u, f) in enumerate(records):
    twins += [(s, u, vxlan_vni(f, 2 * n, 100)), (s, u, vxlan_vni(f, 2 * n + 1, 200))]
write_pcap(out + "/vxlan_twins.pcap", header, twins)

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
