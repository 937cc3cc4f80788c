#include "analyser/capture/FrameParser.h"

#include <algorithm>
#include <cstring>

#include "analyser/capture/CaptureFile.h"

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpv6Header = 40;

// The IPv6 extension headers that may stand between the fixed header and TCP, walked by their
// length fields; anything else (no next header, ESP, a fragment other than a whole datagram)
// ends the walk.
constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kRouting = 43;
constexpr uint8_t kFragment = 44;
constexpr uint8_t kAuthentication = 51;
constexpr uint8_t kDestinationOptions = 60;
constexpr uint8_t kTcp = 6;

// Where the IP header ends and TCP begins: sets the addresses, ipHeader (the bytes from the
// start of the IP header to TCP) and ipTotal (the IP datagram's length as its header gives it;
// 0 when it gives none). False when the frame carries no TCP over IPv4 or IPv6 in its head.
bool ReadIpHeader(const uint8_t* head, size_t headLength, TcpFrameInfo& f, size_t& ipHeader, uint32_t& ipTotal) {
    if (headLength < kEthernetHeader + 1) return false;
    const uint8_t* ip = head + kEthernetHeader;
    if (head[12] == 0x08 && head[13] == 0x00) {
        // IPv4: version and header length, protocol, addresses.
        if ((ip[0] >> 4) != 4) return false;
        ipHeader = static_cast<size_t>(ip[0] & 0x0F) * 4;
        if (ipHeader == 0) ipHeader = 20;
        if (ipHeader < 20) return false;
        if (headLength < kEthernetHeader + 10 || ip[9] != kTcp) return false;
        if (headLength < kEthernetHeader + 20) return false;
        ipTotal = CaptureBE16(ip + 2);
        f.source = IpAddress::V4(ip + 12);
        f.destination = IpAddress::V4(ip + 16);
        return true;
    }
    if (head[12] != 0x86 || head[13] != 0xDD) return false;
    // IPv6: the fixed header, then the extension headers up to TCP.
    if (headLength < kEthernetHeader + kIpv6Header || (ip[0] >> 4) != 6) return false;
    const uint32_t payload = CaptureBE16(ip + 4);
    uint8_t next = ip[6];
    size_t at = kIpv6Header;
    // A datagram holds at most a few extension headers; the count bounds the walk.
    for (int headers = 0; next != kTcp; ++headers) {
        if (headers >= 16 || headLength < kEthernetHeader + at + 8) return false;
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
                // Only a fragment header of a datagram that was not fragmented (offset 0, no more
                // fragments) leaves the TCP header behind it.
                if ((CaptureBE16(ext + 2) & 0xFFF9) != 0) return false;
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

TcpFrameParse ParseTcpFrame(const uint8_t* head, size_t headLength, uint32_t capturedLength, uint32_t wireLength,
                            TcpFrameView& view) {
    view = TcpFrameView{};
    headLength = std::min<size_t>(headLength, capturedLength);
    TcpFrameInfo& f = view.info;
    size_t ipHeader = 0;
    uint32_t ipTotal = 0;
    if (!ReadIpHeader(head, headLength, f, ipHeader, ipTotal)) return view.parse;

    // The TCP header up to its flags.
    size_t tcpOffset = kEthernetHeader + ipHeader;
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
    int64_t headers = static_cast<int64_t>(ipHeader + tcpHeader);
    int64_t total = ipTotal != 0 ? ipTotal : static_cast<int64_t>(wireLength) - static_cast<int64_t>(kEthernetHeader);
    int64_t wire = total - headers;
    wire = std::min(wire, static_cast<int64_t>(wireLength) - static_cast<int64_t>(kEthernetHeader) - headers);
    int64_t captured =
        std::min(wire, static_cast<int64_t>(capturedLength) - static_cast<int64_t>(kEthernetHeader) - headers);
    f.wireLength = static_cast<int32_t>(std::max<int64_t>(wire, -1));
    f.capturedLength = static_cast<int32_t>(std::max<int64_t>(captured, -1));
    view.parse = TcpFrameParse::Storable;
    return view.parse;
}
