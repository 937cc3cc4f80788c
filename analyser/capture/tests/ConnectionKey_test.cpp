// A connection's key: the two endpoints, the path the frames came by (VLAN IDs, tunnels with
// their outer addresses and identifiers) and the incarnation, that is the sequence space the
// segments continue. Frames that differ in any part of it never meet in one connection; frames
// that share it do, whichever direction they go. A SYN of another sequence number, or data far
// from every sequence number, on a key whose connection is still open starts a new incarnation,
// and the read says so.
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/FrameParser.h"
#include "analyser/capture/tests/TcpTestFrames.h"
#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tcptest;

namespace {

const Ipv4Address kOuterA{192, 0, 2, 1};
const Ipv4Address kOuterB{192, 0, 2, 2};
const Ipv4Address kOuterC{192, 0, 2, 3};

Bytes Ethernet(uint16_t etherType, const Bytes& payload) {
    Bytes f = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, static_cast<uint8_t>(etherType >> 8), static_cast<uint8_t>(etherType)};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// An IPv4 datagram of the protocol between two outer addresses (its checksum is not read).
Bytes OuterIpv4(const Ipv4Address& src, const Ipv4Address& dst, uint8_t protocol, const Bytes& payload) {
    Bytes ip(20, 0);
    ip[0] = 0x45;
    testsupport::PutBe16(ip, 2, static_cast<uint16_t>(20 + payload.size()));
    ip[8] = 64;
    ip[9] = protocol;
    std::copy(src.begin(), src.end(), ip.begin() + 12);
    std::copy(dst.begin(), dst.end(), ip.begin() + 16);
    ip.insert(ip.end(), payload.begin(), payload.end());
    return ip;
}

Bytes Udp(uint16_t port, const Bytes& payload) {
    Bytes u(8, 0);
    testsupport::PutBe16(u, 0, 50000);
    testsupport::PutBe16(u, 2, port);
    testsupport::PutBe16(u, 4, static_cast<uint16_t>(8 + payload.size()));
    u.insert(u.end(), payload.begin(), payload.end());
    return u;
}

Bytes Word32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The ways a frame is carried, each with what tells one path from another.
Bytes Plain(const Bytes& frame) { return frame; }
Bytes Vxlan(const Bytes& frame, uint32_t vni, const Ipv4Address& src = kOuterA, const Ipv4Address& dst = kOuterB) {
    return Ethernet(0x0800, OuterIpv4(src, dst, 17, Udp(4789, Join({{0x08, 0, 0, 0}, Word32(vni << 8), frame}))));
}
Bytes Geneve(const Bytes& frame, uint32_t vni) {
    return Ethernet(0x0800, OuterIpv4(kOuterA, kOuterB, 17, Udp(6081, Join({{0, 0, 0x65, 0x58}, Word32(vni << 8), frame}))));
}
Bytes GreKeyed(const Bytes& frame, uint32_t key) {
    const Bytes ip(frame.begin() + 14, frame.end());
    return Ethernet(0x0800, OuterIpv4(kOuterA, kOuterB, 47, Join({{0x20, 0, 0x08, 0x00}, Word32(key), ip})));
}
Bytes Erspan(const Bytes& frame, uint32_t session) {
    return Ethernet(0x0800, OuterIpv4(kOuterA, kOuterB, 47,
                                      Join({{0x10, 0, 0x88, 0xBE}, Word32(1), Word32((1u << 28) | session), Word32(0), frame})));
}
Bytes IpInIp(const Bytes& frame, const Ipv4Address& src, const Ipv4Address& dst) {
    return Ethernet(0x0800, OuterIpv4(src, dst, 4, Bytes(frame.begin() + 14, frame.end())));
}

// Connections made of the two frames: each parsed and stored as the reader does.
size_t ConnectionsOf(const std::vector<Bytes>& frames) {
    TcpConnectionArray connections;
    double number = 1;
    for (const Bytes& f : frames) {
        TcpFrameView view;
        const auto size = static_cast<uint32_t>(f.size());
        EXPECT_EQ(ParseTcpFrame(f.data(), f.size(), size, size, view), TcpFrameParse::Storable);
        view.info.frameNumber = number++;
        ByteSource source{f.data() + view.tcpOffset, f.size() - view.tcpOffset};
        StoreTcpFrame(connections, view.info, false, &ReadFromMemory, &source);
    }
    const size_t count = connections.size();
    FreeConnections(&connections);
    return count;
}

}  // namespace

// Each row carries a SYN from A and the SYN-ACK from B, each its own way: one connection when
// every part of the key agrees, two when any part differs.
TEST(ConnectionKey, EachPartOfTheKeyKeepsConversationsApart) {
    const Bytes syn = Frame(kA, kB, 3000, 104, 1000, 0, kTcpSyn);
    const Bytes synAck = Frame(kB, kA, 104, 3000, 5000, 1001, kTcpSyn | kTcpAck);
    const Bytes synAckOtherPort = Frame(kB, kA, 104, 3001, 5000, 1001, kTcpSyn | kTcpAck);
    struct Case {
        const char* name;
        Bytes first;
        Bytes second;
        size_t connections;
    };
    const Case cases[] = {
        {"the same endpoints, untagged", Plain(syn), Plain(synAck), 1},
        {"another port", Plain(syn), Plain(synAckOtherPort), 2},
        {"the same VLAN", Tagged(syn, {10}), Tagged(synAck, {10}), 1},
        {"VLAN 10 and VLAN 20", Tagged(syn, {10}), Tagged(synAck, {20}), 2},
        {"tagged and untagged", Tagged(syn, {10}), Plain(synAck), 2},
        {"the same QinQ tags", Tagged(syn, {100, 10}), Tagged(synAck, {100, 10}), 1},
        {"QinQ, another outer VLAN", Tagged(syn, {100, 10}), Tagged(synAck, {200, 10}), 2},
        {"VXLAN, one VNI, both directions of the tunnel", Vxlan(syn, 100), Vxlan(synAck, 100, kOuterB, kOuterA), 1},
        {"VXLAN VNIs 100 and 200", Vxlan(syn, 100), Vxlan(synAck, 200), 2},
        {"VXLAN, one VNI, another tunnel end", Vxlan(syn, 100), Vxlan(synAck, 100, kOuterA, kOuterC), 2},
        {"VXLAN and the same frame untunnelled", Vxlan(syn, 100), Plain(synAck), 2},
        {"a VLAN inside VXLAN", Vxlan(Tagged(syn, {10}), 100), Vxlan(Tagged(synAck, {20}), 100), 2},
        {"GRE keys 1 and 2", GreKeyed(syn, 1), GreKeyed(synAck, 2), 2},
        {"GRE, one key", GreKeyed(syn, 1), GreKeyed(synAck, 1), 1},
        {"Geneve VNIs 7 and 8", Geneve(syn, 7), Geneve(synAck, 8), 2},
        {"ERSPAN sessions 1 and 2", Erspan(syn, 1), Erspan(synAck, 2), 2},
        {"ERSPAN, one session", Erspan(syn, 1), Erspan(synAck, 1), 1},
        {"IP in IP, both directions", IpInIp(syn, kOuterA, kOuterB), IpInIp(synAck, kOuterB, kOuterA), 1},
        {"IP in IP, other tunnel ends", IpInIp(syn, kOuterA, kOuterB), IpInIp(synAck, kOuterA, kOuterC), 2},
        {"VXLAN and GRE between the same ends", Vxlan(syn, 0), GreKeyed(synAck, 0), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConnectionsOf({c.first, c.second}), c.connections);
    }
}

// The path is named in a remark's words, and the flag counts of two conversations of one
// 4-tuple stay apart.
TEST(ConnectionKey, PathTextAndFlagCountsPerPath) {
    capture::ConnectionPath path;
    path.AddVlan(10);
    path.AddTunnel(static_cast<uint8_t>(capture::TunnelKind::Vxlan), kOuterB, kOuterA, 100);
    EXPECT_EQ(capture::ConnectionPathText(path.Bytes()), "VLAN 10, VXLAN 192.0.2.1-192.0.2.2 VNI 100");
    EXPECT_EQ(capture::ConnectionPathText({}), "");
    EXPECT_EQ(FlagStatsKey(kB, 104, kA, 3000), "10.0.0.2:104->10.0.0.1:3000");
    EXPECT_EQ(FlagStatsKey(kB, 104, kA, 3000, path.Bytes()),
              "10.0.0.2:104->10.0.0.1:3000 via VLAN 10, VXLAN 192.0.2.1-192.0.2.2 VNI 100");
}

// Two conversations on the same addresses and ports, in VLANs 10 and 20 or in VXLAN VNIs 100 and
// 200, frame for frame side by side: each reads whole as a connection of its own, both equal to
// the untagged capture's (data/linklayer, make_tunnel_fixtures.sh).
TEST(ConnectionKey, TwinConversationsOfOneFourTupleReadApart) {
    auto read = [](const std::string& name, TcpConnectionArray& connections) {
        const std::string path = (testsupport::SourceDir() / "analyser/capture/tests/data/linklayer" / name).string();
        DcmDiagText text;
        EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap, 1, 0, true, true, connections, text), 1);
        EXPECT_EQ(text.str(), "");
    };
    TcpConnectionArray plain;
    read("eth.pcap", plain);
    ASSERT_EQ(plain.size(), 3u);
    for (const char* file : {"vlan_twins.pcap", "vxlan_twins.pcap"}) {
        SCOPED_TRACE(file);
        TcpConnectionArray twins;
        read(file, twins);
        ASSERT_EQ(twins.size(), 6u);
        for (size_t i = 0; i < twins.size(); ++i) {
            SCOPED_TRACE(i);
            const TcpConnection& reference = *plain[i / 2];
            EXPECT_EQ(twins[i]->requestorPort, reference.requestorPort);
            EXPECT_EQ(StreamOf(twins[i]->requestorChain), StreamOf(reference.requestorChain));
            EXPECT_EQ(StreamOf(twins[i]->acceptorChain), StreamOf(reference.acceptorChain));
            EXPECT_EQ(twins[i]->requestorSent.segmentCount, reference.requestorSent.segmentCount);
            EXPECT_EQ(twins[i]->acceptorSent.segmentCount, reference.acceptorSent.segmentCount);
            EXPECT_NE(twins[i]->path, twins[i ^ 1]->path);
        }
        FreeConnections(&twins);
    }
    FreeConnections(&plain);
}

// A second SYN of another sequence number while the connection is open (two captures of one key
// merged, no tag to tell them apart) starts a new incarnation, and the read remarks it; a SYN
// after the connection ended is the ordinary reuse of a port, without a remark.
TEST(ConnectionKey, ASecondSynWhileOpenStartsAnIncarnationWithARemark) {
    const std::string remark =
        "1 connections were opened again on their addresses and ports before they ended (a SYN with another sequence "
        "number or data far from the earlier connection's sequence numbers, the first in packet 4): each is read as a "
        "connection of its own, and each later segment goes to the one whose sequence numbers it continues\r\n";
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        size_t connections;
        std::string text;
    };
    const Case cases[] = {
        {"open",
         {Frame(kA, kB, 3000, 104, 1000, 0, kTcpSyn), Frame(kB, kA, 104, 3000, 5000, 1001, kTcpSyn | kTcpAck),
          Frame(kA, kB, 3000, 104, 1001, 5001, kTcpAck, "abc"), Frame(kA, kB, 3000, 104, 9000, 0, kTcpSyn),
          Frame(kB, kA, 104, 3000, 7000, 9001, kTcpSyn | kTcpAck)},
         2, remark},
        {"closed before",
         {Frame(kA, kB, 3000, 104, 1000, 0, kTcpSyn), Frame(kB, kA, 104, 3000, 5000, 1001, kTcpSyn | kTcpAck),
          Frame(kA, kB, 3000, 104, 1001, 5001, kTcpAck | kTcpFin, "abc"), Frame(kA, kB, 3000, 104, 9000, 0, kTcpSyn),
          Frame(kB, kA, 104, 3000, 7000, 9001, kTcpSyn | kTcpAck)},
         2, ""},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ByteBuilder file;
        file.Le32(0xA1B2C3D4).Le16(2).Le16(4).Le32(0).Le32(0).Le32(65535).Le32(1);
        uint32_t second = 1;
        for (const Bytes& f : c.frames) {
            const auto size = static_cast<uint32_t>(f.size());
            file.Le32(second++).Le32(0).Le32(size).Le32(size).Raw(f);
        }
        const std::string path = (dir / "reopened.pcap").string();
        testsupport::WriteFile(path, file.Text());
        TcpConnectionArray connections;
        DcmDiagText text;
        EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap, 1, 0, true, true, connections, text), 1);
        EXPECT_EQ(connections.size(), c.connections);
        EXPECT_EQ(text.str(), c.text);
        FreeConnections(&connections);
    }
}

namespace {

// One conversation on A:3000 -> B:104 with its own initial sequence numbers; each call gives a frame
// and moves that side on by its payload.
struct Talk {
    uint32_t a;  // A's next sequence number
    uint32_t b;  // B's next sequence number
    Bytes Syn() const { return Frame(kA, kB, 3000, 104, a - 1, 0, kTcpSyn); }
    Bytes SynAck() const { return Frame(kB, kA, 104, 3000, b - 1, a, kTcpSyn | kTcpAck); }
    Bytes FromA(const std::string& data) {
        const Bytes f = Frame(kA, kB, 3000, 104, a, b, kTcpAck | kTcpPsh, data);
        a += static_cast<uint32_t>(data.size());
        return f;
    }
    Bytes FromB(const std::string& data) {
        const Bytes f = Frame(kB, kA, 104, 3000, b, a, kTcpAck | kTcpPsh, data);
        b += static_cast<uint32_t>(data.size());
        return f;
    }
};

// A frame of a capture: the pcapng interface it was captured on, or the file of a folder it is in.
struct Captured {
    uint32_t where;
    Bytes frame;
};

// Frames into one pcapng file of two Ethernet interfaces (where: the interface).
std::string PcapngOf(const std::vector<Captured>& frames) {
    testsupport::ByteBuilder out;
    auto block = [&](uint32_t type, const testsupport::ByteBuilder& body) {
        std::string b = body.Text();
        b.resize((b.size() + 3) / 4 * 4, '\0');
        const auto length = static_cast<uint32_t>(b.size() + 12);
        out.Le32(type).Le32(length).Raw(b).Le32(length);
    };
    block(0x0A0D0D0A, testsupport::ByteBuilder().Le32(0x1A2B3C4D).Le16(1).Le16(0).Le32(0xFFFFFFFF).Le32(0xFFFFFFFF));
    for (int i = 0; i < 2; ++i) block(1, testsupport::ByteBuilder().Le16(1).Le16(0).Le32(65535));
    uint32_t tick = 1;
    for (const Captured& c : frames) {
        const auto size = static_cast<uint32_t>(c.frame.size());
        block(6, testsupport::ByteBuilder().Le32(c.where).Le32(0).Le32(tick++).Le32(size).Le32(size).Raw(c.frame));
    }
    return out.Text();
}

}  // namespace

// A connection's incarnation is its sequence space: within one key (the same 4-tuple and path), a
// segment goes to the incarnation whose sequence numbers it continues, so that two conversations
// never meet whether they came from two probes' files, two interfaces of one pcapng file or two
// files of a folder, while one conversation seen twice (a SYN sent again, a second interface's
// copies, a capture cut into two files) stays one. Each row reads its frames as the reader does:
// one pcapng file (where: the interface), or with `folder` one pcap file per `where`, read one
// after another into one array.
TEST(ConnectionKey, EachIncarnationIsASequenceSpaceOfItsKey) {
    struct Conversation {
        std::string requestor;
        std::string acceptor;
        uint64_t segments;  // the frames counted for it (one file only: each read counts its own)
    };
    struct Case {
        const char* name;
        std::vector<Captured> frames;
        bool folder;
        std::vector<Conversation> connections;
        bool remarked;  // "opened again ... before they ended"
    };
    Talk one{1001, 5001};
    Talk two{2000000001u, 3500000001u};
    Talk three{1001, 5001};
    std::vector<Captured> probes = {{0, one.Syn()},           {0, one.SynAck()},        {0, one.FromA("one-1|")},
                                    {0, one.FromB("one-r1|")}, {0, two.Syn()},           {0, two.SynAck()},
                                    {0, one.FromA("one-2|")},  {0, two.FromA("two-1|")}, {0, one.FromB("one-r2|")},
                                    {0, two.FromB("two-r1|")}, {0, one.FromA("one-3|")}};
    one = {1001, 5001};
    two = {2000000001u, 3500000001u};
    std::vector<Captured> withSyns = {{0, one.Syn()},           {1, two.Syn()},           {0, one.SynAck()},
                                      {1, two.SynAck()},        {0, one.FromA("one-1|")}, {1, two.FromA("two-1|")},
                                      {1, two.FromB("two-r1|")}, {0, one.FromB("one-r1|")}};
    one = {1001, 5001};
    two = {2000000001u, 3500000001u};
    std::vector<Captured> withoutSyns = {{0, one.FromA("one-1|")}, {1, two.FromA("two-1|")}, {0, one.FromB("one-r1|")},
                                         {1, two.FromB("two-r1|")}, {1, two.FromA("two-2|")}, {0, one.FromA("one-2|")}};
    one = {1001, 5001};
    std::vector<Captured> twice;
    for (const Bytes& f : {one.Syn(), one.SynAck(), one.FromA("one-1|"), one.FromB("one-r1|"), one.FromA("one-2|")}) {
        twice.push_back({0, f});
        twice.push_back({1, f});
    }
    one = {1001, 5001};
    two = {2000000001u, 3500000001u};
    std::vector<Captured> twoFiles = {{0, one.Syn()},           {0, one.SynAck()},        {0, one.FromA("one-1|")},
                                      {0, one.FromB("one-r1|")}, {1, two.FromA("two-1|")}, {1, two.FromB("two-r1|")}};
    one = {1001, 5001};
    std::vector<Captured> cutFile = {{0, one.Syn()},           {0, one.SynAck()},        {0, one.FromA("one-1|")},
                                     {1, one.FromB("one-r1|")}, {1, one.FromA("one-2|")}};
    one = {1001, 5001};
    std::vector<Captured> synAgain = {{0, one.Syn()}, {0, one.Syn()}, {0, one.SynAck()}, {0, one.FromA("one-1|")},
                                      {0, one.FromB("one-r1|")}};
    Talk wrap{0xFFFFFFF8u, 0xFFFFFFFEu};
    std::vector<Captured> wrapping = {{0, wrap.Syn()},           {0, wrap.SynAck()},        {0, wrap.FromA("before|")},
                                      {0, wrap.FromA("across|")}, {0, wrap.FromB("answer|")}, {0, wrap.FromA("after|")}};
    // Bytes lost from A's side beyond the span (a capture that dropped 32 MB): B's acknowledgements
    // still continue the connection, and so do A's.
    one = {1001, 5001};
    std::vector<Captured> gap = {{0, one.Syn()}, {0, one.SynAck()}, {0, one.FromA("one-1|")}};
    one.a += 32u << 20;
    gap.push_back({0, one.FromA("one-2|")});
    gap.push_back({0, one.FromB("one-r1|")});
    // The same initial numbers once the first conversation was reset (a stack with fixed ones).
    three = {1001, 5001};
    std::vector<Captured> fixed = {{0, three.Syn()}, {0, three.SynAck()}, {0, three.FromA("one-1|")},
                                   {0, Frame(kB, kA, 104, 3000, three.b, three.a, kTcpRst | kTcpAck)}};
    three = {1001, 5001};
    for (const Bytes& f : {three.Syn(), three.SynAck(), three.FromA("two-1|")}) fixed.push_back({0, f});

    const Case cases[] = {
        {"interleaved reuse from two probes' files", probes, false,
         {{"one-1|one-2|one-3|", "one-r1|one-r2|", 7}, {"two-1|", "two-r1|", 4}}, true},
        {"two conversations on two interfaces, with SYNs", withSyns, false,
         {{"one-1|", "one-r1|", 4}, {"two-1|", "two-r1|", 4}}, false},
        {"two conversations on two interfaces, without SYNs", withoutSyns, false,
         {{"one-1|one-2|", "one-r1|", 3}, {"two-1|two-2|", "two-r1|", 3}}, true},
        {"one conversation captured on two interfaces", twice, false, {{"one-1|one-2|", "one-r1|", 10}}, false},
        {"two files of a folder, two conversations", twoFiles, true, {{"one-1|", "one-r1|", 0}, {"two-1|", "two-r1|", 0}},
         true},
        {"two files of a folder, one capture cut in two", cutFile, true, {{"one-1|one-2|", "one-r1|", 0}}, false},
        {"a SYN sent again with the same number", synAgain, false, {{"one-1|", "one-r1|", 5}}, false},
        {"sequence numbers wrapping", wrapping, false, {{"before|across|after|", "answer|", 6}}, false},
        {"a side's bytes lost beyond the span", gap, false, {{"one-1|one-2|", "one-r1|", 5}}, false},
        {"the same numbers again after a reset", fixed, false, {{"one-1|", "", 4}, {"two-1|", "", 3}}, false},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> files;
        if (c.folder) {
            std::vector<std::vector<Bytes>> perFile;
            for (const Captured& f : c.frames) {
                if (perFile.size() <= f.where) perFile.resize(f.where + 1);
                perFile[f.where].push_back(f.frame);
            }
            for (size_t i = 0; i < perFile.size(); ++i) {
                files.push_back((dir / ("part" + std::to_string(i) + ".pcap")).string());
                testsupport::WriteFile(files.back(), PcapOf(perFile[i]));
            }
        } else {
            files.push_back((dir / "capture.pcapng").string());
            testsupport::WriteFile(files.back(), PcapngOf(c.frames));
        }
        TcpConnectionArray connections;
        std::string text;
        for (const std::string& file : files) {
            DcmDiagText read;
            EXPECT_EQ(CCaptureReader::ReadCaptureFile(file, file.ends_with(".pcap") ? kCapturePcap : kCapturePcapng, 1,
                                                      0, true, true, connections, read),
                      1);
            text += read.str();
        }
        EXPECT_EQ(text.find("opened again") != std::string::npos, c.remarked) << text;
        ASSERT_EQ(connections.size(), c.connections.size());
        for (size_t i = 0; i < connections.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(StreamOf(connections[i]->requestorChain), c.connections[i].requestor);
            EXPECT_EQ(StreamOf(connections[i]->acceptorChain), c.connections[i].acceptor);
            if (!c.folder) {
                EXPECT_EQ(connections[i]->requestorSent.segmentCount + connections[i]->acceptorSent.segmentCount,
                          c.connections[i].segments);
            }
        }
        FreeConnections(&connections);
    }
}
