// Files and data sets made by the DICOM toolkit with the newer long-header VRs (UC, UR, OD,
// OL, OV, SV, UV), an element of unknown VR and encapsulated pixel data: the file reader gives
// the values dcmdump shows, the file writer and the association codec give the bytes back as
// the toolkit wrote them, group lengths included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmElemNode.h"
#include "core/DcmFile.h"
#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmAssociation.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "core/upperlayer/tests/AssocTestSupport.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

using testsupport::TempDir;

constexpr const char* kLongVRDump =
    "(0002,0010) UI =LittleEndianExplicit\n"
    "(0008,0016) UI =SecondaryCaptureImageStorage\n"
    "(0008,0018) UI [1.2.3.4.5]\n"
    "(0008,0119) UC [A long code value that is longer than sixty-four characters in all of it]\n"
    "(0008,0120) UR [http://example.org/codes/x?y=1]\n"
    "(0010,0010) PN [Doe^Jane]\n"
    "(0066,0040) OL 1\\2\\305419896\n"
    "(0072,0081) OV 1\\18446744073709551615\n"
    "(0072,0082) SV -5\\9223372036854775807\n"
    "(0072,0083) UV 7\\81985529216486895\n"
    "(7fe0,0009) OD 1.5\\-2.25\n";

class LongVROracleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
    }
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
        ASSERT_TRUE(testsupport::RequireTool("dcmconv"));
    }

    // The long-VR file in explicit little endian and, converted by dcmconv, in big endian.
    fs::path MakeFile(bool bigEndian) {
        const fs::path dump = dir_ / "longvr.dump";
        testsupport::WriteFile(dump, kLongVRDump);
        const fs::path little = dir_ / "longvr_le.dcm";
        const auto made = testsupport::Run({"dump2dcm", "-q", "+te", dump.string(), little.string()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        if (!bigEndian) return little;
        const fs::path big = dir_ / "longvr_be.dcm";
        const auto converted = testsupport::Run({"dcmconv", "-q", "+tb", little.string(), big.string()});
        EXPECT_EQ(converted.exitCode, 0) << converted.err;
        return big;
    }

    // dcmconv's data set (no meta group) with group lengths and undefined lengths, in the
    // transfer syntax option given, from a file or data set.
    fs::path Reference(const fs::path& input, const std::vector<std::string>& options, const std::string& name) {
        const fs::path out = dir_ / name;
        std::vector<std::string> argv{"dcmconv", "-q"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"+g", "-e", "-F", input.string(), out.string()});
        const auto r = testsupport::Run(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }

    TempDir dir_;
};

struct DumpLine {
    std::string vr;
    std::string value;  // between the brackets for texts, else the numbers as printed
    uint32_t length = 0;
};

// dcmdump's data-set lines by tag text "(gggg,eeee)".
std::map<std::string, DumpLine> DumpLines(const fs::path& file) {
    const auto r = testsupport::Run({"dcmdump", "+L", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::map<std::string, DumpLine> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 16 || line[0] != '(') continue;
        DumpLine d;
        d.vr = line.substr(12, 2);
        std::string rest = line.substr(15);
        const size_t hash = rest.rfind('#');
        if (hash == std::string::npos) continue;
        d.length = static_cast<uint32_t>(std::stoul(rest.substr(hash + 1)));
        rest = rest.substr(0, hash);
        if (!rest.empty() && rest[0] == '[') {
            d.value = rest.substr(1, rest.rfind(']') - 1);
        } else {
            d.value = rest.substr(0, rest.find_last_not_of(' ') + 1);
        }
        lines[line.substr(0, 11)] = d;
    }
    return lines;
}

// The node's value printed the way dcmdump prints its VR (binary values are in machine order).
std::string PrintValue(const DcmElemNode& node, const std::string& vr) {
    const std::string bytes(reinterpret_cast<const char*>(node.value), node.valueLength);
    if (vr == "UC" || vr == "UR") return bytes.substr(0, bytes.find_last_not_of(' ') + 1);
    std::ostringstream out;
    const size_t unit = vr == "OL" ? 4 : 8;
    for (size_t at = 0; at + unit <= bytes.size(); at += unit) {
        if (at != 0) out << '\\';
        if (vr == "OL") {
            uint32_t v = 0;
            std::memcpy(&v, bytes.data() + at, 4);
            out << v;
        } else if (vr == "SV") {
            int64_t v = 0;
            std::memcpy(&v, bytes.data() + at, 8);
            out << v;
        } else if (vr == "OD") {
            double v = 0;
            std::memcpy(&v, bytes.data() + at, 8);
            out << v;
        } else {
            uint64_t v = 0;
            std::memcpy(&v, bytes.data() + at, 8);
            out << v;
        }
    }
    return out.str();
}

std::string TagText(const DcmElemNode& node) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04x,%04x)", node.group, node.element);
    return text;
}

TEST_F(LongVROracleTest, FilesReadAsDcmdumpShowsThemAndWriteBackUnchanged) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
        const fs::path file = MakeFile(bigEndian);
        const std::map<std::string, DumpLine> want = DumpLines(file);

        DcmElemNode* tree = nullptr;
        DcmFileHeader header;
        DcmDiagText diagnostics;
        ASSERT_EQ(DcmReadFile(file.string().c_str(), &tree, &header, &diagnostics, nullptr), 0)
            << diagnostics.c_str();
        int checked = 0;
        for (const DcmElemNode* node = tree; node != nullptr; node = node->next) {
            const auto found = want.find(TagText(*node));
            if (found == want.end()) continue;
            const DumpLine& d = found->second;
            SCOPED_TRACE(found->first);
            const std::string vr{static_cast<char>(node->vr >> 8), static_cast<char>(node->vr & 0xFF)};
            EXPECT_EQ(vr, d.vr);
            EXPECT_EQ(node->valueLength, d.length);
            if (vr == "UC" || vr == "UR" || vr == "OL" || vr == "OV" || vr == "SV" || vr == "UV" || vr == "OD") {
                ASSERT_NE(node->value, nullptr);
                EXPECT_EQ(PrintValue(*node, vr), d.value);
                ++checked;
            }
        }
        EXPECT_EQ(checked, 7);

        const fs::path copy = dir_ / "copy.dcm";
        EXPECT_EQ(DcmWriteFile(copy.string().c_str(), tree, &header), 0);
        EXPECT_TRUE(ReadFile(copy) == ReadFile(file)) << "written file differs from the toolkit's";
        DcmFreeElemNodes(tree);
        DcmFreeFileHeader(&header);
    }
}

// The codec reads a toolkit data set into an element list and writes it back; with the
// toolkit's group lengths and undefined lengths the bytes must come out the same, so every
// group length the element list counted matches what the codec wrote.
TEST_F(LongVROracleTest, CodecGivesDataSetsBackWithTheToolkitsGroupLengths) {
    // An implicit data set with private elements no dictionary knows: they go out as UN.
    const fs::path unknownDump = dir_ / "unknown.dump";
    testsupport::WriteFile(unknownDump,
                           "(0008,0016) UI =SecondaryCaptureImageStorage\n"
                           "(0019,1001) UN 01\\02\\03\\04\\05\\06\n"
                           "(0019,1002) UN 07\\08\n"
                           "(0020,000d) UI [1.2.3]\n");
    const fs::path unknownImplicit = dir_ / "unknown_il.dcm";
    ASSERT_EQ(testsupport::Run({"dump2dcm", "-q", "-F", "+ti", unknownDump.string(), unknownImplicit.string()}).exitCode, 0);

    struct Case {
        const char* name;
        fs::path input;       // read by the codec
        int32_t readAs;       // 100 implicit LE, 101 explicit LE, 102 explicit BE
        fs::path reference;   // what the codec must write, explicit VR
        bool bigEndian;
    };
    const fs::path little = MakeFile(false);
    const fs::path littleRef = Reference(little, {"+te"}, "longvr_le_ref.dcm");
    const fs::path bigRef = Reference(little, {"+tb"}, "longvr_be_ref.dcm");
    const fs::path rle = testsupport::SourceDir() / "core/tests/data/file/rle.dcm";
    const fs::path rleRef = Reference(rle, {}, "rle_ref.dcm");
    const Case cases[] = {
        {"long VRs, little endian", littleRef, 101, littleRef, false},
        {"long VRs, big endian", bigRef, 102, bigRef, true},
        {"unknown VR read implicit", unknownImplicit, 100,
         Reference(unknownImplicit, {"-f", "-ti", "+te"}, "unknown_ref.dcm"), false},
        {"encapsulated pixel data", rleRef, 101, rleRef, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = ReadFile(c.input);
        ASSERT_FALSE(bytes.empty());
        DcmAssociationImpl codec;
        DcmTempElemList list;
        DcmMemorySourceBuffer source(reinterpret_cast<const uint8_t*>(bytes.data()),
                                     static_cast<uint32_t>(bytes.size()), 0, DcmLittleEndian);
        const int read = c.readAs == 100   ? codec.ReadImplicitLittleEndian(&source, &list)
                         : c.readAs == 101 ? codec.ReadExplicitLittleEndian(&source, &list)
                                           : codec.ReadExplicitBigEndian(&source, &list);
        ASSERT_EQ(read, 1);
        assoctest::CollectingBuffer target;
        ASSERT_EQ(c.bigEndian ? codec.WriteExplicitBigEndian(&list, &target)
                              : codec.WriteExplicitLittleEndian(&list, &target),
                  1);
        const assoctest::Bytes written = target.Take();
        const std::string want = ReadFile(c.reference);
        EXPECT_EQ(assoctest::Hex(assoctest::Bytes(want.begin(), want.end())), assoctest::Hex(written));
    }
}

}  // namespace
