// Each fixture file (made by tools/make_dataset_fixtures.sh) is parsed by our reader and by
// dcmdump; both must show the same elements in the same order, at the same depth, with the
// same VR, length and value.
#include <gtest/gtest.h>

#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/DcmDataSetReader.h"
#include "core/DcmElemNode.h"
#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "testsupport/Oracle.h"

namespace {

// Declared early because the fixture class below installs it before its definition.
int DcmtkDictionaryVR(uint16_t, uint16_t, uint16_t*, char*, size_t);

struct DumpEntry {
    int depth = 0;
    uint16_t group = 0;
    uint16_t element = 0;
    std::string vr;
    std::string value;
    uint32_t length = 0;
    bool implicitSection = false;
};

// Strips spaces only; a text of nothing but spaces becomes empty.
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// Turns dcmdump's listing into one entry for each element line. The heading with the transfer
// syntax sets a state that holds for the lines after it, until the next such heading, so the lines
// must be taken in order.
std::vector<DumpEntry> ParseDump(const std::string& text) {
    std::vector<DumpEntry> out;
    std::istringstream in(text);
    std::string line;
    bool implicitSection = false;
    while (std::getline(in, line)) {
        if (line.rfind("# Used TransferSyntax:", 0) == 0) {
            implicitSection = line.find("Implicit") != std::string::npos;
            continue;
        }
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || line[indent] != '(') continue;
        if (line.find("for re-encod") != std::string::npos) continue;  // not in the stream
        DumpEntry e;
        // dcmdump indents by two spaces for each level, so an indent of 4 is depth 2.
        e.depth = static_cast<int>(indent / 2);
        // The columns are fixed from the bracket on: in "(0008,0016) UI ..." the group starts at
        // 1, the element at 6, the VR at 12 and the value at 15.
        e.group = static_cast<uint16_t>(std::strtoul(line.substr(indent + 1, 4).c_str(), nullptr, 16));
        e.element = static_cast<uint16_t>(std::strtoul(line.substr(indent + 6, 4).c_str(), nullptr, 16));
        e.vr = line.substr(indent + 12, 2);
        const std::string rest = line.substr(indent + 15);
        // The last '#' starts the trailing remark; an earlier one may belong to the value. In "#
        // 26, 1 ..." the length is the text between the '#' and the comma, 26.
        const size_t hash = rest.rfind('#');
        e.value = Trim(rest.substr(0, hash));
        const std::string len = Trim(rest.substr(hash + 1, rest.find(',', hash) - hash - 1));
        // "u/l" marks an undefined length, mapped to the number the stream itself holds so that it
        // can be compared with lengthField.
        e.length = len == "u/l" ? 0xFFFFFFFFu : static_cast<uint32_t>(std::strtoul(len.c_str(), nullptr, 10));
        e.implicitSection = implicitSection;
        out.push_back(e);
    }
    return out;
}

struct OurEntry {
    int depth;
    const DcmElemNode* node;
};

// Lists the tree in stream order, each node before its children, to match the dump line by line.
// Delimiters are children in our tree: with a sequence at depth 0 its items are at 1 and their
// elements at 2, so an item's end delimiter moves from 2 to 1 and the sequence's from 1 to 0.
void Flatten(const DcmElemNode* head, int depth, std::vector<OurEntry>& out) {
    for (const DcmElemNode* n = head; n != nullptr; n = n->next) {
        const bool delimiter = n->group == 0xFFFE && (n->element == 0xE00D || n->element == 0xE0DD);
        out.push_back({delimiter ? depth - 1 : depth, n});  // dcmdump shows delimiters beside their owner
        if (n->hasChildren) Flatten(n->children, depth + 1, out);
    }
}

uint64_t LittleEndian(const uint8_t* p, int size) {
    uint64_t v = 0;
    // Goes from the last byte to the first, so the bytes 10 02 give 0x0210 whatever the byte order
    // of the machine.
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Our value bytes written the way dcmdump writes a value of that VR.
std::string Render(const std::string& vr, const DcmElemNode* n) {
    if (n->valueLength == 0) return "(no value available)";
    const uint8_t* v = n->value;
    const uint32_t size = n->valueLength;
    std::string out;
    char t[64];
    auto join = [&](const std::string& piece) {
        if (!out.empty()) out += '\\';
        out += piece;
    };
    if (vr == "US" || vr == "UL" || vr == "SS" || vr == "SL") {
        // The second letter gives the width: US and SS take 2 bytes, UL and SL take 4. Bytes at
        // the end that do not fill a unit are not shown.
        const int unit = vr[1] == 'S' ? 2 : 4;
        for (uint32_t i = 0; i + unit <= size; i += unit) {
            const uint64_t raw = LittleEndian(v + i, unit);
            if (vr[0] == 'U') {
                std::snprintf(t, sizeof t, "%llu", static_cast<unsigned long long>(raw));
            } else {
                // The narrowing cast brings the sign back: a raw 0xFFFF of two bytes becomes -1,
                // not 65535.
                const long long s = unit == 2 ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
                std::snprintf(t, sizeof t, "%lld", s);
            }
            join(t);
        }
    } else if (vr == "AT") {
        for (uint32_t i = 0; i + 4 <= size; i += 4) {
            // A tag is two 16-bit numbers, not one of 32 bits: 18 00 63 10 is shown as
            // (0018,1063).
            std::snprintf(t, sizeof t, "(%04x,%04x)", static_cast<unsigned>(LittleEndian(v + i, 2)),
                          static_cast<unsigned>(LittleEndian(v + i + 2, 2)));
            join(t);
        }
    } else if (vr == "OW") {
        for (uint32_t i = 0; i + 2 <= size; i += 2) {
            std::snprintf(t, sizeof t, "%04x", static_cast<unsigned>(LittleEndian(v + i, 2)));
            join(t);
        }
    } else if (vr == "OB" || vr == "UN" || vr == "pi" || vr == "??") {
        for (uint32_t i = 0; i < size; ++i) {
            std::snprintf(t, sizeof t, "%02x", v[i]);
            join(t);
        }
    } else {
        // Texts: dcmdump shows them in brackets without their trailing padding.
        std::string s(reinterpret_cast<const char*>(v), size);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        out = "[" + s + "]";
    }
    return out;
}

std::vector<double> Numbers(const std::string& text) {
    std::vector<double> out;
    std::stringstream ss(text);
    std::string piece;
    while (std::getline(ss, piece, '\\')) out.push_back(std::strtod(piece.c_str(), nullptr));
    return out;
}

// Reads the values as numbers, because decimal text printed by two programs may differ in its
// digits. A missing value gives an empty vector.
std::vector<double> Floats(const std::string& vr, const DcmElemNode* n) {
    std::vector<double> out;
    const uint32_t unit = vr == "FD" ? 8 : 4;
    for (uint32_t i = 0; n->value && i + unit <= n->valueLength; i += unit) {
        if (unit == 8) {
            double d;
            // Copied with memcpy since the value need not be aligned for a double. The bytes are
            // taken in the machine's own order, so this expects a little-endian host.
            std::memcpy(&d, n->value + i, 8);
            out.push_back(d);
        } else {
            float f;
            std::memcpy(&f, n->value + i, 4);
            out.push_back(f);
        }
    }
    return out;
}

struct Fixture {
    const char* file;
    DcmEncoding encoding;             // what the start of the data is read as
    std::vector<std::string> dumpArgs;  // how dcmdump must read it
};

class ReaderAgainstDcmdump : public ::testing::TestWithParam<Fixture> {
protected:
    static void SetUpTestSuite() { DcmSetVRCallback(&DcmtkDictionaryVR); }
};

// dcmdump reads implicit data with its own dictionary; for our reader only sequences matter.
int DcmtkDictionaryVR(uint16_t group, uint16_t element, uint16_t* vr, char*, size_t) {
    const uint32_t tag = (static_cast<uint32_t>(group) << 16) | element;
    // Only these three tags are answered as sequences. Others are reported as found with VR UN, so
    // the reader has no element without an answer.
    const bool sequence = tag == 0x00081140 || tag == 0x0040A730 || tag == 0x00081032;
    if (vr) *vr = sequence ? DcmVRCode('S', 'Q') : DcmVRCode('U', 'N');
    return 0;
}

TEST_P(ReaderAgainstDcmdump, SameTree) {
    ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
    const Fixture& fx = GetParam();
    const auto path = testsupport::SourceDir() / "core/tests/data/dataset" / fx.file;
    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_FALSE(bytes.empty()) << path;

    // The options +L and -Un matter for the comparison: long values are printed whole instead of
    // shortened, and UIDs stay numbers instead of becoming names.
    std::vector<std::string> argv = {"dcmdump", "-q", "+L", "-Un"};
    argv.insert(argv.end(), fx.dumpArgs.begin(), fx.dumpArgs.end());
    argv.push_back(path.string());
    const testsupport::CommandResult dump = testsupport::Run(argv);
    ASSERT_EQ(0, dump.exitCode) << dump.err;
    const std::vector<DumpEntry> expected = ParseDump(dump.out);
    ASSERT_FALSE(expected.empty());

    const size_t start = bytes.size() > 132 && bytes.compare(128, 4, "DICM") == 0 ? 132 : 0;
    // The buffer starts as little endian even for eb_undef_nometa.dcm, which is big endian from
    // its first byte, so the reader has to set the order from the encoding it is given.
    DcmMemorySourceBuffer buffer(reinterpret_cast<const uint8_t*>(bytes.data()) + start,
                                 static_cast<uint32_t>(bytes.size() - start), 0, DcmLittleEndian);
    DcmElemNodeList list;
    DcmDiagText diag;
    // A copy, because the reader takes the encoding by reference and may change it, while the
    // fixture is constant.
    DcmEncoding encoding = fx.encoding;
    EXPECT_EQ(0, DcmParseDataSet(&buffer, &list.head(), encoding, &diag, nullptr));
    EXPECT_EQ("", diag.str());

    std::vector<OurEntry> ours;
    Flatten(list.head(), 0, ours);
    // Must stop the test on a mismatch, since the loop uses the index of the expected list for
    // ours too.
    ASSERT_EQ(expected.size(), ours.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const DumpEntry& e = expected[i];
        const DcmElemNode* n = ours[i].node;
        SCOPED_TRACE(testing::Message() << "entry " << i << " (" << std::hex << e.group << "," << e.element << ")");
        // A wrong tag means the two lists are out of step. Ending here avoids a failure for each
        // entry that follows.
        ASSERT_EQ(e.group, n->group);
        ASSERT_EQ(e.element, n->element);
        EXPECT_EQ(e.depth, ours[i].depth);
        EXPECT_EQ(e.length, n->lengthField);
        // Items and delimiters have no VR, nor do elements of an implicit section. Group 0002 is
        // left out of that rule because file meta information is written with explicit VR whatever
        // follows it.
        const bool noVR = e.vr == "na" || e.vr == "pi" || (e.implicitSection && e.group != 0x0002);
        if (noVR) {
            // 0xFFFF stands for no VR in the stream. The answer of the dictionary callback is not
            // stored in the node.
            EXPECT_EQ(0xFFFF, n->vr);
        } else {
            EXPECT_EQ(DcmVRCode(e.vr[0], e.vr[1]), n->vr);
        }
        // The content of sequences and items is compared through their children, which have
        // entries of their own; the stated length was already checked above.
        if (n->hasChildren || e.vr == "SQ" || e.vr == "na") continue;
        EXPECT_EQ(e.length, n->valueLength);
        if (e.vr == "FL" || e.vr == "FD" || e.vr == "OF") {
            const std::vector<double> want = Numbers(e.value);
            const std::vector<double> got = Floats(e.vr, n);
            ASSERT_EQ(want.size(), got.size());
            // The dump gives rounded decimals, so equality is too strict. The margin grows with
            // the value: 1e-6 at 0 and about 0.001 at 1000.
            for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(want[k], got[k], 1e-6 * (1 + std::fabs(want[k])));
        } else {
            EXPECT_EQ(e.value, Render(e.vr, n));
        }
    }
}

// Rows with meta information start in explicit little endian, and the transfer syntax found there
// decides the rest. The "nometa" rows have nothing to switch on, so they name the real encoding
// for our reader, and dcmdump needs -f (no meta information) with -te, -ti or -tb for the same
// one.
const Fixture kFixtures[] = {
    {"el_def.dcm", DcmExplicitVRLittleEndian, {}},
    {"el_undef.dcm", DcmExplicitVRLittleEndian, {}},
    {"el_def_gl.dcm", DcmExplicitVRLittleEndian, {}},
    {"eb_def.dcm", DcmExplicitVRLittleEndian, {}},
    {"eb_undef.dcm", DcmExplicitVRLittleEndian, {}},
    {"il_undef.dcm", DcmExplicitVRLittleEndian, {}},
    {"il_def_gl.dcm", DcmExplicitVRLittleEndian, {}},
    {"il_undef_nopreamble.dcm", DcmExplicitVRLittleEndian, {}},
    {"el_def_nometa.dcm", DcmExplicitVRLittleEndian, {"-f", "-te"}},
    {"il_undef_nometa.dcm", DcmImplicitVRLittleEndian, {"-f", "-ti"}},
    {"eb_undef_nometa.dcm", DcmExplicitVRBigEndian, {"-f", "-tb"}},
    {"jpeg_baseline.dcm", DcmExplicitVRLittleEndian, {}},
    {"jpeg_lossless.dcm", DcmExplicitVRLittleEndian, {}},
    {"rle.dcm", DcmExplicitVRLittleEndian, {}},
    // Sequence depth is what counts, not sequences and items together.
    {"nested100_undef.dcm", DcmExplicitVRLittleEndian, {}},
    {"nested100_def.dcm", DcmExplicitVRLittleEndian, {}},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, ReaderAgainstDcmdump, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             std::string name = info.param.file;
                             for (char& c : name) {
                                 // GoogleTest does not accept a dot in a test name, so "rle.dcm"
                                 // becomes "rle_dcm". The cast is needed because isalnum is
                                 // undefined for negative char values.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
