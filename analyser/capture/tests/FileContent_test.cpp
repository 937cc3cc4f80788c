// What a file is taken for, by the one detection the windows and the batch export share: every
// capture variant the reader knows stays a capture from a few KB to over 100 MB, damaged or in a
// flavour that is not read; "DICM" at 128 wins over a capture signature in the preamble; a data
// set without preamble is DICOM; anything else is neither.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/FileContent.h"
#include "core/DcmBytes.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

fs::path CaptureFixture(const std::string& name) {
    return testsupport::SourceDir() / "analyser/capture/tests/data/capture" / name;
}

const char* KindName(FileContentKind kind) {
    switch (kind) {
        case FileContentKind::Capture:
            return "capture";
        case FileContentKind::Dicom:
            return "DICOM";
        case FileContentKind::Neither:
            break;
    }
    return "neither";
}

const uint8_t* At(const std::string& bytes, size_t offset) { return reinterpret_cast<const uint8_t*>(bytes.data()) + offset; }

// Offsets of the records of a little-endian pcap with record headers of the given size.
std::vector<size_t> PcapRecords(const std::string& b, size_t header) {
    std::vector<size_t> at;
    for (size_t pos = 24; pos + header <= b.size(); pos += header + ReadLE32(At(b, pos + 8))) at.push_back(pos);
    return at;
}

// The records of a pcap after its header, repeated until the file holds more than size bytes.
std::string RepeatedPcap(const std::string& pcap, size_t size) {
    std::string out = pcap;
    while (out.size() <= size) out += pcap.substr(24);
    return out;
}

// The same frames with Nokia's 20-byte record headers.
std::string NokiaPcap(const std::string& pcap) {
    std::string out = pcap.substr(0, 24);
    for (size_t pos : PcapRecords(pcap, 16)) {
        const uint32_t included = ReadLE32(At(pcap, pos + 8));
        out += pcap.substr(pos, 16) + std::string(4, '\0') + pcap.substr(pos + 16, included);
    }
    return out;
}

// The first size at which the libpcap file header reads as an element whose length is its
// version field (0x00040002) that lies inside the file, and sizes well above it.
constexpr uint64_t kVersionAsLength = 8 + 0x00040002;
constexpr uint64_t kLargeSizes[] = {kVersionAsLength + 8, 100 * 1024 * 1024 + 1};

class FileContentTest : public ::testing::Test {
protected:
    testsupport::TempDir dir_;
};

// Every fixture of every variant, as it is and grown (its end padded with zeros, as a capture
// cut off by a full disk leaves it) past the sizes at which the header reads as a data set.
TEST_F(FileContentTest, EveryCaptureVariantIsACaptureAtEverySize) {
    std::vector<fs::path> fixtures;
    for (const auto& e : fs::directory_iterator(CaptureFixture(""))) fixtures.push_back(e.path());
    std::sort(fixtures.begin(), fixtures.end());
    ASSERT_EQ(fixtures.size(), 20u);
    for (const fs::path& fixture : fixtures) {
        CaptureFormat expected = kCaptureUnsupported;
        int64_t count = -1;
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::DetectFormat(fixture.string(), expected, count, text), 1) << fixture;
        ASSERT_TRUE(IsKnownCaptureFormat(expected)) << fixture;
        const fs::path path = dir_ / fixture.filename();
        fs::copy_file(fixture, path, fs::copy_options::overwrite_existing);
        std::vector<uint64_t> sizes{fs::file_size(path)};
        sizes.insert(sizes.end(), std::begin(kLargeSizes), std::end(kLargeSizes));
        for (uint64_t size : sizes) {
            SCOPED_TRACE(fixture.filename().string() + " of " + std::to_string(size) + " bytes");
            fs::resize_file(path, size);
            // As the windows choose how to open it, and as the batch and the parse wizard read it.
            EXPECT_STREQ(KindName(QuickFileContentKind(path.string())), "capture");
            if (size > kLargeSizes[0]) continue;  // counting the padding's records tells nothing more
            const FileContent content = IdentifyFileContent(path.string());
            EXPECT_STREQ(KindName(content.kind), "capture");
            EXPECT_TRUE(IsKnownCaptureFormat(content.format)) << content.format;
        }
        fs::remove(path);
    }
}

// The order of the rules, on files that could pass for more than one thing.
TEST_F(FileContentTest, DicmWinsThenACaptureSignatureThenADataSet) {
    const std::string pcap = testsupport::ReadFile(CaptureFixture("capture.pcap"));
    const std::string large = RepeatedPcap(pcap, kVersionAsLength + 8);
    std::string damagedFirst = large;  // the first record's lengths beyond any frame
    damagedFirst.replace(24 + 8, 8, std::string("\x00\xff\xff\xff\x00\xff\xff\xff", 8));
    const std::string dataSet =
        testsupport::ReadFile(testsupport::SourceDir() / "core/tests/data/dataset/el_def_nometa.dcm");
    std::string preamble = pcap.substr(0, 128);  // a Part 10 file whose preamble is a pcap header
    const std::string part10 = preamble + "DICM" + std::string("\x02\x00\x10\x00UI\x04\x00" "1.2\0", 12);
    struct Case {
        const char* name;
        std::string bytes;
        const char* kind;
    };
    const Case cases[] = {
        {"a pcap header in a Part 10 preamble", part10, "DICOM"},
        {"a large pcap", large, "capture"},
        {"a large big-endian pcap", RepeatedPcap(testsupport::ReadFile(CaptureFixture("capture.bepcap")), kVersionAsLength + 8),
         "capture"},
        {"a large pcap in Nokia's flavour", NokiaPcap(large), "capture"},
        {"a large pcap whose first record header is damaged", damagedFirst, "capture"},
        {"a pcap header alone", pcap.substr(0, 24), "capture"},
        {"a Windows Sniffer header of an unknown version", std::string("XCP\0" "009.000\0", 12) + std::string(200, '\0'),
         "capture"},
        {"a data set without preamble", dataSet, "DICOM"},
        {"text", "This is a text file, not a capture.\n", "neither"},
        {"an empty file", "", "neither"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(KindName(ClassifyFileContent(At(c.bytes, 0), c.bytes.size(), c.bytes.size())), c.kind);
        const fs::path path = dir_ / "file";
        testsupport::WriteFile(path, c.bytes);
        EXPECT_STREQ(KindName(QuickFileContentKind(path.string())), c.kind);
        EXPECT_STREQ(KindName(IdentifyFileContent(path.string()).kind), c.kind);
    }
    EXPECT_STREQ(KindName(QuickFileContentKind((dir_ / "missing").string())), "neither");
}

}  // namespace
