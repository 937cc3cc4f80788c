#include "analyser/capture/FrameParser.h"

#include <algorithm>
#include <cstring>

#include "analyser/capture/CaptureFile.h"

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

bool IsVlanTag(uint16_t etherType) { return etherType == 0x8100 || etherType == 0x88A8 || etherType == 0x9100; }

// Where the IP header ends and TCP begins: sets the addresses, ipHeader (the bytes from the
// start of the IP header to TCP) and ipTotal (the IP datagram's length as its header gives it;
// 0 when it gives none). False when the frame carries no TCP over IPv4 or IPv6 in its head; a
// fragment is described in fragment (also false).
bool ReadIpHeader(const uint8_t* head, size_t headLength, size_t link, uint16_t etherType, TcpFrameInfo& f,
                  size_t& ipHeader, uint32_t& ipTotal, IpFragmentView& fragment) {
    if (headLength < link + 1) return false;
    const uint8_t* ip = head + link;
    if (etherType == 0x0800) {
        // IPv4: version and header length, protocol, addresses.
        if ((ip[0] >> 4) != 4) return false;
        ipHeader = static_cast<size_t>(ip[0] & 0x0F) * 4;
        if (ipHeader == 0) ipHeader = 20;
        if (ipHeader < 20) return false;
        if (headLength < link + 10 || ip[9] != kTcp) return false;
        if (headLength < link + 20) return false;
        ipTotal = CaptureBE16(ip + 2);
        f.source = IpAddress::V4(ip + 12);
        f.destination = IpAddress::V4(ip + 16);
        const uint16_t flagsAndOffset = CaptureBE16(ip + 6);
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
                return false;
        }
        next = ext[0];
        at += length;
    }
    ipHeader = at;
    ipTotal = payload != 0 ? payload + static_cast<uint32_t>(kIpv6Header) : 0;
    f.source = IpAddress::V6(ip + 8);
    f.destination = IpAddress::V6(ip + 24);
    return true;
}

}  // namespace

bool ReadLinkHeader(const uint8_t* head, size_t headLength, uint32_t linkType, size_t& networkOffset,
                    uint16_t& etherType) {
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
        default:
            return false;
    }
    if (headLength < at) return false;
    etherType = CaptureBE16(head + at - 2);
    // Each tag holds its control word and the EtherType of what follows it; the head's length
    // bounds the walk.
    while (IsVlanTag(etherType) && headLength >= at + 4) {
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
    if (!ReadLinkHeader(head, headLength, linkType, link, etherType)) return view.parse;
    // A VLAN tag the head ended in is no IP.
    if (IsVlanTag(etherType)) return view.parse;
    size_t ipHeader = 0;
    uint32_t ipTotal = 0;
    if (!ReadIpHeader(head, headLength, link, etherType, f, ipHeader, ipTotal, view.fragment)) return view.parse;

    // The TCP header up to its flags.
    size_t tcpOffset = link + ipHeader;
    if (headLength < tcpOffset + 14) return view.parse;
    const uint8_t* tcp = head + tcpOffset;
    size_t tcpHeader = (tcp[12] >> 2) & 0x3C;
    if (tcpHeader < 20) return view.parse;
    f.sourcePort = CaptureBE16(tcp);
    f.destinationPort = CaptureBE16(tcp + 2);
    f.seq = CaptureBE32(tcp + 4);
    f.ack = CaptureBE32(tcp + 8);
    f.flags = tcp[13];
    f.tcpHeaderLength = static_cast<int32_t>(tcpHeader);
    view.tcpOffset = tcpOffset;
    view.parse = TcpFrameParse::Counted;
    if (headLength < tcpOffset + 18) return view.parse;
    std::memcpy(&f.checksum, tcp + 16, 2);

    // Payload lengths. A total length of 0 is what segmentation offload leaves in the
    // header: the frame's own length stands in for it.
    const int64_t linkBytes = static_cast<int64_t>(link);
    int64_t headers = static_cast<int64_t>(ipHeader + tcpHeader);
    int64_t total = ipTotal != 0 ? ipTotal : static_cast<int64_t>(wireLength) - linkBytes;
    int64_t wire = total - headers;
    wire = std::min(wire, static_cast<int64_t>(wireLength) - linkBytes - headers);
    int64_t captured = std::min(wire, static_cast<int64_t>(capturedLength) - linkBytes - headers);
    f.wireLength = static_cast<int32_t>(std::max<int64_t>(wire, -1));
    f.capturedLength = static_cast<int32_t>(std::max<int64_t>(captured, -1));
    view.parse = TcpFrameParse::Storable;
    return view.parse;
}
