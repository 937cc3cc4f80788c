// Link layers, capture files and IP fragments (data/linklayer, make_linklayer_fixtures.sh): every
// recording and every derived file reads into the streams of its reference capture, and each
// stream equals tshark's reading of the same file (follow,tcp,raw, IP reassembly on).
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/tests/TcpTestFrames.h"
#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

using namespace tcptest;

namespace {

std::string Fixture(const std::string& name) {
    return (testsupport::SourceDir() / "analyser/capture/tests/data" / name).string();
}

struct Read {
    TcpConnectionArray connections;
    std::string text;
    int result = 0;
    ~Read() { FreeConnections(&connections); }
};

void ReadFile(const std::string& path, Read& out) {
    CaptureFormat format = kCaptureUnsupported;
    int64_t count = 0;
    DcmDiagText text;
    ASSERT_EQ(CCaptureReader::DetectAndCount(path, format, count, text, true), 1) << text.str();
    text.clear();
    out.result = CCaptureReader::ReadCaptureFile(path, format, 1, count, true, true, out.connections, text);
    out.text = text.str();
}

// Every connection's endpoints and both streams, in the order of first appearance.
using Streams = std::vector<std::tuple<std::string, std::string, std::string, std::string>>;

Streams StreamsOf(const TcpConnectionArray& connections) {
    Streams s;
    for (const TcpConnection* c : connections)
        s.emplace_back(c->requestorIp.EndpointText() + ":" + std::to_string(c->requestorPort),
                       c->acceptorIp.EndpointText() + ":" + std::to_string(c->acceptorPort), StreamOf(c->requestorChain),
                       StreamOf(c->acceptorChain));
    return s;
}

}  // namespace

TEST(LinkLayersOracle, EveryLinkLayerAndFileKindReadsTheReferenceStreams) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    struct Case {
        const char* file;
        const char* reference;
        bool tshark = false;  // also compared with tshark's reading (the fixture script compares them all)
    };
    const Case cases[] = {
        {"linklayer/any_sll.pcap", "linklayer/eth.pcap"},      // tcpdump -i any, Linux cooked v1
        {"linklayer/any_sll2.pcap", "linklayer/eth.pcap", true},     // tcpdump -i any, Linux cooked v2
        {"linklayer/dumpcap.pcapng", "linklayer/eth.pcap"},    // dumpcap's pcapng
        {"linklayer/editcap.pcapng", "linklayer/eth.pcap"},
        {"linklayer/multi.pcapng", "linklayer/eth.pcap", true},      // sections, interfaces, byte orders
        {"linklayer/multi.pcapng.gz", "linklayer/eth.pcap", true},
        {"linklayer/eth.pcap.gz", "linklayer/eth.pcap"},
        {"linklayer/vlan.pcap", "linklayer/eth.pcap"},
        {"linklayer/qinq.pcap", "linklayer/eth.pcap", true},
        {"linklayer/vlan_mixed.pcap", "linklayer/eth.pcap"},
        {"linklayer/sll.pcap", "linklayer/eth.pcap"},
        {"linklayer/sll2.pcap", "linklayer/eth.pcap"},
        {"linklayer/frag4.pcap", "linklayer/eth.pcap", true},        // IPv4 fragments, out of order, one twice
        {"linklayer/frag6.pcap", "assoc/ipv6.pcap", true},           // IPv6 fragments in reverse order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Read read, reference;
        ReadFile(Fixture(c.file), read);
        ReadFile(Fixture(c.reference), reference);
        EXPECT_EQ(read.result, 1);
        EXPECT_EQ(read.text, "");
        const Streams streams = StreamsOf(read.connections);
        ASSERT_EQ(streams.size(), 3u);
        EXPECT_TRUE(streams == StreamsOf(reference.connections));
        // tshark's own reading of the same file.
        for (size_t i = 0; c.tshark && i < streams.size(); ++i) {
            const testsupport::FollowedStream f = testsupport::FollowTcpStream(Fixture(c.file), static_cast<int>(i));
            ASSERT_TRUE(f.found) << i;
            EXPECT_EQ(f.node0, std::get<2>(streams[i])) << i;
            EXPECT_EQ(f.node1, std::get<3>(streams[i])) << i;
            EXPECT_FALSE(f.node0.empty());
        }
    }
}
