/*
 * Copies burst boundaries, payloads and chain links out of a replay record, taking registry access
 * per read rather than over a whole burst. ReadBurstSpan opens the record, nests the array's
 * access inside it, and returns the array's registration in the span. The segment readers need
 * only that registration, so ReadBurstMessages can walk a burst without opening the record again.
 */
#include "analyser/capture/ReplayBursts.h"

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/TcpConnection.h"

namespace capture {

namespace {

// Reads a field of the record, so the caller must already hold the record's access; the result may
// be null and is not yet validated.
const TcpBurstArray* ArrayOf(ReplayConnection* record, bool sendSide) {
    return sendSide ? record->sendBursts : record->receiveBursts;
}

}  // namespace

BurstCounts ReadBurstCounts(ReplayConnection* record) {
    BurstCounts counts;
    CGuardedPtrList::Access recordAccess(ConnectionDataList(), record);
    if (record->sendBursts != nullptr) {
        CGuardedPtrList::Access arrayAccess(PearDataList(), record->sendBursts);
        counts.send = static_cast<int32_t>(record->sendBursts->size());
    }
    if (record->receiveBursts != nullptr) {
        CGuardedPtrList::Access arrayAccess(PearDataList(), record->receiveBursts);
        counts.receive = static_cast<int32_t>(record->receiveBursts->size());
    }
    return counts;
}

BurstSpan ReadBurstSpan(ReplayConnection* record, int32_t index, bool sendSide) {
    BurstSpan span;
    CGuardedPtrList::Access recordAccess(ConnectionDataList(), record);
    const TcpBurstArray* array = ArrayOf(record, sendSide);
    if (array == nullptr || index < 0) return span;
    const CGuardedPtrList::Ref owner = PearDataList().Registration(array);
    CGuardedPtrList::Access arrayAccess(PearDataList(), owner);  // an array not listed has no registration
    const size_t i = static_cast<size_t>(index);
    if (i >= array->size()) return span;
    span.first = (*array)[i];
    // With three elements, index 1 ends at element 2, while index 2 has no later element and
    // leaves end null, so the walk runs to the end of the chain.
    if (i + 1 < array->size()) span.end = (*array)[i + 1];
    span.owner = owner;
    return span;
}

double ReadBurstKey(ReplayConnection* record, int32_t index, bool sendSide) {
    const BurstSpan span = ReadBurstSpan(record, index, sendSide);
    if (span.first == nullptr) return -1.0;
    CGuardedPtrList::Access access(PearDataList(), span.owner);
    return span.first->frameKey;
}

SegmentHead ReadSegmentHead(const BurstSpan& span, TcpSegment* segment) {
    CGuardedPtrList::Access access(PearDataList(), span.owner);
    return SegmentHead{segment->Payload() != nullptr ? segment->capturedLength : 0, segment->next};
}

TcpSegment* CopySegmentPayload(const BurstSpan& span, TcpSegment* segment, std::vector<uint8_t>& bytes) {
    CGuardedPtrList::Access access(PearDataList(), span.owner);
    const int32_t length = segment->Payload() != nullptr && segment->capturedLength > 0 ? segment->capturedLength : 0;
    bytes.assign(segment->Payload(), segment->Payload() + length);
    return segment->next;
}

BurstMessages ReadBurstMessages(ReplayConnection* record, int32_t index, bool sendSide) {
    BurstMessages out;
    const BurstSpan span = ReadBurstSpan(record, index, sendSide);
    ReplayMessageReader reader;
    std::vector<uint8_t> bytes;
    for (TcpSegment* s = span.first; s != nullptr && s != span.end;) {
        s = CopySegmentPayload(span, s, bytes);
        reader.Feed(bytes.data(), bytes.size());
        out.bytes += static_cast<int64_t>(bytes.size());
        // A burst that is not PDUs is compared by its length alone: it is not read further.
        if (!reader.Fault().empty()) {
            // s is already the successor of the last copied segment, so nothing is counted twice:
            // for segments of 1460, 1460 and 200 bytes with a fault in the first, 1460 plus 1660
            // gives 3120.
            for (TcpSegment* rest = s; rest != nullptr && rest != span.end;) {
                const SegmentHead head = ReadSegmentHead(span, rest);
                out.bytes += head.length;
                rest = head.next;
            }
            break;
        }
    }
    out.messages = reader.Messages();
    out.pdus = reader.WholePdus();
    // The boundary test rejects a burst that stops inside a PDU; the count rejects an empty burst,
    // which has no fault and sits at a boundary.
    out.pdusOnly = reader.Fault().empty() && reader.AtBoundary() && reader.WholePdus() > 0;
    return out;
}

// The returned link is not validated here; that happens when it is passed to the next read.
ReplayConnection* ReadNextConnection(ReplayConnection* record) {
    CGuardedPtrList::Access access(ConnectionDataList(), record);
    return record->next;
}

}  // namespace capture
