// Real DCMTK traffic made rough on the way (retransmissions, sequence numbers passing 2^32,
// reordering, duplicates, a lost segment; see make_stream_fixtures.sh): every image saved
// from the capture against the file storescp received, and the requestor's byte stream
// against tshark's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/capture/CapturedExport.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "core/DcmElemTree.h"

namespace fs = std::filesystem;
using captest::ExtractedCapture;

namespace {

fs::path StreamDir() { return testsupport::SourceDir() / "analyser/capture/tests/data/stream"; }

struct StreamCase {
    std::string file;
    std::string damaged;  // index of the received image that lost bytes, or "-"
    uint16_t requestorPort = 0;
};

std::vector<StreamCase> ReadCases() {
    std::vector<StreamCase> cases;
    std::ifstream in(StreamDir() / "stream.txt");
    StreamCase c;
    while (in >> c.file >> c.damaged >> c.requestorPort) cases.push_back(c);
    return cases;
}

std::vector<uint8_t> ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// dcmdump's lines of the data set alone, and the pixel data as dcmdump +W writes it out.
struct Dump {
    std::string dataSet;
    std::vector<uint8_t> pixels;
};

// strict: dcmdump must read the file without a remark.
Dump DumpOf(const fs::path& file, const fs::path& scratch, bool strict = true) {
    Dump d;
    auto r = testsupport::Run({"dcmdump", "+L", file.string()});
    if (strict) {
        EXPECT_EQ(r.exitCode, 0) << file << r.err;
        EXPECT_EQ(r.err, "") << file;
    }
    d.dataSet = captest::DcmdumpDataSetLines(r.out);
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    r = testsupport::Run({"dcmdump", "+W", scratch.string(), file.string()});
    if (strict) {
        EXPECT_EQ(r.exitCode, 0) << file << r.err;
    }
    for (const auto& entry : fs::directory_iterator(scratch)) {
        const std::vector<uint8_t> bytes = ReadBytes(entry.path());
        d.pixels.insert(d.pixels.end(), bytes.begin(), bytes.end());
    }
    return d;
}

bool IsStoreRequest(const DimseMessage& m) {
    DcmElemNode* node = nullptr;
    return DcmFindElemNode(m.commandSet, nullptr, 0x0000, 0x0100, &node) == 0 && node->valueLength >= 2 &&
           node->value[0] == 0x01 && node->value[1] == 0x00;
}

// tshark's bytes of the requestor's side of the first TCP stream.
std::vector<uint8_t> TsharkRequestorStream(const fs::path& file) {
    const testsupport::FollowedStream f = testsupport::FollowTcpStream(file.string(), 0);
    return std::vector<uint8_t>(f.node0.begin(), f.node0.end());
}

class DamagedStreamsOracle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("tshark"));
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        captest::LoadVRSource();
    }
};

// Each image saved from a capture is the file storescp received, data set and pixel bytes
// alike, unless the capture lost some of its bytes: then extraction says so and the image
// does not come out whole.
TEST_F(DamagedStreamsOracle, SavedImagesEqualTheReceivedFiles) {
    std::vector<fs::path> received;
    for (const auto& e : fs::directory_iterator(testsupport::SourceDir() / "analyser/capture/tests/data/assoc/received"))
        if (e.path().filename().string().rfind("scp_fragmented.", 0) == 0) received.push_back(e.path());
    std::sort(received.begin(), received.end());
    ASSERT_EQ(received.size(), 2u);

    const std::vector<StreamCase> cases = ReadCases();
    ASSERT_EQ(cases.size(), 7u);
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.file);
        testsupport::TempDir dir;
        ExtractedCapture capture;
        capture.Load((StreamDir() / c.file).string());
        ASSERT_EQ(capture.associations.size(), 1u);
        const CCapturedAssociation* a = capture.associations.front();

        for (size_t i = 0; i < received.size(); ++i) {
            const bool damaged = c.damaged == std::to_string(i);
            const Dump expected = DumpOf(received[i], dir / "scratch");
            bool whole = false;
            int saved = 0;
            for (DimseMessage* m = a->messages; m != nullptr; m = m->next) {
                if (!IsStoreRequest(*m)) continue;
                const std::string instance = captest::TextOf(m->dataSet, 0x0008, 0x0018);
                if (received[i].filename().string().find("." + instance + ".dcm") == std::string::npos) continue;
                const fs::path file = dir / (instance + std::to_string(saved++) + ".dcm");
                ASSERT_EQ(DcmSaveMessageAsFile(file.c_str(), a->pdus, m, "ANALYSER"), 0);
                const Dump ours = DumpOf(file, dir / "scratch", !damaged);
                whole = whole || (ours.dataSet == expected.dataSet && ours.pixels == expected.pixels);
                if (!damaged) {
                    EXPECT_EQ(ours.dataSet, expected.dataSet);
                    EXPECT_TRUE(ours.pixels == expected.pixels) << "pixel bytes differ";
                }
            }
            if (damaged) {
                EXPECT_FALSE(whole) << "bytes that were never captured came out";
            } else {
                EXPECT_EQ(saved, 1) << received[i];
            }
        }
        if (c.damaged == "-") {
            EXPECT_EQ(a->errors, "");
        } else {
            EXPECT_NE(a->errors, "");
        }
    }
}

// The requestor's PDUs, written out one after another, are the byte stream tshark follows.
TEST_F(DamagedStreamsOracle, RequestorPdusAreTsharksStream) {
    for (const StreamCase& c : ReadCases()) {
        if (c.damaged != "-") continue;
        SCOPED_TRACE(c.file);
        testsupport::TempDir dir;
        ExtractedCapture capture;
        capture.Load((StreamDir() / c.file).string());
        ASSERT_EQ(capture.associations.size(), 1u);
        const CCapturedAssociation* a = capture.associations.front();
        std::vector<uint8_t> ours;
        int n = 0;
        for (const PduListNode* node = a->pdus; node != nullptr; node = node->next) {
            if (node->receiverIp != a->connection->acceptorIp || node->receiverPort != a->connection->acceptorPort)
                continue;
            const fs::path file = dir / ("pdu" + std::to_string(n++));
            ASSERT_EQ(DcmExportPdu(node, file.c_str()), 0);
            const std::vector<uint8_t> bytes = ReadBytes(file);
            ours.insert(ours.end(), bytes.begin(), bytes.end());
        }
        const std::vector<uint8_t> theirs = TsharkRequestorStream(StreamDir() / c.file);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);
    }
}

}  // namespace
