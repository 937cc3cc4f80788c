// One captured PDU of an association's list: its flat record, where its bytes lie in the
// reassembled segment chain, its first and last frame and time, and the peer that received it.
#pragma once

#include <cstdint>
#include <memory>

#include "analyser/capture/FlatPduRecords.h"
#include "analyser/capture/TcpConnection.h"

// Where a PDU's bytes lie in a segment chain. Offsets count from the first byte of a
// segment's captured payload; the segments belong to the connection.
struct PduByteRange {
    TcpSegment* firstSegment = nullptr;
    int32_t startOffset = 0;          // first byte within firstSegment
    TcpSegment* lastSegment = nullptr;
    int32_t endOffset = 0;            // just past the last byte within lastSegment
};

struct PduListNode {
    PduListNode() = default;
    PduListNode(const PduListNode&) = delete;
    PduListNode& operator=(const PduListNode&) = delete;

    // AssociatePduRecord (1, 2), PDataPduRecord (4), FixedPduRecord (3, 5, 6, 7).
    std::unique_ptr<FlatPduRecord> record;
    PduByteRange bytes;
    double firstFrame = 0.0;
    double lastFrame = 0.0;
    uint32_t firstSeconds = 0;
    uint32_t firstMicroseconds = 0;
    uint32_t lastSeconds = 0;
    uint32_t lastMicroseconds = 0;
    Ipv4Address receiverIp{};  // the peer that RECEIVED the PDU
    uint16_t receiverPort = 0;
    uint8_t pduType = 0;  // beside the port, where the node has room for it
    PduListNode* next = nullptr;

    // The record as its kind, or null when the node holds another kind.
    AssociatePduRecord* AsAssociate() const {
        return (pduType == 1 || pduType == 2) ? static_cast<AssociatePduRecord*>(record.get()) : nullptr;
    }
    FixedPduRecord* AsFixed() const {
        return (pduType == 3 || (pduType >= 5 && pduType <= 7)) ? static_cast<FixedPduRecord*>(record.get())
                                                                : nullptr;
    }
    PDataPduRecord* AsPData() const {
        return pduType == 4 ? static_cast<PDataPduRecord*>(record.get()) : nullptr;
    }
};

// Number of bytes of a PDU: the captured lengths from firstSegment up to (not including)
// lastSegment, minus startOffset, plus endOffset when lastSegment is set. 0; 2 (length 0)
// for a null range or one without firstSegment.
[[nodiscard]] int GetPduByteLength(const PduByteRange* range, int32_t* length);

// Copies up to *length bytes of the range into destination; *length becomes the count
// copied. 0 when all were copied; 1 when the range ended first; 2 for a null range or
// destination, a length below 1, or no firstSegment.
[[nodiscard]] int CopyPduBytes(const PduByteRange* range, uint8_t* destination, int32_t* length);

// Adds the stored bytes of the range's segments (firstSegment through lastSegment) to a release
// of capture file pages, once a writer has read them; the bytes stay readable. Nothing for a
// null range.
class CapturedBytesRelease;
void ReleasePduBytes(const PduByteRange* range, CapturedBytesRelease& release);

// The earlier (earlier set) or later of two segments by capture time; a null one gives the
// other. A tie gives A for earlier and B for later. 0.
int PickSegmentByTime(TcpSegment* a, TcpSegment* b, int32_t earlier, TcpSegment** result);
