// Capture files cut short or damaged part way, made here from the fixtures of every variant:
// the reader keeps every whole record tshark reads, the TCP payload of each, and says after
// which packet the file went bad. A wire length below the captured one keeps the captured bytes
// with a remark; Nokia's pcap flavour is refused by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CaptureFile.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/PcapFallback.h"
#include "testsupport/Oracle.h"

namespace {

std::string Fixture(const std::string& name) {
    return testsupport::ReadFile(testsupport::SourceDir() / "analyser/capture/tests/data/capture" / name);
}

const uint8_t* At(const std::string& bytes, size_t offset) { return reinterpret_cast<const uint8_t*>(bytes.data()) + offset; }

void PutLE32(std::string& bytes, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutLE16(std::string& bytes, size_t offset, uint16_t v) {
    bytes[offset] = static_cast<char>(v & 0xFF);
    bytes[offset + 1] = static_cast<char>(v >> 8);
}
void PutBE32(std::string& bytes, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Offsets of the records of each layout, walked from the formats' descriptions.

std::vector<size_t> PcapRecords(const std::string& b, size_t header) {
    std::vector<size_t> at;
    for (size_t pos = 24; pos + header <= b.size(); pos += header + ReadLE32(At(b, pos + 8))) at.push_back(pos);
    return at;
}

// snoop: big-endian record length at 8.
std::vector<size_t> SnoopRecords(const std::string& b) {
    std::vector<size_t> at;
    for (size_t pos = 16; pos + 24 <= b.size(); pos += ReadBE32(At(b, pos + 8))) at.push_back(pos);
    return at;
}

// Sniffer (DOS): from 41, frame records of type 4 (6 + 14 header bytes, size at 12) up to the
// end record of type 3.
std::vector<size_t> SnifferRecords(const std::string& b) {
    std::vector<size_t> at;
    for (size_t pos = 41; pos + 20 <= b.size() && ReadLE16(At(b, pos)) == 4; pos += 20 + ReadLE16(At(b, pos + 12)))
        at.push_back(pos);
    return at;
}

// Visual Networks: from 192, records of 20 header bytes with the captured length at 6, as many
// as the header's count at 4.
std::vector<size_t> VisualRecords(const std::string& b) {
    std::vector<size_t> at;
    const uint32_t count = ReadLE32(At(b, 4));
    for (size_t pos = 192; pos + 20 <= b.size() && at.size() < count; pos += 20 + ReadLE16(At(b, pos + 6)))
        at.push_back(pos);
    return at;
}

// Network Monitor 1.x: from 128, records of 8 header bytes (wire length at 4, captured at 6).
std::vector<size_t> Netmon1Records(const std::string& b) {
    std::vector<size_t> at;
    const uint32_t table = ReadLE32(At(b, 24));
    for (size_t pos = 128; pos + 8 <= table; pos += 8 + ReadLE16(At(b, pos + 6))) at.push_back(pos);
    return at;
}

// The same frames with Nokia's 20-byte record headers: 4 bytes more behind each standard one.
std::string NokiaPcap(const std::string& pcap) {
    std::string out = pcap.substr(0, 24);
    for (size_t pos : PcapRecords(pcap, 16)) {
        const uint32_t included = ReadLE32(At(pcap, pos + 8));
        out += pcap.substr(pos, 16) + std::string(4, '\0') + pcap.substr(pos + 16, included);
    }
    return out;
}

// What tshark reads of a file: its whole records, each one's lengths and TCP payload length.
struct OracleFrame {
    uint32_t wireLength = 0;
    uint32_t capturedLength = 0;
    int32_t tcpPayload = 0;
};
std::map<int64_t, OracleFrame> TsharkFrames(const std::string& path) {
    // A damaged file makes tshark exit with 2 after the frames it read.
    auto r = testsupport::Run({"tshark", "-n", "-r", path, "-T", "fields", "-e", "frame.number", "-e", "frame.len",
                               "-e", "frame.cap_len", "-e", "tcp.len"});
    std::map<int64_t, OracleFrame> frames;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int64_t number = 0;
        OracleFrame f;
        fields >> number >> f.wireLength >> f.capturedLength;
        if (!(fields >> f.tcpPayload)) f.tcpPayload = 0;
        frames[number] = f;
    }
    return frames;
}

// The payload length stored for each frame that carried payload.
std::map<int64_t, int32_t> StoredPayloads(const TcpConnectionArray& connections) {
    std::map<int64_t, int32_t> payloads;
    for (const TcpConnection* c : connections)
        for (const TcpSegment* chain : {c->requestorChain, c->acceptorChain})
            for (const TcpSegment* s = chain; s != nullptr; s = s->next)
                if (s->capturedLength > 0) payloads[static_cast<int64_t>(s->frameKey)] += s->capturedLength;
    return payloads;
}

std::map<int64_t, int32_t> OraclePayloads(const std::map<int64_t, OracleFrame>& frames) {
    std::map<int64_t, int32_t> payloads;
    for (const auto& [number, f] : frames)
        if (f.tcpPayload > 0) payloads[number] = f.tcpPayload;
    return payloads;
}

struct ConnectionsGuard {
    TcpConnectionArray connections;
    ~ConnectionsGuard() { FreeConnections(&connections); }
};

struct CutCase {
    const char* name;
    const char* fixture;
    std::function<std::string(std::string)> damage;
    bool headerCount = false;  // the header's count stays the count (Visual Networks)
};

std::string DamageLength(std::string b, size_t recordHeader, size_t record) {
    PutLE32(b, PcapRecords(b, recordHeader).at(record) + 8, 0x7FFFFFFF);
    return b;
}
std::string CutPcap(std::string b, size_t recordHeader, size_t record, size_t into) {
    return b.substr(0, PcapRecords(b, recordHeader).at(record) + into);
}
std::string CutAt(std::string b, const std::vector<size_t>& records, size_t record, size_t into) {
    return b.substr(0, records.at(record) + into);
}

const std::vector<CutCase>& CutCases() {
    static const std::vector<CutCase> cases = {
        // The length of record 10 damaged: the layouts read at the start both fail, and the one
        // that read further keeps its nine records.
        {"RedHat 6.1 pcap, record 10's length damaged", "capture.rh6_1pcap", [](std::string b) { return DamageLength(b, 24, 9); }},
        {"SuSE 6.3 pcap, record 10's length damaged", "capture.suse6_3pcap", [](std::string b) { return DamageLength(b, 28, 9); }},
        {"modified pcap, record 10's length damaged", "capture.modpcap", [](std::string b) { return DamageLength(b, 24, 9); }},
        {"pcap, record 10's length damaged", "capture.pcap", [](std::string b) { return DamageLength(b, 16, 9); }},
        {"RedHat 6.1 pcap cut in record 10's frame", "capture.rh6_1pcap", [](std::string b) { return CutPcap(b, 24, 9, 29); }},
        {"SuSE 6.3 pcap cut in record 10's header", "capture.suse6_3pcap", [](std::string b) { return CutPcap(b, 28, 9, 10); }},
        // snoop: a record whose length (padding included) runs past the end of the file.
        {"snoop, record 10's length past the end", "capture.snoop",
         [](std::string b) {
             const size_t at = SnoopRecords(b).at(9);
             PutBE32(b, at + 8, static_cast<uint32_t>(b.size() - at + 4));
             return b;
         }},
        {"snoop cut in the last record's padding", "capture.snoop", [](std::string b) { return b.substr(0, b.size() - 1); }},
        // Sniffer (DOS): cut 0 to 7 bytes into the last frame record, or in the middle of one.
        {"Sniffer cut where the last frame record begins", "capture.ngsniffer",
         [](std::string b) { return CutAt(b, SnifferRecords(b), SnifferRecords(b).size() - 1, 0); }},
        {"Sniffer cut 1 byte into the last frame record", "capture.ngsniffer",
         [](std::string b) { return CutAt(b, SnifferRecords(b), SnifferRecords(b).size() - 1, 1); }},
        {"Sniffer cut 5 bytes into the last frame record", "capture.ngsniffer",
         [](std::string b) { return CutAt(b, SnifferRecords(b), SnifferRecords(b).size() - 1, 5); }},
        {"Sniffer cut 6 bytes into the last frame record", "capture.ngsniffer",
         [](std::string b) { return CutAt(b, SnifferRecords(b), SnifferRecords(b).size() - 1, 6); }},
        {"Sniffer cut 7 bytes into the last frame record", "capture.ngsniffer",
         [](std::string b) { return CutAt(b, SnifferRecords(b), SnifferRecords(b).size() - 1, 7); }},
        {"Sniffer cut in record 10's frame", "capture.ngsniffer", [](std::string b) { return CutAt(b, SnifferRecords(b), 9, 40); }},
        {"Sniffer without its end record", "capture.ngsniffer", [](std::string b) { return b.substr(0, b.size() - 6); }},
        // Visual Networks: cut within the first 12 bytes of a record the header counts.
        {"Visual cut where record 10 begins", "capture.visual", [](std::string b) { return CutAt(b, VisualRecords(b), 9, 0); }, true},
        {"Visual cut 1 byte into record 10", "capture.visual", [](std::string b) { return CutAt(b, VisualRecords(b), 9, 1); }, true},
        {"Visual cut 12 bytes into record 10", "capture.visual", [](std::string b) { return CutAt(b, VisualRecords(b), 9, 12); }, true},
        {"Visual cut 6 bytes into the last record", "capture.visual",
         [](std::string b) { return CutAt(b, VisualRecords(b), VisualRecords(b).size() - 1, 6); }, true},
    };
    return cases;
}

class CutCapturesOracle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("tshark"));
        ASSERT_TRUE(testsupport::RequireTool("capinfos"));
    }
    testsupport::TempDir dir_;
};

TEST_F(CutCapturesOracle, EveryWholeRecordTsharkReadsIsKeptWithAWarning) {
    for (const CutCase& c : CutCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir_ / "cut").string();
        testsupport::WriteFile(path, c.damage(Fixture(c.fixture)));
        const std::map<int64_t, OracleFrame> frames = TsharkFrames(path);
        ASSERT_FALSE(frames.empty());
        const auto whole = static_cast<int64_t>(frames.size());
        ASSERT_EQ(frames.rbegin()->first, whole);
        const std::string warning = "Capture file damaged after packet " + std::to_string(whole) + ": ";

        // As the batch reads it: detected and counted, then read up to the count.
        CaptureFormat format = kCaptureUnsupported;
        int64_t count = 0;
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::DetectAndCount(path, format, count, text, true), 1) << text.str();
        if (!c.headerCount) {
            EXPECT_EQ(count, whole);
        }
        {
            ConnectionsGuard read;
            text.clear();
            EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, format, 1, count, true, true, read.connections, text), 1);
            EXPECT_NE(text.str().find(warning), std::string::npos) << text.str();
            EXPECT_EQ(text.str().find(kNotEthernetText), std::string::npos) << text.str();
            EXPECT_EQ(StoredPayloads(read.connections), OraclePayloads(frames));
        }

        // As a window reads it: the detected format, no range.
        format = kCaptureUnsupported;
        ASSERT_EQ(CCaptureReader::DetectFormat(path, format, count, text), 1);
        ConnectionsGuard read;
        text.clear();
        EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, format, 1, -1, true, true, read.connections, text), 1);
        EXPECT_NE(text.str().find(warning), std::string::npos) << text.str();
        EXPECT_EQ(StoredPayloads(read.connections), OraclePayloads(frames));
    }
}

// A record whose wire length is below its captured length (by one byte, or by 100): tshark shows
// the frame with its captured bytes; so does the reader, in every layout of the libpcap family as
// in Network Monitor's, early in the file or late, and it says so.
TEST_F(CutCapturesOracle, AWireLengthBelowTheCapturedLengthKeepsTheCapturedBytes) {
    // The record to damage: the first of more than 100 bytes (one with TCP payload) from the
    // given one on.
    auto pcapDamage = [](size_t header, bool bigEndian, size_t from) {
        return [=](std::string& b) {
            auto read32 = [&](size_t at) { return bigEndian ? ReadBE32(At(b, at)) : ReadLE32(At(b, at)); };
            std::vector<size_t> records;
            for (size_t pos = 24; pos + header <= b.size(); pos += header + read32(pos + 8)) records.push_back(pos);
            size_t damaged = from;
            while (damaged < records.size() && read32(records[damaged] + 8) <= 100) ++damaged;
            EXPECT_LT(damaged, records.size());
            if (damaged >= records.size()) return size_t{0};
            const uint32_t wire = read32(records[damaged] + 8) - 1;
            if (bigEndian) PutBE32(b, records[damaged] + 12, wire);
            else PutLE32(b, records[damaged] + 12, wire);
            return damaged;
        };
    };
    struct Case {
        const char* fixture;
        std::function<size_t(std::string&)> damage;  // the index of the damaged record
    };
    const Case cases[] = {
        {"capture.netmon1",
         [](std::string& b) {
             const std::vector<size_t> records = Netmon1Records(b);
             size_t damaged = 0;
             while (damaged < records.size() && ReadLE16(At(b, records[damaged] + 6)) <= 100) ++damaged;
             EXPECT_LT(damaged, records.size());
             if (damaged >= records.size()) return size_t{0};
             PutLE16(b, records[damaged] + 4, static_cast<uint16_t>(ReadLE16(At(b, records[damaged] + 6)) - 100));
             return damaged;
         }},
        {"capture.pcap", pcapDamage(16, false, 4)},
        {"capture.pcap", pcapDamage(16, false, 20)},
        {"capture.nsecpcap", pcapDamage(16, false, 4)},
        {"capture.bepcap", pcapDamage(16, true, 4)},
        {"capture.modpcap", pcapDamage(24, false, 4)},
        {"capture.rh6_1pcap", pcapDamage(24, false, 4)},
        {"capture.suse6_3pcap", pcapDamage(28, false, 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = (dir_ / c.fixture).string();
        std::string bytes = Fixture(c.fixture);
        const size_t damaged = c.damage(bytes);
        testsupport::WriteFile(path, bytes);

        const std::map<int64_t, OracleFrame> frames = TsharkFrames(path);
        const auto number = static_cast<int64_t>(damaged + 1);
        ASSERT_TRUE(frames.count(number));
        const OracleFrame& f = frames.at(number);
        ASSERT_LT(f.wireLength, f.capturedLength);
        ASSERT_GT(f.tcpPayload, 0);

        CaptureFormat format = kCaptureUnsupported;
        int64_t count = 0;
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::DetectAndCount(path, format, count, text, true), 1);
        EXPECT_EQ(count, static_cast<int64_t>(frames.size()));
        ConnectionsGuard read;
        text.clear();
        EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, format, 1, count, true, true, read.connections, text), 1);
        EXPECT_EQ(text.str(), "Packet " + std::to_string(number) + " gives a wire length of " +
                                  std::to_string(f.wireLength) + " below its captured length of " +
                                  std::to_string(f.capturedLength) + "; its captured bytes are read\r\n");
        EXPECT_EQ(StoredPayloads(read.connections), OraclePayloads(frames));
    }
}

// Records with 20-byte headers behind the standard magic: tshark reads every one as Nokia's
// flavour; the reader reads none and says which flavour it is, whichever code it is given.
TEST_F(CutCapturesOracle, NokiasPcapFlavourIsRefusedByName) {
    const std::string path = (dir_ / "nokia.pcap").string();
    const std::string pcap = Fixture("capture.pcap");
    testsupport::WriteFile(path, NokiaPcap(pcap));
    auto info = testsupport::Run({"capinfos", "-t", "-c", path});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Nokia"), std::string::npos) << info.out;
    EXPECT_EQ(TsharkFrames(path).size(), PcapRecords(pcap, 16).size());

    CaptureFormat format = kCaptureUnsupported;
    int64_t count = 0;
    DcmDiagText text;
    EXPECT_EQ(CCaptureReader::DetectAndCount(path, format, count, text, true), 0);
    EXPECT_EQ(text.str() + "\r\n", capture::kNokiaPcapText);
    for (CaptureFormat given : {kCapturePcap, format}) {
        SCOPED_TRACE(given);
        ConnectionsGuard read;
        text.clear();
        EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, given, 1, -1, true, true, read.connections, text), 0);
        EXPECT_EQ(text.str(), capture::kNokiaPcapText);
        EXPECT_TRUE(read.connections.empty());
    }

    // The standard layout of the same frames is read as before.
    testsupport::WriteFile(path, pcap);
    EXPECT_FALSE(capture::IsNokiaPcap(path));
}

}  // namespace
