#include "analyser/capture/FrameParser.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "analyser/capture/CaptureFile.h"
#include "core/TextFormat.h"

namespace {

constexpr size_t kIpv6Header = 40;

// The IPv6 extension headers that may stand between the fixed header and TCP, walked by their
// length fields; anything else (no next header, ESP) ends the walk. A fragment header of a
// datagram that was fragmented ends it too: the fragment is described for the reassembly.
constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kRouting = 43;
constexpr uint8_t kFragment = 44;
constexpr uint8_t kAuthentication = 51;
constexpr uint8_t kDestinationOptions = 60;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kIpInIp = 4;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kIpv6InIp = 41;
constexpr uint8_t kGre = 47;

// GRE (RFC 2784, 2890): flags and version, protocol type, then the optional checksum, key and
// sequence number words.
constexpr uint16_t kGreChecksum = 0x8000;
constexpr uint16_t kGreRouting = 0x4000;
constexpr uint16_t kGreKey = 0x2000;
constexpr uint16_t kGreSequence = 0x1000;
constexpr uint16_t kTransparentEthernet = 0x6558;
// VXLAN (RFC 7348): UDP to this port, an 8-byte header whose flags hold I (a valid VNI), then an
// Ethernet frame.
constexpr uint16_t kVxlanPort = 4789;
constexpr uint8_t kVxlanValidVni = 0x08;
constexpr uint16_t kGenevePort = 6081;
constexpr uint16_t kVxlanGpePort = 4790;
// ERSPAN in GRE: type I (no header, no GRE sequence number) and II under protocol type 88BEH,
// type III under 22EBH; the mirrored Ethernet frame follows the header.
constexpr uint16_t kErspan2 = 0x88BE;
constexpr uint16_t kErspan3 = 0x22EB;
constexpr size_t kErspan2Header = 8;
constexpr size_t kErspan3Header = 12;
constexpr size_t kErspan3PlatformHeader = 8;  // follows the type III header when its O bit is set
// Geneve (RFC 8926): an 8-byte header, version 0, options in 4-byte words, then the payload of
// its protocol type.
constexpr size_t kGeneveHeader = 8;

// BSD loopback: the address families of IPv4 and of IPv6 as the systems that write them number
// them (Linux, Windows, NetBSD and OpenBSD, FreeBSD, macOS).
constexpr uint32_t kFamilyInet = 2;
bool IsInet6Family(uint32_t family) {
    return family == 10 || family == 23 || family == 24 || family == 28 || family == 30;
}
// NFLOG: the header's family is Linux's (2 or 10); TLV type 9 holds the packet.
constexpr uint16_t kNflogPayload = 9;

bool IsVlanTag(uint16_t etherType) { return etherType == 0x8100 || etherType == 0x88A8 || etherType == 0x9100; }

// Where the IP header ends and TCP begins: sets the addresses, ipHeader (the bytes from the
// start of the IP header to TCP) and ipTotal (the IP datagram's length as its header gives it;
// 0 when it gives none). False when the frame carries no TCP over IPv4 or IPv6 in its head; a
// fragment is described in fragment (also false); a whole datagram of another protocol sets
// protocol to it (also false), with ipHeader reaching the start of its payload.
bool ReadIpHeader(const uint8_t* head, size_t headLength, size_t link, uint16_t etherType, TcpFrameInfo& f,
                  size_t& ipHeader, uint32_t& ipTotal, IpFragmentView& fragment, uint8_t& protocol) {
    protocol = 0;
    if (headLength < link + 1) return false;
    const uint8_t* ip = head + link;
    if (etherType == 0x0800) {
        // IPv4: version and header length, protocol, addresses.
        if ((ip[0] >> 4) != 4) return false;
        ipHeader = static_cast<size_t>(ip[0] & 0x0F) * 4;
        if (ipHeader == 0) ipHeader = 20;
        if (ipHeader < 20) return false;
        if (headLength < link + 20) return false;
        ipTotal = CaptureBE16(ip + 2);
        f.source = IpAddress::V4(ip + 12);
        f.destination = IpAddress::V4(ip + 16);
        const uint16_t flagsAndOffset = CaptureBE16(ip + 6);
        if (ip[9] != kTcp) {
            // Only a whole datagram of another protocol may be a tunnel to open.
            if ((flagsAndOffset & 0x3FFF) == 0) protocol = ip[9];
            return false;
        }
        if ((flagsAndOffset & 0x3FFF) != 0) {
            // More fragments, or a fragment's offset: a piece of a datagram.
            if (ipTotal < ipHeader) return false;
            fragment.present = true;
            fragment.source = f.source;
            fragment.destination = f.destination;
            fragment.id = CaptureBE16(ip + 4);
            fragment.protocol = ip[9];
            fragment.offset = static_cast<uint32_t>(flagsAndOffset & 0x1FFF) * 8;
            fragment.more = (flagsAndOffset & 0x2000) != 0;
            fragment.headerOffset = link;
            fragment.headerLength = ipHeader;
            fragment.dataLength = ipTotal - static_cast<uint32_t>(ipHeader);
            return false;
        }
        return true;
    }
    if (etherType != 0x86DD) return false;
    // IPv6: the fixed header, then the extension headers up to TCP.
    if (headLength < link + kIpv6Header || (ip[0] >> 4) != 6) return false;
    const uint32_t payload = CaptureBE16(ip + 4);
    // The addresses: of the TCP frame, or the outer ones of a tunnel it carries.
    f.source = IpAddress::V6(ip + 8);
    f.destination = IpAddress::V6(ip + 24);
    uint8_t next = ip[6];
    size_t at = kIpv6Header;
    // A datagram holds at most a few extension headers; the count bounds the walk.
    for (int headers = 0; next != kTcp; ++headers) {
        if (headers >= 16 || headLength < link + at + 8) return false;
        const uint8_t* ext = ip + at;
        size_t length = 0;
        switch (next) {
            case kHopByHop:
            case kRouting:
            case kDestinationOptions:
                length = (static_cast<size_t>(ext[1]) + 1) * 8;
                break;
            case kAuthentication:
                length = (static_cast<size_t>(ext[1]) + 2) * 4;
                break;
            case kFragment:
                // A fragment header of a datagram that was not fragmented (offset 0, no more
                // fragments) leaves the TCP header behind it.
                if ((CaptureBE16(ext + 2) & 0xFFF9) != 0) {
                    const uint8_t inner = ext[0];
                    const bool mayCarryTcp = inner == kTcp || inner == kHopByHop || inner == kRouting ||
                                             inner == kAuthentication || inner == kDestinationOptions;
                    if (!mayCarryTcp || payload + kIpv6Header < at + 8) return false;
                    fragment.present = true;
                    fragment.v6 = true;
                    fragment.source = IpAddress::V6(ip + 8);
                    fragment.destination = IpAddress::V6(ip + 24);
                    fragment.id = CaptureBE32(ext + 4);
                    fragment.protocol = inner;
                    fragment.offset = CaptureBE16(ext + 2) & 0xFFF8;
                    fragment.more = (ext[3] & 1) != 0;
                    fragment.headerOffset = link;
                    fragment.headerLength = at + 8;
                    fragment.dataLength = payload + static_cast<uint32_t>(kIpv6Header) - static_cast<uint32_t>(at + 8);
                    return false;
                }
                length = 8;
                break;
            default:
                protocol = next;
                ipHeader = at;
                ipTotal = payload != 0 ? payload + static_cast<uint32_t>(kIpv6Header) : 0;
                return false;
        }
        next = ext[0];
        at += length;
    }
    ipHeader = at;
    ipTotal = payload != 0 ? payload + static_cast<uint32_t>(kIpv6Header) : 0;
    return true;
}

// The EtherType an IP version stands for (0 for neither).
uint16_t EtherTypeOfVersion(uint8_t firstByte) {
    return (firstByte >> 4) == 4 ? 0x0800 : (firstByte >> 4) == 6 ? 0x86DD : 0;
}

// The packet inside an NFLOG record: after the 4-byte header, TLVs of a length (header
// included) and a type, each padded to 4 bytes, in the byte order of the host that logged
// them; the one of type 9 holds the packet. False when the head ends before it.
bool ReadNflog(const uint8_t* head, size_t headLength, size_t& networkOffset, uint16_t& etherType) {
    if (headLength < 4) return false;
    const uint8_t family = head[0];
    etherType = family == kFamilyInet ? 0x0800 : family == 10 ? 0x86DD : 0;
    // The byte order: the one in which the first TLV's length fits the head.
    bool little = true;
    if (headLength >= 8) {
        const uint16_t le = CaptureLE16(head + 4);
        const uint16_t be = CaptureBE16(head + 4);
        little = (le >= 4 && le <= headLength - 4) || !(be >= 4 && be <= headLength - 4);
    }
    size_t at = 4;
    // Each TLV is at least 4 bytes long: the head's length bounds the walk.
    while (headLength >= at + 4) {
        const uint16_t length = little ? CaptureLE16(head + at) : CaptureBE16(head + at);
        const uint16_t type = little ? CaptureLE16(head + at + 2) : CaptureBE16(head + at + 2);
        if (length < 4) return false;
        if (type == kNflogPayload) {
            networkOffset = at + 4;
            return true;
        }
        at += (static_cast<size_t>(length) + 3) / 4 * 4;
    }
    return false;
}

// Notes an encapsulation that is not read; returns the parse (NotTcp).
TcpFrameParse Unread(TcpFrameView& view, FrameEncapsulation kind, uint32_t detail) {
    view.unread = kind;
    view.unreadDetail = detail;
    return view.parse;
}

}  // namespace

std::string FrameEncapsulationName(FrameEncapsulation kind, uint32_t detail) {
    switch (kind) {
        case FrameEncapsulation::None:
            break;
        case FrameEncapsulation::Mpls:
            return FormatText("MPLS (EtherType %04XH)", detail);
        case FrameEncapsulation::Pppoe:
            return FormatText("PPPoE (EtherType %04XH)", detail);
        case FrameEncapsulation::GreVersion:
            return detail == 0 ? std::string("GRE with source routing") : FormatText("GRE version %u", detail);
        case FrameEncapsulation::GreOther:
            return FormatText("GRE of protocol type %04XH", detail);
        case FrameEncapsulation::Geneve:
            return FormatText("Geneve of protocol type %04XH", detail);
        case FrameEncapsulation::VxlanGpe:
            return FormatText("VXLAN-GPE (UDP port %u)", detail);
        case FrameEncapsulation::Erspan:
            return FormatText("ERSPAN version %u or of another frame type", detail);
        case FrameEncapsulation::TooDeep:
            return FormatText("tunnels nested more than %u deep", detail);
    }
    return {};
}

bool ReadLinkHeader(const uint8_t* head, size_t headLength, uint32_t linkType, size_t& networkOffset,
                    uint16_t& etherType, capture::ConnectionPath* path) {
    size_t at = 0;
    switch (linkType) {
        case kLinkEthernet:
            at = 14;
            break;
        case kLinkLinuxCooked:
            at = 16;
            break;
        case kLinkLinuxCooked2:
            if (headLength < 20) return false;
            etherType = CaptureBE16(head);
            networkOffset = 20;
            return true;
        case kLinkNull:
        case kLinkLoop: {
            // The family in either byte order (the NULL type keeps the writer's, LOOP network order).
            if (headLength < 4) return false;
            uint32_t family = CaptureLE32(head);
            if (family != kFamilyInet && !IsInet6Family(family)) family = CaptureBE32(head);
            etherType = family == kFamilyInet ? 0x0800 : IsInet6Family(family) ? 0x86DD : 0;
            networkOffset = 4;
            return true;
        }
        case kLinkRaw:
        case kLinkIpv4:
        case kLinkIpv6:
            if (headLength < 1) return false;
            etherType = linkType == kLinkIpv4 ? 0x0800 : linkType == kLinkIpv6 ? 0x86DD : EtherTypeOfVersion(head[0]);
            networkOffset = 0;
            return true;
        case kLinkNflog:
            return ReadNflog(head, headLength, networkOffset, etherType);
        default:
            return false;
    }
    if (headLength < at) return false;
    etherType = CaptureBE16(head + at - 2);
    // Each tag holds its control word and the EtherType of what follows it; the head's length
    // bounds the walk.
    while (IsVlanTag(etherType) && headLength >= at + 4) {
        if (path != nullptr) path->AddVlan(CaptureBE16(head + at) & 0x0FFF);
        etherType = CaptureBE16(head + at + 2);
        at += 4;
    }
    networkOffset = at;
    return true;
}

TcpFrameParse ParseTcpFrame(const uint8_t* head, size_t headLength, uint32_t capturedLength, uint32_t wireLength,
                            TcpFrameView& view, uint32_t linkType) {
    view = TcpFrameView{};
    headLength = std::min<size_t>(headLength, capturedLength);
    TcpFrameInfo& f = view.info;
    size_t link = 0;
    uint16_t etherType = 0;
    capture::ConnectionPath path;
    if (!ReadLinkHeader(head, headLength, linkType, link, etherType, &path)) return view.parse;
    size_t ipHeader = 0;
    uint32_t ipTotal = 0;
    // Down through the tunnels to TCP; each turn opens one, so kMostTunnels bounds the walk.
    for (;;) {
        // A VLAN tag the head ended in is no IP.
        if (IsVlanTag(etherType)) return view.parse;
        if (etherType == 0x8847 || etherType == 0x8848) return Unread(view, FrameEncapsulation::Mpls, etherType);
        if (etherType == 0x8863 || etherType == 0x8864) return Unread(view, FrameEncapsulation::Pppoe, etherType);
        uint8_t protocol = 0;
        if (ReadIpHeader(head, headLength, link, etherType, f, ipHeader, ipTotal, view.fragment, protocol)) break;
        if (view.fragment.present) f.path = path.Bytes();  // the datagram, once whole, keeps the fragment's path
        const size_t payload = link + ipHeader;  // where the datagram's payload begins
        size_t inner = 0;                        // where the tunnel's payload begins
        bool innerEthernet = false;
        capture::TunnelKind kind = capture::TunnelKind::Gre;
        uint32_t tunnelId = 0;  // the tunnel's own identifier for the path
        switch (protocol) {
            case kGre: {
                if (headLength < payload + 4) return view.parse;
                const uint16_t flags = CaptureBE16(head + payload);
                const uint16_t type = CaptureBE16(head + payload + 2);
                if ((flags & 7) != 0 || (flags & kGreRouting) != 0)
                    return Unread(view, FrameEncapsulation::GreVersion, flags & 7u);
                const size_t keyAt = payload + 4 + ((flags & kGreChecksum) ? 4 : 0);
                inner = keyAt + ((flags & kGreKey) ? 4 : 0) + ((flags & kGreSequence) ? 4 : 0);
                if ((flags & kGreKey) != 0) {
                    if (headLength < keyAt + 4) return view.parse;
                    tunnelId = CaptureBE32(head + keyAt);
                }
                if (type == kTransparentEthernet) {
                    innerEthernet = true;
                } else if (type == 0x0800 || type == 0x86DD) {
                    etherType = type;
                } else if (type == kErspan2 && (flags & kGreSequence) == 0) {
                    // ERSPAN type I: the mirrored frame right after GRE.
                    kind = capture::TunnelKind::Erspan;
                    innerEthernet = true;
                } else if (type == kErspan2 || type == kErspan3) {
                    kind = capture::TunnelKind::Erspan;
                    const size_t header = type == kErspan2 ? kErspan2Header : kErspan3Header;
                    if (headLength < inner + header) return view.parse;
                    const uint32_t word = CaptureBE32(head + inner);
                    const uint32_t version = word >> 28;
                    tunnelId = word & 0x3FF;  // the session
                    if (type == kErspan2 && version != 1) return Unread(view, FrameEncapsulation::Erspan, version);
                    if (type == kErspan3) {
                        const uint32_t last = CaptureBE32(head + inner + 8);
                        // Version 2, frame type 0 (Ethernet); the O bit adds the platform header.
                        if (version != 2 || ((last >> 10) & 0x1F) != 0)
                            return Unread(view, FrameEncapsulation::Erspan, version);
                        if ((last & 1) != 0) inner += kErspan3PlatformHeader;
                    }
                    inner += header;
                    innerEthernet = true;
                } else {
                    return Unread(view, FrameEncapsulation::GreOther, type);
                }
                break;
            }
            case kUdp: {
                if (headLength < payload + 8) return view.parse;
                const uint16_t port = CaptureBE16(head + payload + 2);
                if (port == kVxlanGpePort) return Unread(view, FrameEncapsulation::VxlanGpe, port);
                if (port == kGenevePort) {
                    const size_t geneve = payload + 8;
                    if (headLength < geneve + kGeneveHeader) return view.parse;
                    const uint8_t version = head[geneve] >> 6;
                    const uint16_t type = CaptureBE16(head + geneve + 2);
                    if (version != 0 || (type != kTransparentEthernet && type != 0x0800 && type != 0x86DD))
                        return Unread(view, FrameEncapsulation::Geneve, type);
                    kind = capture::TunnelKind::Geneve;
                    tunnelId = CaptureBE32(head + geneve + 4) >> 8;
                    inner = geneve + kGeneveHeader + static_cast<size_t>(head[geneve] & 0x3F) * 4;
                    if (type == kTransparentEthernet) innerEthernet = true;
                    else etherType = type;
                    break;
                }
                // Without its I flag the datagram is no VXLAN as the RFC sends it.
                if (port != kVxlanPort || headLength < payload + 16 || (head[payload + 8] & kVxlanValidVni) == 0)
                    return view.parse;
                kind = capture::TunnelKind::Vxlan;
                tunnelId = CaptureBE32(head + payload + 12) >> 8;
                inner = payload + 16;
                innerEthernet = true;
                break;
            }
            case kIpInIp:
            case kIpv6InIp:
                kind = capture::TunnelKind::IpInIp;
                inner = payload;
                etherType = protocol == kIpInIp ? 0x0800 : 0x86DD;
                break;
            default:
                return view.parse;
        }
        if (view.tunnels >= kMostTunnels) return Unread(view, FrameEncapsulation::TooDeep, kMostTunnels);
        ++view.tunnels;
        path.AddTunnel(static_cast<uint8_t>(kind), f.source, f.destination, tunnelId);
        if (innerEthernet) {
            size_t innerLink = 0;
            if (inner > headLength ||
                !ReadLinkHeader(head + inner, headLength - inner, kLinkEthernet, innerLink, etherType, &path))
                return view.parse;
            inner += innerLink;
        }
        link = inner;
        ipHeader = 0;
        ipTotal = 0;
        f = TcpFrameInfo{};
        view.fragment = IpFragmentView{};
    }

    // The TCP header up to its flags.
    size_t tcpOffset = link + ipHeader;
    if (headLength < tcpOffset + 14) return view.parse;
    const uint8_t* tcp = head + tcpOffset;
    size_t tcpHeader = (tcp[12] >> 2) & 0x3C;
    if (tcpHeader < 20) return view.parse;
    f.sourcePort = CaptureBE16(tcp);
    f.destinationPort = CaptureBE16(tcp + 2);
    f.path = path.Bytes();
    f.seq = CaptureBE32(tcp + 4);
    f.ack = CaptureBE32(tcp + 8);
    f.flags = tcp[13];
    f.tcpHeaderLength = static_cast<int32_t>(tcpHeader);
    view.tcpOffset = tcpOffset;

    // Payload lengths. A total length of 0 is what segmentation offload leaves in the
    // header: the frame's own length stands in for it.
    const int64_t linkBytes = static_cast<int64_t>(link);
    int64_t headers = static_cast<int64_t>(ipHeader + tcpHeader);
    int64_t total = ipTotal != 0 ? ipTotal : static_cast<int64_t>(wireLength) - linkBytes;
    int64_t wire = total - headers;
    wire = std::min(wire, static_cast<int64_t>(wireLength) - linkBytes - headers);
    int64_t captured = std::min(wire, static_cast<int64_t>(capturedLength) - linkBytes - headers);
    // A record's wire length is not bounded by what was captured: the payload length stays within
    // what the segment fields hold.
    constexpr int64_t kMostPayload = std::numeric_limits<int32_t>::max();
    f.wireLength = static_cast<int32_t>(std::clamp<int64_t>(wire, -1, kMostPayload));
    f.capturedLength = static_cast<int32_t>(std::clamp<int64_t>(captured, -1, kMostPayload));

    view.parse = TcpFrameParse::Counted;
    if (headLength < tcpOffset + 18) return view.parse;
    std::memcpy(&f.checksum, tcp + 16, 2);
    view.parse = TcpFrameParse::Storable;
    return view.parse;
}
