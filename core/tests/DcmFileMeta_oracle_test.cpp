// Files whose meta group says other than what they hold: a data set in another encoding than
// the declared one is read in the one in which its elements hold together, and every
// disagreement of the meta group is a warning with its byte offset. The files are built byte by
// byte; dcmdump, told to find the encoding itself (-td), reads the same values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmFile.h"
#include "core/DcmFileOutcome.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace {

// The low byte comes first unless big is set: 0x0010 gives 10 00, or 00 10 in big endian. The
// braces build a string of exactly two characters, so zero bytes are kept.
std::string U16(uint16_t v, bool big = false) {
    return big ? std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}
               : std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// Puts the halves in the same order as the bytes within them: 0x01020304 gives 04 03 02 01, or 01
// 02 03 04 in big endian.
std::string U32(uint32_t v, bool big = false) {
    return big ? U16(static_cast<uint16_t>(v >> 16), true) + U16(static_cast<uint16_t>(v & 0xFFFF), true)
               : U16(static_cast<uint16_t>(v & 0xFFFF)) + U16(static_cast<uint16_t>(v >> 16));
}
// The header takes 8 bytes with a 16-bit length, or 12 in the long form, which has two reserved
// zero bytes and a 32-bit length. The caller picks the form that fits the VR: OB and OW need the
// long one. A short-form value must stay below 65536 bytes, or its length is truncated.
std::string Explicit(uint16_t g, uint16_t e, const char* vr, const std::string& value, bool longForm = false) {
    std::string head = U16(g) + U16(e) + std::string(vr, 2);
    head += longForm ? U16(0) + U32(static_cast<uint32_t>(value.size())) : U16(static_cast<uint16_t>(value.size()));
    return head + value;
}
// The header is 8 bytes, tag and 32-bit length, with no VR; a reader has to look the VR up by tag.
std::string Implicit(uint16_t g, uint16_t e, const std::string& value) {
    return U16(g) + U16(e) + U32(static_cast<uint32_t>(value.size())) + value;
}
const std::string kPreamble = std::string(128, '\0') + "DICM";
const std::string kExplicitLE = "1.2.840.10008.1.2.1";
const std::string kImplicitLE = "1.2.840.10008.1.2";
const std::string kBigEndian = "1.2.840.10008.1.2.2";
const std::string kJpegBaseline = "1.2.840.10008.1.2.4.50";

// DICOM values have even length, and a UID is padded with one zero byte: the 19 characters of
// explicit VR little endian become 20, while the 22 of JPEG baseline stay as they are.
std::string Uid(const std::string& uid) { return uid.size() % 2 ? uid + '\0' : uid; }

// The meta group: its group length (the true one plus lengthError), version and transfer syntax.
std::string Meta(const std::string& transferSyntax, int32_t lengthError = 0) {
    // For explicit VR little endian this is 14 bytes of version (12 + 2) and 28 of transfer syntax
    // (8 + 20), 42 in all. The version is given its length because its first byte is zero and
    // would end a C string.
    const std::string rest = Explicit(0x0002, 0x0001, "OB", std::string("\0\1", 2), true) +
                             Explicit(0x0002, 0x0010, "UI", Uid(transferSyntax));
    // lengthError changes only the number stored, not the bytes that follow: with -4 the element
    // says 38 while 42 bytes come after it. The sum is made in signed arithmetic so that a
    // negative error works.
    return Explicit(0x0002, 0x0000, "UL", U32(static_cast<uint32_t>(static_cast<int32_t>(rest.size()) + lengthError))) +
           rest;
}
// Offsets in the file: the meta group starts at 132; its first element takes 12 bytes.
constexpr uint64_t kGroupLengthAt = 132;

// Four elements, in explicit or implicit VR little endian.
std::string DataSet(bool isExplicit) {
    // Pixel data with a defined length of 8, which makes it native rather than encapsulated.
    const std::string pixels("\1\2\3\4\5\6\7\x08", 8);
    if (!isExplicit) {
        return Implicit(0x0008, 0x0060, "OT") + Implicit(0x0010, 0x0010, "Doe^John") + Implicit(0x0028, 0x0010, U16(24)) +
               Implicit(0x7FE0, 0x0010, pixels);
    }
    // The elements take 10, 16, 10 and 20 bytes, so the pixel data begins 36 bytes into the data
    // set. The tests add 10 + 16 + 10 to find it; a change to the first three elements must be
    // carried over there.
    return Explicit(0x0008, 0x0060, "CS", "OT") + Explicit(0x0010, 0x0010, "PN", "Doe^John") +
           Explicit(0x0028, 0x0010, "US", U16(24)) + Explicit(0x7FE0, 0x0010, "OW", pixels, true);
}

class DcmFileMetaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The dictionary is one instance for the whole process, so it is created and opened only
        // if no earlier suite has done so.
        if (CDcmDictionary::GetInstance() == nullptr) CDcmDictionary::CreateInstance();
        if (CDcmDictionary::GetInstance()->GetMode() == CDcmDictionary::ModeNone) {
            ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        }
        DcmSetVRCallback(&DcmDictGetVRAndName);
    }
    testsupport::TempDir dir_;
};

std::string Value(const DcmElemNode* head, uint16_t g, uint16_t e) {
    for (const DcmElemNode* n = head; n != nullptr; n = n->next) {
        if (n->group == g && n->element == e && n->value != nullptr) {
            return std::string(reinterpret_cast<const char*>(n->value), n->valueLength);
        }
    }
    return "<none>";
}

}  // namespace

TEST_F(DcmFileMetaTest, ADataSetIsReadWhereItsElementsHoldTogetherAndEveryDisagreementIsAWarning) {
    // 132 bytes of preamble and 54 of meta group (12 + 42) put the data set at byte 186. Cases
    // whose transfer syntax has another length work out their own offset: with implicit VR the UID
    // takes 18 bytes and the data set starts at 184.
    const uint64_t dataAt = kPreamble.size() + Meta(kExplicitLE).size();
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> warnings;  // the outcome's warnings, in order
        std::string dcmdumpError;           // what dcmdump refuses the file with; empty: it reads it
    };
    // The offset in a warning depends on what disagrees. A wrong encoding points to the start of
    // the data set, the JPEG case to the pixel data (132 + 56 + 36 = 224), an unknown transfer
    // syntax to (0002,0010) itself (132 + 12 + 14 = 158), and a wrong group length to (0002,0000)
    // at 132.
    const std::vector<Case> cases = {
        {"consistent", kPreamble + Meta(kExplicitLE) + DataSet(true), {}, ""},
        {"implicit declared explicit",
         kPreamble + Meta(kExplicitLE) + DataSet(false),
         {"byte " + std::to_string(dataAt) +
          ": the data set is read in implicit VR little endian, in which its elements hold together; (0002,0010) "
          "\"1.2.840.10008.1.2.1\" declares explicit VR little endian"}, ""},
        {"explicit declared implicit",
         kPreamble + Meta(kImplicitLE) + DataSet(true),
         {"byte " + std::to_string(kPreamble.size() + Meta(kImplicitLE).size()) +
          ": the data set is read in explicit VR little endian, in which its elements hold together; (0002,0010) "
          "\"1.2.840.10008.1.2\" declares implicit VR little endian"}, ""},
        {"little endian declared big endian",
         kPreamble + Meta(kBigEndian) + DataSet(true),
         {"byte " + std::to_string(kPreamble.size() + Meta(kBigEndian).size()) +
          ": the data set is read in explicit VR little endian, in which its elements hold together; (0002,0010) "
          "\"1.2.840.10008.1.2.2\" declares explicit VR big endian"}, ""},
        {"JPEG declared over native pixel data",
         kPreamble + Meta(kJpegBaseline) + DataSet(true),
         {"byte " + std::to_string(kPreamble.size() + Meta(kJpegBaseline).size() + 10 + 16 + 10) +
          ": (7FE0,0010) holds native pixel data, but (0002,0010) \"1.2.840.10008.1.2.4.50\" declares encapsulated "
          "pixel data"},
         "Found explicit length Pixel Data in top level dataset with transfer syntax JPEG Baseline"},
        {"unknown transfer syntax",
         kPreamble + Meta("1.2.3.4.5") + DataSet(true),
         {"byte " + std::to_string(kGroupLengthAt + 12 + 14) +
          ": (0002,0010) \"1.2.3.4.5\" is not a transfer syntax of the standard"}, ""},
        {"short group length",
         kPreamble + Meta(kExplicitLE, -4) + DataSet(true),
         {"byte " + std::to_string(kGroupLengthAt) +
          ": (0002,0000) gives the meta group " + std::to_string(Meta(kExplicitLE).size() - 12 - 4) +
          " bytes after it, but its elements take " + std::to_string(Meta(kExplicitLE).size() - 12)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir_ / "f.dcm").string();
        testsupport::WriteFile(path, c.file);
        DcmElemNode* head = nullptr;
        DcmFileHeader header;
        DcmDiagText text;
        const DcmFileOutcome outcome = DcmReadFileJudged(path.c_str(), &head, &header, &text, nullptr);
        EXPECT_EQ(outcome.kind, DcmFileReadKind::Whole) << outcome.summary;
        // Compares the whole list, so an extra warning, a missing one or a changed order fails
        // too. The consistent file must give none.
        EXPECT_EQ(outcome.warnings, c.warnings);
        EXPECT_TRUE(outcome.remarks.empty());
        // The values as they were written, whatever the meta group said.
        EXPECT_EQ(Value(head, 0x0010, 0x0010), "Doe^John");
        EXPECT_EQ(Value(head, 0x0028, 0x0010), U16(24));
        EXPECT_EQ(Value(head, 0x7FE0, 0x0010), std::string("\1\2\3\4\5\6\7\x08", 8));
        EXPECT_EQ(Value(head, 0x0800, 0x0500), "<none>");
        // The text made for display has to carry each warning unchanged, not just the outcome
        // structure.
        const std::string shown = DcmFileOutcomeText(outcome, std::string());
        for (const std::string& line : c.warnings) EXPECT_NE(shown.find(line), std::string::npos) << shown;
        // Freed before the dcmdump part, because the continue below leaves the pass early.
        DcmFreeElemNodes(head);
        DcmFreeFileHeader(&header);

        // Without dcmdump the comparison is left out, and the checks of our own reader above still
        // count.
        if (testsupport::RequireTool("dcmdump")) {
            const testsupport::CommandResult dump = testsupport::Run({"dcmdump", "-td", path});
            // Our reader takes the JPEG case whole with a warning, but dcmdump refuses it, so
            // there its message is checked and no values are compared.
            if (!c.dcmdumpError.empty()) {
                EXPECT_NE((dump.out + dump.err).find(c.dcmdumpError), std::string::npos) << dump.out << dump.err;
                continue;
            }
            EXPECT_EQ(dump.exitCode, 0) << dump.err;
            EXPECT_NE(dump.out.find("(0010,0010) PN [Doe^John]"), std::string::npos) << dump.out;
            EXPECT_NE(dump.out.find("(0028,0010) US 24"), std::string::npos) << dump.out;
        }
    }
}

// A file that ends one to three bytes into a tag: the warning names the offset where the tag
// begins, never an element made of the bytes that are there.
TEST_F(DcmFileMetaTest, AFileCutInsideATagNamesItsOffset) {
    const std::string whole = kPreamble + Meta(kExplicitLE) + DataSet(true);
    // Byte 222: 132 + 54 + 36, where the tag of the pixel data begins.
    const size_t pixelAt = kPreamble.size() + Meta(kExplicitLE).size() + 10 + 16 + 10;
    // A tag takes four bytes, so one to three of them never make a complete one.
    for (size_t bytes = 1; bytes <= 3; ++bytes) {
        SCOPED_TRACE(bytes);
        const std::string path = (dir_ / "cut.dcm").string();
        testsupport::WriteFile(path, whole.substr(0, pixelAt + bytes));
        DcmElemNode* head = nullptr;
        DcmFileHeader header;
        DcmDiagText text;
        const DcmFileOutcome outcome = DcmReadFileJudged(path.c_str(), &head, &header, &text, nullptr);
        EXPECT_EQ(outcome.kind, DcmFileReadKind::Part);
        const std::string where = "the reading stopped at byte " + std::to_string(pixelAt) + ": No data to read";
        EXPECT_NE(outcome.summary.find(where), std::string::npos) << outcome.summary;
        // The summary may give the offset only; with the tag incomplete there is no element to
        // name.
        EXPECT_EQ(outcome.summary.find(" in element "), std::string::npos) << outcome.summary;
        // A tag ending in FFFF is not in this file, so a remark showing one would name an element
        // that was never read.
        for (const std::string& line : outcome.remarks) EXPECT_EQ(line.find("FFFF)"), std::string::npos) << line;
        // The last element before the cut is complete and must survive the partial read.
        EXPECT_EQ(Value(head, 0x0028, 0x0010), U16(24));
        DcmFreeElemNodes(head);
        DcmFreeFileHeader(&header);
    }
}
