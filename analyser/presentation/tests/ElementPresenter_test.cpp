// The element presenter's own fields: dictionary texts, VR texts, value classes, person names,
// length remarks, values set from typed text and the character set of a data set.
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"
#include "core/CIniStore.h"
#include "core/CUidGenerator.h"

namespace {

using presenter_test::LoadDictionary;
using presenter_test::MakeNode;

// The string is built from pointer and length, so NUL bytes inside a value count in comparisons. A
// null value pointer gives an empty string, because a string must not be built from null.
std::string ValueOf(const DcmElemNode& n) {
    return n.value == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(n.value), n.valueLength);
}

// Fixture for calls that need no tree or report, only the dictionary and the process's services.
// Each test gets a new presentation_, so settings changed in one do not reach another.
class ElementPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadDictionary();
        presentation_.services = PresentationServices::OfProcess();
    }

    PresentationState presentation_;
};

TEST_F(ElementPresenterTest, DictionaryTextsAndGroupLength) {
    DcmElemNodeList list(MakeNode(0x0010, 0x0000, "UL", std::string(4, '\0')));
    CElementPresenter groupLength(presentation_, list.head(), 1);
    EXPECT_EQ(groupLength.Name(), "Group 0010 Length");
    EXPECT_EQ(groupLength.DictionaryVR(), "UL");
    EXPECT_EQ(groupLength.VM(), "1");
    EXPECT_EQ(groupLength.Registered(), 1);

    // A group length is not registered just because its element number is 0000: group 0010 gives 1
    // above, while group 0011 gives 0.
    DcmElemNodeList unknownGroup(MakeNode(0x0011, 0x0000, "UL", std::string(4, '\0')));
    EXPECT_EQ(CElementPresenter(presentation_, unknownGroup.head(), 0).Registered(), 0);

    DcmElemNodeList name(MakeNode(0x0010, 0x0010, nullptr, "Doe"));
    CElementPresenter patient(presentation_, name.head(), 0);
    EXPECT_EQ(patient.Name(), "Patient's Name");
    EXPECT_EQ(patient.DictionaryVR(), "PN");
    EXPECT_EQ(patient.Registered(), 1);
    // Implicit VR: no VR text, the code comes from the dictionary.
    EXPECT_EQ(patient.GetVRText(), "");
    EXPECT_EQ(patient.VRCode(), DcmVRCode('P', 'N'));
    EXPECT_EQ(patient.GetVRCodeText(), "PN");

    // The VR text is the element's own VR followed by the dictionary's in parentheses. A tag
    // without an entry has "Unknown" there, and its name is empty rather than a placeholder.
    DcmElemNodeList privateTag(MakeNode(0x0009, 0x1001, "LO", "x"));
    CElementPresenter unknown(presentation_, privateTag.head(), 0);
    EXPECT_EQ(unknown.Registered(), 0);
    EXPECT_EQ(unknown.Name(), "");
    EXPECT_EQ(unknown.GetVRText(), "LO(Unknown)");

    // When neither the element nor the dictionary gives a VR, the code text falls back to "OB"
    // while the code itself stays 0. Code that must know whether a VR was found has to look at
    // VRCode, not at the text.
    DcmElemNodeList implicitPrivate(MakeNode(0x0009, 0x1002, nullptr, "x"));
    CElementPresenter noVR(presentation_, implicitPrivate.head(), 0);
    EXPECT_EQ(noVR.GetVRCodeText(), "OB");
    EXPECT_EQ(noVR.VRCode(), 0);

    DcmElemNodeList uid(MakeNode(0x0008, 0x0016, "UI", "1.2"));
    EXPECT_EQ(CElementPresenter(presentation_, uid.head(), 0).GetVRText(), "UI(UI)");
}

TEST_F(ElementPresenterTest, ValueClassesByVRAndLength) {
    struct Case {
        const char* vr;
        size_t length;
        int32_t expected;
    };
    // Length can override the VR. US keeps its number class at 16384 bytes but becomes raw bytes,
    // class 12, at 16386; LO is raw at 20000, whereas LT stays text at the same length. XS shares
    // the class of SS.
    const Case cases[] = {
        {"US", 2, 1},      {"SS", 2, 2},         {"XS", 2, 2},      {"SL", 4, 3},     {"UL", 4, 4},
        {"AT", 4, 5},      {"FL", 4, 6},         {"FD", 8, 7},      {"DA", 8, 8},     {"UI", 4, 8},
        {"LT", 4, 9},      {"UT", 4, 9},         {"PN", 4, 10},     {"SQ", 0, 11},    {"OB", 2, 12},
        {"UN", 2, 12},     {"OT", 4, 13},        {"LO", 20000, 12}, {"LT", 20000, 9}, {"US", 16386, 12},
        {"US", 16384, 1},
    };
    for (const Case& c : cases) {
        // The tag is a private one without a dictionary entry, so the VR from the table alone
        // decides the class.
        DcmElemNodeList list(MakeNode(0x0009, 0x1010, c.vr, std::string(c.length, 'A')));
        CElementPresenter p(presentation_, list.head(), 0);
        // The returned text is dropped. The call comes before UpdateValueClass here and in the
        // case below, so the expected classes hold for that order of calls.
        p.GetVRText();
        p.UpdateValueClass();
        EXPECT_EQ(p.ValueClass(), c.expected) << c.vr << " " << c.length;
    }
    // No VR at all: raw bytes.
    DcmElemNodeList list(MakeNode(0x0009, 0x1010, nullptr, "AB"));
    CElementPresenter p(presentation_, list.head(), 0);
    p.GetVRText();
    p.UpdateValueClass();
    EXPECT_EQ(p.ValueClass(), 12);
}

TEST(ElementPresenterTexts, PersonNames) {
    // The position between carets picks the label, and an empty component drops out together with
    // its label and semicolon: in "Smith^John^^Dr" the third is empty, so Dr is still the prefix.
    // Splitting stops after the fourth caret, which leaves "E^F" whole as the suffix.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Smith", "fam:Smith"},
        {"Smith^", "fam:Smith"},
        {"^John", "given:John"},
        {"Smith^John^^Dr", "fam:Smith;given:John;prefix:Dr"},
        {"Doe^John", "fam:Doe;given:John"},
        {"A^B^C^D^E^F", "fam:A;given:B;middle:C;prefix:D;suffix:E^F"},
        {"^^^^Jr", "suffix:Jr"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(FormatPersonName(in), out) << in;
}

TEST(ElementPresenterTexts, LengthRemarks) {
    // Only maxLength is set, so the fixed-length remarks below rest on the defaults of DcmVRInfo:
    // fixed unless fixedLength is cleared, and without a second length.
    DcmVRInfo fixed4;
    fixed4.maxLength = 4;
    DcmVRInfo fixed2or4 = fixed4;
    fixed2or4.secondLength = 2;
    DcmVRInfo variable16;
    variable16.maxLength = 16;
    variable16.fixedLength = 0;
    DcmVRInfo variable16or64 = variable16;
    variable16or64.secondLength = 64;
    // An entry left at its defaults stands for no limit, so a length of 8 draws no remark. A null
    // entry is treated the same way.
    const DcmVRInfo unlimited;

    EXPECT_EQ(GetLengthCheckText(nullptr, 8), "");
    EXPECT_EQ(GetLengthCheckText(&unlimited, 8), "");
    EXPECT_EQ(GetLengthCheckText(&fixed4, 8), "length 8 does not equal DICOM defined fixed length 4; ");
    EXPECT_EQ(GetLengthCheckText(&fixed4, 4), "");
    EXPECT_EQ(GetLengthCheckText(&fixed2or4, 2), "");
    EXPECT_EQ(GetLengthCheckText(&fixed2or4, 3), "length 3 deos not equal DICOM defined fixed length 4 or 2; ");
    EXPECT_EQ(GetLengthCheckText(&variable16, 16), "");
    EXPECT_EQ(GetLengthCheckText(&variable16, 17), "length 17 exceeds DICOM defined max length 16; ");
    // With two limits on a variable length the second one, the larger, governs: 40 is above 16 but
    // passes, and 65 is reported against 64.
    EXPECT_EQ(GetLengthCheckText(&variable16or64, 40), "");
    EXPECT_EQ(GetLengthCheckText(&variable16or64, 65), "length 65 exceeds DICOM defined max length 64; ");
    // Lengths near 4 GiB are the unsigned numbers they are.
    EXPECT_EQ(GetLengthCheckText(&variable16, 0xFFFFFFF0u), "length 4294967280 exceeds DICOM defined max length 16; ");
    // Read as a signed 32-bit number, 0x80000000 would be negative, and the remark would show a
    // minus sign instead of 2147483648.
    EXPECT_EQ(GetLengthCheckText(&fixed4, 0x80000000u), "length 2147483648 does not equal DICOM defined fixed length 4; ");
}

TEST_F(ElementPresenterTest, ValuesFromText) {
    struct Case {
        const char* vr;
        const char* text;
        std::string bytes;
    };
    // Numbers are stored little-endian: 70000 is 0x11170, hence 70 11 01 00. Empty and unreadable
    // fields become 0 and keep their place, even after a last backslash, so "7\" gives two values.
    // AT stores the group before the element. Blank text for FD gives an empty value, not a zero.
    // Text VRs keep their blanks, and an odd length gets no pad.
    const Case cases[] = {
        {"US", "1\\\\0x10", std::string("\x01\x00\x00\x00\x10\x00", 6)},
        {"US", "7\\", std::string("\x07\x00\x00\x00", 4)},
        {"US", "  65535 ", std::string("\xFF\xFF", 2)},
        {"AT", "00100010\\00080016", std::string("\x10\x00\x10\x00\x08\x00\x16\x00", 8)},
        {"SL", "-5", std::string("\xFB\xFF\xFF\xFF", 4)},
        {"SL", "0x7f", std::string("\x7F\x00\x00\x00", 4)},
        {"UL", "0xFFFFFFFF", std::string("\xFF\xFF\xFF\xFF", 4)},
        {"UL", "70000", std::string("\x70\x11\x01\x00", 4)},
        {"SS", "-2\\0X10", std::string("\xFE\xFF\x10\x00", 4)},
        {"US", "abc\\3", std::string("\x00\x00\x03\x00", 4)},
        {"FD", "", std::string()},
        {"FD", "   ", std::string()},
        {"LO", " padded ", " padded "},
        {"CS", "ODD", "ODD"},
    };
    for (const Case& c : cases) {
        // The element starts with a value, so the cases that expect nothing prove that the old
        // bytes are removed and not merely left unread.
        DcmElemNodeList list(MakeNode(0x0009, 0x1010, c.vr, "old value"));
        CElementPresenter(presentation_, list.head(), 0).SetValueFromText(c.text);
        EXPECT_EQ(ValueOf(*list.head()), c.bytes) << c.vr << " '" << c.text << "'";
        EXPECT_EQ(list.head()->valueLength, c.bytes.size());
        // Both lengths must follow the new value: valueLength counts the bytes held in memory, and
        // lengthField is the length the element states.
        EXPECT_EQ(list.head()->lengthField, c.bytes.size());
    }
    // FL reads a float.
    DcmElemNodeList fl(MakeNode(0x0009, 0x1010, "FL", ""));
    CElementPresenter(presentation_, fl.head(), 0).SetValueFromText("1.5\\-2");
    float f[2] = {};
    // The length is asserted first because memcpy reads eight bytes whatever the value holds. Both
    // numbers are exact in binary, so comparing floats for equality is sound here.
    ASSERT_EQ(fl.head()->valueLength, 8u);
    std::memcpy(f, fl.head()->value, 8);
    EXPECT_EQ(f[0], 1.5F);
    EXPECT_EQ(f[1], -2.0F);

    // Implicit VR: the dictionary's VR decides; the node's VR stays unread.
    DcmElemNodeList rows(MakeNode(0x0028, 0x0010, nullptr, ""));
    CElementPresenter(presentation_, rows.head(), 0).SetValueFromText("512");
    EXPECT_EQ(ValueOf(*rows.head()), std::string("\x00\x02", 2));
    EXPECT_EQ(rows.head()->vr, kDcmNoVR);

    // Sequences are left alone.
    DcmElemNodeList sq(MakeNode(0x0008, 0x1140, "SQ", ""));
    CElementPresenter(presentation_, sq.head(), 0).SetValueFromText("x");
    EXPECT_EQ(sq.head()->valueLength, 0u);
}

TEST_F(ElementPresenterTest, GeneratedUidReplacesEveryMark) {
    DcmElemNodeList list(MakeNode(0x0008, 0x0018, "UI", ""));
    CElementPresenter(presentation_, list.head(), 0).SetValueFromText("GENERATE_UID\\GENERATE_UID");
    // One UID is made per call and put in place of both marks, so the two values are equal rather
    // than two different UIDs.
    const std::string value = ValueOf(*list.head());
    const size_t slash = value.find('\\');
    ASSERT_NE(slash, std::string::npos) << value;
    const std::string first = value.substr(0, slash);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(value.substr(slash + 1), first);
    EXPECT_EQ(first.find_first_not_of("0123456789."), std::string::npos) << first;
}

// A root from the settings applies to the edited value only: the process's root stays, and the
// generator the program passed in makes the UID.
TEST_F(ElementPresenterTest, GeneratedUidUnderTheConfiguredRootLeavesTheProcessRoot) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "edit.Ini", "[General]\r\nUIDRoot=1.2.999\r\n");
    // The store is opened before OfProcess is called below. That is why the test builds a state of
    // its own instead of using presentation_, whose services were taken in SetUp.
    CIniStore::Open(0, (dir / "edit.Ini").string());
    ASSERT_NE(CIniStore::GetInstance(), nullptr);
    CIniStore::GetInstance()->SetShowErrors(0);
    const std::string processRoot = CUidGenerator::GetRoot();

    PresentationState presentation;
    presentation.services = PresentationServices::OfProcess();
    DcmElemNodeList list(MakeNode(0x0008, 0x0018, "UI", ""));
    CElementPresenter(presentation, list.head(), 0).SetValueFromText("GENERATE_UID");
    // The dot after 999 is part of the comparison, so a UID whose third component merely begins
    // with 999 would not pass.
    EXPECT_EQ(ValueOf(*list.head()).rfind("1.2.999.", 0), 0u) << ValueOf(*list.head());
    EXPECT_EQ(CUidGenerator::GetRoot(), processRoot);

    // Without a setting the passed generator's own root is used.
    std::vector<std::optional<std::string>> asked;
    presentation.services.ini = nullptr;
    presentation.services.generateUid = [&asked](const std::optional<std::string>& root) {
        asked.push_back(root);
        return std::string("9.8.7");
    };
    CElementPresenter(presentation, list.head(), 0).SetValueFromText("GENERATE_UID");
    EXPECT_EQ(ValueOf(*list.head()), "9.8.7");
    ASSERT_EQ(asked.size(), 1u);
    // An empty optional, not an empty string, tells the generator that no root is configured.
    EXPECT_FALSE(asked[0].has_value());
    // The store is reached through GetInstance by the whole process, so it is closed here to keep
    // this root away from later tests.
    CIniStore::Close(1);
}

TEST_F(ElementPresenterTest, RawValuesFromFiles) {
    testsupport::TempDir dir;
    // The length is explicit because the first byte is NUL; without it the string, and the file
    // written from it, would be empty.
    const std::string tenBytes("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10);
    testsupport::WriteFile(dir / "ten.bin", tenBytes);

    DcmElemNodeList ob(MakeNode(0x0009, 0x1010, "OB", "old"));
    // Blanks around the path are removed before the file is looked up, and the file's bytes, not
    // its name, become the value.
    CElementPresenter(presentation_, ob.head(), 0).SetValueFromText("  " + (dir / "ten.bin").string() + " ");
    EXPECT_EQ(ValueOf(*ob.head()), tenBytes);
    EXPECT_EQ(ob.head()->lengthField, 10u);

    // When no such file exists, the typed text itself is stored, so a mistyped path ends up as the
    // element's value.
    const std::string missing = (dir / "missing.bin").string();
    CElementPresenter(presentation_, ob.head(), 0).SetValueFromText(missing);
    EXPECT_EQ(ValueOf(*ob.head()), missing);

    // A folder is not a value file: its path is stored as text.
    CElementPresenter(presentation_, ob.head(), 0).SetValueFromText(dir.path().string());
    EXPECT_EQ(ValueOf(*ob.head()), dir.path().string());

    // A file that exists but cannot be read leaves the element as it was, length included.
    const std::string fifo = (dir / "pipe").string();
    // A named pipe exists without being a regular file. A blocking open for reading waits for a
    // writer, and none ever comes here, so a presenter that opened it that way would hang this
    // test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    DcmElemNodeList un(MakeNode(0x0009, 0x1010, "UN", "keep"));
    CElementPresenter(presentation_, un.head(), 0).SetValueFromText(fifo);
    EXPECT_EQ(ValueOf(*un.head()), "keep");
    EXPECT_EQ(un.head()->valueLength, 4u);
    EXPECT_EQ(un.head()->lengthField, 4u);
}

TEST_F(ElementPresenterTest, CharacterSetOfADataSet) {
    // Surrounding blanks are ignored. With several values an empty or ISO 2022 IR 6 first value
    // gives way to the next, and IR 87 still yields JIS when IR 13 follows it. The default
    // repertoire, ISO_IR 6, has no name and gives an empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"ISO_IR 100", "iso-ir-100"},
        {" ISO_IR 100 ", "iso-ir-100"},
        {"\\ISO 2022 IR 87", "JIS"},
        {"ISO 2022 IR 6\\ISO 2022 IR 87", "JIS"},
        {"ISO 2022 IR 6\\ISO 2022 IR 87\\ISO 2022 IR 13", "JIS"},
        {"ISO_IR 6", ""},
        {"ISO_IR 192", "utf8"},
        {"", ""},
    };
    for (const auto& [value, name] : cases) {
        DcmElemNodeList list(MakeNode(0x0008, 0x0005, "CS", value));
        // The text starts out filled, so the cases that expect an empty result show that the
        // function clears it. Callers may therefore reuse one string, also when they pass a null
        // element.
        std::string out = "stale";
        GetCharsetFromSpecificCharacterSet(list.head(), out);
        EXPECT_EQ(out, name) << value;
    }
    std::string out = "stale";
    GetCharsetFromSpecificCharacterSet(nullptr, out);
    EXPECT_EQ(out, "");
}

}  // namespace
