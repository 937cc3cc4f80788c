// Parsing of one captured frame as Ethernet II, IPv4 or IPv6 (its extension headers walked),
// and TCP, shared by the file reader and the live frames. Only bytes that were captured are
// ever looked at.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analyser/capture/TcpConnection.h"

enum class TcpFrameParse {
    NotTcp,    // not a well-formed TCP frame over IPv4 or IPv6: passed over
    Counted,   // the TCP flags were captured, the checksum was not: statistics only
    Storable,  // ports, numbers, flags and checksum captured: the segment may be stored
};

struct TcpFrameView {
    TcpFrameParse parse = TcpFrameParse::NotTcp;
    TcpFrameInfo info;     // addresses, ports, numbers, flags, checksum and payload lengths
    size_t tcpOffset = 0;  // offset of the TCP header in the frame
};

// head holds the first headLength bytes of a frame of capturedLength bytes (headLength is
// capturedLength or at least 134, enough for the longest IPv4 and TCP headers, and for IPv6
// with up to 60 bytes of extension headers before a TCP header of 20). Fills view and returns
// view.parse. Frame number and time are left to the caller.
TcpFrameParse ParseTcpFrame(const uint8_t* head, size_t headLength, uint32_t capturedLength, uint32_t wireLength,
                            TcpFrameView& view);
