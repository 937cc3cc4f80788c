// What a connection carries, told by the first bytes of its two streams: DICOM Upper Layer
// PDUs, TLS records (whose contents cannot be read), or something else. The KEY is the stream's
// first captured bytes: a PDU header (type 1 to 7, reserved byte 0) or a TLS record header
// (content type 20 to 23, version 3.x, a length a record may have). No PDU type lies in 20 to 23,
// so a DICOM stream is never taken for TLS.
#pragma once

#include <cstdint>
#include <string>

#include "analyser/capture/TcpConnection.h"

enum class StreamStart : uint8_t {
    Empty,  // no payload captured
    Pdu,    // a PDU header
    Tls,    // a TLS record header
    Other,  // neither
};

// What the first (up to five) captured bytes of a chain are: the payload of its first segment
// that holds any, continued in the segments that follow it without a hole.
StreamStart ClassifyStreamStart(const TcpSegment* chain);

// TLS when either direction begins with a TLS record; else Pdu when either begins with a PDU
// header; else Other when either carries payload; else Empty.
StreamStart ClassifyConnection(const TcpConnection& connection);

// The ports DICOM is run on by convention: 104, 2761 (ISCL), 2762 (TLS) and 11112.
bool IsDicomPort(uint16_t port);

// "The connection <requestor>:<port> -> <acceptor>:<port> carries TLS (encrypted): its contents
// were not read"
std::string TlsConnectionText(const TcpConnection& connection);
