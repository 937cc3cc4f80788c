// Damaged copies of the fixture files (cut at every offset, bytes overwritten at every offset)
// must give remarks, never crashes, and trees that hold no more than the input did.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/DcmDataSetReader.h"
#include "core/DcmElemNode.h"
#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "testsupport/Oracle.h"

namespace {

// Stands in for a dictionary that knows three sequence tags and nothing else. Implicit data
// carries no VR, so this answer tells the reader which elements hold items. Other tags give VR 0
// and return 1, for not found; vr may be null.
int SequencesOnly(uint16_t group, uint16_t element, uint16_t* vr, char*, size_t) {
    const uint32_t tag = (static_cast<uint32_t>(group) << 16) | element;
    const bool sequence = tag == 0x00081140 || tag == 0x0040A730 || tag == 0x00081032;
    if (vr) *vr = sequence ? DcmVRCode('S', 'Q') : 0;
    return sequence ? 0 : 1;
}

struct Sample {
    std::string name;
    std::vector<uint8_t> bytes;  // after the preamble
    DcmEncoding encoding;
};

std::vector<Sample> LoadFixtures() {
    std::vector<Sample> out;
    const auto dir = testsupport::SourceDir() / "core/tests/data/dataset";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    // Directory order is unspecified. Sorting gives each file the same place in each run, so the
    // random bytes drawn later land on the same file and offset again.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        const std::string bytes = testsupport::ReadFile(path);
        // The 128-byte preamble and the four letters DICM make 132 bytes to skip. A file without
        // the letters is used from its first byte.
        const size_t start = bytes.size() > 132 && bytes.compare(128, 4, "DICM") == 0 ? 132 : 0;
        const std::string name = path.filename().string();
        DcmEncoding encoding = DcmExplicitVRLittleEndian;
        // Files with meta information start in explicit little endian. Those named "nometa" begin
        // directly with the data set, so the start of their name has to tell the encoding.
        if (name.find("nometa") != std::string::npos) {
            encoding = name.rfind("il_", 0) == 0   ? DcmImplicitVRLittleEndian
                       : name.rfind("eb_", 0) == 0 ? DcmExplicitVRBigEndian
                                                   : DcmExplicitVRLittleEndian;
        }
        out.push_back({name, std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end()),
                       encoding});
    }
    return out;
}

// Sums over one whole tree, filled by Walk and judged by Check. The two flags are only ever set,
// so one bad node anywhere in the tree is enough.
struct Totals {
    uint64_t valueBytes = 0;
    uint64_t nodes = 0;
    bool badNode = false;
    bool hasRecords = false;
};

void Walk(const DcmElemNode* head, uint32_t inputSize, Totals& totals) {
    for (const DcmElemNode* n = head; n != nullptr; n = n->next) {
        ++totals.nodes;
        if (n->errors) totals.hasRecords = true;
        if (n->hasChildren) {
            // A node with children holds no value of its own. Its length may be the undefined
            // marker 0xFFFFFFFF; otherwise it must not exceed the length read from the stream.
            if (n->value != nullptr) totals.badNode = true;
            if (n->valueLength != 0xFFFFFFFFu && n->valueLength > n->lengthField) totals.badNode = true;
            Walk(n->children, inputSize, totals);
        } else {
            // The value pointer is null exactly when the length is zero, and a value cut short may
            // be smaller than its stated length but never larger.
            if ((n->value != nullptr) != (n->valueLength != 0)) totals.badNode = true;
            if (n->valueLength > n->lengthField || n->valueLength > inputSize) totals.badNode = true;
            // Only nodes without children are summed, because a sequence's length covers the bytes
            // of its children and would count them twice.
            totals.valueBytes += n->valueLength;
        }
    }
}

// Parses one damaged copy and checks what must hold whatever the damage.
void Check(const std::vector<uint8_t>& bytes, DcmEncoding encoding, const DcmReadOptions& options,
           const std::string& what) {
    DcmMemorySourceBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, DcmLittleEndian);
    DcmElemNodeList list;
    DcmDiagText diag;
    const int status = DcmParseDataSet(&buffer, &list.head(), encoding, &diag, nullptr, &options);
    Totals totals;
    Walk(list.head(), static_cast<uint32_t>(bytes.size()), totals);
    // A failing status or a node with error records must come with some text. The node limit
    // follows from the 4 bytes of a tag: 10 bytes of input allow 10 / 4 + 1 = 3 nodes, the extra
    // one leaving room for rounding.
    const bool ok = (status == 0 || status == 2 || status == 3 || status == 4) && (status == 0 || !diag.empty()) &&
                    (!totals.hasRecords || !diag.empty()) && !totals.badNode &&
                    totals.valueBytes <= bytes.size() && totals.nodes <= bytes.size() / 4 + 1;
    // One non-fatal failure with the collected numbers is reported, so the loops go on to the
    // remaining damaged copies.
    if (!ok) {
        ADD_FAILURE() << what << ": status " << status << ", nodes " << totals.nodes << ", value bytes "
                      << totals.valueBytes << " of " << bytes.size() << ", bad node " << totals.badNode
                      << ", diagnostics: " << diag.str();
    }
}

class DamagedCopies : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DcmSetVRCallback(&SequencesOnly); }
};

TEST_F(DamagedCopies, CutAtEveryOffset) {
    const auto samples = LoadFixtures();
    // With no fixtures found the loops below would check nothing and the test would still pass.
    ASSERT_GE(samples.size(), 10u);
    const DcmReadOptions normal;
    for (const Sample& s : samples) {
        // Starts at one byte and stops before the full size, so neither empty input nor the
        // undamaged file is tried here.
        for (size_t cut = 1; cut < s.bytes.size(); ++cut) {
            const std::vector<uint8_t> copy(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            Check(copy, s.encoding, normal, s.name + " cut at " + std::to_string(cut));
        }
    }
}

TEST_F(DamagedCopies, BytesOverwrittenAtEveryOffset) {
    const auto samples = LoadFixtures();
    ASSERT_GE(samples.size(), 10u);
    // The fixed seed makes a failure repeatable. Four numbers are drawn at each offset, even when
    // another pattern is used, so a changed loop or fixture shifts the later random bytes.
    std::mt19937 random(20240611u);
    const DcmReadOptions normal;
    const DcmReadOptions single = DcmReadOptionsWithoutSecondAttempt();
    for (const Sample& s : samples) {
        // Written as a sum because size() - 4 would wrap round to a huge number for a file shorter
        // than four bytes.
        for (size_t at = 0; at + 4 <= s.bytes.size(); ++at) {
            std::vector<uint8_t> copy = s.bytes;
            // Lengths and tags become huge, undefined, zero or random.
            const uint8_t patterns[4][4] = {{0xFF, 0xFF, 0xFF, 0xFF},
                                            {0x00, 0x00, 0x00, 0x00},
                                            {0xFE, 0xFF, 0x00, 0xE0},
                                            {static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                                             static_cast<uint8_t>(random()), static_cast<uint8_t>(random())}};
            // Offset 6 takes pattern 6 % 4 = 2, the little-endian item tag FFFE,E000. As the
            // options go by at % 2, the all-FF and item patterns are read with second attempts,
            // the zero and random ones without.
            const auto& pattern = patterns[at % 4];
            std::copy(pattern, pattern + 4, copy.begin() + static_cast<std::ptrdiff_t>(at));
            Check(copy, s.encoding, at % 2 ? single : normal, s.name + " overwritten at " + std::to_string(at));
            // The same bytes read in the wrong encoding.
            const DcmEncoding wrong = s.encoding == DcmImplicitVRLittleEndian ? DcmExplicitVRBigEndian
                                                                               : DcmImplicitVRLittleEndian;
            Check(copy, wrong, normal, s.name + " overwritten at " + std::to_string(at) + ", wrong encoding");
        }
    }
}

}  // namespace
