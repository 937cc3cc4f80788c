// Segment placement, retransmission handling, checksums and overlap trimming.
#include "analyser/capture/tests/TcpTestFrames.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

using namespace tcptest;

namespace {

std::vector<uint32_t> Seqs(const TcpSegment* chain) {
    std::vector<uint32_t> out;
    for (; chain; chain = chain->next) out.push_back(chain->seq);
    return out;
}
std::vector<double> Keys(const TcpSegment* chain) {
    std::vector<double> out;
    for (; chain; chain = chain->next) out.push_back(chain->frameKey);
    return out;
}

}  // namespace

TEST(TcpChecksum, InternetChecksumOverPieces) {
    EXPECT_EQ(InternetChecksum(nullptr, 0), 0xFFFF);
    // RFC 1071's example: the sum of 0001 f203 f4f5 f6f7 is ddf2, its complement 220d.
    const uint8_t data[8] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    const uint8_t expected[2] = {0x22, 0x0D};
    uint16_t expectedStored;
    std::memcpy(&expectedStored, expected, 2);
    ChecksumPiece whole{data, 8};
    EXPECT_EQ(InternetChecksum(&whole, 1), expectedStored);
    // Words spanning pieces of odd lengths give the same sum.
    ChecksumPiece split[3] = {{data, 3}, {data + 3, 1}, {data + 4, 4}};
    EXPECT_EQ(InternetChecksum(split, 3), expectedStored);
}

TEST(TcpChecksum, StoredCopyMatchesItsCapturedChecksum) {
    Capture c;
    ASSERT_EQ(c.A(100, 7, "hello, world"), TcpStoreResult::Stored);
    TcpSegment& s = *c.Conn().requestorChain;
    EXPECT_EQ(ComputeSegmentChecksum(s, kA, kB), s.Checksum());
    EXPECT_NE(ComputeSegmentChecksum(s, kB, kB), s.Checksum());
    s.OwnedBytes()[s.payloadAt] ^= 1;
    EXPECT_NE(ComputeSegmentChecksum(s, kA, kB), s.Checksum());
}

TEST(TcpChecksum, SwapBytes) {
    struct Case {
        uint32_t unit, total;
        int result;
        std::vector<uint8_t> after;
    };
    const std::vector<Case> cases = {
        {4, 8, 1, {4, 3, 2, 1, 8, 7, 6, 5}},
        {2, 8, 1, {2, 1, 4, 3, 6, 5, 8, 7}},
        {4, 6, 0, {1, 2, 3, 4, 5, 6, 7, 8}},  // not a multiple: untouched
        {4, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> b = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(SwapBytes(k.unit, k.total, b.data()), k.result) << k.unit << "/" << k.total;
        EXPECT_EQ(b, k.after) << k.unit << "/" << k.total;
    }
    EXPECT_EQ(SwapBytes(4, 8, nullptr), 1);
}

TEST(TcpFlagStatistics, CountedUnderTheReversedKeyAndMerged) {
    Capture c;
    c.Add(Frame(kA, kB, 3000, 104, 1000, 0, kTcpSyn));
    c.Add(Frame(kB, kA, 104, 3000, 5000, 1001, kTcpSyn | kTcpAck));
    c.A(1001, 5001, "data");
    c.Add(Frame(kA, kB, 3000, 104, 1005, 5001, kTcpFin | kTcpAck));
    ASSERT_EQ(c.stats.count("10.0.0.2:104->10.0.0.1:3000"), 1u);
    const TcpFlagStats& fromA = c.stats["10.0.0.2:104->10.0.0.1:3000"];
    EXPECT_EQ(fromA.segmentCount, 3u);
    EXPECT_EQ(fromA.syn, 1u);
    EXPECT_EQ(fromA.fin, 1u);
    EXPECT_EQ(fromA.ack, 2u);
    EXPECT_EQ(fromA.psh, 1u);
    EXPECT_EQ(fromA.synSeq, 1000u);
    EXPECT_EQ(fromA.finSeq, 1005u);

    // Statistics stay zero until merged; then each direction lands on its sender.
    EXPECT_EQ(c.Conn().requestorSent.segmentCount, 0u);
    MergeFlagStatistics(c.connections, c.stats, false, nullptr);
    EXPECT_EQ(c.Conn().requestorSent.segmentCount, 3u);
    EXPECT_EQ(c.Conn().acceptorSent.segmentCount, 1u);
    EXPECT_EQ(c.Conn().acceptorSent.synSeq, 5000u);
}

TEST(TcpFlagStatistics, LiveMoveNeedsBothDirectionsEnded) {
    Capture c;
    c.A(1, 1, "x");
    c.Add(Frame(kA, kB, 3000, 104, 2, 1, kTcpFin | kTcpAck));
    c.B(1, 3, "y");
    TcpConnectionArray finished;
    MergeFlagStatistics(c.connections, c.stats, true, &finished);
    EXPECT_EQ(c.connections.size(), 1u);  // only the requestor has sent FIN
    EXPECT_TRUE(finished.empty());

    c.Add(Frame(kB, kA, 104, 3000, 2, 3, kTcpRst));
    MergeFlagStatistics(c.connections, c.stats, true, &finished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(c.connections.empty());
    EXPECT_TRUE(c.stats.empty());
    EXPECT_EQ(finished[0]->requestorSent.fin, 1u);
    EXPECT_EQ(finished[0]->acceptorSent.rst, 1u);
    FreeConnections(&finished);
}

TEST(TcpPlacement, FirstStoredSegmentDecidesTheRoles) {
    Capture c;
    c.Add(Frame(kA, kB, 3000, 104, 1, 1, kTcpAck));  // pure ACK: statistics only
    c.B(500, 2, "acceptor speaks first");
    ASSERT_EQ(c.connections.size(), 1u);
    EXPECT_EQ(c.Conn().requestorIp, kB);
    EXPECT_EQ(c.Conn().requestorPort, 104);
    EXPECT_EQ(c.Conn().acceptorIp, kA);
    c.A(2, 521, "reply");
    EXPECT_EQ(StreamOf(c.Conn().acceptorChain), "reply");
    EXPECT_EQ(c.connections.size(), 1u);
}

// A later copy of held bytes adds nothing, whatever its checksum, length or acknowledgement
// number, and whether or not disordered copies are kept.
TEST(TcpPlacement, RetransmissionsAndCopies) {
    // Intact copy: the retransmission is dropped.
    {
        Capture c;
        c.A(100, 7, "0123456789");
        c.A(110, 7, "abcdefghij");
        EXPECT_EQ(c.A(100, 7, "0123456789"), TcpStoreResult::Retransmit);
        EXPECT_EQ(Seqs(c.Conn().requestorChain), (std::vector<uint32_t>{100, 110}));
        EXPECT_EQ(Keys(c.Conn().requestorChain), (std::vector<double>{1, 2}));
        EXPECT_FALSE(c.Conn().requestorChain->repeatDiffers);
    }
    // A first copy whose checksum does not match (offloaded checksums look the same) stays; the
    // copy with other bytes is remarked.
    {
        Capture c;
        const std::string bad = "XXXXXXXXXX";
        c.Add(Frame(kA, kB, 3000, 104, 100, 7, kTcpAck, "0123456789", &bad));
        c.A(110, 7, "abcdefghij");
        EXPECT_EQ(c.A(100, 7, "0123456789"), TcpStoreResult::Retransmit);
        EXPECT_EQ(StreamOf(c.Conn().requestorChain), "XXXXXXXXXXabcdefghij");
        EXPECT_TRUE(c.Conn().requestorChain->repeatDiffers);
    }
    // A longer copy adds only the bytes beyond the held ones.
    {
        Capture c;
        c.A(100, 7, "01234");
        EXPECT_EQ(c.A(100, 7, "0123456789"), TcpStoreResult::Stored);
        EXPECT_EQ(Seqs(c.Conn().requestorChain), (std::vector<uint32_t>{100, 105}));
        EXPECT_EQ(StreamOf(c.Conn().requestorChain), "0123456789");
    }
    // Another acknowledgement number changes nothing.
    for (bool keep : {false, true}) {
        Capture c;
        c.A(100, 7, "0123456789");
        c.A(110, 7, "abcdefghij");
        EXPECT_EQ(c.A(100, 9, "0123456789", keep), TcpStoreResult::Retransmit);
        EXPECT_EQ(c.A(110, 9, "abcdefghij", keep), TcpStoreResult::Retransmit);
        EXPECT_EQ(Seqs(c.Conn().requestorChain), (std::vector<uint32_t>{100, 110}));
    }
}

// The byte-range rule in every geometry of a later copy against held segments, with the copy's
// overlapping bytes as sent and spoiled: the stream is always the bytes sent (held bytes stay,
// the copy adds only the others), and a held segment is marked exactly when the copy repeated
// some of its bytes with other values.
TEST(TcpPlacement, LaterCopiesAddOnlyTheBytesNotHeld) {
    struct Piece {
        uint32_t from, to;  // offsets into the bytes sent
    };
    // `count` pieces of `size` bytes one after another, but for the one at `hole`.
    auto Run = [](uint32_t count, uint32_t size, uint32_t hole = UINT32_MAX) {
        std::vector<Piece> pieces;
        for (uint32_t i = 0; i < count; ++i)
            if (i != hole) pieces.push_back({i * size, (i + 1) * size});
        return pieces;
    };
    struct Case {
        const char* name;
        std::vector<Piece> held;  // stored first, in this order
        Piece later;
        uint32_t base = 100;      // sequence number of the first byte sent
        bool heldBadChecksum = false;
    };
    const Case cases[] = {
        {"same start, shorter", {{0, 40}}, {0, 16}},
        {"same start, equal", {{0, 40}}, {0, 40}},
        {"same start, longer", {{0, 40}}, {0, 64}},
        {"covering one", {{0, 8}, {16, 24}, {40, 64}}, {8, 40}},
        {"covering two", {{8, 16}, {24, 32}}, {0, 40}},
        {"covering many", {{4, 8}, {12, 16}, {20, 24}, {28, 32}, {36, 40}}, {0, 48}},
        {"straddling the front edge", {{16, 48}}, {0, 24}},
        {"straddling the back edge", {{0, 24}}, {16, 48}},
        {"inside", {{0, 48}}, {8, 24}},
        {"MSS copy at the start of a TSO super-segment", {{0, 4000}}, {0, 1448}, 100, true},
        {"TSO super-segment over MSS copies", {{0, 1448}, {1448, 2896}}, {0, 4000}},
        {"wrap at 2^32", {{8, 16}, {24, 32}}, {0, 40}, 0xFFFFFFFFu - 20},
        {"wrap at 2^32, shorter at the same start", {{0, 40}}, {0, 16}, 0xFFFFFFF0u},
        // The placement bookkeeping keeps a stream's segments in chunks of a few hundred: a copy
        // that meets held bytes on both sides of a chunk's edge.
        {"retransmission across a chunk's edge", Run(600, 8), {2000, 2100}},
        {"a hole filled late across a chunk's edge", Run(600, 8, 255), {2024, 2056}},
        {"covering a chunk's edge", Run(600, 8, 257), {1000, 3000}},
        {"wrap at 2^32 across a chunk's edge", Run(600, 8, 256), {2040, 2060}, 0xFFFFFFFFu - 2050},
    };
    for (const Case& k : cases) {
        for (bool spoiled : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (spoiled ? ", other bytes" : ", same bytes"));
            uint32_t end = k.later.to;
            for (const Piece& h : k.held) end = std::max(end, h.to);
            std::string sent(end, '\0');
            for (uint32_t i = 0; i < end; ++i) sent[i] = static_cast<char>('A' + (i * 7 + i / 26) % 26);
            std::vector<bool> heldByte(end, false);
            Capture c;
            for (const Piece& h : k.held) {
                const std::string bytes = sent.substr(h.from, h.to - h.from);
                const std::string other(bytes.size(), '#');
                // An offloaded checksum: computed over other bytes than the ones sent.
                if (k.heldBadChecksum)
                    c.Add(Frame(kA, kB, 3000, 104, k.base + h.from, 7, kTcpAck, other, &bytes));
                else
                    c.A(k.base + h.from, 7, bytes);
                for (uint32_t i = h.from; i < h.to; ++i) heldByte[i] = true;
            }
            std::string copy = sent.substr(k.later.from, k.later.to - k.later.from);
            bool overlaps = false;
            bool adds = false;
            for (uint32_t i = k.later.from; i < k.later.to; ++i) {
                if (!heldByte[i]) {
                    adds = true;
                    continue;
                }
                overlaps = true;
                if (spoiled) copy[i - k.later.from] = static_cast<char>(copy[i - k.later.from] ^ 0x20);
            }
            ASSERT_TRUE(overlaps);
            EXPECT_EQ(c.A(k.base + k.later.from, 7, copy), adds ? TcpStoreResult::Stored : TcpStoreResult::Retransmit);
            TrimSegmentOverlaps(c.connections);
            EXPECT_EQ(StreamOf(c.Conn().requestorChain), sent);
            bool marked = false;
            for (const TcpSegment* s = c.Conn().requestorChain; s != nullptr; s = s->next) marked |= s->repeatDiffers;
            EXPECT_EQ(marked, spoiled);
            int64_t bytes, captured, notCaptured, missed;
            GetByteStreamStatistics(c.Conn().requestorChain, bytes, captured, notCaptured, missed, nullptr);
            EXPECT_EQ(bytes, end);
            EXPECT_EQ(captured, end);
            EXPECT_EQ(missed, 0);
        }
    }
}

// The byte-range rule at a direction's end: a FIN ends its side's stream at its sequence number
// (plus its own payload), so bytes at or past it are left out, and an RST's payload is never
// stream data; bytes before the FIN that come late, and the other side's bytes after a
// half-close, still belong to the streams.
TEST(TcpPlacement, BytesPastFinAndResetPayloadsAreNoStreamData) {
    struct Step {
        bool fromA;
        uint32_t seq;
        uint8_t flags;
        std::string data;
        TcpStoreResult result;
    };
    constexpr uint8_t kData = kTcpAck | kTcpPsh;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string streamA, streamB;
    };
    const Case cases[] = {
        {"ten bytes one past the FIN",
         {{true, 100, kData, "hello", TcpStoreResult::Stored},
          {true, 105, kTcpAck | kTcpFin, "", TcpStoreResult::Ignored},
          {true, 106, kData, "AAAADDDDCC", TcpStoreResult::PastFin}},
         "hello", ""},
        {"data at the FIN's own number",
         {{true, 100, kData | kTcpFin, "hello", TcpStoreResult::Stored},
          {true, 105, kData, "junk", TcpStoreResult::PastFin}},
         "hello", ""},
        {"a late segment straddling the FIN keeps the bytes before it",
         {{true, 100, kData, "hel", TcpStoreResult::Stored},
          {true, 105, kTcpAck | kTcpFin, "", TcpStoreResult::Ignored},
          {true, 103, kData, "lo-junk", TcpStoreResult::PastFin}},
         "hello", ""},
        {"a late segment before the FIN",
         {{true, 100, kData, "he", TcpStoreResult::Stored},
          {true, 104, kData | kTcpFin, "o", TcpStoreResult::Stored},
          {true, 102, kData, "ll", TcpStoreResult::Stored}},
         "hello", ""},
        {"a repeated FIN with its payload",
         {{true, 100, kData | kTcpFin, "hello", TcpStoreResult::Stored},
          {true, 100, kData | kTcpFin, "hello", TcpStoreResult::Retransmit}},
         "hello", ""},
        {"the other side goes on after a half-close",
         {{true, 100, kData | kTcpFin, "hello", TcpStoreResult::Stored},
          {false, 500, kData, "answer", TcpStoreResult::Stored}},
         "hello", "answer"},
        {"an RST with diagnostic text",
         {{true, 100, kData, "hello", TcpStoreResult::Stored},
          {false, 500, kTcpRst | kTcpAck, "connection refused: 104!", TcpStoreResult::ResetPayload}},
         "hello", ""},
        {"an RST with data in the stream's place",
         {{true, 100, kData, "hel", TcpStoreResult::Stored},
          {true, 103, kTcpRst, "lo", TcpStoreResult::ResetPayload}},
         "hel", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Capture c;
        for (const Step& step : k.steps) {
            const Bytes f = step.fromA ? Frame(kA, kB, 3000, 104, step.seq, 500, step.flags, step.data)
                                       : Frame(kB, kA, 104, 3000, step.seq, 100, step.flags, step.data);
            EXPECT_EQ(c.Add(f), step.result) << step.data;
        }
        ASSERT_EQ(c.connections.size(), 1u);
        EXPECT_EQ(StreamOf(c.Conn().requestorChain), k.streamA);
        EXPECT_EQ(StreamOf(c.Conn().acceptorChain), k.streamB);
    }
}

// A frame cut by the snapshot length holds its captured bytes only: the rest is a hole until a
// copy brings those bytes, and a cut copy never takes the place of whole bytes held.
TEST(TcpPlacement, CutFramesHoldOnlyWhatWasCaptured) {
    const std::string sent = "0123456789abcdefghijklmnopqrstuv";
    auto cut = [&](Capture& c, uint32_t from, uint32_t to, size_t captured) {
        const Bytes f = Frame(kA, kB, 3000, 104, 100 + from, 7, kTcpAck, sent.substr(from, to - from));
        const Bytes head(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(54 + captured));
        TcpStoreResult r{};
        EXPECT_TRUE(Feed(c.connections, c.stats, head, c.frame++, false, &r, 0, 0, f.size()));
        return r;
    };
    // Cut first, then the whole copy: the copy fills the hole and the stream is whole.
    {
        Capture c;
        cut(c, 0, 16, 6);
        c.A(116, 7, sent.substr(16));
        int64_t bytes, captured, notCaptured, missed;
        GetByteStreamStatistics(c.Conn().requestorChain, bytes, captured, notCaptured, missed, nullptr);
        EXPECT_EQ(notCaptured, 10);
        EXPECT_EQ(c.A(100, 7, sent.substr(0, 16)), TcpStoreResult::Stored);
        TrimSegmentOverlaps(c.connections);
        EXPECT_EQ(StreamOf(c.Conn().requestorChain), sent);
        GetByteStreamStatistics(c.Conn().requestorChain, bytes, captured, notCaptured, missed, nullptr);
        EXPECT_EQ(notCaptured, 0);
        EXPECT_EQ(captured, 32);
        EXPECT_FALSE(c.Conn().requestorChain->repeatDiffers);
    }
    // Whole first, then cut copies (a second interface with a short snapshot): nothing changes.
    {
        Capture c;
        c.A(100, 7, sent.substr(0, 16));
        c.A(116, 7, sent.substr(16));
        EXPECT_EQ(cut(c, 0, 16, 6), TcpStoreResult::Retransmit);
        EXPECT_EQ(cut(c, 16, 32, 3), TcpStoreResult::Retransmit);
        EXPECT_EQ(StreamOf(c.Conn().requestorChain), sent);
        for (const TcpSegment* s = c.Conn().requestorChain; s != nullptr; s = s->next)
            EXPECT_EQ(s->wireLength, s->capturedLength);
    }
    // Only cut copies: the stream holds the captured bytes, the rest stays missing.
    {
        Capture c;
        cut(c, 0, 16, 6);
        cut(c, 16, 32, 4);
        EXPECT_EQ(StreamOf(c.Conn().requestorChain), "012345ghij");
        int64_t bytes, captured, notCaptured, missed;
        GetByteStreamStatistics(c.Conn().requestorChain, bytes, captured, notCaptured, missed, nullptr);
        EXPECT_EQ(bytes, 32);
        EXPECT_EQ(captured, 10);
        EXPECT_EQ(notCaptured, 22);
    }
}

TEST(TcpPlacement, LateSegmentsFillGapsBetweenTheOtherSidesFrames) {
    Capture c;
    c.A(100, 500, "0123456789");   // frame 1
    c.B(500, 110, "reply-0000");   // frame 2: acknowledges up to 110
    c.A(120, 510, "klmnopqrst");   // frame 3
    EXPECT_EQ(c.A(110, 500, "abcdefghij"), TcpStoreResult::Stored);  // frame 4, late
    EXPECT_EQ(Seqs(c.Conn().requestorChain), (std::vector<uint32_t>{100, 110, 120}));
    // Between frame 2 (the answer it could follow) and frame 3.
    EXPECT_EQ(Keys(c.Conn().requestorChain), (std::vector<double>{1, 2.5, 3}));
    EXPECT_EQ(StreamOf(c.Conn().requestorChain), "0123456789abcdefghijklmnopqrst");

    // Below the head with no SYN stored: in front, keyed between 0 and the head.
    EXPECT_EQ(c.A(90, 500, "9876543210"), TcpStoreResult::Stored);
    EXPECT_EQ(Seqs(c.Conn().requestorChain).front(), 90u);
    EXPECT_EQ(Keys(c.Conn().requestorChain).front(), 0.5);
}

TEST(TcpPlacement, UrgentAndSynBlockOutOfOrderPlacement) {
    // URG: never placed out of arrival order.
    {
        Capture c;
        c.A(100, 7, "0123456789");
        c.A(120, 7, "klmnopqrst");
        EXPECT_EQ(c.A(110, 7, "abcdefghij", false, kTcpAck | kTcpUrg), TcpStoreResult::Stored);
        EXPECT_EQ(Seqs(c.Conn().requestorChain), (std::vector<uint32_t>{100, 120, 110}));
    }
    // Nothing goes in front of the SYN, even with keep: it is appended.
    {
        Capture c;
        c.Add(Frame(kA, kB, 3000, 104, 1000, 0, kTcpSyn));
        c.A(1001, 7, "0123456789");
        EXPECT_EQ(c.A(990, 7, "early", true), TcpStoreResult::Stored);
        EXPECT_EQ(Seqs(c.Conn().requestorChain), (std::vector<uint32_t>{1000, 1001, 990}));
    }
}

TEST(TcpPlacement, RepeatedSynReplacesTheStoredOne) {
    Capture c;
    c.Add(Frame(kA, kB, 3000, 104, 1000, 0, kTcpSyn));
    c.A(1001, 7, "0123456789");
    c.Add(Frame(kA, kB, 3000, 104, 1000, 0, kTcpSyn));
    c.Add(Frame(kA, kB, 3000, 104, 1000, 0, kTcpSyn));
    EXPECT_EQ(Seqs(c.Conn().requestorChain), (std::vector<uint32_t>{1000, 1001}));
    EXPECT_TRUE(c.Conn().requestorChain->flags & kTcpSyn);
    EXPECT_EQ(StreamOf(c.Conn().requestorChain), "0123456789");
}

// A reused port pair with a lower initial sequence number: the new connection's data
// stays behind its own SYN instead of moving in front of the old connection.
// A reused port pair: a SYN after the connection ended, or with another initial sequence
// number than the side's SYN, or away from the side's first byte, opens a connection of its
// own, which takes the pair's later segments; a repeated SYN does not.
TEST(TcpPlacement, PortReuseOpensAConnectionPerIncarnation) {
    struct Case {
        const char* name;
        bool ended;          // the first connection ends with FIN before the new SYN
        bool synFirst;       // the first connection began with its SYN
        uint32_t secondSyn;  // sequence number of the later SYN
        size_t connections;
    };
    const Case cases[] = {
        {"after FIN, lower ISN", true, true, 1000, 2},
        {"after FIN, higher ISN", true, true, 950000, 2},
        {"without FIN, another ISN", false, true, 1000, 2},
        {"SYN repeated", false, true, 900000, 1},
        {"capture began inside, far SYN", false, false, 1000, 2},
        {"capture began inside, SYN just after the data", false, false, 900010, 2},
        {"capture began inside, the SYN of the data arrives late", false, false, 899990, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Capture c;
        if (k.synFirst) c.Add(Frame(kA, kB, 3000, 104, 900000, 0, kTcpSyn));
        c.A(900001, 7, "old");
        c.B(7, 900004, "ans");
        if (k.ended) {
            c.Add(Frame(kA, kB, 3000, 104, 900004, 10, kTcpFin | kTcpAck));
            c.Add(Frame(kB, kA, 104, 3000, 10, 900005, kTcpFin | kTcpAck));
        }
        c.Add(Frame(kA, kB, 3000, 104, k.secondSyn, 0, kTcpSyn));
        ASSERT_EQ(c.connections.size(), k.connections);
        if (k.connections == 1) continue;
        c.Add(Frame(kB, kA, 104, 3000, 5000, k.secondSyn + 1, kTcpSyn | kTcpAck));
        c.A(k.secondSyn + 1, 5001, "new1");
        c.B(5001, k.secondSyn + 5, "new-answer");
        ASSERT_EQ(c.connections.size(), 2u);
        const TcpConnection& old = *c.connections[0];
        const TcpConnection& fresh = *c.connections[1];
        EXPECT_TRUE(old.superseded);
        EXPECT_FALSE(fresh.superseded);
        EXPECT_EQ(StreamOf(old.requestorChain), "old");
        EXPECT_EQ(StreamOf(old.acceptorChain), "ans");
        EXPECT_EQ(StreamOf(fresh.requestorChain), "new1");
        EXPECT_EQ(StreamOf(fresh.acceptorChain), "new-answer");
        EXPECT_EQ(fresh.requestorPort, 3000);
        EXPECT_EQ(fresh.requestorChain->seq, k.secondSyn);
        EXPECT_EQ(fresh.acceptorChain->flags, kTcpSyn | kTcpAck);
    }
}

// Each incarnation counts its own frames; the SYN that opens one is its first.
TEST(TcpFlagStatistics, EachIncarnationCountsItsOwnFrames) {
    TcpConnectionArray connections;
    FlagStatsMap map;
    FlagStatsCounter counter(map);
    double frame = 1;
    auto feed = [&](const Bytes& f) {
        // The reader's order: the frame is stored, a new incarnation takes its share, then it is counted.
        FlagStatsMap ignored;
        ASSERT_TRUE(Feed(connections, ignored, f, frame++, true));
        if (auto [old, fresh] = connections.TakeSuperseded(); old != nullptr) SplitFlagStatistics(*old, *fresh, map);
        const uint8_t* tcp = f.data() + 34;
        counter.Count(IpAddress::V4(f.data() + 30), ReadBE16(tcp + 2), IpAddress::V4(f.data() + 26), ReadBE16(tcp),
                      tcp[13], ReadBE32(tcp + 4));
    };
    for (uint32_t isn : {900000u, 1000u}) {
        feed(Frame(kA, kB, 3000, 104, isn, 0, kTcpSyn));
        feed(Frame(kB, kA, 104, 3000, 7, isn + 1, kTcpSyn | kTcpAck));
        feed(Frame(kA, kB, 3000, 104, isn + 1, 8, kTcpAck | kTcpPsh, "data"));
        feed(Frame(kA, kB, 3000, 104, isn + 5, 8, kTcpFin | kTcpAck));
        if (isn == 900000u) feed(Frame(kB, kA, 104, 3000, 8, isn + 6, kTcpFin | kTcpAck));
    }
    MergeFlagStatistics(connections, map, false, nullptr);
    ASSERT_EQ(connections.size(), 2u);
    const TcpConnection& first = *connections[0];
    const TcpConnection& second = *connections[1];
    EXPECT_EQ(first.requestorSent.segmentCount, 3u);
    EXPECT_EQ(first.requestorSent.synSeq, 900000u);
    EXPECT_EQ(first.requestorSent.finSeq, 900005u);
    EXPECT_EQ(first.acceptorSent.segmentCount, 2u);
    EXPECT_EQ(first.acceptorSent.fin, 1u);
    EXPECT_EQ(second.requestorSent.segmentCount, 3u);
    EXPECT_EQ(second.requestorSent.syn, 1u);
    EXPECT_EQ(second.requestorSent.synSeq, 1000u);
    EXPECT_EQ(second.acceptorSent.segmentCount, 1u);
    EXPECT_EQ(second.acceptorSent.fin, 0u);
    EXPECT_EQ(second.acceptorSent.finSeq, 0u);
    FreeConnections(&connections);
}

// A later copy never replaces bytes held: it starts after them, and a keep-alive (one garbage
// byte at the last sequence number held) keeps nothing. Other bytes in a copy mark the held
// segment, a keep-alive's do not.
TEST(TcpPlacement, OverlapsStayWithTheFirstCopy) {
    {
        Capture c;
        c.A(100, 7, std::string(150, 'a'));
        c.A(150, 7, std::string(150, 'b'));  // repeats 100 bytes of the first with other values
        c.A(300, 7, std::string(10, 'c'));   // touches, no overlap
        TrimSegmentOverlaps(c.connections);
        const TcpSegment* s = c.Conn().requestorChain;
        EXPECT_EQ(s->capturedLength, 150);
        EXPECT_EQ(s->wireLength, 150);
        EXPECT_TRUE(s->repeatDiffers);
        EXPECT_EQ(s->next->seq, 250u);
        EXPECT_EQ(s->next->capturedLength, 50);
        EXPECT_EQ(StreamOf(s), std::string(150, 'a') + std::string(50, 'b') + std::string(10, 'c'));
    }
    {
        Capture c;
        c.A(100, 7, "abcdef");
        c.A(105, 7, std::string(1, '\0'), true, kTcpAck);  // keep-alive
        c.A(106, 7, "gh");
        TrimSegmentOverlaps(c.connections);
        EXPECT_EQ(StreamOf(c.Conn().requestorChain), "abcdefgh");
        EXPECT_FALSE(c.Conn().requestorChain->repeatDiffers);
        int64_t bytes, captured, notCaptured, missed;
        GetByteStreamStatistics(c.Conn().requestorChain, bytes, captured, notCaptured, missed, nullptr);
        EXPECT_EQ(bytes, 8);
        EXPECT_EQ(missed, 0);
    }
    {
        // A retransmission with the numbers of the held copy and other bytes is dropped; the
        // held copy is marked.
        Capture c;
        c.A(100, 7, "abcdef");
        EXPECT_EQ(c.A(100, 7, "abcdef"), TcpStoreResult::Retransmit);
        EXPECT_FALSE(c.Conn().requestorChain->repeatDiffers);
        EXPECT_EQ(c.A(100, 7, "abXdef"), TcpStoreResult::Retransmit);
        EXPECT_TRUE(c.Conn().requestorChain->repeatDiffers);
        EXPECT_EQ(StreamOf(c.Conn().requestorChain), "abcdef");
    }
}

// ---- The indexed placement against the plain walk over the chain ----

namespace {

// The reference works on plain integers that never wrap; the code under test sees them moved
// by a base into 32-bit sequence space (near 0, 2^31 or 2^32).
struct RefSeg {
    int64_t seq, ack;
    uint8_t flags;
    double key;
    int32_t wire;
};
using RefChain = std::vector<RefSeg>;

double RefKey(double before, double after, int64_t seq, const RefChain& other) {
    const RefSeg* q = nullptr;
    const RefSeg* r = nullptr;
    for (const RefSeg& o : other) {
        if (o.ack <= seq) {
            if (!q || o.seq > q->seq) q = &o;
        } else if (!r || o.seq < r->seq) {
            r = &o;
        }
    }
    const double g = q ? std::max(before, q->key) : before;
    const double l = r ? std::min(after, r->key) : after;
    if (!other.empty() && g < l) return (g + l) / 2;
    return (before + after) / 2;
}

// The placement walk, step by step from the head. Returns the index of the segment to
// fill and whether it is new; -1 for no place.
std::pair<int, bool> RefPlace(RefChain& c, const RefChain& other, double frame, int64_t s, int64_t a,
                              uint8_t flags, bool keep, bool replace) {
    const bool urg = flags & kTcpUrg;
    for (;;) {
        if (c.empty()) {
            c.push_back({s, a, flags, frame, 0});
            return {0, true};
        }
        if (c[0].seq == s && c[0].ack == a) {
            if (!replace) return {0, false};
            c.erase(c.begin());
            continue;
        }
        int last = -1;
        for (size_t i = 0; i < c.size(); ++i)
            if (c[i].flags & kTcpSyn) last = static_cast<int>(i);
        if (s < c[0].seq && !urg && last < 0) {
            c.insert(c.begin(), {s, a, flags, RefKey(0, c[0].key, s, other), 0});
            return {0, true};
        }
        bool placing = !urg;
        bool restart = false;
        for (size_t cur = 0;; ++cur) {
            const size_t succ = cur + 1;
            if (succ == c.size()) {
                c.push_back({s, a, flags, frame, 0});
                return {static_cast<int>(succ), true};
            }
            if (c[succ].seq == s && c[succ].ack == a) {
                if (!replace) return {static_cast<int>(succ), false};
                c.erase(c.begin() + static_cast<std::ptrdiff_t>(succ));
                restart = true;
                break;
            }
            const bool behindSyn = last < 0 || (static_cast<int>(cur) >= last && s > c[last].seq);
            if (placing && s < c[succ].seq && c[succ].seq >= c[cur].seq && behindSyn) {
                if (c[succ].seq - c[cur].seq > c[cur].wire) {
                    c.insert(c.begin() + static_cast<std::ptrdiff_t>(succ),
                             {s, a, flags, RefKey(c[cur].key, c[succ].key, s, other), 0});
                    return {static_cast<int>(succ), true};
                }
                if (!keep) return {-1, false};
                placing = false;
            }
        }
        if (!restart) return {-1, false};
    }
}

std::vector<std::tuple<uint32_t, uint32_t, int, double, int32_t>> Flatten(const TcpSegment* s) {
    std::vector<std::tuple<uint32_t, uint32_t, int, double, int32_t>> out;
    for (; s; s = s->next) out.emplace_back(s->seq, s->ack, s->flags, s->frameKey, s->wireLength);
    return out;
}
std::vector<std::tuple<uint32_t, uint32_t, int, double, int32_t>> Flatten(const RefChain& c, uint32_t seqBase,
                                                                          uint32_t ackBase) {
    std::vector<std::tuple<uint32_t, uint32_t, int, double, int32_t>> out;
    for (const RefSeg& s : c)
        out.emplace_back(static_cast<uint32_t>(seqBase + s.seq), static_cast<uint32_t>(ackBase + s.ack), s.flags,
                         s.key, s.wire);
    return out;
}

int PositionOf(const TcpSegment* chain, const TcpSegment* s) {
    for (int i = 0; chain; chain = chain->next, ++i)
        if (chain == s) return i;
    return -1;
}

}  // namespace

// Random offer sequences, mostly in order (the indexed path) and fully disordered (the
// walk path), placed by InsertTcpSegment and by the plain walk must give the same chains,
// also where the sequence numbers pass 2^31 or 2^32 in the middle of the offers. The last
// rounds are long enough for a block of the bookkeeping to span several chunks, with late
// offers and equal sequence numbers on both sides of a chunk's edge.
TEST(TcpPlacement, IndexedPlacementEqualsThePlainWalk) {
    std::mt19937 rng(20261214);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const uint32_t kBases[][2] = {{0, 0}, {0x80000000u - 1300, 0xFFFFFFFFu - 5300}, {0xFFFFFFFFu - 1400, 7}};
    for (int round = 0; round < 306; ++round) {
        const int operations = round < 300 ? 120 : 1500;
        const uint32_t* base = kBases[round % 3];  // per side: its sequence numbers and the acks of them
        const bool ordered = round % 3 != 0;
        TcpConnectionArray connections;
        RefChain ref[2];  // [0] requestor (A), [1] acceptor (B)
        int64_t next[2] = {1000, 5000};
        for (int op = 0; op < operations; ++op) {
            const int side = op == 0 ? 0 : pick(2);
            int64_t seq;
            if (ordered) {
                const int r = pick(10);
                seq = r < 7 ? next[side] : next[side] - 10 * pick(6) + 10 * (r == 9);
            } else {
                seq = (side ? 5000 : 1000) + pick(40) * 5;
            }
            const int64_t ack = (side ? 1000 : 5000) + pick(3) * 10;
            uint8_t flags = kTcpAck;
            const int f = pick(40);
            // A SYN repeats the side's own (another one opens a new connection, tested apart).
            if (f == 0 && !ref[side].empty() && ref[side][0].flags == kTcpSyn) {
                flags = kTcpSyn;
                seq = ref[side][0].seq;
            }
            if (op == 0 && round % 2 == 0) {
                flags = kTcpSyn;
                seq = next[side] - 1;
            }
            if (f == 1) flags |= kTcpUrg;
            const bool keep = pick(2) == 0;
            const bool replace = pick(4) == 0;
            const double frame = op + 1;
            const Ipv4Address& src = side ? kB : kA;
            const Ipv4Address& dst = side ? kA : kB;
            TcpSegment* got = InsertTcpSegment(connections, dst, src, side ? 3000 : 104, side ? 104 : 3000, frame,
                                               static_cast<uint32_t>(base[side] + seq),
                                               static_cast<uint32_t>(base[1 - side] + ack), flags, keep, replace);
            auto [index, fresh] = RefPlace(ref[side], ref[1 - side], frame, seq, ack, flags, keep, replace);
            ASSERT_EQ(connections.size(), 1u);
            TcpConnection* c = connections[0];
            TcpSegment* chain = side ? c->acceptorChain : c->requestorChain;
            ASSERT_EQ(PositionOf(chain, got), index) << "round " << round << " op " << op;
            if (fresh) {
                const int32_t wire = ordered ? 10 : pick(4) * 5;
                got->wireLength = wire;
                ref[side][static_cast<size_t>(index)].wire = wire;
                if (ordered && seq == next[side]) next[side] += 10;
            }
            // A long round compares the whole chains now and then (each comparison walks them).
            if (operations <= 120 || op % 50 == 0 || op + 1 == operations) {
                ASSERT_EQ(Flatten(chain), Flatten(ref[side], base[side], base[1 - side]))
                    << "round " << round << " op " << op;
            }
        }
        FreeConnections(&connections);
    }
}
