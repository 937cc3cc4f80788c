// The replay threads read a burst's segments under the registration of the burst array they took
// the burst from, not a registration of each segment: a row per way that registration can be gone
// (or still stand) between taking the span and reading its segments.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/FrameBytes.h"
#include "analyser/capture/ReplayBursts.h"
#include "analyser/capture/TcpConnection.h"

namespace {

// A chain of segments with the given payloads, none of them listed anywhere.
struct Chain {
    // Links the segments in payload order through raw next pointers, while the vector keeps
    // ownership; the last segment's next is left as it was constructed.
    explicit Chain(const std::vector<std::string>& payloads) {
        TcpSegment* previous = nullptr;
        for (const std::string& bytes : payloads) {
            auto segment = std::make_unique<TcpSegment>();
            // The buffer is one byte longer than the payload, so the lengths below come from the
            // string and not from the allocation.
            segment->Own(capture::AllocateFrameBytes(bytes.size() + 1));
            std::memcpy(segment->OwnedBytes(), bytes.data(), bytes.size());
            segment->SetPayload(segment->stored);
            segment->capturedLength = static_cast<int32_t>(bytes.size());
            segment->wireLength = segment->capturedLength;
            // The raw pointers stay valid after the move below, because moving a unique_ptr leaves
            // the segment at its address.
            if (previous != nullptr) previous->next = segment.get();
            previous = segment.get();
            segments.push_back(std::move(segment));
        }
    }
    std::vector<std::unique_ptr<TcpSegment>> segments;
};

TEST(ReplayBursts, SegmentsAreReadUnderTheRegistrationOfTheirBurstArray) {
    // What happens to the two registrations between taking the span and reading through it;
    // ArrayNeverListed fails before there is a span.
    enum class Then { Nothing, RecordUnlisted, ArrayUnlisted, ArrayListedAgain, ArrayNeverListed };
    struct Case {
        const char* name;
        Then then;
        bool readable;
    };
    const Case cases[] = {
        {"array listed", Then::Nothing, true},
        // The record guards the span's taking; the segments are the array's.
        {"record unlisted after the span was taken", Then::RecordUnlisted, true},
        {"array unlisted after the span was taken", Then::ArrayUnlisted, false},
        {"array unlisted and listed again at its address", Then::ArrayListedAgain, false},
        {"array never listed", Then::ArrayNeverListed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain({"abc", "de"});
        // One burst, given by its first segment; "de" is reached only through next.
        TcpBurstArray bursts{chain.segments[0].get()};
        if (c.then != Then::ArrayNeverListed) RegisterPearData(&bursts);
        ReplayConnection record;
        record.sendBursts = &bursts;
        // The record is registered in every row, so in the never listed row the array is all that
        // is missing.
        RegisterConnectionData(&record);

        if (c.then == Then::ArrayNeverListed) {
            // No span comes out of this row, so it undoes its one registration and skips the
            // reads.
            EXPECT_THROW((void)capture::ReadBurstSpan(&record, 0, true), const char*);
            UnregisterConnectionData(&record);
            continue;
        }
        const capture::BurstSpan span = capture::ReadBurstSpan(&record, 0, true);
        ASSERT_EQ(span.first, chain.segments[0].get());
        if (c.then == Then::RecordUnlisted) UnregisterConnectionData(&record);
        if (c.then == Then::ArrayUnlisted || c.then == Then::ArrayListedAgain) UnregisterPearData(&bursts);
        // The address is registered again, yet the reads must still throw: a span belongs to the
        // registration it was taken under, not to the address.
        if (c.then == Then::ArrayListedAgain) RegisterPearData(&bursts);

        std::vector<uint8_t> bytes;
        if (c.readable) {
            TcpSegment* next = capture::CopySegmentPayload(span, span.first, bytes);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
            EXPECT_EQ(next, chain.segments[1].get());
            EXPECT_EQ(capture::ReadSegmentHead(span, next).length, 2);
            // Both segments count: 3 bytes of "abc" and 2 of "de".
            EXPECT_EQ(capture::BurstPayloadSize(span, [] { return true; }), 5);
        } else {
            // Each way of reading is tried separately, since each has to refuse the span by
            // itself.
            EXPECT_THROW((void)capture::CopySegmentPayload(span, span.first, bytes), const char*);
            EXPECT_THROW((void)capture::ReadSegmentHead(span, span.first), const char*);
            EXPECT_THROW((void)capture::BurstPayloadSize(span, [] { return true; }), const char*);
        }
        // A relisted array is registered again and needs this too. Both objects are locals of the
        // loop body, so a registration left behind would outlive them into the next row.
        if (c.then != Then::ArrayUnlisted) UnregisterPearData(&bursts);
        if (c.then != Then::RecordUnlisted) UnregisterConnectionData(&record);
    }
}

}  // namespace
