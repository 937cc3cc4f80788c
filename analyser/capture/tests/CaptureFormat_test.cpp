// Capture file variants: time arithmetic, detection by signature, and the record layouts'
// corner cases, on small files written here byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CaptureFormatTable.h"
#include "analyser/capture/CaptureRecordWalker.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "testsupport/ByteBuilder.h"
#include "testsupport/Oracle.h"

namespace {

using Bytes = testsupport::ByteBuilder;

struct Walked {
    std::vector<CaptureRecord> records;
    CaptureWalkStatus end = CaptureWalkStatus::End;
};

Walked Walk(const std::string& path, CaptureFormat format) {
    Walked w;
    CaptureFile file;
    EXPECT_TRUE(file.Open(path));
    auto walker = CaptureRecordWalker::Make(format, file);
    w.end = walker->Begin();
    if (w.end != CaptureWalkStatus::Record) return w;
    CaptureRecord r;
    while ((w.end = walker->Next(r)) == CaptureWalkStatus::Record) w.records.push_back(r);
    return w;
}

TEST(CaptureTime, SubtractAndAdd) {
    struct Case {
        uint32_t sa, ua, sb, ub, s, u;
    };
    const Case subtract[] = {
        {10, 500, 3, 200, 7, 300},          // plain
        {10, 100, 3, 200, 6, 999900},       // one second borrowed
        {3, 100, 3, 200, 0, 0},             // would be negative after the borrow
        {0, 100, 0, 200, 0, 0},             // nothing to borrow
        {3, 5, 0, 2500000, 0, 500005},      // several seconds borrowed
        {2, 5, 0, 2500000, 0, 0},           // the borrowed seconds do not suffice
        {5, 0, 5, 0, 0, 0},
    };
    for (const Case& c : subtract) {
        uint32_t s = 99, u = 99;
        SubtractTime(c.sa, c.ua, c.sb, c.ub, s, u);
        EXPECT_EQ(s, c.s) << c.sa << "." << c.ua << " - " << c.sb << "." << c.ub;
        EXPECT_EQ(u, c.u) << c.sa << "." << c.ua << " - " << c.sb << "." << c.ub;
    }
    const Case add[] = {
        {1, 400000, 2, 700000, 4, 100000},
        {1, 0, 0, 999999, 1, 999999},
        {0, 3999999999u, 0, 3999999999u, 7999, 999998},  // sums past 32 bits carry correctly
    };
    for (const Case& c : add) {
        uint32_t s = 0, u = 0;
        AddTime(c.sa, c.ua, c.sb, c.ub, s, u);
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(u, c.u);
    }
}

// Each known code belongs to exactly one family of the table, and only they do.
TEST(CaptureFormatTable, EveryCodeHasExactlyOneFamily) {
    for (int32_t code = 0; code <= 31; ++code) {
        int families = 0;
        for (const capture::FormatFamily* f : capture::FormatFamilies()) families += (f->codes >> code) & 1u;
        EXPECT_EQ(families, IsKnownCaptureFormat(code) ? 1 : 0) << "code " << code;
        CaptureFile file;
        EXPECT_EQ(CaptureRecordWalker::Make(code, file) != nullptr, IsKnownCaptureFormat(code)) << "code " << code;
    }
}

TEST(CaptureDetection, SignaturesVersionsAndFailures) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        int result;
        CaptureFormat format;  // kCaptureUnsupported: left as the caller set it
        const char* text;      // nullptr: no text written; a trailing path is added for "not supported"
        int64_t count;
    };
    const Case cases[] = {
        {"xcp10", Bytes().Raw("XCP").U8(0).Raw("001.000").U8(0).Le32(0).Le32(70000).Text(), 1, kCaptureNetXray10, "OK", 70000},
        {"xcp23", Bytes().Raw("XCP").U8(0).Raw("002.003").U8(0).Le32(0).Le32(7).Text(), 1, kCaptureNetXray23, "OK", 7},
        {"xcpbad", Bytes().Raw("XCP").U8(0).Raw("002.004").U8(0).Text(), 0, kCaptureUnsupported, "File type not supported", -5},
        {"oldxray", Bytes().Raw(std::string("VL\0\0", 4)).Fill(12).Le32(3).Text(), 1, kCaptureOldNetXray, "OK", 3},
        {"dos", Bytes().Raw("TRSNIFF data    ").Text(), 1, kCaptureSnifferDos, "Package count not support yet", -1},
        {"snoop", Bytes().Raw(std::string("snoop\0\0\0", 8)).Be32(2).Be32(4).Text(), 1, kCaptureSnoop, "Package count not support yet", -1},
        {"snoop6", Bytes().Raw(std::string("snoop\0\0\0", 8)).Be32(6).Be32(4).Text(), 0, kCaptureUnsupported, "File type not supported", -5},
        {"pcap", Bytes().Le32(0xA1B2C3D4).Le16(2).Le16(4).Fill(16).Text(), 1, kCapturePcap, "Package count not support yet", -1},
        {"pcapns", Bytes().Le32(0xA1B23C4D).Le16(2).Le16(4).Fill(16).Text(), 1, kCapturePcap, "Package count not support yet", -1},
        {"pcap23", Bytes().Le32(0xA1B2C3D4).Le16(2).Le16(3).Fill(16).Text(), 1, kCaptureUnsupported, nullptr, -5},
        {"pcapbe", Bytes().Be32(0xA1B2C3D4).U8(0).U8(2).U8(0).U8(4).Fill(16).Text(), 1, kCapturePcapBigEndian, "Package count not support yet", -1},
        {"pcapmod", Bytes().Le32(0xA1B2CD34).Le16(2).Le16(4).Fill(16).Text(), 1, kCapturePcap24, "Package count not support yet", -1},
        {"pcapmodtz", Bytes().Le32(0xA1B2CD34).Le16(2).Le16(4).Le32(3600).Fill(12).Text(), 1, kCaptureUnsupported, nullptr, -5},
        {"netmon1", Bytes().Raw("RTSS").U8(0).U8(1).Text(), 1, kCaptureNetmon1, "Package count not support yet", -1},
        {"netmon1v2", Bytes().Raw("RTSS").U8(0).U8(2).Text(), 0, kCaptureUnsupported, "File type not supported", -5},
        {"netmon2", Bytes().Raw("GMBU").U8(1).U8(2).Text(), 1, kCaptureNetmon2, "Package count not support yet", -1},
        {"netmon2v1", Bytes().Raw("GMBU").U8(0).U8(1).Text(), 0, kCaptureUnsupported, "File type not supported", -5},
        {"visual", Bytes().Raw("\x05VNF").Le32(12).Text(), 1, kCaptureVisual, "OK", 12},
        {"dnmc", Bytes().Raw("DNMC").Fill(12).Text(), 1, kCaptureDnmc, nullptr, -5},
        {"dnmcshort", Bytes().Raw("DNMC").Fill(2).Text(), 1, kCaptureDnmc, nullptr, -5},  // zero padding
        {"dnmcx", Bytes().Raw("DNMC").Fill(11).U8(1).Text(), 1, kCaptureUnsupported, nullptr, -5},
        {"5views", Bytes().Le32(0xAAAAAAAA).Le32(0).Le32(0x00010000).Le32(0).Le32(0x18001000).Fill(28).Text(), 1, kCapture5Views, "Package count not support yet", -1},
        {"5viewsshort", Bytes().Le32(0xAAAAAAAA).Le32(0).Le32(0x00010000).Le32(0).Le32(0x18001000).Fill(20).Text(), 1, kCaptureUnsupported, nullptr, -5},
        {"unknown", Bytes().Raw("hello, world").Text(), 1, kCaptureUnsupported, nullptr, -5},
        {"empty", std::string(), 1, kCaptureUnsupported, nullptr, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = (dir / c.name).string();
        testsupport::WriteFile(path, c.bytes);
        CaptureFormat format = kCaptureUnsupported;
        int64_t count = -5;
        DcmDiagText text;
        text.Append("previous");
        EXPECT_EQ(CCaptureReader::DetectFormat(path, format, count, text), c.result);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(count, c.count);
        std::string expectedText = c.text == nullptr ? "previous" : c.text;
        if (expectedText == "File type not supported") expectedText += path;
        EXPECT_EQ(text.str(), expectedText);
    }

    CaptureFormat format = kCaptureUnsupported;
    int64_t count = 0;
    DcmDiagText text;
    const std::string missing = (dir / "missing").string();
    EXPECT_EQ(CCaptureReader::DetectFormat(missing, format, count, text), 0);
    EXPECT_EQ(text.str(), "Can not read file: " + missing);
    // A file without a known signature is no capture file for the callers that count.
    EXPECT_EQ(CCaptureReader::DetectAndCount((dir / "unknown").string(), format, count, text, true), 0);
    EXPECT_EQ(format, kCaptureUnsupported);
    EXPECT_EQ(CCaptureReader::CountPackets((dir / "unknown").string(), static_cast<CaptureFormat>(20), count, text), 0);
}

// A Windows Sniffer 2.x header with one record per entry of ticks (28 bytes of record header
// padding, no frame bytes).
std::string NetXray2(const char* version, uint32_t storedTicks, uint8_t tickIndex, const std::vector<uint64_t>& ticks) {
    Bytes b;
    b.Raw("XCP").U8(0).Raw(version).U8(0).Le32(1000).Le32(static_cast<uint32_t>(ticks.size())).PadTo(128);
    b.Put8(48, tickIndex);
    b.Put32(76, storedTicks);
    for (uint64_t t : ticks) b.Le32(static_cast<uint32_t>(t)).Le32(static_cast<uint32_t>(t >> 32)).Le16(0).Le16(0).Fill(28);
    b.Put32(24, 128);
    b.Put32(28, static_cast<uint32_t>(b.size()));
    return b.Text();
}

TEST(CaptureRecords, NetXrayTickRates) {
    testsupport::TempDir dir;
    struct Case {
        const char* version;
        uint32_t stored;
        uint8_t index;
        uint32_t rate;  // ticks per second the reader must use
    };
    const Case cases[] = {
        {"002.001", 1000005, 0, 1000005},  // within 9 of the table entry: the stored value
        {"002.001", 1000010, 0, 1000000},  // 10 away: the table entry
        {"002.002", 1193004, 1, 1193004},
        {"002.001", 2000000, 5, 2000000},  // no table entry for the index: the stored value
        {"002.001", 0, 5, 1000000},
        {"002.000", 0, 2, 3579540},        // 2.0: stored 0 takes the table entry
        {"002.000", 500, 2, 500},
        {"001.100", 500, 0, 1000000},      // 1.1: always microseconds
        {"001.000", 500, 0, 1000},         // 1.0: always milliseconds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " stored " + std::to_string(c.stored));
        auto path = (dir / "x").string();
        // Two records: the second exactly ten seconds of ticks at the expected rate later.
        std::string file = NetXray2(c.version, c.stored, c.index, {0, uint64_t{c.rate} * 10});
        if (std::string(c.version) < "002") {
            // 1.x records have 28-byte headers: 16 bytes of padding, not 28.
            Bytes b;
            b.Raw(std::string_view(file).substr(0, 128));
            for (uint64_t t : {uint64_t{0}, uint64_t{c.rate} * 10}) b.Le32(static_cast<uint32_t>(t)).Le32(0).Le32(0).Fill(16);
            b.Put32(28, static_cast<uint32_t>(b.size()));
            file = b.Text();
        }
        testsupport::WriteFile(path, file);
        CaptureFormat format = kCaptureUnsupported;
        int64_t count = 0;
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::DetectFormat(path, format, count, text), 1);
        Walked w = Walk(path, format);
        ASSERT_EQ(w.records.size(), 2u);
        EXPECT_EQ(w.records[1].seconds, 1010u);
        EXPECT_EQ(w.records[1].microseconds, 0u);
        EXPECT_EQ(w.records[1].relSeconds, 10u);
        EXPECT_EQ(w.records[1].relMicroseconds, 0u);
    }
}

TEST(CaptureRecords, NetXrayWrappedBufferIsReadInTwoPasses) {
    testsupport::TempDir dir;
    // The buffer wrapped: the oldest records run from the start offset to the end of the
    // file, the newest from offset 128 to the end offset. Between them lies a stale record.
    std::string file = NetXray2("002.001", 0, 0, {3000000, 4000000, 9000000, 1000000, 2000000});
    Bytes b;
    b.Raw(file);
    b.Put32(24, 128 + 3 * 40);
    b.Put32(28, 128 + 2 * 40);
    auto path = (dir / "wrapped").string();
    testsupport::WriteFile(path, b.Text());
    Walked w = Walk(path, kCaptureNetXray21);
    ASSERT_EQ(w.records.size(), 4u);
    const uint32_t order[] = {1001, 1002, 1003, 1004};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(w.records[i].seconds, order[i]) << i;
    EXPECT_EQ(w.end, CaptureWalkStatus::End);
    int64_t count = 0;
    DcmDiagText text;
    EXPECT_EQ(CCaptureReader::CountPackets(path, kCaptureNetXray21, count, text), 1);
    EXPECT_EQ(count, 4);
}

std::string PcapHeader(uint32_t magic) { return Bytes().Le32(magic).Le16(2).Le16(4).Fill(16).Text(); }

TEST(CaptureRecords, PcapFractionsAndRecordLimits) {
    testsupport::TempDir dir;
    auto path = (dir / "p").string();

    // Nanosecond magic: 1,500,000 ns are 1,500 us.
    testsupport::WriteFile(path, PcapHeader(0xA1B23C4D) + Bytes().Le32(100).Le32(1500000).Le32(4).Le32(4).Le32(0).Text());
    Walked w = Walk(path, kCapturePcap);
    ASSERT_EQ(w.records.size(), 1u);
    EXPECT_EQ(w.records[0].seconds, 100u);
    EXPECT_EQ(w.records[0].microseconds, 1500u);

    // Loopback and offloaded captures hold records above 64 KiB; up to 256 KiB is plausible.
    const uint32_t big = 200000;
    testsupport::WriteFile(path, PcapHeader(0xA1B2C3D4) + Bytes().Le32(1).Le32(2).Le32(big).Le32(big).Fill(big).Text());
    int64_t count = 0;
    DcmDiagText text;
    EXPECT_EQ(CCaptureReader::CountPackets(path, kCapturePcap, count, text), 1);
    EXPECT_EQ(count, 1);

    // Implausible records end the count and the read with 0 and no text. The captured length is
    // judged (a wire length above it is not: RecordLengths.WireLengthsAboveTheCapturedOnesKeepTheRecords);
    // a wire length below it is plausible only with a time fraction below a second and a frame
    // that lies inside the file.
    struct Case {
        uint32_t fraction, included, wire;
    };
    for (Case c : {Case{2, 300000, 300000}, Case{2, 300000, 10}, Case{1000000, 20, 10}, Case{2, 80, 10}}) {
        testsupport::WriteFile(path, PcapHeader(0xA1B2C3D4) + Bytes().Le32(1).Le32(c.fraction).Le32(c.included).Le32(c.wire).Fill(64).Text());
        DcmDiagText t;
        EXPECT_EQ(CCaptureReader::CountPackets(path, kCapturePcap, count, t), 0);
        TcpConnectionArray connections;
        EXPECT_EQ(CCaptureReader::ReadFormat(path, kCapturePcap, 1, 0, true, false, connections, t), 0);
        EXPECT_TRUE(t.empty()) << t.str();
    }
    testsupport::WriteFile(path, PcapHeader(0xA1B2C3D4) + Bytes().Le32(1).Le32(2).Le32(20).Le32(10).Fill(20).Text());
    Walked w2 = Walk(path, kCapturePcap);
    ASSERT_EQ(w2.records.size(), 1u);
    EXPECT_EQ(w2.end, CaptureWalkStatus::End);
    EXPECT_EQ(w2.records[0].capturedLength, 20u);
    EXPECT_TRUE(w2.records[0].wireRaised);
    EXPECT_EQ(w2.records[0].givenWireLength, 10u);
}

TEST(CaptureRecords, SnifferDosEndRecordTickUnitAndDays) {
    testsupport::TempDir dir;
    auto make = [](uint8_t tickUnit, bool withEnd) {
        Bytes b;
        b.Raw("TRSNIFF data    ").U8(0x1A).Le16(1).Le16(18).Le16(0).Le16(4).Le16(0);
        b.Le16(0).Le16((46 << 9) | (12 << 5) | 14);  // 00:00:00, 2026-12-14
        b.U8(7).U8(1).U8(1).U8(tickUnit).Fill(6);
        // Two frames of 4 bytes: one tick (1 us at unit 5), then 2^32 ticks and one day.
        b.Le16(4).Le16(18).Le16(0).Le16(1).Le16(0).U8(0).U8(0).Le16(4).Fill(6).Raw("abcd");
        b.Le16(4).Le16(18).Le16(0).Le16(0).Le16(0).U8(1).U8(1).Le16(4).Fill(6).Raw("efgh");
        if (withEnd) b.Le16(3).Le16(0).Le16(0);  // an end record before the file's own end
        b.Le16(4).Le16(18).Le16(0).Le16(0).Le16(0).U8(0).U8(0).Le16(4).Fill(6).Raw("ijkl");
        b.Le16(3).Le16(0).Le16(0);
        return b.Text();
    };
    setenv("TZ", "UTC", 1);
    tzset();
    auto path = (dir / "dos").string();
    testsupport::WriteFile(path, make(5, true));
    Walked w = Walk(path, kCaptureSnifferDos);
    ASSERT_EQ(w.records.size(), 2u);
    const uint32_t start = 1797206400;  // 2026-12-14 00:00:00 UTC
    EXPECT_EQ(w.records[0].seconds, start);
    EXPECT_EQ(w.records[0].microseconds, 1u);
    EXPECT_EQ(w.records[1].seconds, start + 4294 + 86400);
    EXPECT_EQ(w.records[1].microseconds, 967296u);
    EXPECT_EQ(w.records[1].relSeconds, 4294u + 86400u);
    EXPECT_EQ(w.records[1].relMicroseconds, 967295u);
    int64_t count = 0;
    DcmDiagText text;
    EXPECT_EQ(CCaptureReader::CountPackets(path, kCaptureSnifferDos, count, text), 1);
    EXPECT_EQ(count, 2);

    testsupport::WriteFile(path, make(5, false));
    EXPECT_EQ(CCaptureReader::CountPackets(path, kCaptureSnifferDos, count, text), 1);
    EXPECT_EQ(count, 3);

    testsupport::WriteFile(path, make(7, false));
    TcpConnectionArray connections;
    EXPECT_EQ(CCaptureReader::ReadFormat(path, kCaptureSnifferDos, 1, 0, true, false, connections, text), 0);
}

TEST(CaptureRecords, DnmcMillisecondsAndFiveViewsNonFrameRecords) {
    testsupport::TempDir dir;
    auto path = (dir / "d").string();
    testsupport::WriteFile(path, Bytes().Raw("DNMC").Fill(28).Le32(0).Le32(61250).Le32(2).Raw("ab").Le32(0).Le32(61300).Le32(1).Raw("c").Text());
    Walked w = Walk(path, kCaptureDnmc);
    ASSERT_EQ(w.records.size(), 2u);
    EXPECT_EQ(w.records[0].seconds, 61u);  // no capture start is added
    EXPECT_EQ(w.records[0].microseconds, 250000u);
    EXPECT_EQ(w.records[1].relSeconds, 0u);
    EXPECT_EQ(w.records[1].relMicroseconds, 50000u);

    auto record = [](uint32_t subtype, uint32_t seconds, uint32_t nanos, const std::string& body) {
        return Bytes().Le32(0x3333EEEE).Le16(36).Le16(0x4000).Le32(0x80000000).Le32(subtype)
            .Le32(static_cast<uint32_t>(body.size())).Le32(0).Le32(seconds).Le32(nanos).Le32(0).Raw(body).Text();
    };
    std::string header = Bytes().Le32(0xAAAAAAAA).Le32(0).Le32(0x00010000).Le32(0).Le32(0x18001000).PadTo(56).Text();
    testsupport::WriteFile(path, header + record(0, 10, 123456789, "abcd") + record(7, 11, 0, "info") +
                                     record(0, 12, 999, "efgh"));
    w = Walk(path, kCapture5Views);
    ASSERT_EQ(w.records.size(), 2u);
    EXPECT_EQ(w.records[0].microseconds, 123456u);  // the field counts nanoseconds
    EXPECT_EQ(w.records[1].seconds, 12u);
    EXPECT_EQ(w.records[1].microseconds, 0u);
    int64_t count = 0;
    DcmDiagText text;
    EXPECT_EQ(CCaptureReader::CountPackets(path, kCapture5Views, count, text), 1);
    EXPECT_EQ(count, 2);

    // A record without its tag ends the walk with 0.
    testsupport::WriteFile(path, header + record(0, 10, 0, "abcd") + std::string(36, 'x'));
    EXPECT_EQ(CCaptureReader::CountPackets(path, kCapture5Views, count, text), 0);
}

// The length a reader trusts is the one it reads: a record is judged by its captured length
// against the file's bounds, never by its wire length. Every record of each variant's fixture
// is given a wire length far above its captured one (what segmentation offload and BIG TCP
// write; 16-bit fields their largest value): every record is still walked with its captured
// bytes, and the file reads into the same connections and streams without a word of damage.
// Variants with one length per record read it as the captured length (no wire field: width 0).
TEST(RecordLengths, WireLengthsAboveTheCapturedOnesKeepTheRecords) {
    struct Case {
        const char* file;     // data/capture or data/linklayer
        CaptureFormat detected;  // what detection gives (the read falls back from it)
        CaptureFormat layout;    // the layout that reads it
        int wireAt;           // the wire length field's place before the frame's first byte
        int width;            // its bytes (0: the variant keeps one length)
        bool big;             // big-endian
    };
    const Case cases[] = {
        {"capture/capture.oldnetxray", kCaptureOldNetXray, kCaptureOldNetXray, 0, 0, false},
        {"capture/capture.ngwsniffer_1_0", kCaptureNetXray10, kCaptureNetXray10, -20, 2, false},
        {"capture/capture.ngwsniffer_1_1", kCaptureNetXray11, kCaptureNetXray11, -20, 2, false},
        {"capture/capture.ngwsniffer_002_000", kCaptureNetXray20, kCaptureNetXray20, -32, 2, false},
        {"capture/capture.ngwsniffer_2_0", kCaptureNetXray21, kCaptureNetXray21, -32, 2, false},
        {"capture/capture.ngwsniffer_002_002", kCaptureNetXray22, kCaptureNetXray22, -32, 2, false},
        {"capture/capture.ngwsniffer_002_003", kCaptureNetXray23, kCaptureNetXray23, -32, 2, false},
        {"capture/capture.snoop", kCaptureSnoop, kCaptureSnoop, -24, 4, true},
        {"capture/capture.pcap", kCapturePcap, kCapturePcap, -4, 4, false},
        {"capture/capture.nsecpcap", kCapturePcap, kCapturePcap, -4, 4, false},
        {"capture/capture.rh6_1pcap", kCapturePcap, kCapturePcap24, -12, 4, false},
        {"capture/capture.modpcap", kCapturePcap24, kCapturePcap24, -12, 4, false},
        {"capture/capture.suse6_3pcap", kCapturePcap24, kCapturePcap28, -16, 4, false},
        {"capture/capture.netmon1", kCaptureNetmon1, kCaptureNetmon1, -4, 2, false},
        {"capture/capture.netmon2", kCaptureNetmon2, kCaptureNetmon2, -8, 4, false},
        {"capture/capture.ngsniffer", kCaptureSnifferDos, kCaptureSnifferDos, 0, 0, false},
        {"capture/capture.visual", kCaptureVisual, kCaptureVisual, -16, 2, false},
        {"capture/capture.dnmc", kCaptureDnmc, kCaptureDnmc, 0, 0, false},
        {"capture/capture.5views", kCapture5Views, kCapture5Views, 0, 0, false},
        {"capture/capture.bepcap", kCapturePcapBigEndian, kCapturePcapBigEndian, -4, 4, true},
        {"linklayer/editcap.pcapng", kCapturePcapng, kCapturePcapng, -4, 4, false},  // enhanced packet blocks
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string original = (testsupport::SourceDir() / "analyser/capture/tests/data" / c.file).string();
        const Walked before = Walk(original, c.layout);
        ASSERT_EQ(before.end, CaptureWalkStatus::End);
        ASSERT_GT(before.records.size(), 3u);
        std::string bytes = testsupport::ReadFile(original);
        std::vector<uint32_t> given;
        for (size_t i = 0; i < before.records.size(); ++i) {
            const CaptureRecord& r = before.records[i];
            // 300,000 (a BIG TCP frame), then the largest the field holds.
            const uint32_t wire = c.width == 2 ? 0xFFFFu : i % 2 == 0 ? 300000u : 0xFFFFFFFFu;
            given.push_back(c.width == 0 ? r.wireLength : std::max(wire, r.capturedLength));
            const size_t at = static_cast<size_t>(static_cast<int64_t>(r.dataOffset) + c.wireAt);
            for (int b = 0; b < c.width; ++b) {
                const int shift = 8 * (c.big ? c.width - 1 - b : b);
                bytes[at + static_cast<size_t>(b)] = static_cast<char>((given.back() >> shift) & 0xFF);
            }
        }
        const std::string path = (dir / "wide").string();
        testsupport::WriteFile(path, bytes);
        const Walked after = Walk(path, c.layout);
        EXPECT_EQ(after.end, CaptureWalkStatus::End);
        ASSERT_EQ(after.records.size(), before.records.size());
        for (size_t i = 0; i < after.records.size(); ++i) {
            EXPECT_EQ(after.records[i].capturedLength, before.records[i].capturedLength) << i;
            EXPECT_EQ(after.records[i].wireLength, given[i]) << i;
        }
        // Read whole: the same connections and streams, and no damage named.
        auto read = [&](const std::string& file, std::string& text) {
            TcpConnectionArray connections;
            DcmDiagText t;
            EXPECT_EQ(CCaptureReader::ReadCaptureFile(file, c.detected, 1, 0, true, false, connections, t), 1);
            text = t.str();
            std::vector<std::pair<int64_t, int64_t>> shape;
            for (const TcpConnection* connection : connections) {
                int64_t held[2] = {0, 0};
                const TcpSegment* chains[2] = {connection->requestorChain, connection->acceptorChain};
                for (int side = 0; side < 2; ++side)
                    for (const TcpSegment* s = chains[side]; s; s = s->next) held[side] += std::max(s->capturedLength, 0);
                shape.emplace_back(held[0], held[1]);
            }
            FreeConnections(&connections);
            return shape;
        };
        std::string originalText, text;
        const auto expected = read(original, originalText);
        EXPECT_EQ(read(path, text), expected);
        EXPECT_EQ(text.find("damaged"), std::string::npos) << text;
        EXPECT_EQ(text.find("implausible"), std::string::npos) << text;
    }
}

}  // namespace
