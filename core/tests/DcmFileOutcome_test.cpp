// What a read of a DICOM file gave: the whole file, a part (kept up to where it went wrong, with
// the byte offset and the element named), or nothing sound (nothing kept). The files are built
// byte by byte, so every expected offset and value is worked out from the format here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmFile.h"
#include "core/DcmFileOutcome.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"
#include "testsupport/RawDeflate.h"

namespace {

using testsupport::RawDeflate;

std::string U16(uint16_t v, bool big = false) {
    return big ? std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}
               : std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string U32(uint32_t v, bool big = false) {
    return big ? U16(static_cast<uint16_t>(v >> 16), true) + U16(static_cast<uint16_t>(v & 0xFFFF), true)
               : U16(static_cast<uint16_t>(v & 0xFFFF)) + U16(static_cast<uint16_t>(v >> 16));
}
// An explicit-VR element with the short header (8 bytes) or, for long=true, the long one (12).
std::string Elem(uint16_t g, uint16_t e, const char* vr, const std::string& value, bool big = false, bool longForm = false) {
    std::string head = U16(g, big) + U16(e, big) + std::string(vr, 2);
    head += longForm ? U16(0) + U32(static_cast<uint32_t>(value.size()), big) : U16(static_cast<uint16_t>(value.size()), big);
    return head + value;
}
const std::string kPreamble = std::string(128, '\0') + "DICM";

std::string Meta(const std::string& transferSyntax) {
    const std::string rest = Elem(0x0002, 0x0001, "OB", std::string("\0\1", 2), false, true) +
                             Elem(0x0002, 0x0010, "UI", transferSyntax);
    return Elem(0x0002, 0x0000, "UL", U32(static_cast<uint32_t>(rest.size()))) + rest;
}

// A data set of four elements in explicit VR little endian: 8 + 10, 8 + 8, 8 + 2, 12 + 8 bytes.
std::string DataSet() {
    return Elem(0x0008, 0x0060, "CS", "OT") + Elem(0x0010, 0x0010, "PN", "Doe^John") +
           Elem(0x0028, 0x0010, "US", U16(24)) + Elem(0x7FE0, 0x0010, "OW", std::string("\1\2\3\4\5\6\7\x08", 8), false, true);
}

struct Read {
    DcmFileOutcome outcome;
    std::vector<std::string> tags;  // top-level tags kept, "gggg,eeee"
    DcmElemNode* head = nullptr;
    DcmFileHeader header;
    ~Read() {
        DcmFreeElemNodes(head);
        DcmFreeFileHeader(&header);
    }
    const DcmElemNode* Find(uint16_t g, uint16_t e) const {
        for (const DcmElemNode* n = head; n != nullptr; n = n->next)
            if (n->group == g && n->element == e) return n;
        return nullptr;
    }
};

class DcmFileOutcomeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (CDcmDictionary::GetInstance() == nullptr) CDcmDictionary::CreateInstance();
        if (CDcmDictionary::GetInstance()->GetMode() == CDcmDictionary::ModeNone) {
            ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
        }
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
    }

    void ReadBytes(const std::string& bytes, Read& r) {
        const auto path = dir_.path() / ("file" + std::to_string(n_++));
        testsupport::WriteFile(path, bytes);
        DcmDiagText text;
        r.outcome = DcmReadFileJudged(path.c_str(), &r.head, &r.header, &text, nullptr);
        for (const DcmElemNode* n = r.head; n != nullptr; n = n->next) {
            char tag[16];
            std::snprintf(tag, sizeof tag, "%04X,%04X", n->group, n->element);
            r.tags.emplace_back(tag);
        }
    }

    testsupport::TempDir dir_;
    int n_ = 0;
};

TEST_F(DcmFileOutcomeTest, ReadWholePartOrNothing) {
    const std::string ds = DataSet();  // the pixel data starts at byte 10 + 16 + 10 = 36 of it
    const std::string meta = Meta(std::string("1.2.840.10008.1.2.1\0", 20));
    const size_t dataSetStart = kPreamble.size() + meta.size();
    std::string junk(700, '\0');
    uint32_t seed = 5;
    for (char& c : junk) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    struct Case {
        const char* what;
        std::string bytes;
        DcmFileReadKind kind;
        size_t kept;
        std::string named;  // a text the summary must hold
        std::string remark = {};  // a text one of the remarks must hold
    };
    const std::vector<Case> cases = {
        {"a Part 10 file", kPreamble + meta + ds, DcmFileReadKind::Whole, 7, "read whole"},
        {"a data set alone", ds, DcmFileReadKind::Whole, 4, "read whole"},
        // Pixel data cut 3 bytes short: said where, and left out rather than kept with part of
        // its value under its full length.
        {"a cut value", kPreamble + meta + ds.substr(0, ds.size() - 3), DcmFileReadKind::Part, 6,
         "byte " + std::to_string(dataSetStart + 36) + " in element (7FE0,0010)",
         "byte " + std::to_string(dataSetStart + 36) + " in element (7FE0,0010): left out, it was not read whole"},
        // Cut inside the pixel data's header: the element is named at its start.
        {"a cut header", kPreamble + meta + ds.substr(0, 36 + 7), DcmFileReadKind::Part, 6,
         "byte " + std::to_string(dataSetStart + 36) + " in element (7FE0,0010): Can not extract 2 bytes after VR"},
        // A sequence cut inside its item goes as a whole.
        {"a cut sequence",
         kPreamble + meta + ds.substr(0, 26) +
             (U16(0x0040) + U16(0x0275) + "SQ" + U16(0) + U32(0xFFFFFFFF) + U16(0xFFFE) + U16(0xE000) +
              U32(0xFFFFFFFF) + Elem(0x0040, 0x1001, "SH", "RP1     ").substr(0, 12)),
         DcmFileReadKind::Part, 5, "in element (0040,1001)", "in element (0040,0275): left out"},
        // A Part 10 file that ends inside or right after its meta group holds no data set.
        {"the meta group alone", kPreamble + meta, DcmFileReadKind::Nothing, 0,
         "byte " + std::to_string(dataSetStart) + ": the file ends with its meta group, it holds no data set"},
        {"the meta group cut after an element", kPreamble + meta.substr(0, 12), DcmFileReadKind::Nothing, 0,
         "it holds no data set"},
        // A data set alone must hold together over its first elements, lengths included.
        {"a data set alone, cut in its fourth element", ds.substr(0, 36 + 15), DcmFileReadKind::Nothing, 0,
         "byte 0: the data there does not begin with elements that hold together", "byte 36 in element (7FE0,0010)"},
        // Tags going backwards after five elements (three of 36 bytes, two of 10): the rest is no
        // element.
        {"tags out of order",
         ds.substr(0, 36) + Elem(0x0028, 0x0011, "US", U16(32)) + Elem(0x0028, 0x0100, "US", U16(16)) +
             Elem(0x0008, 0x0020, "DA", "20240301") + Elem(0x0010, 0x0020, "LO", "ID1 "),
         DcmFileReadKind::Part, 5, "byte 56 in element (0008,0020): its tag does not follow (0028,0100)"},
        // ... or within the first elements: they do not begin a data set.
        {"tags out of order at once", ds.substr(0, 26) + Elem(0x0008, 0x0020, "DA", "20240301"),
         DcmFileReadKind::Nothing, 0, "byte 0: the data there does not begin with elements that hold together"},
        {"DICM and then zeros", kPreamble + std::string(700, '\0'), DcmFileReadKind::Nothing, 0,
         "byte 132: the data there does not begin with elements that hold together"},
        {"DICM and then junk", kPreamble + junk, DcmFileReadKind::Nothing, 0, "nothing sound was read"},
        {"the meta group alone, cut", kPreamble + meta.substr(0, meta.size() - 4), DcmFileReadKind::Nothing, 0,
         "nothing sound was read"},
        {"the first data element cut", kPreamble + meta + ds.substr(0, 9), DcmFileReadKind::Nothing, 0,
         "in element (0008,0060)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Read r;
        ReadBytes(c.bytes, r);
        EXPECT_EQ(r.outcome.kind, c.kind) << r.outcome.summary;
        EXPECT_EQ(r.outcome.elements, c.kept);
        EXPECT_EQ(r.tags.size(), c.kept);
        EXPECT_NE(r.outcome.summary.find(c.named), std::string::npos) << r.outcome.summary;
        if (!c.remark.empty()) {
            bool found = false;
            for (const std::string& line : r.outcome.remarks) found = found || line.find(c.remark) != std::string::npos;
            EXPECT_TRUE(found) << c.remark;
        }
        if (c.kind == DcmFileReadKind::Nothing) {
            EXPECT_EQ(r.head, nullptr);
        }
        if (c.kind == DcmFileReadKind::Part) {
            EXPECT_FALSE(r.outcome.remarks.empty());
        }
    }
}

TEST_F(DcmFileOutcomeTest, BigEndianUnknownVRsAndDeflatedDataSetsAreReadWhole) {
    // Explicit VR big endian without a meta group: Rows 24 and the 16-bit pixel words come out
    // in the machine's order.
    {
        Read r;
        ReadBytes(Elem(0x0008, 0x0060, "CS", "OT", true) + Elem(0x0028, 0x0010, "US", U16(24, true), true) +
                      Elem(0x7FE0, 0x0010, "OW", U16(0x0102, true) + U16(0x0304, true), true, true),
                  r);
        ASSERT_EQ(r.outcome.kind, DcmFileReadKind::Whole) << r.outcome.summary;
        EXPECT_EQ(r.tags, (std::vector<std::string>{"0008,0060", "0028,0010", "7FE0,0010"}));
        EXPECT_EQ(r.header.dataSetEncoding, DcmExplicitVRBigEndian);
        ASSERT_NE(r.Find(0x0028, 0x0010), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Find(0x0028, 0x0010)->value), 2), U16(24));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Find(0x7FE0, 0x0010)->value), 4), U16(0x0102) + U16(0x0304));
    }
    // A VR the standard does not name, with the long header: the elements after it are read.
    {
        Read r;
        ReadBytes(Elem(0x0008, 0x0060, "CS", "OT") + Elem(0x0009, 0x1001, "ZZ", "abcdef", false, true) +
                      Elem(0x0010, 0x0010, "PN", "Doe^John"),
                  r);
        ASSERT_EQ(r.outcome.kind, DcmFileReadKind::Whole) << r.outcome.summary;
        EXPECT_EQ(r.tags, (std::vector<std::string>{"0008,0060", "0009,1001", "0010,0010"}));
        EXPECT_EQ(r.Find(0x0009, 0x1001)->valueLength, 6u);
        ASSERT_EQ(r.outcome.remarks.size(), 1u);
        EXPECT_NE(r.outcome.remarks[0].find("byte 10 in element (0009,1001)"), std::string::npos) << r.outcome.remarks[0];
    }
    // A damaged VR of a short element ("PO" for "PN") keeps its 16-bit length: the two bytes
    // after the VR are not zero, so they are no reserved field.
    {
        Read r;
        ReadBytes(Elem(0x0008, 0x0060, "CS", "OT") + Elem(0x0010, 0x0010, "PO", "Doe^John") +
                      Elem(0x0010, 0x0020, "LO", "PID12345"),
                  r);
        ASSERT_EQ(r.outcome.kind, DcmFileReadKind::Whole) << r.outcome.summary;
        EXPECT_EQ(r.tags, (std::vector<std::string>{"0008,0060", "0010,0010", "0010,0020"}));
        EXPECT_EQ(r.Find(0x0010, 0x0010)->valueLength, 8u);
    }
    // Deflated, with and without the preamble: the inflated data set, element for element.
    const std::string deflatedUid("1.2.840.10008.1.2.1.99", 22);
    const std::string meta = Meta(deflatedUid);
    const std::string deflated = RawDeflate(DataSet());
    for (const std::string& start : {kPreamble, std::string()}) {
        SCOPED_TRACE(start.empty() ? "without preamble" : "with preamble");
        Read r;
        ReadBytes(start + meta + deflated, r);
        ASSERT_EQ(r.outcome.kind, DcmFileReadKind::Whole) << r.outcome.summary;
        EXPECT_EQ(r.tags, (std::vector<std::string>{"0002,0000", "0002,0001", "0002,0010", "0008,0060", "0010,0010",
                                                    "0028,0010", "7FE0,0010"}));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Find(0x0010, 0x0010)->value), 8), "Doe^John");
        // Saving would write it undeflated under a meta group that says deflated: refused.
        EXPECT_EQ(DcmWriteFile((dir_.path() / "out.dcm").c_str(), r.head, &r.header), 2800);
    }
    // A deflated stream cut in half keeps what inflated; one that is no deflate stream gives
    // nothing, and says which transfer syntax it could not inflate.
    {
        Read r;
        ReadBytes(kPreamble + meta + deflated.substr(0, deflated.size() / 2), r);
        EXPECT_NE(r.outcome.kind, DcmFileReadKind::Whole);
        EXPECT_NE(r.outcome.summary.find("inflated"), std::string::npos) << r.outcome.summary;
    }
    {
        Read r;
        ReadBytes(kPreamble + meta + std::string(64, '\xFF'), r);
        EXPECT_EQ(r.outcome.kind, DcmFileReadKind::Nothing);
        EXPECT_NE(r.outcome.summary.find("1.2.840.10008.1.2.1.99"), std::string::npos) << r.outcome.summary;
        EXPECT_EQ(r.head, nullptr);
    }
}

// A data set without meta group is read in the encoding in which its first elements hold
// together, wherever its second element lies, whatever its first length's bytes look like.
TEST_F(DcmFileOutcomeTest, RawDataSetsAreReadInTheEncodingTheirElementsHoldTogetherIn) {
    struct Case {
        const char* what;
        std::string bytes;
        DcmEncoding encoding;
        std::vector<std::string> tags;
    };
    const std::string pixels(20000, '\0');
    const std::vector<Case> cases = {
        // Read little endian, (0020,000D)'s length would be 16384, inside the pixel data.
        {"big endian, group 0020 first",
         Elem(0x0020, 0x000D, "UI", std::string(63, '1') + '\0', true) + Elem(0x0020, 0x0013, "IS", "7 ", true) +
             Elem(0x0028, 0x0010, "US", U16(64, true), true) + Elem(0x0028, 0x0011, "US", U16(64, true), true) +
             Elem(0x7FE0, 0x0010, "OW", pixels, true, true),
         DcmExplicitVRBigEndian, {"0020,000D", "0020,0013", "0028,0010", "0028,0011", "7FE0,0010"}},
        {"big endian, pixel data alone", Elem(0x7FE0, 0x0010, "OW", std::string(0x2000, '\x11'), true, true),
         DcmExplicitVRBigEndian, {"7FE0,0010"}},
        // The sixth byte of the length 0x2000 looks like no VR letter but passes for one.
        {"implicit, pixel data alone", U16(0x7FE0) + U16(0x0010) + U32(0x2000) + std::string(0x2000, '\x11'),
         DcmImplicitVRLittleEndian, {"7FE0,0010"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Read r;
        ReadBytes(c.bytes, r);
        EXPECT_EQ(r.outcome.kind, DcmFileReadKind::Whole) << r.outcome.summary;
        EXPECT_EQ(r.outcome.status, 0);
        EXPECT_EQ(r.tags, c.tags);
        EXPECT_EQ(r.header.dataSetEncoding, c.encoding);
        const DcmElemNode* pixel = r.Find(0x7FE0, 0x0010);
        ASSERT_NE(pixel, nullptr);
        EXPECT_EQ(pixel->lengthField, pixel->valueLength);
    }
    // A VR the standard does not name is remarked in a part as in a whole read.
    Read part;
    ReadBytes(kPreamble + Meta(std::string("1.2.840.10008.1.2.1\0", 20)) + Elem(0x0008, 0x0060, "CS", "OT") +
                  Elem(0x0009, 0x1001, "ZZ", "abcdef", false, true) +
                  Elem(0x0010, 0x0010, "PN", "Doe^John") + Elem(0x0010, 0x0020, "LO", "PID12345").substr(0, 12),
              part);
    EXPECT_EQ(part.outcome.kind, DcmFileReadKind::Part) << part.outcome.summary;
    EXPECT_EQ(part.tags, (std::vector<std::string>{"0002,0000", "0002,0001", "0002,0010", "0008,0060", "0009,1001",
                                                   "0010,0010"}));
    bool remarked = false;
    for (const std::string& line : part.outcome.remarks) remarked = remarked || line.find("Unknown VR 5A 5A") != std::string::npos;
    EXPECT_TRUE(remarked);
}

TEST_F(DcmFileOutcomeTest, TheMessageSaysWhatWasRead) {
    Read whole;
    ReadBytes(DataSet(), whole);
    EXPECT_EQ(DcmFileOutcomeText(whole.outcome, ""), "");
    Read part;
    const std::string ds = DataSet();
    const std::string meta = Meta(std::string("1.2.840.10008.1.2.1\0", 20));
    ReadBytes(kPreamble + meta + ds.substr(0, ds.size() - 3), part);
    const std::string text = DcmFileOutcomeText(part.outcome, "reader says\r\n");
    EXPECT_EQ(text.rfind("The file was read in part: 6 top-level elements kept; the reading stopped at byte " +
                             std::to_string(kPreamble.size() + meta.size() + 36) + " in element (7FE0,0010)",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("reader says"), std::string::npos);
}

}  // namespace
