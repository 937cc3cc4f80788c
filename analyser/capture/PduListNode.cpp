/*
 * Turns the place of a PDU in a chain of TCP segments into a byte count, a flat copy or a release
 * of its stored bytes, and chooses between two segments by capture time. The range functions
 * follow next from firstSegment and stop at lastSegment, so both must lie in one chain in that
 * order; with no lastSegment they run to the chain's end.
 */
#include "analyser/capture/PduListNode.h"

#include <algorithm>
#include <cstring>

#include "analyser/capture/CaptureMapping.h"

namespace {

// Captured payload bytes a segment really holds.
int32_t HeldBytes(const TcpSegment* segment) {
    if (segment->Payload() == nullptr) return 0;
    return std::max(segment->capturedLength, 0);
}

}  // namespace

int GetPduByteLength(const PduByteRange* range, int32_t* length) {
    if (length != nullptr) *length = 0;
    if (range == nullptr || range->firstSegment == nullptr || length == nullptr) return 2;
    // Segments of 100 and 50 bytes with startOffset 90 and endOffset 20 give 100 - 90 + 20 = 30.
    // When one segment holds the whole PDU the loop adds nothing, leaving endOffset - startOffset.
    int64_t total = 0;
    for (const TcpSegment* s = range->firstSegment; s != nullptr && s != range->lastSegment; s = s->next) {
        total += s->capturedLength;
    }
    total -= range->startOffset;
    if (range->lastSegment != nullptr) total += range->endOffset;
    *length = static_cast<int32_t>(std::clamp<int64_t>(total, 0, INT32_MAX));
    return 0;
}

void ReleasePduBytes(const PduByteRange* range, CapturedBytesRelease& release) {
    if (range == nullptr) return;
    for (const TcpSegment* s = range->firstSegment; s != nullptr; s = s->next) {
        // Segments that own their bytes are passed over, as those bytes are not pages of the
        // capture file.
        if (s->stored != nullptr && !s->OwnsBytes() && s->bufferLength > 0)
            release.Add(s->stored, static_cast<size_t>(s->bufferLength));
        // Tested after the add, so that lastSegment is included.
        if (s == range->lastSegment) break;
    }
}

int CopyPduBytes(const PduByteRange* range, uint8_t* destination, int32_t* length) {
    if (range == nullptr || destination == nullptr || length == nullptr || *length < 1 ||
        range->firstSegment == nullptr) {
        return 2;
    }
    const int32_t wanted = *length;
    int32_t copied = 0;
    int32_t offset = std::max(range->startOffset, 0);
    for (const TcpSegment* s = range->firstSegment; s != nullptr && copied < wanted; s = s->next) {
        int32_t end = HeldBytes(s);
        const bool last = s == range->lastSegment;
        if (last) end = std::min(end, std::max(range->endOffset, 0));
        if (offset < end) {
            const int32_t n = std::min(end - offset, wanted - copied);
            std::memcpy(destination + copied, s->Payload() + offset, static_cast<size_t>(n));
            copied += n;
        }
        // startOffset applies to the first segment only; later ones are copied from their first
        // byte.
        offset = 0;
        if (last) break;
    }
    *length = copied;
    return copied == wanted ? 0 : 1;
}

int PickSegmentByTime(TcpSegment* a, TcpSegment* b, int32_t earlier, TcpSegment** result) {
    if (result == nullptr) return 0;
    if (a == nullptr || b == nullptr) {
        *result = a != nullptr ? a : b;
        return 0;
    }
    // Widened before subtracting, so an earlier a gives a negative difference instead of a wrapped
    // one.
    int64_t difference = int64_t{a->seconds} - int64_t{b->seconds};
    if (difference == 0) difference = int64_t{a->microseconds} - int64_t{b->microseconds};
    if (earlier != 0) {
        *result = difference <= 0 ? a : b;
    } else {
        *result = difference > 0 ? a : b;
    }
    return 0;
}
