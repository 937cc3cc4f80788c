// TCP over IPv6 read as over IPv4: the extension headers walked to TCP, fragments of a larger
// datagram passed over, and addresses written in their recommended text form.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analyser/capture/FrameParser.h"
#include "analyser/capture/StreamFiles.h"
#include "analyser/capture/TcpConnection.h"
#include "testsupport/ByteBuilder.h"

namespace {

using Bytes = std::vector<uint8_t>;

IpAddress V6(const char* text) {
    uint8_t bytes[16] = {};
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes), 1) << text;
    return IpAddress::V6(bytes);
}

// An Ethernet II frame of IPv6 whose extension headers (each with its next header byte first)
// are followed by a TCP header of 20 bytes and the payload. first: the fixed header's next header.
Bytes Ipv6Frame(uint8_t first, const Bytes& extensions, const std::string& payload, uint16_t payloadLength = 0xFFFF) {
    Bytes f = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x86, 0xDD};
    Bytes ip(40, 0);
    ip[0] = 0x60;
    const size_t length = extensions.size() + 20 + payload.size();
    testsupport::PutBe16(ip, 4, payloadLength == 0xFFFF ? static_cast<uint16_t>(length) : payloadLength);
    ip[6] = first;
    ip[7] = 64;
    const IpAddress source = V6("2001:db8::10");
    const IpAddress destination = V6("2001:db8:0:1::20");
    std::copy(source.begin(), source.end(), ip.begin() + 8);
    std::copy(destination.begin(), destination.end(), ip.begin() + 24);
    f.insert(f.end(), ip.begin(), ip.end());
    f.insert(f.end(), extensions.begin(), extensions.end());
    Bytes tcp(20, 0);
    testsupport::PutBe16(tcp, 0, 50000);
    testsupport::PutBe16(tcp, 2, 104);
    testsupport::PutBe32(tcp, 4, 1000);
    tcp[12] = 5 << 4;
    tcp[13] = kTcpAck | kTcpPsh;
    f.insert(f.end(), tcp.begin(), tcp.end());
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

TEST(Ipv6Frames, AddressesAreWrittenInTheirRecommendedForm) {
    struct Case {
        const char* given;
        const char* text;
    };
    const Case cases[] = {
        {"::1", "::1"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two longest runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero field stays
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
        {"fe80::", "fe80::"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(V6(c.given).Text(), c.text) << c.given;
    EXPECT_EQ(V6("::1").EndpointText(), "[::1]");
    EXPECT_EQ(IpAddress(192, 0, 2, 1).Text(), "192.0.2.1");
    EXPECT_EQ(IpAddress(192, 0, 2, 1).EndpointText(), "192.0.2.1");
    EXPECT_NE(V6("::c000:201"), IpAddress(192, 0, 2, 1));  // same last bytes, another family
    EXPECT_EQ(FlagStatsKey(V6("::1"), 104, IpAddress(10, 0, 0, 1), 3000), "[::1]:104->10.0.0.1:3000");

    // Stream file names carry either form and read back.
    const std::string name = FormatStreamFileName(1000, V6("2001:db8::1"), 104);
    EXPECT_EQ(name, "0000001000_2001:db8::1_104");
    const std::optional<StreamFileName> parsed = ParseStreamFileName(name);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->address, V6("2001:db8::1"));
    EXPECT_EQ(parsed->port, 104);
    for (const char* bad : {"1000_2001:db8::g_104", "1000_::1", "1000_:::_104", "1000__104"}) {
        EXPECT_FALSE(ParseStreamFileName(bad).has_value()) << bad;
    }
}

TEST(Ipv6Frames, ExtensionHeadersAreWalkedToTcp) {
    const std::string payload("\x05\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10);  // an A-RELEASE-RQ
    const Bytes hopByHop = {60, 0, 1, 4, 0, 0, 0, 0};                       // then destination options
    const Bytes options = {6, 1, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 16 bytes, then TCP
    const Bytes wholeFragment = {6, 0, 0, 0, 0, 0, 0, 7};                    // offset 0, no more
    const Bytes firstFragment = {6, 0, 0, 1, 0, 0, 0, 7};                    // more fragments follow
    const Bytes laterFragment = {6, 0, 0x05, 0xA8, 0, 0, 0, 7};              // offset 181
    Bytes twoHeaders = hopByHop;
    twoHeaders.insert(twoHeaders.end(), options.begin(), options.end());
    struct Case {
        const char* name;
        Bytes frame;
        TcpFrameParse parse;
        size_t tcpOffset;
    };
    const Case cases[] = {
        {"TCP right after the fixed header", Ipv6Frame(6, {}, payload), TcpFrameParse::Storable, 54},
        {"hop-by-hop and destination options", Ipv6Frame(0, twoHeaders, payload), TcpFrameParse::Storable, 78},
        {"a fragment header of a whole datagram", Ipv6Frame(44, wholeFragment, payload), TcpFrameParse::Storable, 62},
        {"the first fragment of a larger datagram", Ipv6Frame(44, firstFragment, payload), TcpFrameParse::NotTcp, 0},
        {"a later fragment", Ipv6Frame(44, laterFragment, payload), TcpFrameParse::NotTcp, 0},
        {"no next header", Ipv6Frame(59, {}, payload), TcpFrameParse::NotTcp, 0},
        {"UDP", Ipv6Frame(17, {}, payload), TcpFrameParse::NotTcp, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpFrameView view;
        const auto size = static_cast<uint32_t>(c.frame.size());
        EXPECT_EQ(ParseTcpFrame(c.frame.data(), c.frame.size(), size, size, view), c.parse);
        if (c.parse != TcpFrameParse::Storable) continue;
        EXPECT_EQ(view.tcpOffset, c.tcpOffset);
        EXPECT_EQ(view.info.source.Text(), "2001:db8::10");
        EXPECT_EQ(view.info.destination.Text(), "2001:db8:0:1::20");
        EXPECT_EQ(view.info.sourcePort, 50000);
        EXPECT_EQ(view.info.destinationPort, 104);
        EXPECT_EQ(view.info.capturedLength, static_cast<int32_t>(payload.size()));
        EXPECT_EQ(view.info.wireLength, static_cast<int32_t>(payload.size()));
    }

    // Captured short: the lengths come from the IPv6 payload length; a frame cut inside the
    // extension headers is no TCP frame.
    const Bytes frame = Ipv6Frame(0, twoHeaders, payload);
    TcpFrameView view;
    EXPECT_EQ(ParseTcpFrame(frame.data(), frame.size() - 4, static_cast<uint32_t>(frame.size() - 4),
                            static_cast<uint32_t>(frame.size()), view),
              TcpFrameParse::Storable);
    EXPECT_EQ(view.info.wireLength, static_cast<int32_t>(payload.size()));
    EXPECT_EQ(view.info.capturedLength, static_cast<int32_t>(payload.size() - 4));
    EXPECT_EQ(ParseTcpFrame(frame.data(), 14 + 40 + 12, 14 + 40 + 12, static_cast<uint32_t>(frame.size()), view),
              TcpFrameParse::NotTcp);
    // A payload length of 0 (segmentation offload, jumbograms): the frame's length stands in.
    const Bytes offloaded = Ipv6Frame(6, {}, payload, 0);
    EXPECT_EQ(ParseTcpFrame(offloaded.data(), offloaded.size(), static_cast<uint32_t>(offloaded.size()),
                            static_cast<uint32_t>(offloaded.size()), view),
              TcpFrameParse::Storable);
    EXPECT_EQ(view.info.capturedLength, static_cast<int32_t>(payload.size()));
}

}  // namespace
