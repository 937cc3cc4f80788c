// A long connection's segment blocks in the temporary file: a block paged out and read back holds
// what it held, whoever touches it and whenever.
#include "analyser/capture/SegmentPager.h"

#include "analyser/capture/PduExtraction.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/capture/tests/TcpTestFrames.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tcptest;

// Enough 8-byte segments one way that the blocks of 4096 records begin at the 4095th and three of
// them are taken: the first is paged out while the read goes on.
constexpr uint32_t kSegments = 14000;
constexpr uint32_t kPiece = 8;
constexpr uint32_t kFirstPaged = 4096;  // the first record of the first block of kLargest records

std::string Piece(uint32_t index, bool other = false) {
    std::string bytes(kPiece, '\0');
    for (uint32_t i = 0; i < kPiece; ++i) bytes[i] = static_cast<char>('a' + (index * 7 + i) % 26);
    if (other) bytes[kPiece - 1] = '#';
    return bytes;
}

struct Scenario {
    const char* name;
    uint32_t base = 1000;        // sequence number of the first byte
    uint32_t hole = UINT32_MAX;  // a segment left out at first and sent after the rest
    bool bothWays = false;       // the acceptor answers each segment (the blocks hold both chains)
    // Sent after the stream: a copy of segments [from, to) (its first with another last byte when `other`).
    struct Late {
        uint32_t from, to;
        bool other = false;
    };
    std::vector<Late> late;
    bool refuse = false;  // the temporary file takes no block
};

// What a reader meets of a chain: each segment's key and bytes.
struct Seen {
    uint64_t position;
    uint32_t seq;
    double frameKey;
    int32_t captured, wire;
    uint32_t flags, differs;
    std::string bytes;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> Walk(const TcpSegment* chain, bool pageOut) {
    std::vector<Seen> out;
    capture::PassedBlocks passed;
    for (const TcpSegment* s = chain; s != nullptr; s = s->next) {
        if (pageOut) passed.Reach(s);
        out.push_back({s->Position(), s->seq, s->frameKey, s->capturedLength, s->wireLength, s->flags,
                       s->repeatDiffers,
                       s->Payload() != nullptr && s->capturedLength > 0
                           ? std::string(reinterpret_cast<const char*>(s->Payload()), s->capturedLength)
                           : std::string()});
    }
    return out;
}

void Read(Capture& c, const Scenario& k) {
    for (uint32_t i = 0; i < kSegments; ++i) {
        if (i == k.hole) continue;
        c.A(k.base + i * kPiece, 7 + i, Piece(i));
        if (k.bothWays) c.B(50 + i * kPiece, k.base + (i + 1) * kPiece, Piece(i + 1));
    }
    if (k.hole != UINT32_MAX) c.A(k.base + k.hole * kPiece, 7 + k.hole, Piece(k.hole));
    for (const Scenario::Late& l : k.late) {
        std::string bytes;
        for (uint32_t i = l.from; i < l.to; ++i) bytes += Piece(i, l.other && i == l.from);
        c.A(k.base + l.from * kPiece + 3, 7, bytes.substr(3));  // it begins inside a held segment
    }
    TrimSegmentOverlaps(c.connections);
}

}  // namespace

// KEY: a block's records are the same whether in memory or read back, so every reader meets the
// entries the read counted. Each row reads a stream into blocks that page and into blocks that
// never do, and the chains must be the same, segment by segment and byte by byte.
TEST(SegmentPager, PagedBlocksReadBackAsTheyWere) {
    const Scenario cases[] = {
        {"a late copy into a paged-out block", 1000, UINT32_MAX, false, {{kFirstPaged + 10, kFirstPaged + 12, false}}, false},
        {"a late copy with other bytes into a paged-out block", 1000, UINT32_MAX, false,
         {{kFirstPaged + 10, kFirstPaged + 12, true}}, false},
        {"an overlap across blocks", 1000, UINT32_MAX, false, {{kFirstPaged - 2, kFirstPaged + 2, false}}, false},
        {"an overlap across two paged blocks", 1000, UINT32_MAX, false,
         {{kFirstPaged + 4094, kFirstPaged + 4098, true}}, false},
        {"a hole filled late in a paged-out block", 1000, kFirstPaged + 100, false, {}, false},
        {"a hole at a block's edge filled late", 1000, kFirstPaged + 4096, false, {}, false},
        {"the 2^32 wrap at a block edge", 0u - (kFirstPaged + 4096) * kPiece, UINT32_MAX, false,
         {{kFirstPaged + 4095, kFirstPaged + 4097, false}}, false},
        {"both chains in the same blocks", 1000, kFirstPaged + 7, true, {{kFirstPaged + 1, kFirstPaged + 3, false}}, false},
        {"a failed temp write keeps the blocks in memory", 1000, kFirstPaged + 100, false,
         {{kFirstPaged + 10, kFirstPaged + 12, true}}, true},
    };
    for (const Scenario& k : cases) {
        SCOPED_TRACE(k.name);
        Capture plain;
        Read(plain, k);
        Capture paged;
        paged.connections.AllowPagingSegments();
        capture::SegmentPager::RefuseForTesting(k.refuse);
        Read(paged, k);
        capture::SegmentPager::RefuseForTesting(false);
        ASSERT_EQ(paged.connections.size(), 1u);
        const TcpConnection& p = paged.Conn();
        EXPECT_EQ(plain.Conn().segmentBlocks.PagedBlockCount(), 0u);
        EXPECT_EQ(p.segmentBlocks.PagedBlockCount(), k.refuse ? 0u : p.segmentBlocks.BlockCount() - 12);
        EXPECT_EQ(Walk(p.requestorChain, true), Walk(plain.Conn().requestorChain, false));
        EXPECT_EQ(Walk(p.acceptorChain, true), Walk(plain.Conn().acceptorChain, false));
        // Read back after the walks paged every block out.
        EXPECT_EQ(StreamOf(p.requestorChain), StreamOf(plain.Conn().requestorChain));
    }
    EXPECT_TRUE(capture::SegmentPager::Failure().empty());
}

// Two readers of one connection at once, as the window reads its two directions: each pages out
// the blocks it has left while the other still reads them, and both meet what the read stored.
TEST(SegmentPager, AReaderTouchesABlockAnotherPagedOut) {
    const Scenario k{"both ways", 1000, UINT32_MAX, true, {}, false};
    Capture plain;
    Read(plain, k);
    Capture paged;
    paged.connections.AllowPagingSegments();
    Read(paged, k);
    ASSERT_GT(paged.Conn().segmentBlocks.PagedBlockCount(), 2u);
    const std::vector<Seen> wantA = Walk(plain.Conn().requestorChain, false);
    const std::vector<Seen> wantB = Walk(plain.Conn().acceptorChain, false);
    for (int round = 0; round < 3; ++round) {
        std::vector<Seen> a, b;
        std::thread other([&] { b = Walk(paged.Conn().acceptorChain, true); });
        a = Walk(paged.Conn().requestorChain, true);
        other.join();
        EXPECT_EQ(a, wantA);
        EXPECT_EQ(b, wantB);
    }
}

// A paged block's room goes back to the file with its connection (and the array's with the array),
// and is taken again.
TEST(SegmentPager, BlocksGoBackWithTheirConnection) {
    const size_t before = capture::SegmentPager::BlocksInUse();
    {
        Capture paged;
        paged.connections.AllowPagingSegments();
        Read(paged, Scenario{"plain", 1000, UINT32_MAX, false, {}, false});
        // The connection's paged blocks, and the one block the array's entries lie in.
        EXPECT_EQ(capture::SegmentPager::BlocksInUse(), before + paged.Conn().segmentBlocks.PagedBlockCount() + 1);
    }
    EXPECT_EQ(capture::SegmentPager::BlocksInUse(), before);
}

namespace {

// A-RELEASE-RQ PDUs of 10 bytes, one a segment; `other` changes the last byte (a copy with other bytes).
std::string Release(bool other = false) {
    std::string bytes("\x05\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10);
    if (other) bytes[9] = '#';
    return bytes;
}

// What a reader of the PDUs compares: each PDU's type and where its bytes lie.
std::vector<std::string> PduPlaces(const std::vector<PduListNode*>& pdus) {
    std::vector<std::string> out;
    for (const PduListNode* p : pdus)
        out.push_back(std::to_string(p->pduType) + " " + std::to_string(p->firstFrame) + "-" +
                      std::to_string(p->lastFrame) + " " + std::to_string(p->bytes.startOffset) + "-" +
                      std::to_string(p->bytes.endOffset));
    return out;
}

// Reads the PDUs from the chain's segment at sequence number `seq`, at most `most` of them (the read
// stopped then, as a window's is once it has what it shows), with the remarks.
std::vector<std::string> ReadFrom(const TcpSegment* chain, uint32_t seq, size_t most, std::string& remarks) {
    TcpSegment* cursor = const_cast<TcpSegment*>(chain);
    while (cursor != nullptr && cursor->seq != seq) cursor = cursor->next;
    EXPECT_NE(cursor, nullptr);
    std::vector<PduListNode*> pdus;
    std::stop_source stop;
    const PduHandOver handOver = [&](PduListNode* node) {
        pdus.push_back(node);
        if (pdus.size() == most) stop.request_stop();
    };
    DcmDiagText text;
    PduListNode* slot = nullptr;
    while (cursor != nullptr && !stop.stop_requested()) {
        TcpSegment* before = cursor;
        static_cast<void>(ExtractPdus(cursor, kB, 104, &slot, &text, nullptr, stop.get_token(), &handOver));
        if (cursor == before) cursor = before->next;
    }
    remarks = text.str();
    std::vector<std::string> places = PduPlaces(pdus);
    for (PduListNode* p : pdus) FreePduList(&p);
    return places;
}

}  // namespace

// A run read from its middle in paged blocks, as a window makes a range of an association again
// from a resume point: the read stopped a few PDUs on meets what the same read meets in memory,
// and a read to the run's end meets the same PDUs and remarks. KEY: a paged block reads back as it
// was, and the run's collection goes only as far as the PDUs read need it. Rows: where the read
// begins (inside a paged block, at a block's last and first records), and a copy with other bytes
// just past the PDUs a stopped read reads, or far on.
TEST(SegmentPager, ARunReadFromTheMiddleOfPagedBlocks) {
    captest::LoadVRSource();
    struct Row {
        const char* name;
        uint32_t start;  // the segment the read begins at
        uint32_t copy;   // a copy with other bytes of the segment after which it comes (UINT32_MAX: none)
    };
    const Row rows[] = {
        {"inside a paged block", kFirstPaged + 100, UINT32_MAX},
        {"at a paged block's last record", kFirstPaged + 4095, UINT32_MAX},
        {"at a paged block's first record, a copy just past the stopped read", kFirstPaged + 4096,
         kFirstPaged + 4096 + 41},
        {"inside a paged block, a copy far on", kFirstPaged + 100, kSegments - 10},
    };
    constexpr uint32_t kBase = 1000;
    constexpr size_t kRead = 40;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto read = [&](Capture& c) {
            for (uint32_t i = 0; i < kSegments; ++i) {
                c.A(kBase + i * 10, 7, Release());
                if (i == row.copy) c.A(kBase + (i - 1) * 10, 7, Release(true));
            }
            TrimSegmentOverlaps(c.connections);
        };
        Capture plain;
        read(plain);
        Capture paged;
        paged.connections.AllowPagingSegments();
        read(paged);
        ASSERT_GT(paged.Conn().segmentBlocks.PagedBlockCount(), 0u);
        const uint32_t seq = kBase + row.start * 10;
        std::string plainRemarks, pagedRemarks;
        const std::vector<std::string> some = ReadFrom(plain.Conn().requestorChain, seq, kRead, plainRemarks);
        EXPECT_EQ(some.size(), kRead);
        EXPECT_EQ(ReadFrom(paged.Conn().requestorChain, seq, kRead, pagedRemarks), some);
        const std::vector<std::string> rest = ReadFrom(plain.Conn().requestorChain, seq, SIZE_MAX, plainRemarks);
        EXPECT_EQ(rest.size(), kSegments - row.start);
        EXPECT_EQ(ReadFrom(paged.Conn().requestorChain, seq, SIZE_MAX, pagedRemarks), rest);
        EXPECT_EQ(pagedRemarks, plainRemarks);
        EXPECT_EQ(plainRemarks.find("captured again with other values") != std::string::npos, row.copy != UINT32_MAX)
            << plainRemarks;
    }
}
