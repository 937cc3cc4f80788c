// The file reader's flag counters (FlagStatsTable, keyed by a direction's endpoints and path)
// give every connection the counts the text-keyed map gives it (the live capture's form), each
// incarnation of a reused key its own; and only a later incarnation holds the counts before it.
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/FrameParser.h"
#include "analyser/capture/tests/TcpTestFrames.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace tcptest;

namespace {

// Counts one frame, destination first as the readers do.
using Counter = std::function<void(const IpAddress& destination, uint16_t destinationPort, const IpAddress& source,
                                   uint16_t sourcePort, uint8_t flags, uint32_t seq, const std::string& path)>;

// Two incarnations of one key (the second opened by a SYN of another sequence number after the
// first closed one way), then a connection of the same endpoints in VLAN 10 (another key).
void FeedFrames(TcpConnectionArray& connections, const Counter& count,
                const std::function<void(TcpConnection&, TcpConnection&)>& split) {
    double frame = 1;
    auto feed = [&](const Bytes& f, const std::string& path) {
        TcpFrameView view;
        ASSERT_GE(ParseTcpFrame(f.data(), f.size(), static_cast<uint32_t>(f.size()), static_cast<uint32_t>(f.size()), view),
                  TcpFrameParse::Counted);
        view.info.path = path;
        view.info.frameNumber = frame++;
        if (view.parse == TcpFrameParse::Storable) {
            ByteSource source{f.data() + view.tcpOffset, f.size() - view.tcpOffset};
            StoreTcpFrame(connections, view.info, true, &ReadFromMemory, &source);
        }
        if (auto [old, fresh] = connections.TakeSuperseded(); old != nullptr) split(*old, *fresh);
        count(view.info.destination, view.info.destinationPort, view.info.source, view.info.sourcePort,
              view.info.flags, view.info.seq, view.info.path);
    };
    capture::ConnectionPath vlan;
    vlan.AddVlan(10);
    for (const auto& [isn, path] : {std::pair{900000u, std::string()}, std::pair{1000u, std::string()},
                                    std::pair{5u, vlan.Bytes()}}) {
        feed(Frame(kA, kB, 3000, 104, isn, 0, kTcpSyn), path);
        feed(Frame(kB, kA, 104, 3000, 7, isn + 1, kTcpSyn | kTcpAck), path);
        feed(Frame(kA, kB, 3000, 104, isn + 1, 8, kTcpAck | kTcpPsh, "data"), path);
        feed(Frame(kA, kB, 3000, 104, isn + 5, 8, kTcpFin | kTcpAck), path);
        if (isn == 900000u) feed(Frame(kB, kA, 104, 3000, 8, isn + 6, kTcpFin | kTcpAck), path);
    }
}

}  // namespace

TEST(FlagStatsTable, GivesTheCountsOfTheTextKeyedMap) {
    // What the text-keyed map and its counter give (the live capture's form).
    TcpConnectionArray expected;
    FlagStatsMap map;
    FlagStatsCounter counter(map);
    FeedFrames(
        expected,
        [&](const IpAddress& d, uint16_t dp, const IpAddress& s, uint16_t sp, uint8_t flags, uint32_t seq,
            const std::string& path) { counter.Count(d, dp, s, sp, flags, seq, path); },
        [&](TcpConnection& old, TcpConnection& fresh) { SplitFlagStatistics(old, fresh, map); });
    MergeFlagStatistics(expected, map, false, nullptr);

    TcpConnectionArray read;
    FlagStatsTable table;
    FeedFrames(
        read,
        [&](const IpAddress& d, uint16_t dp, const IpAddress& s, uint16_t sp, uint8_t flags, uint32_t seq,
            const std::string& path) { table.Count(d, dp, s, sp, flags, seq, path); },
        [&](TcpConnection& old, TcpConnection& fresh) { SplitFlagStatistics(old, fresh, table); });
    MergeFlagStatistics(read, table);

    EXPECT_EQ(table.size(), 4u);  // two directions of each key
    ASSERT_EQ(read.size(), 3u);
    ASSERT_EQ(expected.size(), 3u);
    struct Row {
        const char* what;
        uint64_t requestorSegments;
        uint64_t acceptorSegments;
        bool holdsCountsBefore;
    };
    const Row rows[] = {
        {"first incarnation", 3, 2, false},
        {"second incarnation of the key", 3, 1, true},
        {"the same endpoints in VLAN 10", 3, 1, false},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].what);
        const TcpConnection& c = *read[i];
        const TcpConnection& e = *expected[i];
        EXPECT_EQ(c.requestorSent.segmentCount, rows[i].requestorSegments);
        EXPECT_EQ(c.acceptorSent.segmentCount, rows[i].acceptorSegments);
        for (const auto& [got, want] : {std::pair{&c.requestorSent, &e.requestorSent}, std::pair{&c.acceptorSent, &e.acceptorSent}}) {
            EXPECT_EQ(got->segmentCount, want->segmentCount);
            EXPECT_EQ(got->syn, want->syn);
            EXPECT_EQ(got->fin, want->fin);
            EXPECT_EQ(got->ack, want->ack);
            EXPECT_EQ(got->psh, want->psh);
            EXPECT_EQ(got->synSeq, want->synSeq);
            EXPECT_EQ(got->finSeq, want->finSeq);
        }
        // The counts from before a connection began take room only in a later incarnation.
        EXPECT_EQ(c.before != nullptr, rows[i].holdsCountsBefore);
    }
    FreeConnections(&expected);
    FreeConnections(&read);
}
