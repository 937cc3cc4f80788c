// Reassembled byte streams of hand-made captures against tshark's "follow,tcp,raw".
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/tests/TcpTestFrames.h"
#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

using namespace tcptest;

namespace {

std::string FixturePath(const std::string& name) {
    return (testsupport::SourceDir() / "analyser/capture/tests/data/reassembly" / (name + ".pcap")).string();
}

using testsupport::FollowedStream;

FollowedStream Follow(const std::string& file, int stream) { return testsupport::FollowTcpStream(file, stream); }

struct Reassembled {
    TcpConnectionArray connections;
    ~Reassembled() { FreeConnections(&connections); }
};

// Reads a capture either through the capture reader (the road the programs take) or with
// the frame rules applied here to the raw frames.
void Read(const std::string& file, bool throughReader, Reassembled& out) {
    if (throughReader) {
        CaptureFormat format = kCaptureUnsupported;
        int64_t count = 0;
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::DetectAndCount(file, format, count, text, true), 1) << text.str();
        ASSERT_EQ(CCaptureReader::ReadCaptureFile(file, format, 1, count, true, true, out.connections, text), 1)
            << text.str();
        return;
    }
    FlagStatsMap stats;
    const auto frames = ReadPcapFrames(file);
    ASSERT_FALSE(frames.empty()) << file;
    double number = 1;
    for (const auto& f : frames) Feed(out.connections, stats, f, number++, /*keep=*/true);
    TrimSegmentOverlaps(out.connections);
    MergeFlagStatistics(out.connections, stats, false, nullptr);
}

std::string Endpoint(const Ipv4Address& a, uint16_t port) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]) + ":" + std::to_string(port);
}

}  // namespace

// Both directions equal tshark's streams byte for byte. A first copy whose checksum does not match
// stays as tshark keeps it: offloaded checksums look the same as damaged ones.
TEST(TcpReassemblyOracle, StreamsEqualTsharkFollow) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    for (const char* name : {"retransmit_intact", "retransmit_bad_checksum", "overlap", "out_of_order", "gap", "syn_inside"})
    for (bool throughReader : {false, true}) {
        SCOPED_TRACE(std::string(name) + (throughReader ? " (capture reader)" : " (frames)"));
        const std::string file = FixturePath(name);
        Reassembled r;
        Read(file, throughReader, r);
        ASSERT_EQ(r.connections.size(), 1u);
        const TcpConnection* c = r.connections[0];
        const FollowedStream f = Follow(file, 0);
        ASSERT_TRUE(f.found);
        ASSERT_EQ(f.node0Address, Endpoint(c->requestorIp, c->requestorPort));
        EXPECT_EQ(StreamOf(c->requestorChain), f.node0);
        EXPECT_EQ(StreamOf(c->acceptorChain), f.node1);
        EXPECT_FALSE(f.node0.empty());

        int64_t bytes, captured, notCaptured, missed;
        GetByteStreamStatistics(c->requestorChain, bytes, captured, notCaptured, missed, nullptr);
        EXPECT_EQ(missed, f.missing);
        EXPECT_EQ(notCaptured, 0);
    }
}

// Later copies against held bytes, as a sender, a mirror port or a second interface delivers
// them: the stream keeps the bytes held first, as tshark's does, and a copy that repeated held
// bytes with other values marks them (one remark), while a copy with the same bytes, even a cut
// one, says nothing. Where two segments that came early are covered by a later one, tshark takes
// the later one's bytes: there the stream is tshark's with the early segments' bytes (the later
// copy's with 0x5A undone, as the fixture script spoils them).
TEST(TcpReassemblyOracle, LaterCopiesNeverReplaceHeldBytes) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    struct Case {
        const char* file;
        bool otherBytes;
        std::vector<std::pair<size_t, size_t>> tsharkTakesLater;  // stretches of the stream
    };
    const Case cases[] = {
        {"tso_mss_retransmit.pcap", false, {}},
        {"same_numbers_other_bytes.pcap", true, {}},
        {"shorter_other_bytes.pcap", true, {}},
        {"longer_first_part_differs.pcap", true, {}},
        {"covering_two_other_bytes.pcap", true, {{100, 200}, {300, 400}}},
        {"two_interfaces_cut.pcapng", false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        const std::string file =
            (testsupport::SourceDir() / "analyser/capture/tests/data/reassembly" / k.file).string();
        Reassembled r;
        Read(file, true, r);
        ASSERT_EQ(r.connections.size(), 1u);
        const TcpConnection* c = r.connections[0];
        const FollowedStream f = Follow(file, 0);
        ASSERT_TRUE(f.found);
        ASSERT_EQ(f.node0Address, Endpoint(c->requestorIp, c->requestorPort));
        std::string sent = f.node0;
        for (const auto& [from, to] : k.tsharkTakesLater)
            for (size_t i = from; i < to && i < sent.size(); ++i) sent[i] = static_cast<char>(sent[i] ^ 0x5A);
        EXPECT_EQ(StreamOf(c->requestorChain), sent);
        EXPECT_EQ(StreamOf(c->acceptorChain), f.node1);
        bool marked = false;
        for (const TcpSegment* s = c->requestorChain; s != nullptr; s = s->next) marked |= s->repeatDiffers;
        EXPECT_EQ(marked, k.otherBytes);
        int64_t bytes, captured, notCaptured, missed;
        GetByteStreamStatistics(c->requestorChain, bytes, captured, notCaptured, missed, nullptr);
        EXPECT_EQ(missed, 0);
        EXPECT_EQ(notCaptured, 0);
        EXPECT_EQ(captured, static_cast<int64_t>(f.node0.size()));
    }
}

// tshark splits a reused port pair into two streams, and so do we: one connection each, in
// the order they began.
TEST(TcpReassemblyOracle, PortReuseGivesAConnectionPerStream) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    const std::string file = FixturePath("port_reuse");
    const FollowedStream first = Follow(file, 0);
    const FollowedStream second = Follow(file, 1);
    ASSERT_TRUE(first.found && second.found);
    for (bool throughReader : {false, true}) {
        SCOPED_TRACE(throughReader ? "capture reader" : "frames");
        Reassembled r;
        Read(file, throughReader, r);
        ASSERT_EQ(r.connections.size(), 2u);
        EXPECT_EQ(StreamOf(r.connections[0]->requestorChain), first.node0);
        EXPECT_EQ(StreamOf(r.connections[0]->acceptorChain), first.node1);
        EXPECT_EQ(StreamOf(r.connections[1]->requestorChain), second.node0);
        EXPECT_EQ(StreamOf(r.connections[1]->acceptorChain), second.node1);
    }
}
