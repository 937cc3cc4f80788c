// Every capture file variant, compared with what tshark and capinfos report for the same
// file: detection, packet count, each frame's number, time and lengths, and the two byte
// streams of every TCP connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/CaptureRecordWalker.h"
#include "testsupport/Oracle.h"

namespace {

// One row drives one run of the test below. The two formats differ where the signature does not
// settle the record layout: capture.rh6_1pcap is detected as kCapturePcap, but its records are
// walked as kCapturePcap24.
struct Variant {
    const char* file;
    CaptureFormat detected;   // what the signature says
    CaptureFormat readAs;     // after the fallbacks
    bool headerCount;         // the header holds the packet count
    uint32_t toleranceMicros; // time stamps in ticks that are not whole microseconds
    uint32_t oracleFcs = 0;   // bytes tshark takes off the stored wire length (a frame check
                              // sequence it assumes; the files made here hold none)
};

// Rows that leave out the last field get oracleFcs 0; capture.visual alone sets it. File names
// need the "capture." prefix, because the test names are cut from them.
const Variant kVariants[] = {
    {"capture.oldnetxray", kCaptureOldNetXray, kCaptureOldNetXray, true, 1},
    {"capture.ngwsniffer_1_0", kCaptureNetXray10, kCaptureNetXray10, true, 1},
    {"capture.ngwsniffer_1_1", kCaptureNetXray11, kCaptureNetXray11, true, 1},
    {"capture.ngwsniffer_002_000", kCaptureNetXray20, kCaptureNetXray20, true, 1},
    {"capture.ngwsniffer_2_0", kCaptureNetXray21, kCaptureNetXray21, true, 1},
    {"capture.ngwsniffer_002_002", kCaptureNetXray22, kCaptureNetXray22, true, 1},
    {"capture.ngwsniffer_002_003", kCaptureNetXray23, kCaptureNetXray23, true, 1},
    {"capture.snoop", kCaptureSnoop, kCaptureSnoop, false, 0},
    {"capture.pcap", kCapturePcap, kCapturePcap, false, 0},
    {"capture.nsecpcap", kCapturePcap, kCapturePcap, false, 0},
    {"capture.rh6_1pcap", kCapturePcap, kCapturePcap24, false, 0},
    {"capture.modpcap", kCapturePcap24, kCapturePcap24, false, 0},
    {"capture.suse6_3pcap", kCapturePcap24, kCapturePcap28, false, 0},
    {"capture.netmon1", kCaptureNetmon1, kCaptureNetmon1, false, 0},
    {"capture.netmon2", kCaptureNetmon2, kCaptureNetmon2, false, 0},
    {"capture.ngsniffer", kCaptureSnifferDos, kCaptureSnifferDos, false, 1},
    {"capture.visual", kCaptureVisual, kCaptureVisual, true, 0, 4},
    {"capture.dnmc", kCaptureDnmc, kCaptureDnmc, false, 0},
    {"capture.5views", kCapture5Views, kCapture5Views, false, 0},
    {"capture.bepcap", kCapturePcapBigEndian, kCapturePcapBigEndian, false, 0},
};

std::string DataPath(const std::string& name) {
    return (testsupport::SourceDir() / "analyser/capture/tests/data/capture" / name).string();
}

struct OracleFrame {
    int64_t number = 0;
    uint64_t micros = 0;  // absolute time, truncated to microseconds
    uint32_t wireLength = 0;
    uint32_t capturedLength = 0;
};

// Byte streams of one connection as tshark follows them: node 0 is the side that sent first.
struct OracleStream {
    // Stays 0 until a "Node 0" line is read, which lets ParseTshark drop the block of a connection
    // number the file does not have.
    uint16_t port0 = 0;
    uint16_t port1 = 0;
    // Lower-case digits without separators, the same form Hex() produces, so the two compare as
    // plain strings.
    std::string from0;  // hex
    std::string from1;
};

struct OracleView {
    std::vector<OracleFrame> frames;
    std::vector<OracleStream> streams;
};

// One tshark run gives the frames and the streams of up to eight connections.
OracleView ParseTshark(const std::string& output);

OracleView RunTshark(const std::string& path) {
    // The order of the -e fields is the order in which ParseTshark extracts them. -n keeps names
    // out of the output, and the port parsing needs digits.
    std::vector<std::string> argv = {"tshark", "-n", "-r", path, "-T", "fields", "-e", "frame.number",
                                     "-e", "frame.time_epoch", "-e", "frame.len", "-e", "frame.cap_len"};
    // Asking for more connections than a file holds does no harm, as the parser drops the empty
    // blocks. A fixture with more than eight would fail the stream count in CheckReader until this
    // limit is raised.
    for (int n = 0; n < 8; ++n) {
        argv.push_back("-z");
        argv.push_back("follow,tcp,raw," + std::to_string(n));
    }
    auto r = testsupport::Run(argv);
    // EXPECT rather than ASSERT, since ASSERT needs a void function; whatever output there is
    // still gets parsed.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ParseTshark(r.out);
}

OracleView ParseTshark(const std::string& output) {
    OracleView view;
    std::istringstream lines(output);
    std::string line;
    // The frame lines come first. The loop also consumes the "====" line that ends them, which is
    // why inBlock starts out true below.
    while (std::getline(lines, line) && line.rfind("====", 0) != 0) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string number, epoch, len, capLen;
        fields >> number >> epoch >> len >> capLen;
        OracleFrame f;
        f.number = std::stoll(number);
        size_t dot = epoch.find('.');
        std::string fraction = dot == std::string::npos ? "" : epoch.substr(dot + 1);
        // Padding and then cutting gives exactly six digits: "5" becomes 500000, "123456789"
        // becomes 123456, and a time without a dot gets 000000.
        fraction = (fraction + "000000").substr(0, 6);
        f.micros = std::stoull(epoch.substr(0, dot)) * 1000000 + std::stoull(fraction);
        f.wireLength = static_cast<uint32_t>(std::stoul(len));
        f.capturedLength = static_cast<uint32_t>(std::stoul(capLen));
        view.frames.push_back(f);
    }
    OracleStream s;
    bool inBlock = true;  // the line just read opened the first block
    while (std::getline(lines, line)) {
        if (line.rfind("====", 0) == 0) {
            // The same "====" line opens and closes a block, so its meaning depends on inBlock. A
            // closing line stores the stream and clears s, so that no bytes run over into the next
            // connection.
            if (inBlock && s.port0 != 0) view.streams.push_back(s);
            if (inBlock) s = OracleStream{};
            inBlock = !inBlock;
        } else if (line.rfind("Node 0: ", 0) == 0) {
            s.port0 = static_cast<uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)));
        } else if (line.rfind("Node 1: ", 0) == 0) {
            s.port1 = static_cast<uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)));
        } else if (line.empty() || line.find(':') != std::string::npos) {
            // Skips the block's other heading lines. Hex data holds no colon, but the node lines
            // do, so this test has to come after theirs.
            continue;
        } else if (line[0] == '\t') {
            // A leading tab marks bytes sent by node 1; it is cut off so that only hex digits are
            // joined.
            s.from1 += line.substr(1);
        } else {
            s.from0 += line;
        }
    }
    return view;
}

// tshark's view of each fixture, fetched once per file.
std::map<std::string, OracleView>& Oracles() {
    static std::map<std::string, OracleView> oracles;
    return oracles;
}

const OracleView& OracleFor(const Variant& v) {
    // The "DNMC" fixture holds the frames of capture.pcap.
    std::string file = v.detected == kCaptureDnmc ? "capture.pcap" : v.file;
    // The lookup uses the substituted name, so capture.pcap and the DNMC fixture share one entry.
    // The returned reference stays valid while later files are added, because std::map does not
    // move its elements.
    auto found = Oracles().find(file);
    if (found == Oracles().end()) found = Oracles().emplace(file, RunTshark(DataPath(file))).first;
    return found->second;
}

// The "DNMC" fixture was made from capture.pcap with times in milliseconds from the whole
// second of the first frame.
std::vector<OracleFrame> ExpectedFrames(const Variant& v) {
    // A copy, because the times are rewritten below while the cached frames also serve the
    // capture.pcap row.
    std::vector<OracleFrame> frames = OracleFor(v).frames;
    if (v.detected == kCaptureDnmc && !frames.empty()) {
        // With a first frame at 61,250,700 us the base is 61,000,000, and a frame at 62,300,900
        // becomes 1,300,000. The subtraction is unsigned, so no frame may lie before the base.
        uint64_t base = frames[0].micros / 1000000 * 1000000;
        for (auto& f : frames) f.micros = (f.micros - base) / 1000 * 1000;
    }
    return frames;
}

// Joins the payloads in chain order. A null chain gives an empty string and a segment without
// payload adds nothing. Gaps and overlaps are not evened out, so they show up as a difference from
// tshark's stream.
std::string Hex(const TcpSegment* chain) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const TcpSegment* s = chain; s; s = s->next) {
        for (int32_t i = 0; s->Payload() && i < s->capturedLength; ++i) {
            out += digits[s->Payload()[i] >> 4];
            out += digits[s->Payload()[i] & 0x0F];
        }
    }
    return out;
}

void CheckDetectionAndCount(const Variant& v) {
    const std::string path = DataPath(v.file);

    CaptureFormat format = kCaptureUnsupported;
    int64_t count = 0;
    DcmDiagText text;
    ASSERT_EQ(CCaptureReader::DetectFormat(path, format, count, text), 1);
    EXPECT_EQ(format, v.detected);
    const int64_t expected = static_cast<int64_t>(ExpectedFrames(v).size());
    if (v.headerCount) {
        EXPECT_EQ(count, expected);
        EXPECT_EQ(text.str(), "OK");
    } else if (v.detected != kCaptureDnmc) {
        // -1 stands for a count the header cannot give. DNMC is left out here: detection leaves
        // its count and text as the caller set them.
        EXPECT_EQ(count, -1);
        EXPECT_EQ(text.str(), "Package count not support yet");
    }

    // Reset so that the second call cannot pass on the answer of the first.
    format = kCaptureUnsupported;
    ASSERT_EQ(CCaptureReader::DetectAndCount(path, format, count, text, true), 1);
    EXPECT_EQ(format, v.readAs);
    if (v.detected != kCaptureDnmc) {
        // -T with -r prints a single table line without a header, holding the file name and then
        // the packet count.
        auto info = testsupport::Run({"capinfos", "-c", "-M", "-T", "-r", path});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        std::istringstream fields(info.out);
        std::string name;
        int64_t packets = -1;
        fields >> name >> packets;
        EXPECT_EQ(packets, expected);
    }
    EXPECT_EQ(count, expected);
}

void CheckRecords(const Variant& v) {
    std::vector<OracleFrame> expected = ExpectedFrames(v);
    // Without this, an empty tshark result would match a walker that finds no records.
    ASSERT_FALSE(expected.empty());

    CaptureFile file;
    ASSERT_TRUE(file.Open(DataPath(v.file)));
    // The walker is made directly and tries no other layout, so it needs readAs, not detected.
    auto walker = CaptureRecordWalker::Make(v.readAs, file);
    ASSERT_TRUE(walker);
    ASSERT_EQ(walker->Begin(), CaptureWalkStatus::Record);
    CaptureRecord r;
    size_t n = 0;
    uint64_t first = 0;
    for (CaptureWalkStatus s; (s = walker->Next(r)) == CaptureWalkStatus::Record; ++n) {
        // Guards expected[n] when the walker yields more records than tshark reports.
        ASSERT_LT(n, expected.size());
        const OracleFrame& f = expected[n];
        uint64_t micros = uint64_t{r.seconds} * 1000000 + r.microseconds;
        if (n == 0) first = micros;
        // Doubles hold these values exactly: 32-bit seconds in microseconds stay below 2^53. A
        // tolerance of 0 therefore demands equality.
        EXPECT_NEAR(static_cast<double>(micros), static_cast<double>(f.micros), v.toleranceMicros) << "frame " << f.number;
        uint64_t relative = uint64_t{r.relSeconds} * 1000000 + r.relMicroseconds;
        // Measured from the walker's own first record, so a constant offset in the absolute times
        // does not disturb this check.
        EXPECT_NEAR(static_cast<double>(relative), static_cast<double>(micros - first), v.toleranceMicros)
            << "frame " << f.number;
        // For capture.visual, a frame that tshark reports with 60 bytes must be read as 64.
        EXPECT_EQ(r.wireLength, f.wireLength + v.oracleFcs) << "frame " << f.number;
        EXPECT_EQ(r.capturedLength, f.capturedLength) << "frame " << f.number;
    }
    // A walk that stops early, with whatever status, shows up here as too small a count.
    EXPECT_EQ(n, expected.size());
}

// Passes the detected format, so the reader has to find the fallback layout by itself. The caller
// owns the connections and must free them, even when an ASSERT returns early.
void CheckReader(const Variant& v, TcpConnectionArray& connections_) {
    const std::string path = DataPath(v.file);
    DcmDiagText text;
    ASSERT_EQ(CCaptureReader::ReadCaptureFile(path, v.detected, 1, -1, true, false, connections_, text), 1);
    EXPECT_TRUE(text.empty()) << text.str();

    // Each stored segment carries its frame's number and time.
    std::vector<OracleFrame> frames = ExpectedFrames(v);
    for (TcpConnection* c : connections_) {
        for (const TcpSegment* chain : {c->requestorChain, c->acceptorChain}) {
            for (const TcpSegment* s = chain; s; s = s->next) {
                auto number = static_cast<size_t>(s->frameKey);
                // The cast drops any fraction, so comparing back proves the key is a whole frame
                // number. Numbers start at 1, hence the number - 1 in the lookup below.
                ASSERT_EQ(static_cast<double>(number), s->frameKey);
                ASSERT_GE(number, 1u);
                ASSERT_LE(number, frames.size());
                uint64_t micros = uint64_t{s->seconds} * 1000000 + s->microseconds;
                EXPECT_NEAR(static_cast<double>(micros), static_cast<double>(frames[number - 1].micros),
                            v.toleranceMicros);
            }
        }
    }

    // The byte streams of every connection; DNMC holds the frames of capture.pcap.
    const std::vector<OracleStream>& streams = OracleFor(v).streams;
    // Equal counts, together with a match for each stream below, leave no surplus connection
    // unnoticed as long as the port pairs differ within a file.
    ASSERT_EQ(connections_.size(), streams.size());
    for (const OracleStream& s : streams) {
        const TcpConnection* match = nullptr;
        // tshark's node 0, the side that sent first, has to be our requestor; a connection with
        // its sides swapped finds no match.
        for (TcpConnection* c : connections_)
            if (c->requestorPort == s.port0 && c->acceptorPort == s.port1) match = c;
        ASSERT_NE(match, nullptr) << "connection from port " << s.port0;
        EXPECT_EQ(Hex(match->requestorChain), s.from0);
        EXPECT_EQ(Hex(match->acceptorChain), s.from1);
        // Both directions saw their SYN and FIN, and the counters reached the connection.
        EXPECT_EQ(match->requestorSent.syn, 1u);
        EXPECT_EQ(match->requestorSent.fin, 1u);
        EXPECT_EQ(match->acceptorSent.syn, 1u);
        EXPECT_EQ(match->acceptorSent.fin, 1u);
    }
}

class CaptureFilesTest : public ::testing::TestWithParam<Variant> {
protected:
    static void SetUpTestSuite() {
        // Dates stored as local time: both sides read them in UTC.
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ before local times are converted.
        tzset();
        ASSERT_TRUE(testsupport::RequireTool("tshark"));
        ASSERT_TRUE(testsupport::RequireTool("capinfos"));
    }
    void TearDown() override {
        FreeConnections(&connections_);
    }
    // A member, not a local of the test, so that TearDown frees the connections after a failed
    // check too.
    TcpConnectionArray connections_;
};

// One tshark run per file serves all three checks.
TEST_P(CaptureFilesTest, AgreesWithTsharkAndCapinfos) {
    const Variant& v = GetParam();
    {
        // A failed ASSERT leaves only the helper it stands in, so the later checks still run; the
        // trace tells which one failed.
        SCOPED_TRACE("detection and count");
        CheckDetectionAndCount(v);
    }
    {
        SCOPED_TRACE("records");
        CheckRecords(v);
    }
    {
        SCOPED_TRACE("reader");
        CheckReader(v, connections_);
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, CaptureFilesTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             // Drops the eight characters of "capture.", giving names such as
                             // ngwsniffer_1_0. GoogleTest accepts only letters, digits and
                             // underscores here, and the names must be unique.
                             std::string name = std::string(info.param.file).substr(8);
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
