// The capture reader on hand-made frames: live frames, the frame range, trimming after a
// read, and damaged files.
#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CaptureMapping.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/tests/EventSink.h"
#include "testsupport/ByteBuilder.h"
#include "testsupport/Oracle.h"

namespace {

struct Segment {
    uint8_t src = 1;  // last byte of 10.0.0.x
    uint16_t srcPort = 3000;
    uint8_t dst = 2;
    uint16_t dstPort = 104;
    uint32_t seq = 0;
    uint32_t ack = 0;
    uint8_t flags = 0x10;
    std::string payload;
};

// Ethernet II + IPv4 (20 bytes) + TCP (20 bytes) + payload.
std::string Frame(const Segment& g) {
    testsupport::WireBytes f;
    f.Fill(54);
    f.Put8(12, 0x08);
    f.Put8(14, 0x45);
    f.Put16(16, static_cast<uint32_t>(40 + g.payload.size()));
    f.Put8(22, 64);
    f.Put8(23, 6);
    f.Put8(26, 10);
    f.Put8(29, g.src);
    f.Put8(30, 10);
    f.Put8(33, g.dst);
    f.Put16(34, g.srcPort);
    f.Put16(36, g.dstPort);
    f.Put32(38, g.seq);
    f.Put32(42, g.ack);
    f.Put8(46, 0x50);
    f.Put8(47, g.flags);
    return f.Raw(g.payload).Text();
}

// A little-endian pcap; extraHeader bytes follow each 16-byte record header.
std::string Pcap(const std::vector<std::string>& frames, uint32_t magic = 0xA1B2C3D4, size_t extraHeader = 0) {
    testsupport::ByteBuilder out;
    out.Le32(magic).Le32(0x00040002).Le32(0).Le32(0).Le32(65535).Le32(1);
    uint32_t usec = 0;
    for (const std::string& f : frames) {
        out.Le32(1000).Le32(usec += 10).Le32(static_cast<uint32_t>(f.size())).Le32(static_cast<uint32_t>(f.size()));
        out.Fill(extraHeader).Raw(f);
    }
    return out.Text();
}

class ReaderTest : public ::testing::Test {
protected:
    void TearDown() override {
        FreeConnections(&connections_);
    }
    int Live(const Segment& g, size_t capturedLength = 0) {
        std::string f = Frame(g);
        pcap_pkthdr h{};
        h.ts.tv_sec = 100;
        h.ts.tv_usec = 250;
        h.caplen = static_cast<uint32_t>(capturedLength ? capturedLength : f.size());
        h.len = static_cast<uint32_t>(f.size());
        return CCaptureReader::AddLiveFrame(&h, reinterpret_cast<const uint8_t*>(f.data()), 100, 0, true,
                                            &connections_, map_, ++frame_);
    }
    TcpConnectionArray connections_;
    FlagStatsMap map_;
    int64_t frame_ = 0;
};

TEST_F(ReaderTest, LiveFramesReportFinishedConnections) {
    EXPECT_EQ(Live({.seq = 10, .flags = 0x02, .payload = ""}), 0);                         // SYN
    EXPECT_EQ(Live({.src = 2, .srcPort = 104, .dst = 1, .dstPort = 3000, .seq = 50, .ack = 11, .flags = 0x12, .payload = ""}), 0);
    EXPECT_EQ(Live({.seq = 11, .ack = 51, .flags = 0x18, .payload = "hello"}), 0);
    EXPECT_EQ(Live({.seq = 16, .ack = 51, .flags = 0x11, .payload = ""}), 0);              // first FIN: no answer yet
    EXPECT_EQ(Live({.src = 2, .srcPort = 104, .dst = 1, .dstPort = 3000, .seq = 51, .ack = 17, .flags = 0x11, .payload = ""}), 1);

    ASSERT_EQ(connections_.size(), 1u);
    const TcpConnection* c = connections_[0];
    EXPECT_EQ(c->requestorPort, 3000);
    EXPECT_EQ(c->acceptorPort, 104);
    // Segment times are the frame time less the base.
    ASSERT_NE(c->requestorChain, nullptr);
    ASSERT_NE(c->requestorChain->next, nullptr);
    const TcpSegment* data = c->requestorChain->next;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->Payload()), data->capturedLength), "hello");
    EXPECT_EQ(data->seconds, 0u);
    EXPECT_EQ(data->microseconds, 250u);
    EXPECT_EQ(map_["10.0.0.2:104->10.0.0.1:3000"].segmentCount, 3u);
    EXPECT_EQ(map_["10.0.0.1:3000->10.0.0.2:104"].fin, 1u);
}

TEST_F(ReaderTest, ALiveResetFromEitherSideFinishesTheConnection) {
    // The requestor resets in the middle of its data; the acceptor sends nothing after it.
    EXPECT_EQ(Live({.seq = 10, .flags = 0x02, .payload = ""}), 0);
    EXPECT_EQ(Live({.src = 2, .srcPort = 104, .dst = 1, .dstPort = 3000, .seq = 50, .ack = 11, .flags = 0x12, .payload = ""}), 0);
    EXPECT_EQ(Live({.seq = 11, .ack = 51, .flags = 0x18, .payload = "hello"}), 0);
    EXPECT_EQ(Live({.seq = 16, .ack = 51, .flags = 0x14, .payload = ""}), 1);
    TcpConnectionArray finished;
    MergeFlagStatistics(connections_, map_, true, &finished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(connections_.empty());
    EXPECT_EQ(finished[0]->requestorSent.rst, 1u);
    FreeConnections(&finished);

    // The acceptor resets after the requestor's data: finished as well.
    EXPECT_EQ(Live({.srcPort = 3001, .seq = 10, .flags = 0x02, .payload = ""}), 0);
    EXPECT_EQ(Live({.src = 2, .srcPort = 104, .dst = 1, .dstPort = 3001, .seq = 50, .ack = 11, .flags = 0x12, .payload = ""}), 0);
    EXPECT_EQ(Live({.srcPort = 3001, .seq = 11, .ack = 51, .flags = 0x18, .payload = "hello"}), 0);
    EXPECT_EQ(Live({.src = 2, .srcPort = 104, .dst = 1, .dstPort = 3001, .seq = 51, .ack = 16, .flags = 0x04, .payload = ""}), 1);
    MergeFlagStatistics(connections_, map_, true, &finished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]->acceptorSent.rst, 1u);
    FreeConnections(&finished);

    // A FIN alone does not finish it.
    EXPECT_EQ(Live({.srcPort = 3002, .seq = 10, .flags = 0x02, .payload = ""}), 0);
    EXPECT_EQ(Live({.srcPort = 3002, .seq = 11, .flags = 0x18, .payload = "hi"}), 0);
    EXPECT_EQ(Live({.srcPort = 3002, .seq = 13, .flags = 0x11, .payload = ""}), 0);
    MergeFlagStatistics(connections_, map_, true, &finished);
    EXPECT_TRUE(finished.empty());
    EXPECT_EQ(connections_.size(), 1u);
}

TEST_F(ReaderTest, LiveFramesTooShortForTheirFields) {
    // 50 bytes: counted, but the checksum lies beyond the captured bytes, so nothing is stored.
    EXPECT_EQ(Live({.flags = 0x18, .payload = "0123456789"}, 50), 0);
    EXPECT_EQ(map_["10.0.0.2:104->10.0.0.1:3000"].segmentCount, 1u);
    EXPECT_TRUE(connections_.empty());
    // 40 bytes: not even the flags: not counted at all.
    EXPECT_EQ(Live({.flags = 0x18, .payload = "0123456789"}, 40), 0);
    EXPECT_EQ(map_["10.0.0.2:104->10.0.0.1:3000"].segmentCount, 1u);

    // Not IPv4 TCP, or null arguments: nothing changes.
    Segment udp{.payload = "xxxxxxxx"};
    std::string f = Frame(udp);
    f[23] = 17;
    pcap_pkthdr h{};
    h.caplen = h.len = static_cast<uint32_t>(f.size());
    EXPECT_EQ(CCaptureReader::AddLiveFrame(&h, reinterpret_cast<const uint8_t*>(f.data()), 0, 0, true, &connections_, map_, 9), 0);
    EXPECT_EQ(CCaptureReader::AddLiveFrame(nullptr, reinterpret_cast<const uint8_t*>(f.data()), 0, 0, true, &connections_, map_, 9), 0);
    EXPECT_EQ(CCaptureReader::AddLiveFrame(&h, reinterpret_cast<const uint8_t*>(f.data()), 0, 0, true, nullptr, map_, 9), 0);
    EXPECT_EQ(map_.size(), 1u);
    EXPECT_TRUE(connections_.empty());
}

// Payload lengths come from the IPv4 total length, past options of both headers.
TEST_F(ReaderTest, PayloadBoundsFromTheHeaders) {
    auto add = [this](std::string f, double frame) {
        pcap_pkthdr h{};
        h.caplen = h.len = static_cast<uint32_t>(f.size());
        CCaptureReader::AddLiveFrame(&h, reinterpret_cast<const uint8_t*>(f.data()), 0, 0, true, &connections_, map_,
                                     static_cast<int64_t>(frame));
    };
    // Ethernet padding after a short segment is no payload.
    add(Frame({.seq = 100, .flags = 0x18, .payload = "ab"}) + std::string(4, 'P'), 1);
    // IPv4 options (24-byte header) and TCP options (32-byte header).
    std::string f = Frame({.seq = 102, .flags = 0x18, .payload = "cd"});
    f.insert(34, 4, '\x01');             // four NOP option bytes in the IP header
    f[14] = 0x46;
    f[16] = 0;  // the IP total length
    f[17] = 24 + 32 + 2;
    f.insert(38 + 20, 12, '\x01');       // twelve NOP option bytes in the TCP header
    f[38 + 12] = static_cast<char>(0x80);
    add(f, 2);
    // A total length of 0, as segmentation offload leaves it: the frame's length counts.
    std::string tso = Frame({.seq = 104, .flags = 0x18, .payload = "efgh"});
    tso[16] = tso[17] = 0;
    add(tso, 3);

    ASSERT_EQ(connections_.size(), 1u);
    std::string stream;
    std::vector<int32_t> headers;
    for (const TcpSegment* s = connections_[0]->requestorChain; s; s = s->next) {
        stream.append(reinterpret_cast<const char*>(s->Payload()), static_cast<size_t>(s->capturedLength));
        headers.push_back(s->bufferLength - s->capturedLength);
    }
    EXPECT_EQ(stream, "abcdefgh");
    EXPECT_EQ(headers, (std::vector<int32_t>{20, 32, 20}));
}

TEST_F(ReaderTest, FileRangeStoresPayloadOnlyInsideIt) {
    testsupport::TempDir dir;
    auto path = (dir / "range.pcap").string();
    std::vector<std::string> frames = {
        Frame({.seq = 99, .flags = 0x02, .payload = ""}),                                                     // 1 SYN
        Frame({.src = 2, .srcPort = 104, .dst = 1, .dstPort = 3000, .seq = 499, .ack = 100, .flags = 0x12, .payload = ""}),  // 2
        Frame({.seq = 100, .ack = 500, .flags = 0x18, .payload = "aaaa"}),                      // 3
        Frame({.src = 2, .srcPort = 104, .dst = 1, .dstPort = 3000, .seq = 500, .ack = 104, .payload = "bbbb"}),
        Frame({.seq = 104, .ack = 504, .flags = 0x18, .payload = "cccc"}),                      // 5
        Frame({.src = 2, .srcPort = 104, .dst = 1, .dstPort = 3000, .seq = 504, .ack = 108, .payload = "dddd"}),
        Frame({.seq = 108, .ack = 508, .flags = 0x18, .payload = "eeee"}),                      // 7
        Frame({.src = 2, .srcPort = 104, .dst = 1, .dstPort = 3000, .seq = 508, .ack = 112, .payload = "ffff"}),
    };
    testsupport::WriteFile(path, Pcap(frames));
    DcmDiagText text;
    ASSERT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap, 5, 7, false, true, connections_, text), 1);
    EXPECT_TRUE(text.empty()) << text.str();
    ASSERT_EQ(connections_.size(), 1u);
    const TcpConnection* c = connections_[0];
    std::vector<double> requestorKeys, acceptorKeys;
    for (const TcpSegment* s = c->requestorChain; s; s = s->next) requestorKeys.push_back(s->frameKey);
    for (const TcpSegment* s = c->acceptorChain; s; s = s->next) acceptorKeys.push_back(s->frameKey);
    EXPECT_EQ(requestorKeys, (std::vector<double>{1, 5, 7}));
    EXPECT_EQ(acceptorKeys, (std::vector<double>{2, 6}));
    // Every TCP segment up to the last frame is counted.
    EXPECT_EQ(c->requestorSent.segmentCount, 4u);
    EXPECT_EQ(c->acceptorSent.segmentCount, 3u);
    EXPECT_EQ(c->requestorSent.syn, 1u);
    // Relative times: the first record is 0, frame 5 came 40 us later.
    EXPECT_EQ(c->requestorChain->seconds, 0u);
    EXPECT_EQ(c->requestorChain->microseconds, 0u);
    EXPECT_EQ(c->requestorChain->next->microseconds, 40u);
}

// Times count from the first record. A record time-stamped before it is shown at 0 and the
// reader says that time runs backwards; times in order, or absolute times, give no remark.
TEST_F(ReaderTest, TimeThatRunsBackwardsIsRemarked) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> times;  // seconds, microseconds of each record
        bool relative;
        std::string text;
        std::vector<uint32_t> micros;  // the segments' relative times in microseconds
    };
    const std::vector<Case> cases = {
        {"in order", {{1000, 0}, {1000, 5}, {1001, 0}}, true, "", {0, 5, 1000000}},
        {"equal times", {{1000, 7}, {1000, 7}, {1000, 7}}, true, "", {0, 0, 0}},
        {"one record back",
         {{1000, 0}, {999, 999990}, {1000, 30}},
         true,
         "Time runs backwards: packet 2 is time-stamped 0.000010 s before packet 1; its time is shown as 0.000000\r\n",
         {0, 0, 30}},
        {"the first record far ahead of the others",
         {{2000, 0}, {1000, 0}, {1000, 20}},
         true,
         "Time runs backwards: 2 packets, the first packet 2 (1000.000000 s before packet 1), are time-stamped before "
         "packet 1; their times are shown as 0.000000\r\n",
         {0, 0, 0}},
        {"absolute times", {{2000, 0}, {1000, 0}, {1000, 20}}, false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeConnections(&connections_);
        testsupport::TempDir dir;
        const std::string path = (dir / "times.pcap").string();
        testsupport::ByteBuilder out;
        out.Le32(0xA1B2C3D4).Le32(0x00040002).Le32(0).Le32(0).Le32(65535).Le32(1);
        uint32_t seq = 100;
        for (const auto& [seconds, micros] : c.times) {
            const std::string f = Frame({.seq = seq, .flags = 0x18, .payload = "abcd"});
            seq += 4;
            out.Le32(seconds).Le32(micros).Le32(static_cast<uint32_t>(f.size())).Le32(static_cast<uint32_t>(f.size()));
            out.Raw(f);
        }
        testsupport::WriteFile(path, out.Text());
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap, 1, 0, false, c.relative, connections_, text), 1);
        EXPECT_EQ(text.str(), c.text);
        ASSERT_EQ(connections_.size(), 1u);
        if (!c.relative) continue;
        std::vector<uint32_t> micros;
        for (const TcpSegment* g = connections_[0]->requestorChain; g != nullptr; g = g->next)
            micros.push_back(g->seconds * 1000000 + g->microseconds);
        EXPECT_EQ(micros, c.micros);
    }
}

// Ethernet II + IPv4 + TCP frame with a correct TCP checksum.
std::string CheckedFrame(const Segment& g) {
    std::string f = Frame(g);
    const uint8_t pseudo[4] = {0, 6, 0, static_cast<uint8_t>(20 + g.payload.size())};
    const auto* bytes = reinterpret_cast<const uint8_t*>(f.data());
    ChecksumPiece pieces[4] = {{bytes + 26, 4}, {bytes + 30, 4}, {pseudo, 4}, {bytes + 34, f.size() - 34}};
    const uint16_t sum = InternetChecksum(pieces, 4);
    std::memcpy(f.data() + 50, &sum, 2);
    return f;
}

// Segments of a file refer to its bytes in a read-only mapping that their connection keeps:
// checksums of stored copies are computed there, and the bytes stay readable after the file
// is gone and after their pages were given back.
TEST_F(ReaderTest, FileSegmentsReferToTheMappedFile) {
    testsupport::TempDir dir;
    auto path = (dir / "mapped.pcap").string();
    const std::vector<std::string> frames = {
        Frame({.seq = 99, .flags = 0x02, .payload = ""}),
        CheckedFrame({.seq = 100, .ack = 1, .flags = 0x18, .payload = "hello"}),
        CheckedFrame({.seq = 100, .ack = 1, .flags = 0x18, .payload = "HELLO"}),  // a copy of held bytes: dropped
        Frame({.seq = 105, .ack = 1, .flags = 0x18, .payload = "w0r1d"}),         // checksum 0 (offloaded)
        CheckedFrame({.seq = 105, .ack = 1, .flags = 0x18, .payload = "world"}),  // held bytes stay
    };
    testsupport::WriteFile(path, Pcap(frames));
    DcmDiagText text;
    ASSERT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap, 1, 0, true, false, connections_, text), 1);
    std::filesystem::remove(path);
    ASSERT_EQ(connections_.size(), 1u);
    const TcpConnection* c = connections_[0];
    ASSERT_EQ(c->mappings.size(), 1u);
    auto stream = [c] {
        std::string out;
        for (const TcpSegment* s = c->requestorChain; s; s = s->next) {
            if (s->Payload() == nullptr) continue;
            EXPECT_TRUE(c->mappings[0]->Contains(s->stored, static_cast<size_t>(s->bufferLength)));
            EXPECT_FALSE(s->OwnsBytes());
            out.append(reinterpret_cast<const char*>(s->Payload()), static_cast<size_t>(s->capturedLength));
        }
        return out;
    };
    EXPECT_EQ(stream(), "hellow0r1d");
    EXPECT_EQ(ComputeSegmentChecksum(*c->requestorChain->next, c->requestorIp, c->acceptorIp),
              c->requestorChain->next->Checksum());
    ReleaseConnectionBytes(*c);
    EXPECT_EQ(stream(), "hellow0r1d");
}

// Two files read one after the other into one array, the second going on with a connection
// of the first (a capture cut into several files): the connection keeps the mappings of both,
// so the first file's segments keep their bytes once its read has ended and the files are gone.
TEST_F(ReaderTest, AConnectionFilledFromTwoFilesKeepsBothMappings) {
    testsupport::TempDir dir;
    const std::string first = (dir / "first.pcap").string();
    const std::string second = (dir / "second.pcap").string();
    testsupport::WriteFile(first, Pcap({Frame({.seq = 99, .flags = 0x02, .payload = ""}),
                                        Frame({.seq = 100, .ack = 1, .flags = 0x18, .payload = "hello"})}));
    testsupport::WriteFile(second, Pcap({Frame({.seq = 105, .ack = 1, .flags = 0x18, .payload = "world"}),
                                         Frame({.seq = 110, .ack = 1, .flags = 0x18, .payload = "!"})}));
    for (const std::string& path : {first, second}) {
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap, 1, 0, true, false, connections_, text), 1);
    }
    std::filesystem::remove(first);
    std::filesystem::remove(second);
    ASSERT_EQ(connections_.size(), 1u);
    const TcpConnection* c = connections_[0];
    std::string stream;
    for (const TcpSegment* s = c->requestorChain; s; s = s->next) {
        if (s->Payload() == nullptr) continue;
        EXPECT_TRUE(std::any_of(c->mappings.begin(), c->mappings.end(), [s](const auto& m) {
            return m->Contains(s->stored, static_cast<size_t>(s->bufferLength));
        }));
        stream.append(reinterpret_cast<const char*>(s->Payload()), static_cast<size_t>(s->capturedLength));
    }
    EXPECT_EQ(stream, "helloworld!");
    EXPECT_EQ(c->mappings.size(), 2u);
}

// Data past a FIN and an RST's payload are left out of the streams, and the read names each
// with its first packet.
TEST_F(ReaderTest, DataPastFinAndResetPayloadsAreRemarked) {
    testsupport::TempDir dir;
    const std::string path = (dir / "fin.pcap").string();
    testsupport::WriteFile(path, Pcap({Frame({.seq = 99, .flags = 0x02, .payload = ""}),
                                       Frame({.seq = 100, .ack = 1, .flags = 0x19, .payload = "hello"}),
                                       Frame({.seq = 106, .ack = 1, .flags = 0x18, .payload = "AAAADDDDCC"}),
                                       Frame({.src = 2, .srcPort = 104, .dst = 1, .dstPort = 3000, .seq = 1,
                                              .ack = 106, .flags = 0x14, .payload = "diagnostic: no such peer"})}));
    DcmDiagText text;
    ASSERT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap, 1, 0, true, false, connections_, text), 1);
    EXPECT_EQ(text.str(),
              "1 packets, the first packet 3, carry data at or past their direction's FIN: those bytes are no stream "
              "data and were left out\r\n"
              "1 RST packets, the first packet 4, carry data: it is no stream data and was left out\r\n");
    ASSERT_EQ(connections_.size(), 1u);
    std::string stream;
    for (const TcpSegment* s = connections_[0]->requestorChain; s; s = s->next)
        if (s->Payload()) stream.append(reinterpret_cast<const char*>(s->Payload()), static_cast<size_t>(s->capturedLength));
    EXPECT_EQ(stream, "hello");
    EXPECT_EQ(connections_[0]->acceptorChain, nullptr);
}

TEST_F(ReaderTest, OverlapsAreTrimmedWhateverTheResult) {
    testsupport::TempDir dir;
    auto path = (dir / "overlap.pcap").string();
    std::string payload(300, 'x');
    std::string file = Pcap({Frame({.seq = 999, .flags = 0x02, .payload = ""}), Frame({.seq = 1000, .payload = payload}),
                             Frame({.seq = 1200, .payload = payload})});
    // A last record of implausible length: the records before it are kept, and the text says
    // where the file went bad.
    for (uint32_t v : {1u, 2u, 400000u, 400000u}) {
        for (int i = 0; i < 4; ++i) file += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    testsupport::WriteFile(path, file);
    DcmDiagText text;
    EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap, 1, 0, false, false, connections_, text), 1);
    EXPECT_NE(text.str().find("Capture file damaged after packet 3: Record length is implausible"), std::string::npos)
        << text.str();
    ASSERT_EQ(connections_.size(), 1u);
    const TcpSegment* first = connections_[0]->requestorChain->next;
    ASSERT_NE(first, nullptr);
    // The bytes held first stay; the later copy starts after them.
    EXPECT_EQ(first->seq, 1000u);
    EXPECT_EQ(first->capturedLength, 300);
    EXPECT_EQ(first->wireLength, 300);
    EXPECT_EQ(first->next->seq, 1300u);
    EXPECT_EQ(first->next->capturedLength, 200);
    EXPECT_EQ(first->next->wireLength, 200);
}

TEST_F(ReaderTest, PcapFallbacksOnlyWhileNothingWasStored) {
    testsupport::TempDir dir;
    auto path = (dir / "p").string();
    const std::vector<std::string> frames = {Frame({.seq = 9, .flags = 0x02, .payload = ""}),
                                             Frame({.seq = 10, .flags = 0x18, .payload = "data"})};
    DcmDiagText text;

    // 28-byte record headers behind the modified magic: read as 24-byte headers nothing is
    // stored before the first implausible record, so the file is read again as 28.
    testsupport::WriteFile(path, Pcap(frames, 0xA1B2CD34, 12));
    EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap24, 1, 0, true, false, connections_, text), 1);
    ASSERT_EQ(connections_.size(), 1u);
    ASSERT_NE(connections_[0]->requestorChain->next, nullptr);
    EXPECT_EQ(connections_[0]->requestorChain->next->capturedLength, 4);
    FreeConnections(&connections_);

    // 24-byte headers that turn implausible after a stored segment, which 28-byte headers do not
    // read either: the records before the bad one are kept.
    std::string file = Pcap(frames, 0xA1B2CD34, 8);
    file += std::string(24, '\xff');
    testsupport::WriteFile(path, file);
    text.clear();
    EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap24, 1, 0, true, false, connections_, text), 1);
    EXPECT_EQ(connections_.size(), 1u);
    EXPECT_NE(text.str().find("Capture file damaged after packet 2"), std::string::npos) << text.str();
    FreeConnections(&connections_);

    const std::string missing = (dir / "missing").string();
    EXPECT_EQ(CCaptureReader::ReadCaptureFile(missing, kCapturePcap, 1, 0, true, false, connections_, text), 0);
    EXPECT_EQ(text.str(), "Can not read file: " + missing);
    EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, kCaptureUnsupported, 1, 0, true, false, connections_, text), 0);
    EXPECT_TRUE(connections_.empty());
}

// 28-byte record headers behind the modified magic, going bad at the third record. Read with
// 24-byte headers the file also gives two records before an implausible one, but no TCP frame
// among them: the 28-byte layout read further, and its records are kept, counted and read alike.
TEST_F(ReaderTest, TheLayoutThatReadFurtherKeepsItsRecords) {
    testsupport::TempDir dir;
    auto path = (dir / "p").string();
    const std::vector<std::string> frames = {Frame({.seq = 9, .flags = 0x02, .payload = ""}),
                                             Frame({.seq = 10, .flags = 0x18, .payload = "data"})};
    testsupport::WriteFile(path, Pcap(frames, 0xA1B2CD34, 12) + std::string(28, '\xff'));
    CaptureFormat format = kCapturePcap24;
    int64_t count = 0;
    DcmDiagText text;
    EXPECT_EQ(CCaptureReader::CountPacketsWithFallback(path, format, count, text), 1);
    EXPECT_EQ(format, kCapturePcap28);
    EXPECT_EQ(count, 2);
    struct Read {
        CaptureFormat format;
        int64_t lastFrame;
    };
    for (const Read& r : {Read{kCapturePcap28, 2}, Read{kCapturePcap24, -1}}) {
        SCOPED_TRACE(r.format);
        text.clear();
        EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, r.format, 1, r.lastFrame, true, false, connections_, text), 1);
        EXPECT_EQ(text.str(), "Capture file damaged after packet 2: Record length is implausible\r\n");
        ASSERT_EQ(connections_.size(), 1u);
        ASSERT_NE(connections_[0]->requestorChain->next, nullptr);
        EXPECT_EQ(connections_[0]->requestorChain->next->capturedLength, 4);
        FreeConnections(&connections_);
    }
}

// One connection: a SYN, then 199 segments of 100 bytes; the last record is cut short.
std::string LongCutCapture() {
    std::vector<std::string> frames = {Frame({.seq = 99, .flags = 0x02, .payload = ""})};
    for (uint32_t i = 0; i < 199; ++i) frames.push_back(Frame({.seq = 100 + 100 * i, .payload = std::string(100, 'p')}));
    std::string file = Pcap(frames);
    file.resize(file.size() - 10);
    return file;
}

size_t SegmentsOf(const TcpConnectionArray& connections) {
    size_t n = 0;
    for (const TcpConnection* c : connections)
        for (const TcpSegment* s = c->requestorChain; s != nullptr; s = s->next) ++n;
    return n;
}

using capture::test::EventSink;

// A read on a worker thread: its messages arrive as status lines, the walk as progress in
// about a hundred steps, and one result last, every event from the worker.
TEST_F(ReaderTest, EventsComeFromTheReadingThread) {
    testsupport::TempDir dir;
    auto path = (dir / "cut.pcap").string();
    const std::string file = LongCutCapture();
    testsupport::WriteFile(path, file);
    EventSink sink;
    DcmDiagText text;
    int result = -1;
    std::thread worker([&] {
        result = CCaptureReader::ReadCaptureFile(path, kCapturePcap, 1, 0, true, false, connections_, text,
                                                 capture::JobControl{&sink, {}});
    });
    const std::thread::id workerId = worker.get_id();
    worker.join();

    EXPECT_EQ(result, 1);
    EXPECT_EQ(text.str(), "Capture file damaged after packet 199: Record is truncated\r\n");
    const auto events = sink.Events();
    ASSERT_FALSE(events.empty());
    uint64_t last = 0;
    size_t progress = 0;
    std::vector<std::string> status;
    for (const auto& e : events) {
        EXPECT_EQ(e.thread, workerId);
        if (e.kind == EventSink::Event::Progress) {
            ++progress;
            EXPECT_EQ(e.total, file.size());
            EXPECT_GE(e.done, last);
            EXPECT_LE(e.done, e.total);
            last = e.done;
        } else if (e.kind == EventSink::Event::Status) {
            status.push_back(e.text);
        }
    }
    EXPECT_GT(progress, 50u);
    EXPECT_LE(progress, 102u);  // not one per frame: each is a call queued to the window thread
    EXPECT_EQ(status, std::vector<std::string>{"Capture file damaged after packet 199: Record is truncated"});
    ASSERT_EQ(events.back().kind, EventSink::Event::Results);
    const capture::JobResult& r = events.back().result;
    EXPECT_EQ(r.kind, capture::JobKind::CaptureRead);
    EXPECT_EQ(r.end, capture::JobEnd::Finished);
    EXPECT_EQ(r.text, text.str());
    EXPECT_EQ(r.items, 1u);
}

// A stop request ends the walk before the next record: result 0, the segments read so far
// stay, and no second read of the file in another layout.
TEST_F(ReaderTest, StopTokenEndsTheWalkBeforeTheNextRecord) {
    testsupport::TempDir dir;
    auto path = (dir / "cut.pcap").string();
    testsupport::WriteFile(path, LongCutCapture());

    // Stopped at the first progress step, a few records into the file.
    struct Stopper : EventSink {
        std::stop_source source;
        void Progress(uint64_t done, uint64_t total) override {
            EventSink::Progress(done, total);
            if (done > 0) source.request_stop();
        }
    } stopper;
    DcmDiagText text;
    EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap, 1, 0, true, false, connections_, text,
                                              capture::JobControl{&stopper, stopper.source.get_token()}),
              0);
    EXPECT_GE(SegmentsOf(connections_), 1u);
    EXPECT_LT(SegmentsOf(connections_), 10u);
    auto results = stopper.ResultsSent();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, capture::JobEnd::Stopped);
    FreeConnections(&connections_);

    // Stopped before it began: nothing stored, and the libpcap fallback does not read again.
    std::stop_source stopped;
    stopped.request_stop();
    EventSink sink;
    EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap, 1, 0, true, false, connections_, text,
                                              capture::JobControl{&sink, stopped.get_token()}),
              0);
    EXPECT_TRUE(connections_.empty());
    size_t starts = 0;
    for (const auto& e : sink.Events()) starts += e.kind == EventSink::Event::Progress && e.done == 0 ? 1 : 0;
    EXPECT_EQ(starts, 1u);
    results = sink.ResultsSent();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, capture::JobEnd::Stopped);
}

// Counting the records of a file stops the same way: before the next record, with 0 and the
// count as it was, and without counting again in another layout.
TEST(CaptureCount, StopTokenEndsTheCountBeforeTheNextRecord) {
    testsupport::TempDir dir;
    auto path = (dir / "long.pcap").string();
    testsupport::WriteFile(path, LongCutCapture());
    DcmDiagText text;
    int64_t count = -1;
    ASSERT_EQ(CCaptureReader::CountPackets(path, kCapturePcap, count, text), 1);
    EXPECT_EQ(count, 199);  // the last record is cut short

    // Stopped at the first progress step, a few records into the file: no event after it.
    struct Stopper : EventSink {
        std::stop_source source;
        void Progress(uint64_t done, uint64_t total) override {
            if (source.stop_requested()) ++afterStop;
            EventSink::Progress(done, total);
            if (done > 0) source.request_stop();
        }
        int afterStop = 0;
    } stopper;
    count = 77;
    CaptureFormat format = kCapturePcap;
    EXPECT_EQ(CCaptureReader::CountPacketsWithFallback(path, format, count, text,
                                                       capture::JobControl{&stopper, stopper.source.get_token()}),
              0);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(format, kCapturePcap);  // no retry as another layout
    EXPECT_TRUE(stopper.source.stop_requested());
    EXPECT_EQ(stopper.afterStop, 0);

    // Stopped before it began: detection still names the format, the count does not run.
    std::stop_source stopped;
    stopped.request_stop();
    EventSink sink;
    format = kCaptureUnsupported;
    EXPECT_EQ(CCaptureReader::DetectAndCount(path, format, count, text, true,
                                             capture::JobControl{&sink, stopped.get_token()}),
              0);
    EXPECT_EQ(format, kCapturePcap);
    EXPECT_EQ(count, -1);
    size_t starts = 0;
    for (const auto& e : sink.Events()) starts += e.kind == EventSink::Event::Progress && e.done == 0 ? 1 : 0;
    EXPECT_EQ(starts, 1u);
}

// Every fixture cut short at many points and with bytes overwritten: each read ends with a
// result, never a crash or a read outside the file (the sanitizer build checks the latter).
TEST(DamagedFiles, ReadsEndCleanly) {
    testsupport::TempDir dir;
    auto fixtures = testsupport::SourceDir() / "analyser/capture/tests/data/capture";
    int damagedReports = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
        const std::string original = testsupport::ReadFile(entry.path());
        CaptureFormat format = kCaptureUnsupported;
        int64_t fullCount = 0;
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::DetectAndCount(entry.path().string(), format, fullCount, text, true), 1);
        auto path = (dir / "damaged").string();
        for (size_t cut = 0; cut < original.size(); cut += 211) {
            SCOPED_TRACE(entry.path().filename().string() + " cut at " + std::to_string(cut));
            testsupport::WriteFile(path, original.substr(0, cut));
            CaptureFormat f = format;
            int64_t count = 0;
            DcmDiagText t;
            if (CCaptureReader::CountPacketsWithFallback(path, f, count, t) == 1 && format != kCaptureVisual) {
                EXPECT_LE(count, fullCount);
            }
            TcpConnectionArray connections;
            t.clear();
            if (CCaptureReader::ReadCaptureFile(path, format, 1, 0, true, false, connections, t) == 1 &&
                t.str().find("Capture file damaged") != std::string::npos) {
                ++damagedReports;
            }
            FreeConnections(&connections);
        }
        for (size_t at = 0; at + 4 <= original.size(); at += 97) {
            SCOPED_TRACE(entry.path().filename().string() + " overwritten at " + std::to_string(at));
            std::string damaged = original;
            damaged.replace(at, 4, "\xff\xff\xff\x7f");
            testsupport::WriteFile(path, damaged);
            TcpConnectionArray connections;
            DcmDiagText t;
            // Either result is right for a damaged file; what counts is that the read ends cleanly.
            const int read = CCaptureReader::ReadCaptureFile(path, format, 1, 0, true, true, connections, t);
            EXPECT_TRUE(read == 0 || read == 1);
            FreeConnections(&connections);
        }
    }
    // Files cut inside a record say so.
    EXPECT_GT(damagedReports, 100);
}

TEST(ReaderInstance, CreateGetDestroy) {
    EXPECT_EQ(CCaptureReader::Get(), nullptr);
    CCaptureReader* made = CCaptureReader::Create();
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(CCaptureReader::Create(), made);
    EXPECT_EQ(CCaptureReader::Get(), made);
    CCaptureReader::Destroy();
    EXPECT_EQ(CCaptureReader::Get(), nullptr);
}

}  // namespace
