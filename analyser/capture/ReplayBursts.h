// What the replay threads read of a ReplayConnection's bursts, each read validated in its
// registry ("ConnectionData", then "PearData") and copied out before the lock is released. A
// record or array that is no longer listed throws "Invalid Pointer" (kInvalidPointerText).
//
// A segment is read under the registration of the burst array it was reached from (the span's
// owner), not one of its own. KEY: the segments of a burst array belong to the connection of the
// association that holds the array, and the association's owner unregisters the array before it
// frees either (CKelvoZeptDoc::Unregister), so a segment read while the array's registration
// stands is alive; the registration taken with the span (with its serial) is refused once the
// array went, also when another array was listed at its address since. A loaded association
// lists two arrays, not a registry entry per segment (some 70 bytes a segment: 70 MB for one
// association of a million PDUs).
//
// Burst i of an array runs from its element i along that side's segment chain up to, not
// including, element i+1; the last burst runs to the end of the chain.
#pragma once

#include <cstdint>
#include <vector>

#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/ReplayConnection.h"
#include "analyser/capture/ReplayMessages.h"

struct TcpSegment;

namespace capture {

// The numbers of send and receive bursts of a record; -1 for an array it lacks.
struct BurstCounts {
    int32_t send = -1;
    int32_t receive = -1;
};
BurstCounts ReadBurstCounts(ReplayConnection* record);

// The first segment of burst index of the record's send or receive array and the segment
// that ends it (null: the end of the chain). first is null when the record has no such
// array, the index is not below its size, or the element is null. owner is the array's
// registration the span's segments are read under.
struct BurstSpan {
    TcpSegment* first = nullptr;
    TcpSegment* end = nullptr;
    CGuardedPtrList::Ref owner;
};
BurstSpan ReadBurstSpan(ReplayConnection* record, int32_t index, bool sendSide);

// The frame key of the burst's first segment; -1.0 when there is none.
double ReadBurstKey(ReplayConnection* record, int32_t index, bool sendSide);

// Copies a segment of the span's burst array into bytes (replacing what they held) and answers
// its successor in the chain.
TcpSegment* CopySegmentPayload(const BurstSpan& span, TcpSegment* segment, std::vector<uint8_t>& bytes);

// The payload bytes of the burst, summed over its segments, while keepGoing() answers true.
template <class KeepGoing>
int64_t BurstPayloadSize(const BurstSpan& span, KeepGoing keepGoing);

// The messages of a captured burst, and whether it is PDUs from its first byte to its last
// (a burst that is not is compared by its length alone). Empty when there is no such burst.
struct BurstMessages {
    std::vector<ReplayMessage> messages;
    int64_t bytes = 0;
    uint64_t pdus = 0;
    bool pdusOnly = false;
};
BurstMessages ReadBurstMessages(ReplayConnection* record, int32_t index, bool sendSide);

// The next link of a record.
ReplayConnection* ReadNextConnection(ReplayConnection* record);

// ---- implementation details ----
// A segment's captured payload length and successor.
struct SegmentHead {
    int32_t length = 0;
    TcpSegment* next = nullptr;
};
SegmentHead ReadSegmentHead(const BurstSpan& span, TcpSegment* segment);

template <class KeepGoing>
int64_t BurstPayloadSize(const BurstSpan& span, KeepGoing keepGoing) {
    int64_t total = 0;
    for (TcpSegment* s = span.first; s != nullptr && s != span.end && keepGoing();) {
        const SegmentHead head = ReadSegmentHead(span, s);
        total += head.length;
        s = head.next;
    }
    return total;
}

}  // namespace capture
