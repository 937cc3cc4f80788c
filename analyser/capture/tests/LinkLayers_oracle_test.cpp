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
        {"linklayer/gre_ip.pcap", "linklayer/eth.pcap", true},       // IPv4 in GRE (with a key) over IPv4
        {"linklayer/gre_eth6.pcap", "linklayer/eth.pcap", true},     // Ethernet in GRE (a sequence number) over IPv6
        {"linklayer/vxlan.pcap", "linklayer/eth.pcap", true},        // Ethernet in VXLAN over IPv4
        {"linklayer/tunnels_mixed.pcap", "linklayer/eth.pcap", true},  // plain, GRE and VXLAN side by side
        {"linklayer/gre_erspan.pcap", "linklayer/eth.pcap", true},   // ERSPAN type II (GRE 88BEH)
        {"linklayer/erspan3.pcap", "linklayer/eth.pcap", true},      // ERSPAN type III (GRE 22EBH), platform subheader
        {"linklayer/geneve.pcap", "linklayer/eth.pcap", true},       // Ethernet in Geneve (an option) over IPv6
        {"linklayer/ipip.pcap", "linklayer/eth.pcap", true},         // IPv4 in IPv4
        {"linklayer/ip4in6.pcap", "linklayer/eth.pcap", true},       // IPv4 in IPv6
        {"linklayer/null.pcap", "linklayer/eth.pcap", true},         // BSD loopback, family little-endian (link type 0)
        {"linklayer/loop.pcap", "linklayer/eth.pcap", true},         // BSD loopback, family big-endian (link type 108)
        {"linklayer/raw.pcap", "linklayer/eth.pcap", true},          // raw IP (101)
        {"linklayer/ipv4.pcap", "linklayer/eth.pcap", true},         // raw IPv4 (228)
        {"linklayer/nflog.pcap", "linklayer/eth.pcap", true},        // NFLOG (239), TLVs before the packet's
        {"linklayer/null6.pcap", "assoc/ipv6.pcap", true},           // BSD loopback, IPv6 as macOS numbers it
        {"linklayer/ipv6raw.pcap", nullptr, true},                   // raw IPv6 (229): ipv6.pcap's two IPv6 connections
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Read read, reference;
        ReadFile(Fixture(c.file), read);
        if (c.reference != nullptr) ReadFile(Fixture(c.reference), reference);
        EXPECT_EQ(read.result, 1);
        EXPECT_EQ(read.text, "");
        const Streams streams = StreamsOf(read.connections);
        ASSERT_EQ(streams.size(), c.reference != nullptr ? 3u : 2u);
        if (c.reference != nullptr) {
            EXPECT_TRUE(streams == StreamsOf(reference.connections));
        }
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

// What cannot be read is named: an encapsulation that is not opened (with its frames), records
// too short for their link header (not "no Ethernet frames"), and a snapshot length that cut
// every frame before its TCP payload. The counts are tshark's.
TEST(LinkLayersOracle, WhatIsNotReadIsNamed) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    auto tsharkCount = [](const std::string& file, const std::string& filter) {
        const testsupport::CommandResult r = testsupport::Run({"tshark", "-r", Fixture(file), "-Y", filter});
        return std::count(r.out.begin(), r.out.end(), '\n');
    };
    const auto frames = tsharkCount("linklayer/eth.pcap", "frame");
    const auto dataFrames = tsharkCount("linklayer/snap66.pcap", "tcp.len > 0");
    ASSERT_GT(dataFrames, 0);
    struct Case {
        const char* file;
        std::string line;  // the remark
    };
    const Case cases[] = {
        {"linklayer/mpls.pcap", std::to_string(tsharkCount("linklayer/mpls.pcap", "mpls")) +
                                    " packets, the first packet 1, carry MPLS (EtherType 8847H), which is not read: "
                                    "their contents were not read\r\n"},
        {"linklayer/snap66.pcap", "Every TCP packet that carries data was cut before its data (" +
                                      std::to_string(dataFrames) + " packets; the first, packet 4, holds 66 of its "},
        {"linklayer/short.pcap", "3 packets, the first packet 1 (0 bytes captured), are too short to hold their link "
                                 "header: they were not read\r\n"},
    };
    EXPECT_EQ(tsharkCount("linklayer/mpls.pcap", "mpls"), frames);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Read read;
        ReadFile(Fixture(c.file), read);
        EXPECT_EQ(read.result, 1);
        EXPECT_NE(read.text.find(c.line), std::string::npos) << read.text;
        EXPECT_EQ(read.text.find(kNotEthernetText), std::string::npos) << read.text;
        // Nothing of a DICOM association is read from any of them.
        for (const TcpConnection* connection : read.connections) {
            EXPECT_EQ(StreamOf(connection->requestorChain), "");
            EXPECT_EQ(StreamOf(connection->acceptorChain), "");
        }
    }
}
