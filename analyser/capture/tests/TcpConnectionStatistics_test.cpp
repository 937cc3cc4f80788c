// Byte stream figures, frame lookup, exchange timing, buffered bytes, registration, freeing.
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/tests/TcpTestFrames.h"

#include <gtest/gtest.h>

using namespace tcptest;

namespace {

// Checks the figures the capture code derives from TCP segment chains. The first three tests link
// such chains by hand from rows of sequence number, lengths, flags, frame key and time, so each
// expected value can be worked out from its row alone. The last two let the placement code build
// the connections from frames or direct inserts, because buffered bytes, registration and freeing
// work on whole connections.
struct SegSpec {
    uint32_t seq;
    int32_t wire;
    int32_t captured;
    uint8_t flags;
    double key;
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
};

// An owned chain built from specs.
struct Chain {
    TcpSegment* head = nullptr;
    std::vector<TcpSegment*> items;
    explicit Chain(const std::vector<SegSpec>& specs) {
        // The link always points at the pointer to fill next, head first and then each segment's
        // next, so the chain keeps the order of the specs and the first segment needs no special
        // case.
        TcpSegment** link = &head;
        for (const SegSpec& s : specs) {
            auto* t = new TcpSegment;
            t->seq = s.seq;
            t->wireLength = s.wire;
            t->capturedLength = s.captured;
            t->flags = s.flags;
            t->frameKey = s.key;
            t->seconds = s.seconds;
            t->microseconds = s.microseconds;
            *link = t;
            link = &t->next;
            items.push_back(t);
        }
    }
    // The chain owns the segments; items only borrows them for access by index, so its pointers
    // end with the chain.
    ~Chain() { FreeSegmentChain(head); }
};

}  // namespace

// Bytes run over the sequence range, holes included, and count repeated stretches once. In "gap"
// the first segment ends at 1300 and the next starts at 1500: 300 + 200 missed + 200 = 700. In
// "gap across 2^32" the first ends at 0xFFFFFFFA, 22 before 0x10, so 10 + 22 + 10 = 42.
TEST(TcpConnectionStatistics, ByteStreamFigures) {
    struct Case {
        const char* name;
        std::vector<SegSpec> chain;
        int64_t bytes, captured, notCaptured, missed;
        // Missed bytes are keyed by the segment before the hole, using the whole part of its frame
        // key: 3.5 gives 3.
        ByteStreamGapMap gaps;
    };
    const std::vector<Case> cases = {
        {"short capture", {{1, 100, 60, 0, 1}}, 100, 60, 40, 0, {}},
        {"gap", {{1000, 300, 300, 0, 3}, {1500, 200, 200, 0, 5}}, 700, 500, 0, 200, {{3, 200}}},
        {"gap behind a moved segment", {{1000, 10, 10, 0, 3.5}, {1100, 10, 10, 0, 4}}, 110, 20, 0, 90, {{3, 90}}},
        {"SYN counts its own length", {{999, 0, 0, kTcpSyn, 1}, {1000, 50, 50, 0, 3}}, 50, 50, 0, 0, {}},
        {"kept copy of bytes already passed",
         {{5000, 10, 10, 0, 1}, {5010, 10, 10, 0, 2}, {5000, 10, 10, 0, 3}, {5020, 5, 5, 0, 4}}, 25, 35, 0, 0, {}},
        {"across 2^32", {{0xFFFFFFF0u, 16, 16, 0, 1}, {0, 10, 10, 0, 2}}, 26, 26, 0, 0, {}},
        {"gap across 2^32", {{0xFFFFFFF0u, 10, 10, 0, 1}, {0x10, 10, 10, 0, 2}}, 42, 20, 0, 22, {{1, 22}}},
        {"empty", {}, 0, 0, 0, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Chain c(k.chain);
        // No expected figure is negative, so one left unwritten fails even for the empty chain,
        // where all are 0.
        int64_t bytes = -1, captured = -1, notCaptured = -1, missed = -1;
        ByteStreamGapMap gaps;
        GetByteStreamStatistics(c.head, bytes, captured, notCaptured, missed, &gaps);
        EXPECT_EQ(bytes, k.bytes);
        EXPECT_EQ(captured, k.captured);
        EXPECT_EQ(notCaptured, k.notCaptured);
        EXPECT_EQ(missed, k.missed);
        EXPECT_EQ(gaps, k.gaps);
    }
}

// A frame between two keys finds the earlier segment, and a moved segment answers to the whole
// part of its key: 2 and 3 both find 2.5. Frames before the first key or past the last find
// nothing.
TEST(TcpConnectionStatistics, FindSegmentByFrame) {
    Chain c({{1, 1, 1, 0, 1}, {2, 1, 1, 0, 2.5}, {3, 1, 1, 0, 4}});
    const std::vector<std::pair<double, int>> cases = {{0, -1}, {1, 0}, {1.5, 0}, {2, 1}, {3, 1},
                                                       {4, 2}, {4.5, -1}, {5, -1}};
    for (auto [frame, index] : cases) {
        TcpSegment* expected = index < 0 ? nullptr : c.items[static_cast<size_t>(index)];
        EXPECT_EQ(CCaptureReader::FindSegmentByFrame(c.head, frame), expected) << frame;
    }
    EXPECT_EQ(CCaptureReader::FindSegmentByFrame(nullptr, 1), nullptr);
}

TEST(TcpConnectionStatistics, TransferTimesOfBursts) {
    // Requestor: burst 0 at 1.0 .. 1.6, burst 1 at 3.0 .. 3.1; acceptor: 2.0 .. 2.4, then 4.0.
    Chain req({{1, 1, 1, 0, 1, 1, 0}, {2, 1, 1, 0, 2, 1, 600000}, {3, 1, 1, 0, 5, 3, 0}, {4, 1, 1, 0, 6, 3, 100000}});
    Chain acc({{1, 1, 1, 0, 3, 2, 0}, {2, 1, 1, 0, 4, 2, 400000}, {3, 1, 1, 0, 7, 4, 0}});
    // A burst array holds only the first segment of each burst; the burst runs on to the segment
    // before the next entry, or to the chain's end.
    const TcpBurstArray reqBursts = {req.items[0], req.items[2]};
    const TcpBurstArray accBursts = {acc.items[0], acc.items[2]};
    // The nonzero starting values show that the totals are overwritten, not added to.
    uint32_t rs = 9, ru = 9, as = 9, au = 9;
    std::vector<TimeSequenceItem> reqItems, accItems;
    CCaptureReader::GetTransferTimes(&reqBursts, &accBursts, rs, ru, as, au, &reqItems, &accItems);
    // 0.6 s sending, then 0.7 s from the answer's end (2.4) to 3.1: 1.3 s with the carry.
    EXPECT_EQ(rs, 1u);
    EXPECT_EQ(ru, 300000u);
    // 1.6 -> 2.4 and 3.1 -> 4.0.
    EXPECT_EQ(as, 1u);
    EXPECT_EQ(au, 700000u);
    ASSERT_EQ(reqItems.size(), 2u);
    ASSERT_EQ(accItems.size(), 2u);
    // The second requestor item starts where the acceptor's burst ended, at 2.4, not at its own
    // first segment at 3.0.
    EXPECT_EQ(reqItems[1].startSeconds, 2u);
    EXPECT_EQ(reqItems[1].startMicroseconds, 400000u);
    EXPECT_EQ(accItems[0].startMicroseconds, 600000u);
    EXPECT_EQ(accItems[1].endSeconds, 4u);

    // Without an acceptor burst before it, a requestor burst is timed from its own start.
    const TcpBurstArray none;
    reqItems.clear();
    // Emptied so that the check below cannot see items from the first call.
    accItems.clear();
    CCaptureReader::GetTransferTimes(&reqBursts, &none, rs, ru, as, au, &reqItems, &accItems);
    EXPECT_EQ(rs, 0u);
    EXPECT_EQ(ru, 700000u);  // 0.6 + 0.1
    EXPECT_EQ(as, 0u);
    EXPECT_EQ(au, 0u);
    EXPECT_TRUE(accItems.empty());

    // Any null array: nothing happens.
    rs = 7;
    CCaptureReader::GetTransferTimes(&reqBursts, nullptr, rs, ru, as, au, &reqItems, &accItems);
    EXPECT_EQ(rs, 7u);
}

TEST(TcpConnectionStatistics, BufferedBytesAndSegmentRegistration) {
    Capture c;
    c.Add(Frame(kA, kB, 3000, 104, 999, 0, kTcpSyn));
    c.A(1000, 1, std::string(100, 'x'));
    c.B(1, 1100, std::string(30, 'y'));
    // Each data segment counts 20 bytes beyond its payload, 100 + 20 and 30 + 20, and the SYN adds
    // nothing.
    EXPECT_EQ(CCaptureReader::GetBufferedBytes(c.connections), uint64_t{120 + 50});

    // The SYN heads the chain, so the data segment is the one after it.
    const TcpSegment* data = c.Conn().requestorChain->next;
    CCaptureReader::RegisterSegments(c.connections);
    EXPECT_EQ(PackDataList().LockValid(data), data);
    PackDataList().Unlock();
    CCaptureReader::UnregisterSegments(c.connections);
    // The segment itself still exists here; the lookup fails because it is no longer registered.
    EXPECT_THROW(PackDataList().LockValid(data), const char*);
}

TEST(TcpConnectionStatistics, FreeConnectionsEmptiesTheArray) {
    TcpConnectionArray connections;
    connections.push_back(nullptr);
    InsertTcpSegment(connections, kB, kA, 104, 3000, 1, 1, 1, kTcpAck, false, false);
    InsertTcpSegment(connections, kA, kB, 3000, 104, 2, 1, 1, kTcpAck, false, false);
    InsertTcpSegment(connections, kB, kA, 105, 3000, 3, 1, 1, kTcpAck, false, false);
    // The null entry stays and counts as one. The second insert is the reverse direction of the
    // first and joins its connection; port 105 opens another.
    EXPECT_EQ(connections.size(), 3u);
    FreeConnections(&connections);
    EXPECT_TRUE(connections.empty());
    FreeConnections(nullptr);
}
