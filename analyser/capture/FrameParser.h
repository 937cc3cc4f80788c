// Parsing of one captured frame: its link layer (Ethernet II, Linux cooked v1 or v2, with any
// number of 802.1Q/802.1ad tags; BSD loopback, raw IP and NFLOG), IPv4 or IPv6 (its extension
// headers walked), and TCP, shared by the file reader and the live frames. Only bytes that were
// captured are ever looked at. A fragment of an IP datagram is never read as TCP: its place in
// the datagram is described for the reassembly of the fragments (IpFragments.h).
//
// Tunnels that need no state to open are opened: GRE (version 0) carrying IPv4, IPv6, an
// Ethernet frame or an ERSPAN type I, II or III mirrored frame; VXLAN (UDP to port 4789) and
// Geneve (UDP to port 6081) carrying an Ethernet frame or IP; and IP in IP (IPv4 or IPv6 in
// IPv4 or IPv6), nested up to kMostTunnels deep; the frame is then read by the innermost
// headers. Other encapsulations (MPLS, PPPoE, GRE of another payload or version, VXLAN-GPE,
// ...) are named in the view (FrameEncapsulation) so that the reader can say what it left unread.
//
// The frame's path (its VLAN IDs and the tunnels opened, capture::ConnectionPath) is the part
// of its connection's key beyond the endpoints: TcpFrameInfo::path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "analyser/capture/TcpConnection.h"

// The link types (libpcap and pcapng numbering) whose frames are read.
inline constexpr uint32_t kLinkNull = 0;         // BSD loopback: a 4-byte address family, the writer's byte order
inline constexpr uint32_t kLinkEthernet = 1;
inline constexpr uint32_t kLinkRaw = 101;        // raw IP, IPv4 or IPv6 by its version
inline constexpr uint32_t kLinkLoop = 108;       // BSD loopback, the family in network byte order
inline constexpr uint32_t kLinkLinuxCooked = 113;
inline constexpr uint32_t kLinkIpv4 = 228;
inline constexpr uint32_t kLinkIpv6 = 229;
inline constexpr uint32_t kLinkNflog = 239;      // Linux NFLOG: a 4-byte header, then TLVs, one the packet
inline constexpr uint32_t kLinkLinuxCooked2 = 276;

inline bool IsReadLinkType(uint32_t linkType) {
    switch (linkType) {
        case kLinkNull:
        case kLinkEthernet:
        case kLinkRaw:
        case kLinkLoop:
        case kLinkLinuxCooked:
        case kLinkIpv4:
        case kLinkIpv6:
        case kLinkNflog:
        case kLinkLinuxCooked2:
            return true;
        default:
            return false;
    }
}

// The link layers read, named for the refusal of another ("Ethernet II (1), ...").
inline constexpr const char* kReadLinkTypesText =
    "Ethernet II (1), Linux cooked v1 (113) and v2 (276), BSD loopback (0, 108), raw IP (101, 228, 229) and NFLOG "
    "(239)";

namespace capture {
class ConnectionPath;
}

// Where the network header of a frame of the link type begins and its EtherType, past every
// VLAN tag (0x8100, 0x88A8, 0x9100), whose VLAN IDs go to path when one is given; link layers
// without an EtherType give 0800H or 86DDH for IPv4 or IPv6 (0 for another protocol). False when
// the frame's head is too short for its link header.
bool ReadLinkHeader(const uint8_t* head, size_t headLength, uint32_t linkType, size_t& networkOffset,
                    uint16_t& etherType, capture::ConnectionPath* path = nullptr);

// An encapsulation met in a frame and not read.
enum class FrameEncapsulation : uint8_t {
    None,
    Mpls,        // EtherType 8847H or 8848H
    Pppoe,       // EtherType 8863H or 8864H
    GreVersion,  // GRE of a version other than 0 (detail: the version), or with routing
    GreOther,    // GRE of another payload (detail: its protocol type)
    Geneve,      // UDP to port 6081 of another version or payload (detail: the payload's protocol type)
    VxlanGpe,    // UDP to port 4790
    Erspan,      // ERSPAN of another version or frame type (detail: the version)
    TooDeep,     // tunnels nested deeper than kMostTunnels
};

// "MPLS (EtherType 8847H)" and the like, naming the encapsulation for a remark.
std::string FrameEncapsulationName(FrameEncapsulation kind, uint32_t detail);

// Tunnels opened one inside another at most.
inline constexpr int kMostTunnels = 4;

enum class TcpFrameParse {
    NotTcp,    // not a well-formed TCP frame over IPv4 or IPv6: passed over
    Counted,   // the TCP flags were captured, the checksum was not: statistics only
    Storable,  // ports, numbers, flags and checksum captured: the segment may be stored
};

// A fragment of an IPv4 datagram carrying TCP, or of an IPv6 datagram.
struct IpFragmentView {
    bool present = false;
    bool v6 = false;
    IpAddress source{};
    IpAddress destination{};
    uint32_t id = 0;          // identification (16 bits for IPv4)
    uint8_t protocol = 0;     // IPv4 protocol; IPv6 next header after the fragment header
    uint32_t offset = 0;      // byte offset of the fragment's data in the datagram's payload
    bool more = false;        // more fragments follow
    size_t headerOffset = 0;  // the IP header's offset in the frame
    size_t headerLength = 0;  // IP header bytes before the fragment's data (IPv6: with the fragment header)
    uint32_t dataLength = 0;  // the fragment's data length as its IP header gives it
};

struct TcpFrameView {
    TcpFrameParse parse = TcpFrameParse::NotTcp;
    TcpFrameInfo info;     // addresses, ports, numbers, flags, checksum and payload lengths
    size_t tcpOffset = 0;  // offset of the TCP header in the frame
    IpFragmentView fragment;  // parse is NotTcp for a fragment
    int tunnels = 0;          // tunnels opened on the way to what was read
    FrameEncapsulation unread = FrameEncapsulation::None;  // parse is NotTcp when one was met
    uint32_t unreadDetail = 0;
};

// Bytes of a frame's head that reach the TCP header of the longest headers: a link header of 20
// bytes with eight VLAN tags, IPv6 with 120 bytes of extension headers, and 60 bytes of TCP.
inline constexpr size_t kFrameHeadBytes = 20 + 32 + 40 + 120 + 60;
// Bytes of a frame's head that reach the TCP header inside tunnels: each tunnel adds at most an
// outer IPv6 header with its extension headers, UDP and VXLAN or a GRE header, and an inner
// Ethernet header with tags. A frame whose parse opened a tunnel (view.tunnels) and ran out of
// the kFrameHeadBytes given is parsed again with this many.
inline constexpr size_t kTunnelFrameHeadBytes = 1024;

// head holds the first headLength bytes of a frame of capturedLength bytes (headLength is
// capturedLength or kFrameHeadBytes; for Ethernet frames without tags and with IPv4, or with
// IPv6 and up to 60 bytes of extension headers, 134 are enough). Fills view and returns
// view.parse. Frame number and time are left to the caller.
TcpFrameParse ParseTcpFrame(const uint8_t* head, size_t headLength, uint32_t capturedLength, uint32_t wireLength,
                            TcpFrameView& view, uint32_t linkType = kLinkEthernet);
