#include "analyser/capture/FrameParser.h"

#include <algorithm>
#include <cstring>

#include "analyser/capture/CaptureFile.h"

namespace {
constexpr size_t kEthernetHeader = 14;
}

TcpFrameParse ParseTcpFrame(const uint8_t* head, size_t headLength, uint32_t capturedLength, uint32_t wireLength,
                            TcpFrameView& view) {
    view = TcpFrameView{};
    headLength = std::min<size_t>(headLength, capturedLength);
    // Ethernet II carrying IPv4, and the IPv4 version and header length.
    if (headLength < kEthernetHeader + 1 || head[12] != 0x08 || head[13] != 0x00) return view.parse;
    const uint8_t* ip = head + kEthernetHeader;
    if ((ip[0] >> 4) != 4) return view.parse;
    size_t ipHeader = static_cast<size_t>(ip[0] & 0x0F) * 4;
    if (ipHeader == 0) ipHeader = 20;
    if (ipHeader < 20) return view.parse;
    if (headLength < kEthernetHeader + 10 || ip[9] != 6) return view.parse;
    if (headLength < kEthernetHeader + 20) return view.parse;
    uint32_t ipTotal = CaptureBE16(ip + 2);
    TcpFrameInfo& f = view.info;
    std::memcpy(f.source.data(), ip + 12, 4);
    std::memcpy(f.destination.data(), ip + 16, 4);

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
