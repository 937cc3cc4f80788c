// Link layers, pcapng and gzip files, and IP fragments: frames and files crafted byte by byte,
// and the damaged and refused fixtures of data/linklayer (make_linklayer_fixtures.sh).
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CaptureFormatTable.h"
#include "analyser/capture/FrameParser.h"
#include "analyser/capture/IpFragments.h"
#include "analyser/capture/tests/TcpTestFrames.h"
#include "testsupport/ByteBuilder.h"
#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace tcptest;
using testsupport::ByteBuilder;
using testsupport::ByteOrder;

namespace {

std::string Fixture(const std::string& name) {
    return (testsupport::SourceDir() / "analyser/capture/tests/data/linklayer" / name).string();
}

Bytes TcpFrame(const std::string& payload) {
    return Frame(kA, kB, 3000, 104, 1000, 2000, 0x18, payload);
}

// The frame with its Ethernet header replaced by another link header (the EtherType kept after it).
Bytes Relinked(const Bytes& frame, const Bytes& linkHeader) {
    Bytes out(linkHeader);
    out.insert(out.end(), frame.begin() + 14, frame.end());
    return out;
}

struct Walked {
    std::vector<CaptureRecord> records;
    CaptureWalkStatus end = CaptureWalkStatus::End;
    std::string problem;
    bool unread = false;
};

Walked Walk(const std::string& path) {
    Walked w;
    CaptureFile file;
    EXPECT_TRUE(file.Open(path));
    auto walker = CaptureRecordWalker::Make(kCapturePcapng, file);
    w.end = walker->Begin();
    CaptureRecord r;
    while (w.end == CaptureWalkStatus::Record && (w.end = walker->Next(r)) == CaptureWalkStatus::Record)
        w.records.push_back(r);
    w.problem = walker->Problem();
    w.unread = walker->StoppedAtUnread();
    return w;
}

// pcapng blocks in one byte order.
struct Pcapng {
    ByteBuilder out;
    ByteOrder order;
    explicit Pcapng(ByteOrder o) : out(o), order(o) {}

    Pcapng& Block(uint32_t type, const ByteBuilder& body) {
        ByteBuilder b(order);
        b.Append(body);
        b.PadTo((b.Text().size() + 3) / 4 * 4);
        const auto length = static_cast<uint32_t>(b.Text().size() + 12);
        out.U32(type).U32(length).Append(b).U32(length);
        return *this;
    }
    Pcapng& Section(uint16_t major = 1) {
        ByteBuilder b(order);
        b.U32(0x1A2B3C4D).U16(major).U16(0).U32(0xFFFFFFFF).U32(0xFFFFFFFF);
        return Block(0x0A0D0D0A, b);
    }
    Pcapng& Interface(uint16_t link, uint32_t snap, int resolution = -1, int64_t offset = 0) {
        ByteBuilder b(order);
        b.U16(link).U16(0).U32(snap);
        if (resolution >= 0) b.U16(9).U16(1).U8(static_cast<uint32_t>(resolution)).Fill(3);
        if (offset != 0) {
            b.U16(14).U16(8);
            if (order == ByteOrder::Big) b.U32(static_cast<uint32_t>(offset >> 32)).U32(static_cast<uint32_t>(offset));
            else b.U32(static_cast<uint32_t>(offset)).U32(static_cast<uint32_t>(offset >> 32));
        }
        b.U16(0).U16(0);
        return Block(1, b);
    }
    Pcapng& Enhanced(uint32_t id, uint64_t ticks, const Bytes& frame, uint32_t wire = 0) {
        ByteBuilder b(order);
        b.U32(id).U32(static_cast<uint32_t>(ticks >> 32)).U32(static_cast<uint32_t>(ticks));
        b.U32(static_cast<uint32_t>(frame.size())).U32(wire != 0 ? wire : static_cast<uint32_t>(frame.size())).Raw(frame);
        return Block(6, b);
    }
    Pcapng& Simple(const Bytes& frame, uint32_t wire) {
        ByteBuilder b(order);
        b.U32(wire).Raw(frame);
        return Block(3, b);
    }
    Pcapng& Older(uint16_t id, uint64_t ticks, const Bytes& frame) {
        ByteBuilder b(order);
        b.U16(id).U16(0).U32(static_cast<uint32_t>(ticks >> 32)).U32(static_cast<uint32_t>(ticks));
        b.U32(static_cast<uint32_t>(frame.size())).U32(static_cast<uint32_t>(frame.size())).Raw(frame);
        return Block(2, b);
    }
    std::string Text() const { return out.Text(); }
};

}  // namespace

// A Linux cooked v1 header whose protocol is an 802.1Q tag (Relinked keeps the tag's control word).
Bytes CookedTagged(const Bytes& sll) {
    Bytes h(sll.begin(), sll.end() - 2);
    h.insert(h.end(), {0x81, 0x00});
    return h;
}

// An NFLOG record of the packet: the header, then a prefix and a hardware header TLV before the
// packet's, their lengths and types in the given byte order.
Bytes Nflog(const Bytes& packet, ByteOrder order) {
    ByteBuilder b(order);
    b.U8(2).U8(0).U8(0).U8(7);  // AF_INET, version 0, resource 7 (big-endian)
    auto tlv = [&](uint16_t type, const Bytes& value) {
        b.PadTo((b.Text().size() + 3) / 4 * 4);  // each TLV starts on a 4-byte boundary
        b.U16(static_cast<uint16_t>(4 + value.size())).U16(type).Raw(value);
    };
    tlv(10, {'d', 'i', 'c', 'o', 'm', 0});
    tlv(12, {2, 0, 0, 0, 0x0a, 1});
    tlv(9, packet);
    const std::string text = b.Text();
    return Bytes(text.begin(), text.end());
}

// Ethernet with any number of tags, the two Linux cooked headers, BSD loopback (the family in
// either byte order), raw IP and NFLOG lead to the same TCP segment.
TEST(LinkLayers, TaggedAndCookedFramesReadAsTheirEthernetFrame) {
    const Bytes eth = TcpFrame("HELLO");
    TcpFrameView expected;
    ASSERT_EQ(ParseTcpFrame(eth.data(), eth.size(), eth.size(), eth.size(), expected), TcpFrameParse::Storable);
    auto tagged = [&](std::initializer_list<uint16_t> tpids) {
        Bytes f(eth.begin(), eth.begin() + 12);
        for (uint16_t t : tpids) f.insert(f.end(), {static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t), 0x00, 0x21});
        f.insert(f.end(), eth.begin() + 12, eth.end());
        return f;
    };
    const Bytes sll = {0, 0, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0, 0x08, 0x00};
    const Bytes sll2 = {0x08, 0x00, 0, 0, 0, 0, 0, 2, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0};
    struct Case {
        const char* name;
        Bytes frame;
        uint32_t link;
    };
    const Case cases[] = {
        {"802.1Q", tagged({0x8100}), kLinkEthernet},
        {"QinQ", tagged({0x88A8, 0x8100}), kLinkEthernet},
        {"old QinQ and three tags", tagged({0x9100, 0x88A8, 0x8100}), kLinkEthernet},
        {"cooked v1", Relinked(eth, sll), kLinkLinuxCooked},
        {"cooked v1 with a tag", Relinked(tagged({0x8100}), CookedTagged(sll)), kLinkLinuxCooked},
        {"cooked v2", Relinked(eth, sll2), kLinkLinuxCooked2},
        {"loopback, little-endian family", Relinked(eth, {2, 0, 0, 0}), kLinkNull},
        {"loopback, big-endian family", Relinked(eth, {0, 0, 0, 2}), kLinkNull},
        {"loop, big-endian family", Relinked(eth, {0, 0, 0, 2}), kLinkLoop},
        {"loop, little-endian family", Relinked(eth, {2, 0, 0, 0}), kLinkLoop},
        {"raw IP", Relinked(eth, {}), kLinkRaw},
        {"raw IPv4", Relinked(eth, {}), kLinkIpv4},
        {"NFLOG, little-endian TLVs", Nflog(Relinked(eth, {}), ByteOrder::Little), kLinkNflog},
        {"NFLOG, big-endian TLVs", Nflog(Relinked(eth, {}), ByteOrder::Big), kLinkNflog},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpFrameView view;
        const auto size = static_cast<uint32_t>(c.frame.size());
        ASSERT_EQ(ParseTcpFrame(c.frame.data(), c.frame.size(), size, size, view, c.link), TcpFrameParse::Storable);
        EXPECT_EQ(view.info.source, expected.info.source);
        EXPECT_EQ(view.info.sourcePort, expected.info.sourcePort);
        EXPECT_EQ(view.info.seq, expected.info.seq);
        EXPECT_EQ(view.info.capturedLength, 5);
        EXPECT_EQ(view.info.wireLength, 5);
        EXPECT_EQ(c.frame.size() - view.tcpOffset, eth.size() - expected.tcpOffset);
    }
    // A frame that ends inside its tags, or a link type that is not read, is no TCP.
    const Bytes cut = tagged({0x8100, 0x8100});
    TcpFrameView view;
    EXPECT_EQ(ParseTcpFrame(cut.data(), 18, 18, 18, view), TcpFrameParse::NotTcp);
    EXPECT_EQ(ParseTcpFrame(eth.data(), eth.size(), eth.size(), eth.size(), view, 105), TcpFrameParse::NotTcp);
    // A loopback family, a raw IP version or an NFLOG record without a packet that is not IP.
    const Bytes appleTalk = Relinked(eth, {16, 0, 0, 0});
    EXPECT_EQ(ParseTcpFrame(appleTalk.data(), appleTalk.size(), 100, 100, view, kLinkNull), TcpFrameParse::NotTcp);
    const Bytes version5 = [&] { Bytes f = Relinked(eth, {}); f[0] = 0x55; return f; }();
    EXPECT_EQ(ParseTcpFrame(version5.data(), version5.size(), 100, 100, view, kLinkRaw), TcpFrameParse::NotTcp);
    const Bytes noPacket = Nflog({}, ByteOrder::Little);
    const Bytes withoutPayload(noPacket.begin(), noPacket.end() - 4);
    EXPECT_EQ(ParseTcpFrame(withoutPayload.data(), withoutPayload.size(), 100, 100, view, kLinkNflog), TcpFrameParse::NotTcp);
}

// A fragment is never read as TCP, whichever piece it is; it is described for the reassembly.
TEST(IpFragments, FragmentsAreDescribedNotReadAsTcp) {
    Bytes eth = TcpFrame(std::string(64, 'x'));
    for (uint16_t flagsAndOffset : {0x2000, 0x2003, 0x0003}) {
        Bytes f = eth;
        f[14 + 6] = static_cast<uint8_t>(flagsAndOffset >> 8);
        f[14 + 7] = static_cast<uint8_t>(flagsAndOffset);
        TcpFrameView view;
        EXPECT_EQ(ParseTcpFrame(f.data(), f.size(), f.size(), f.size(), view), TcpFrameParse::NotTcp);
        ASSERT_TRUE(view.fragment.present) << flagsAndOffset;
        EXPECT_EQ(view.fragment.offset, (flagsAndOffset & 0x1FFFu) * 8);
        EXPECT_EQ(view.fragment.more, (flagsAndOffset & 0x2000) != 0);
        EXPECT_EQ(view.fragment.dataLength, 20u + 64u);
        EXPECT_EQ(view.fragment.headerLength, 20u);
    }
}

// Overlapping pieces keep the first copy and are counted when they differ; the bound on the
// datagrams waiting gives up the oldest; pieces past the largest datagram are refused.
TEST(IpFragments, OverlapsBoundsAndOversizedPieces) {
    const Bytes eth = TcpFrame(std::string(40, 'a'));
    TcpFrameView whole;
    ASSERT_EQ(ParseTcpFrame(eth.data(), eth.size(), eth.size(), eth.size(), whole), TcpFrameParse::Storable);
    const Bytes header(eth.begin() + 14, eth.begin() + 34);
    const Bytes data(eth.begin() + 34, eth.end());  // TCP header and payload: 60 bytes
    auto piece = [&](uint32_t offset, uint32_t length, bool more, uint32_t id = 7) {
        IpFragmentView f;
        f.present = true;
        f.source = kA;
        f.destination = kB;
        f.id = id;
        f.protocol = 6;
        f.offset = offset;
        f.more = more;
        f.headerLength = 20;
        f.dataLength = length;
        return f;
    };
    capture::IpFragmentReassembly r;
    std::vector<uint8_t> out;
    Bytes changed = data;
    changed[20] = 'Z';  // the first payload byte
    EXPECT_FALSE(r.Add(piece(16, 44, false), header.data(), data.data() + 16, 44, 1, out));
    EXPECT_FALSE(r.Add(piece(8, 24, true), header.data(), changed.data() + 8, 24, 2, out));  // overlaps, differs
    ASSERT_TRUE(r.Add(piece(0, 16, true), header.data(), data.data(), 16, 3, out));
    TcpFrameView view;
    ASSERT_EQ(ParseTcpFrame(out.data(), out.size(), out.size(), out.size(), view), TcpFrameParse::Storable);
    EXPECT_EQ(std::string(out.begin() + 54, out.end()), std::string(40, 'a'));  // the first copy
    EXPECT_EQ(r.notes().conflicting, 1);
    EXPECT_EQ(r.notes().firstConflicting, 2);
    // The same piece again after the datagram was whole: passed over; other bytes: a conflict.
    EXPECT_FALSE(r.Add(piece(16, 44, false), header.data(), data.data() + 16, 44, 4, out));
    EXPECT_EQ(r.notes().conflicting, 1);
    EXPECT_FALSE(r.Add(piece(8, 24, true), header.data(), changed.data() + 8, 24, 5, out));
    EXPECT_EQ(r.notes().conflicting, 2);
    // Past the largest datagram.
    EXPECT_FALSE(r.Add(piece(65528, 16, false, 8), header.data(), data.data(), 16, 6, out));
    EXPECT_EQ(r.notes().oversized, 1);
    // More datagrams waiting than are kept: the oldest are given up; the rest count at the end.
    const size_t many = capture::IpFragmentReassembly::kMostDatagrams + 3;
    for (size_t i = 0; i < many; ++i)
        EXPECT_FALSE(r.Add(piece(0, 16, true, static_cast<uint32_t>(100 + i)), header.data(), data.data(), 16, 10, out));
    EXPECT_EQ(r.notes().givenUp, 3);
    EXPECT_EQ(r.notes().givenUpForBytes, 0);
    r.Finish();
    EXPECT_EQ(r.notes().incomplete, static_cast<int64_t>(capture::IpFragmentReassembly::kMostDatagrams));

    // Far fewer datagrams, each waiting with a piece near the end of 64 KB: the byte bound is
    // what gives them up.
    capture::IpFragmentReassembly bytes;
    const size_t held = (capture::IpFragmentReassembly::kMostBytes >> 16) + 40;
    for (size_t i = 0; i < held; ++i)
        EXPECT_FALSE(bytes.Add(piece(64992, 16, true, static_cast<uint32_t>(i)), header.data(), data.data(), 16, 10, out));
    EXPECT_GT(bytes.notes().givenUp, 0);
    EXPECT_EQ(bytes.notes().givenUpForBytes, bytes.notes().givenUp);
}

// pcapng in both byte orders: interfaces and their time resolutions and offsets, the three
// packet blocks, blocks that hold no frames, a second section.
TEST(Pcapng, BlocksInBothByteOrdersAndTimeResolutions) {
    testsupport::TempDir dir;
    const Bytes eth = TcpFrame("PCAPNG");
    const Bytes sll2 = Relinked(eth, {0x08, 0x00, 0, 0, 0, 0, 0, 2, 0, 1, 0, 6, 2, 0, 0, 0, 0, 1, 0, 0});
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        SCOPED_TRACE(order == ByteOrder::Big ? "big-endian" : "little-endian");
        const ByteOrder other = order == ByteOrder::Big ? ByteOrder::Little : ByteOrder::Big;
        Pcapng first(order);
        first.Section().Interface(1, 0).Interface(276, 0, 9).Interface(1, 0, 0x80 | 10, 100);
        first.Enhanced(0, 5'000'001, eth);                           // 5.000001 s in microseconds
        first.Block(5, ByteBuilder(order).U32(0).U32(0).U32(0));     // interface statistics: no frame
        first.Enhanced(1, 6'000'000'002, sll2);                      // 6.000000002 s in nanoseconds
        first.Older(0, 7'000'000, eth);
        first.Simple(eth, 300);                                      // the frame was longer on the wire
        first.Enhanced(2, 3 * 1024 + 512, eth, 200);                 // 3.5 s in 1/1024 s, 100 s offset
        Pcapng second(other);
        second.Section().Interface(276, 0, 3).Enhanced(0, 9'500, sll2);  // 9.5 s in milliseconds
        const std::string path = (dir / "f.pcapng").string();
        testsupport::WriteFile(path, first.Text() + second.Text());

        CaptureFormat format = kCaptureUnsupported;
        int64_t count = 0;
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::DetectAndCount(path, format, count, text, true), 1);
        EXPECT_EQ(format, kCapturePcapng);
        EXPECT_EQ(count, 6);
        const Walked w = Walk(path);
        EXPECT_EQ(w.end, CaptureWalkStatus::End) << w.problem;
        ASSERT_EQ(w.records.size(), 6u);
        struct Expect {
            uint32_t link, captured, wire, seconds, micros;
        };
        const uint32_t e = static_cast<uint32_t>(eth.size());
        const Expect expect[] = {{1, e, e, 5, 1},          {276, e + 6, e + 6, 6, 0}, {1, e, e, 7, 0},
                                 {1, e, 300, 0, 0},        {1, e, 200, 103, 500000}, {276, e + 6, e + 6, 9, 500000}};
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(w.records[i].linkType, expect[i].link);
            EXPECT_EQ(w.records[i].capturedLength, expect[i].captured);
            EXPECT_EQ(w.records[i].wireLength, expect[i].wire);
            EXPECT_EQ(w.records[i].seconds, expect[i].seconds);
            EXPECT_EQ(w.records[i].microseconds, expect[i].micros);
        }
        EXPECT_EQ(w.records[1].relSeconds, 0u);  // from the first record
        EXPECT_EQ(w.records[1].relMicroseconds, 999999u);

        // Every frame is a segment of the one connection.
        TcpConnectionArray connections;
        ASSERT_EQ(CCaptureReader::ReadCaptureFile(path, format, 1, count, true, false, connections, text), 1);
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_EQ(StreamOf(connections[0]->requestorChain).substr(0, 6), "PCAPNG");
        FreeConnections(&connections);
    }
}

// Damaged pcapng files keep the packets before the damage, with the reason; a packet of an
// interface that was never described, lengths that disagree, and a section of an unknown
// version (refused by name when nothing came before it).
TEST(Pcapng, DamageKeepsThePacketsBeforeIt) {
    testsupport::TempDir dir;
    const Bytes eth = TcpFrame("PCAPNG");
    const std::string good = Pcapng(ByteOrder::Little).Section().Interface(1, 0).Enhanced(0, 1, eth).Enhanced(0, 2, eth).Text();
    std::string mismatched = good + Pcapng(ByteOrder::Little).Enhanced(0, 3, eth).Text();
    mismatched[mismatched.size() - 4] ^= 0x04;
    struct Case {
        const char* name;
        std::string bytes;
        size_t records;
        const char* problem;
        bool unread;
    };
    const Case cases[] = {
        {"cut", good.substr(0, good.size() - 10), 1, "pcapng block at offset 144 is cut short", false},
        {"undescribed interface", good + Pcapng(ByteOrder::Little).Enhanced(3, 3, eth).Text(), 2,
         "a packet of interface 3, which no block describes", false},
        {"lengths disagree", mismatched, 2, "its closing length differs from its length", false},
        {"version 2", good + Pcapng(ByteOrder::Little).Section(2).Text(), 2, "a section of version 2.0, which is not read",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "f.pcapng").string();
        testsupport::WriteFile(path, c.bytes);
        const Walked w = Walk(path);
        EXPECT_EQ(w.end, CaptureWalkStatus::Damaged);
        EXPECT_EQ(w.records.size(), c.records);
        EXPECT_NE(w.problem.find(c.problem), std::string::npos) << w.problem;
        EXPECT_EQ(w.unread, c.unread);
    }
}

// What is read in part says so (status 2 in the batch); what is not read at all is refused by name.
TEST(LinkLayers, CutDamagedAndRefusedFixtures) {
    struct Case {
        const char* file;
        int result;
        std::vector<const char*> lines;
        size_t connections;
    };
    const Case cases[] = {
        {"cut.pcap.gz", 1, {"The gzip-compressed capture ends inside its stream, after ", "Capture file damaged after packet 30: Record is truncated"}, 2},
        {"cut.pcapng", 1, {"Capture file damaged after packet 42: pcapng block at offset 24952 is cut short"}, 2},
        {"frag4_missing.pcap", 1, {"1 fragmented IP datagrams were not captured whole (15 fragments, the first in packet 24): their bytes were not read"}, 3},
        {"frag4_conflict.pcap", 1, {"1 IP fragments, the first in packet 27, overlap bytes already held with other contents: the first copy is kept"}, 3},
        {"linktype105.pcap", 0, {"Link type 105 is not read: only Ethernet II (1), Linux cooked v1 (113) and v2 (276), BSD loopback (0, 108), raw IP (101, 228, 229) and NFLOG (239) frames are read\r\n"}, 0},
        {"version2.pcapng", 0, {"pcapng block at offset 0: a section of version 2.0, which is not read\r\n"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Fixture(c.file);
        CaptureFormat format = kCaptureUnsupported;
        int64_t count = 0;
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::DetectAndCount(path, format, count, text, true), 1);
        text.clear();
        TcpConnectionArray connections;
        EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, format, 1, count, true, true, connections, text), c.result);
        for (const char* line : c.lines) EXPECT_NE(text.str().find(line), std::string::npos) << text.str();
        if (c.result == 0) {
            EXPECT_EQ(text.str(), c.lines.front());
        }
        EXPECT_EQ(connections.size(), c.connections);
        FreeConnections(&connections);
    }
}

// A gzip file whose content is no capture is left as it is: neither a capture nor read.
TEST(LinkLayers, CompressedFilesThatHoldNoCaptureAreNotCaptures) {
    testsupport::TempDir dir;
    const std::string plain = (dir / "text").string();
    testsupport::WriteFile(plain, std::string(5000, 'q'));
    ASSERT_EQ(std::system(("gzip -n -k " + plain).c_str()), 0);
    CaptureFormat format = kCaptureUnsupported;
    int64_t count = 0;
    DcmDiagText text;
    EXPECT_EQ(CCaptureReader::DetectAndCount(plain + ".gz", format, count, text, true), 0);
    EXPECT_EQ(format, kCaptureUnsupported);
    CaptureFile file;
    ASSERT_TRUE(file.Open(plain + ".gz"));
    EXPECT_FALSE(file.Inflated());
}

// Concatenated gzip members read as one capture; a damaged stream keeps what inflated before
// the damage and says so.
TEST(LinkLayers, GzipMembersAndDamage) {
    testsupport::TempDir dir;
    const std::string eth = Fixture("eth.pcap");
    const std::string members = (dir / "members.pcap.gz").string();
    ASSERT_EQ(std::system(("head -c 20000 '" + eth + "' | gzip -n > '" + members + "' && tail -c +20001 '" + eth +
                           "' | gzip -n >> '" + members + "'").c_str()),
              0);
    std::string damaged = testsupport::ReadFile(Fixture("eth.pcap.gz"));
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    const std::string damagedPath = (dir / "damaged.pcap.gz").string();
    testsupport::WriteFile(damagedPath, damaged);
    auto read = [](const std::string& path, TcpConnectionArray& connections, std::string& text) {
        CaptureFormat format = kCaptureUnsupported;
        int64_t count = 0;
        DcmDiagText t;
        EXPECT_EQ(CCaptureReader::DetectAndCount(path, format, count, t, true), 1);
        t.clear();
        EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, format, 1, count, true, true, connections, t), 1);
        text = t.str();
    };
    TcpConnectionArray reference, whole, cut;
    std::string text;
    read(eth, reference, text);
    read(members, whole, text);
    EXPECT_EQ(text, "");
    ASSERT_EQ(whole.size(), reference.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(StreamOf(whole[i]->requestorChain), StreamOf(reference[i]->requestorChain));
        EXPECT_EQ(StreamOf(whole[i]->acceptorChain), StreamOf(reference[i]->acceptorChain));
    }
    read(damagedPath, cut, text);
    EXPECT_NE(text.find("The gzip-compressed capture is damaged after "), std::string::npos) << text;
    EXPECT_FALSE(cut.empty());
    FreeConnections(&reference);
    FreeConnections(&whole);
    FreeConnections(&cut);
}

// A tunnelled frame reads as the frame inside it (addresses, ports, numbers, payload lengths), and
// every cut of it is read within its captured bytes: as the same TCP frame once the checksum is
// in, as no TCP before the headers are in.
TEST(LinkLayers, TunnelledFramesAndEveryCutOfThem) {
    const std::vector<Bytes> plain = ReadPcapFrames(Fixture("eth.pcap"));
    ASSERT_FALSE(plain.empty());
    for (const char* file : {"gre_ip.pcap", "gre_eth6.pcap", "vxlan.pcap", "gre_erspan.pcap", "erspan3.pcap",
                             "geneve.pcap", "ipip.pcap", "ip4in6.pcap"}) {
        SCOPED_TRACE(file);
        const std::vector<Bytes> frames = ReadPcapFrames(Fixture(file));
        ASSERT_EQ(frames.size(), plain.size());
        for (size_t i : {size_t{0}, size_t{3}, frames.size() - 1}) {
            SCOPED_TRACE(i);
            TcpFrameView inner, outer;
            ASSERT_EQ(ParseTcpFrame(plain[i].data(), plain[i].size(), plain[i].size(), plain[i].size(), inner),
                      TcpFrameParse::Storable);
            const Bytes& f = frames[i];
            ASSERT_EQ(ParseTcpFrame(f.data(), f.size(), f.size(), f.size(), outer), TcpFrameParse::Storable);
            EXPECT_EQ(outer.tunnels, 1);
            EXPECT_EQ(outer.info.source, inner.info.source);
            EXPECT_EQ(outer.info.destinationPort, inner.info.destinationPort);
            EXPECT_EQ(outer.info.seq, inner.info.seq);
            EXPECT_EQ(outer.info.wireLength, inner.info.wireLength);
            EXPECT_EQ(outer.info.capturedLength, inner.info.capturedLength);
            EXPECT_TRUE(std::equal(f.begin() + outer.tcpOffset, f.end(), plain[i].begin() + inner.tcpOffset));
            const size_t checksumEnd = outer.tcpOffset + 18;
            for (size_t cut = 0; cut <= f.size(); ++cut) {
                const Bytes head(f.begin(), f.begin() + cut);  // exactly the bytes captured
                TcpFrameView view;
                const TcpFrameParse parse =
                    ParseTcpFrame(head.data(), head.size(), static_cast<uint32_t>(cut), static_cast<uint32_t>(f.size()), view);
                if (cut >= checksumEnd) {
                    ASSERT_EQ(parse, TcpFrameParse::Storable) << cut;
                    const int64_t payload = static_cast<int64_t>(cut) - static_cast<int64_t>(outer.tcpOffset) -
                                            outer.info.tcpHeaderLength;
                    EXPECT_EQ(view.info.capturedLength, std::max<int64_t>(payload, -1)) << cut;
                    EXPECT_EQ(view.info.wireLength, inner.info.wireLength) << cut;
                } else if (cut < outer.tcpOffset + 14) {
                    ASSERT_EQ(parse, TcpFrameParse::NotTcp) << cut;
                }
            }
        }
    }
}

// The first frame of a tunnel fixture with the bytes at `at` (from the tunnel header's start
// after the outer IPv4 header) replaced.
Bytes Respoiled(const char* file, size_t at, const Bytes& replacement) {
    Bytes f = ReadPcapFrames(Fixture(file)).front();
    std::copy(replacement.begin(), replacement.end(), f.begin() + static_cast<std::ptrdiff_t>(14 + 20 + at));
    return f;
}

// Encapsulations that are not opened are named in the view; the frame is no TCP.
TEST(LinkLayers, EncapsulationsNotReadAreNamed) {
    struct Case {
        const char* name;
        Bytes frame;
        FrameEncapsulation kind;
        uint32_t detail;
        const char* text;
    };
    const Case cases[] = {
        {"mpls.pcap", ReadPcapFrames(Fixture("mpls.pcap")).front(), FrameEncapsulation::Mpls, 0x8847, "MPLS (EtherType 8847H)"},
        {"GRE of PPP", Respoiled("gre_ip.pcap", 2, {0x88, 0x0B}), FrameEncapsulation::GreOther, 0x880B, "GRE of protocol type 880BH"},
        {"ERSPAN type II header of version 2", Respoiled("gre_erspan.pcap", 8, {0x20}), FrameEncapsulation::Erspan, 2,
         "ERSPAN version 2 or of another frame type"},
        {"VXLAN-GPE", Respoiled("vxlan.pcap", 2, {0x12, 0xB6}), FrameEncapsulation::VxlanGpe, 4790, "VXLAN-GPE (UDP port 4790)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpFrameView view;
        const Bytes& f = c.frame;
        EXPECT_EQ(ParseTcpFrame(f.data(), f.size(), f.size(), f.size(), view), TcpFrameParse::NotTcp);
        EXPECT_EQ(view.unread, c.kind);
        EXPECT_EQ(view.unreadDetail, c.detail);
        EXPECT_EQ(FrameEncapsulationName(view.unread, view.unreadDetail), c.text);
    }
}
