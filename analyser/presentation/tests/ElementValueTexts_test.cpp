// Value texts of the element presenter: the tree, DVT and MergeDPM forms of every value class,
// the content texts of command elements and UIDs, and the meanings of status values.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "analyser/capture/DimseMessage.h"
#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"

namespace {

using presenter_test::LoadDictionary;
using presenter_test::MakeNode;

// Takes ints so that values such as 0xFF need no cast at the call. Each one is cut to a single
// byte, and zero bytes stay in the string, which a plain literal would end at.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// What one FormatValues call returned: the joined text, the separate values and a length for each.
// A form may fill only the joined text; the DVT form of long texts and value files leaves values
// empty.
struct Formatted {
    std::string joined;
    std::vector<std::string> values;
    std::vector<int32_t> lengths;
};

// Formats one node with a presenter and a state of its own, so nothing set in the fixture's
// presentation_ reaches it and the same node can be formatted again in another form. The folder
// matters where the DVT form writes a value file.
Formatted Format(DcmElemNode* node, int32_t form, const std::string& charset = "", const std::string& folder = ".") {
    PresentationState presentation;
    presentation.services = PresentationServices::OfProcess();
    CElementPresenter p(presentation, node, 0);
    p.SetCharacterSet(charset);
    // Fetches the VR text and updates the value class before formatting. Whatever these two calls
    // return is not used here, so keep them ahead of FormatValues.
    p.GetVRText();
    p.UpdateValueClass();
    Formatted f;
    p.FormatValues(f.joined, f.values, f.lengths, form, folder);
    return f;
}

class ElementValueTest : public presenter_test::PresenterTest {
protected:
    void SetUp() override {
        PresenterTest::SetUp();
        LoadDictionary();
        // Only the content and status tests use this shared state; the others go through Format,
        // which builds a fresh one.
        presentation_.services = PresentationServices::OfProcess();
    }
};

// Numbers are read low byte first: 34 12 is 1234H, or 4660. The tree form pads the decimal to two
// places for two-byte classes and four for four-byte ones, so 5 gives " 5" as XS and 7 gives "
// 7" as SL. Negative numbers appear in the tree as 32-bit hex, even for SS (-2 is FFFFFFFEH),
// while MergeDPM puts the sign before the magnitude (-0x2).
TEST_F(ElementValueTest, NumbersInTheThreeForms) {
    struct Case {
        const char* vr;
        std::string bytes;
        const char* tree;
        const char* dvt;
        const char* mergeDpm;
        // Byte length of each value, a short remainder included. Three bytes of US give {2, 1}:
        // the odd byte reads "no enough length" in the tree, is left out of the DVT form and is an
        // empty last value in MergeDPM.
        std::vector<int32_t> lengths;
    };
    // The rows for FL and FD copy these variables byte for byte, so the input has the byte order
    // of the machine running the test.
    float fl = 1.5F;
    double fd[2] = {0.25, -1.0};
    const Case cases[] = {
        {"US", Bytes({1, 0, 2}), " 1 (0001H)|no enough length", "1", "1 (0x1)|", {2, 1}},
        {"US", Bytes({0x34, 0x12, 0xFF, 0xFF}), "4660 (1234H)|65535 (FFFFH)", "4660, 65535",
         "4660 (0x1234)|65535 (0xffff)", {2, 2}},
        {"SS", Bytes({0xFE, 0xFF}), "-2 (FFFFFFFEH)", "-2", "-2 (-0x2)", {2}},
        {"XS", Bytes({0x05, 0x00}), " 5 (0005H)", "5", "5 (0x5)", {2}},
        {"SL", Bytes({0xFB, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0}), "  -5 (FFFFFFFBH)|   7 (00000007H)", "-5, 7",
         "-5 (-0x5)|7 (0x7)", {4, 4}},
        {"UL", Bytes({0x10, 0, 0, 0, 1}), "  16 (00000010H)|no enough length", "16", "16 (0x10)|", {4, 1}},
        {"AT", Bytes({0x10, 0x00, 0x20, 0x00}), "(0010, 0020)", "0x00100020", "(0010,0020)", {4}},
        {"FL", std::string(reinterpret_cast<const char*>(&fl), 4), "1.500000", "\"1.500000\"", "1.500000", {4}},
        {"FD", std::string(reinterpret_cast<const char*>(fd), 16), "0.250000|-1.000000", "\"0.250000\", \"-1.000000\"",
         "0.250000|-1.000000", {8, 8}},
        {"OT", Bytes({0x10, 0, 0, 0, 0xBC, 0x0A, 0, 0}), "10|abc", "10|abc", "10|abc", {4, 4}},
    };
    for (const Case& c : cases) {
        // The same private element carries every row, so only the VR and the bytes change between
        // cases.
        DcmElemNodeList list(MakeNode(0x0009, 0x1010, c.vr, c.bytes));
        const Formatted tree = Format(list.head(), ValueFormTree);
        EXPECT_EQ(tree.joined, c.tree) << c.vr;
        EXPECT_EQ(tree.lengths, c.lengths) << c.vr;
        EXPECT_EQ(tree.values.size(), c.lengths.size()) << c.vr;
        EXPECT_EQ(Format(list.head(), ValueFormDvt).joined, c.dvt) << c.vr;
        EXPECT_EQ(Format(list.head(), ValueFormMergeDpm).joined, c.mergeDpm) << c.vr;
    }
}

TEST_F(ElementValueTest, StringsSplitAtBackslashes) {
    struct Case {
        const char* vr;
        std::string bytes;
        std::vector<std::string> values;
        const char* dvt;
    };
    const Case cases[] = {
        {"CS", "A\\B\\", {"A", "B"}, "\"A\", \"B\""},
        {"CS", "A\\\\B", {"A", "", "B"}, "\"A\", \"\", \"B\""},
        {"CS", std::string("ORIGINAL\0junk", 13), {"ORIGINAL"}, "\"ORIGINAL\""},
        {"PN", "O'Neil^J", {"O'Neil^J"}, "\"O\\27Neil^J\""},
        {"LO", "a\\b(c)", {"a", "b(c)"}, "\"a\", \"b\\28c\\29\""},
    };
    for (const Case& c : cases) {
        DcmElemNodeList list(MakeNode(0x0009, 0x1010, c.vr, c.bytes));
        const Formatted tree = Format(list.head(), ValueFormTree);
        EXPECT_EQ(tree.values, c.values) << c.bytes;
        // The tree text is the raw input up to its first zero byte, with separators kept, even the
        // trailing one that yields no value.
        EXPECT_EQ(tree.joined, std::string(c.bytes.c_str())) << c.bytes;
        EXPECT_EQ(Format(list.head(), ValueFormDvt).joined, c.dvt) << c.bytes;
    }

    // A two-byte character whose second byte is a backslash is not a separator in its set.
    const std::string jis = Bytes({0x1B, 0x24, 0x42, 0x50, 0x5C, 0x1B, 0x28, 0x42, 0x5C, 0x42});
    // ESC $ B switches to two-byte characters and ESC ( B back to ASCII, so 50 5C is one character
    // and only the later 5C separates.
    DcmElemNodeList pn(MakeNode(0x0010, 0x0010, "PN", jis));
    const Formatted japanese = Format(pn.head(), ValueFormTree, "JIS");
    ASSERT_EQ(japanese.values.size(), 2u);
    EXPECT_EQ(japanese.values[0], jis.substr(0, 8));
    EXPECT_EQ(japanese.values[1], "B");
    // The first value holds 8 bytes but its length is 2, which is what remains without the two
    // three-byte escape sequences.
    EXPECT_EQ(japanese.lengths, (std::vector<int32_t>{2, 1}));
    // With no character set, both 5C bytes separate, which makes three values out of the same
    // bytes.
    EXPECT_EQ(Format(pn.head(), ValueFormTree, "").values.size(), 3u);

    // Long texts are one value, escaped whole in a script.
    DcmElemNodeList lt(MakeNode(0x0009, 0x1010, "LT", "Line1\r\nA\\B"));
    const Formatted text = Format(lt.head(), ValueFormTree);
    EXPECT_EQ(text.values, std::vector<std::string>{"Line1\r\nA\\B"});
    EXPECT_EQ(text.lengths, std::vector<int32_t>{10});
    const Formatted dvt = Format(lt.head(), ValueFormDvt);
    // CR and LF become \0D and \0A, and the backslash is doubled since it is part of the text here
    // and not a separator.
    EXPECT_EQ(dvt.joined, "\"Line1\\0D\\0AA\\\\B\"");
    EXPECT_TRUE(dvt.values.empty());
}

// Raw bytes are cut for display only: the tree shows the first 40 of 50 and MergeDPM the first 16,
// each followed by dots, while the reported length stays 50.
TEST_F(ElementValueTest, RawBytesAndValueFiles) {
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back(static_cast<char>(i));
    DcmElemNodeList ob(MakeNode(0x0009, 0x1010, "OB", fifty));
    const Formatted tree = Format(ob.head(), ValueFormTree);
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += FormatText("%02X", i);
    EXPECT_EQ(tree.joined, expected + "...");
    EXPECT_EQ(tree.lengths, std::vector<int32_t>{50});
    EXPECT_EQ(Format(ob.head(), ValueFormMergeDpm).joined, "0 1 2 3 4 5 6 7 8 9 a b c d e f ...");

    // OW bytes are shown in stored order without swapping pairs. The tree writes two digits per
    // byte and MergeDPM drops the leading zero, so 01 is shown as 1.
    DcmElemNodeList shortOb(MakeNode(0x0009, 0x1010, "OW", Bytes({0xAB, 0x01})));
    EXPECT_EQ(Format(shortOb.head(), ValueFormTree).joined, "AB01");
    EXPECT_EQ(Format(shortOb.head(), ValueFormMergeDpm).joined, "ab 1");

    testsupport::TempDir dir;
    // UN of at most 128 bytes without a zero byte: an escaped text in the script.
    DcmElemNodeList un100(MakeNode(0x0009, 0x1010, "UN", std::string(99, 'a') + "|"));
    EXPECT_EQ(Format(un100.head(), ValueFormDvt, "", dir.path().string()).joined,
              "\"" + std::string(99, 'a') + "\\7C\"");

    // Longer UN, UN with a zero byte, and OB go to value files beside the script.
    const std::string withZero = std::string("ab\0cd", 5);
    for (const std::string& bytes : {std::string(200, 'u'), withZero, fifty}) {
        DcmElemNodeList node(MakeNode(0x0009, 0x1010, bytes == fifty ? "OB" : "UN", bytes));
        const Formatted dvt = Format(node.head(), ValueFormDvt, "", dir.path().string());
        // Stops here if the quotes are absent, because the substr below would throw on an empty
        // text.
        ASSERT_GE(dvt.joined.size(), 2u);
        const std::string name = dvt.joined.substr(1, dvt.joined.size() - 2);
        EXPECT_EQ(dvt.joined, "\"" + name + "\"");
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix. The script names the file without its folder.
        EXPECT_EQ(name.rfind("bin", 0), 0u) << name;
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(testsupport::ReadFile(dir / name), bytes);
        EXPECT_TRUE(dvt.values.empty());
    }
    // Two values never share a file.
    const Formatted a = Format(ob.head(), ValueFormDvt, "", dir.path().string());
    const Formatted b = Format(ob.head(), ValueFormDvt, "", dir.path().string());
    EXPECT_NE(a.joined, b.joined);

    // No folder to write into: the value stays empty.
    EXPECT_EQ(Format(ob.head(), ValueFormDvt, "", (dir / "missing").string()).joined, "");
}

// An empty value still needs a quoted empty string in a script, whereas a sequence gives no text
// at all because its content lies in its children.
TEST_F(ElementValueTest, EmptyValuesAndContainers) {
    DcmElemNodeList empty(MakeNode(0x0010, 0x0010, "PN", ""));
    EXPECT_EQ(Format(empty.head(), ValueFormDvt).joined, "\"\"");
    EXPECT_EQ(Format(empty.head(), ValueFormTree).joined, "");

    DcmElemNodeList sq(MakeNode(0x0008, 0x1140, "SQ", ""));
    // Turns the plain node into a container by hand: the flag and the child are set together.
    sq.head()->hasChildren = 1;
    sq.head()->children = MakeNode(kDcmItemGroup, kDcmItemElement, nullptr, "");
    EXPECT_EQ(Format(sq.head(), ValueFormDvt).joined, "");
    EXPECT_TRUE(Format(sq.head(), ValueFormTree).values.empty());
}

// The count text is the number of values found, then in brackets the multiplicity allowed for the
// element, as in 3(2-n) for three values of Image Type. The private element (0009,1010) shows the
// bare number.
TEST_F(ElementValueTest, ContentTextsOfCommandElementsAndUids) {
    presentation_.commandName = "C-ECHO-RQ";
    struct Case {
        uint16_t group;
        uint16_t element;
        const char* vr;
        std::string bytes;
        const char* content;
        const char* count;
    };
    // A meaning is added only to a single value: 30 00 reads "0030H (C-ECHO-RQ)", but 30 00 00 00
    // holds two values and falls back to the plain tree form with count 2(1). The zero byte that
    // pads a UID to even length is dropped before its name is added.
    const Case cases[] = {
        {0x0000, 0x0700, "US", Bytes({2, 0}), "0002H (LOW)", "1(1)"},
        {0x0000, 0x0700, "US", Bytes({0, 0}), "0000H (MEDIUM)", "1(1)"},
        {0x0000, 0x0700, "US", Bytes({1, 0}), "0001H (HIGH)", "1(1)"},
        {0x0000, 0x0700, "US", Bytes({7, 0}), "0007H (Unknown)", "1(1)"},
        {0x0000, 0x0800, "US", Bytes({1, 1}), "0101H (No Data Set is Present)", "1(1)"},
        {0x0000, 0x0800, "US", Bytes({0, 0}), "0000H (Data Set is Present)", "1(1)"},
        {0x0000, 0x0100, "US", Bytes({0x30, 0}), "0030H (C-ECHO-RQ)", "1(1)"},
        {0x0000, 0x0100, "US", Bytes({0x30, 0, 0, 0}), "48 (0030H)| 0 (0000H)", "2(1)"},
        {0x0000, 0x0002, "UI", std::string("1.2.840.10008.1.1\0", 18), "1.2.840.10008.1.1 (Verification SOP Class)",
         "1(1)"},
        {0x0008, 0x0018, "UI", "1.2.3.4", "1.2.3.4", "1(1)"},
        {0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\AXIAL", "ORIGINAL\\PRIMARY\\AXIAL", "3(2-n)"},
        {0x0009, 0x1010, "LO", "x", "x", "1"},
    };
    for (const Case& c : cases) {
        DcmElemNodeList list(MakeNode(c.group, c.element, c.vr, c.bytes));
        CElementPresenter p(presentation_, list.head(), 0);
        p.GetVRText();
        std::string content;
        std::vector<std::string> values;
        std::vector<int32_t> lengths;
        p.GetValueText(content, values, lengths);
        EXPECT_EQ(content, c.content) << FormatText("(%04X,%04X)", c.group, c.element);
        // Asked of the same presenter after GetValueText has run on it, not of a new one.
        EXPECT_EQ(p.ValueCountText(), c.count) << FormatText("(%04X,%04X)", c.group, c.element);
    }
    // A sequence counts as one value.
    DcmElemNodeList sq(MakeNode(0x0008, 0x1140, "SQ", ""));
    sq.head()->hasChildren = 1;
    CElementPresenter seq(presentation_, sq.head(), 0);
    std::string content;
    std::vector<std::string> values;
    std::vector<int32_t> lengths;
    seq.GetValueText(content, values, lengths);
    EXPECT_EQ(seq.ValueCountText(), "1(1)");
}

// The meaning depends on command, status and sometimes SOP class. 0000H is "Success" for
// C-ECHO-RSP but a longer text for C-GET-RSP, and B601H for N-ACTION-RSP has a meaning with class
// 1.2.840.10008.5.1.1.1 and none with 1.2.840.10008.5.1.1.2. Texts are compared exactly, spaces
// included.
TEST_F(ElementValueTest, StatusMeanings) {
    struct Case {
        const char* command;
        const char* sopClass;  // Affected SOP Class UID of the message, or null
        uint16_t status;
        const char* meaning;
    };
    const Case cases[] = {
        {"C-ECHO-RSP", nullptr, 0x0000, "Success"},
        {"C-STORE-RSP", "1.2.840.10008.5.1.4.1.1.7", 0xA702, "Refused : Out of Resources"},
        {"C-STORE-RSP", "1.2.840.10008.5.1.4.1.1.7", 0xC123, "Error : Cannot understand"},
        {"C-STORE-RSP", "1.2.840.10008.5.1.4.1.1.7", 0xB006, "Elements Discarded"},
        {"C-STORE-RSP", "1.2.840.10008.1.9", 0x0001, "Success: Partial Study Content exists on system supporting SCP"},
        {"C-STORE-RSP", "1.2.840.10008.1.9", 0xC001, "Failed: Failed operation"},
        {"C-FIND-RSP", nullptr, 0xA702, ""},
        {"C-FIND-RSP", nullptr, 0xFF01,
         "Pending : Matches are continuing - Warning that one or more Optional Keys were supported for existence "
         "and/or matching for thid identifier"},
        {"C-MOVE-RSP", nullptr, 0xA801, " Refused : Move Destination unknown"},
        {"C-GET-RSP", nullptr, 0x0000, "Success : Sub-operations complete - No Failures  or Warnings"},
        {"N-ACTION-RSP", "1.2.840.10008.5.1.1.1", 0xB601, "Warning: Film session printing (collation) is not supported"},
        {"N-SET-RSP", "1.2.840.10008.5.1.1.1", 0x0000, "Success: Film session successfully created"},
        {"N-ACTION-RSP", "1.2.840.10008.5.1.1.2", 0xB601, ""},
        {"N-SET-RSP", "1.2.840.10008.5.1.1.4.1", 0xB604,
         "Warning: Image size larger than image box size, the image  has been demagnified."},
        {"N-GET-RSP", "1.2.840.10008.3.1.2.1.1", 0x0001, "Warning : Requested optional Attributes are not supported"},
        {"N-GET-RSP", "1.2.840.10008.5.1.1.1", 0x0001, ""},
        {"N-CREATE-RSP", nullptr, 0x0111, "Duplicate SOP instance"},
        {"UNKNOWN_SE", nullptr, 0xFE00, "Cancel"},
        {"C-ECHO-RSP", nullptr, 0x0001, ""},
    };
    for (const Case& c : cases) {
        DimseMessage message;
        // Rows without a class leave the command set as the message was constructed, so the
        // meaning has to come from command and status alone.
        if (c.sopClass != nullptr) message.commandSet = MakeNode(0x0000, 0x0002, "UI", c.sopClass);
        PresentationState& s = presentation_;
        s.commandName = c.command;
        s.currentMessage = &message;
        // Splits the status low byte first, so A702H is stored as 02 A7.
        DcmElemNodeList status(MakeNode(0x0000, 0x0900, "US", Bytes({c.status & 0xFF, c.status >> 8})));
        EXPECT_EQ(CElementPresenter(presentation_, status.head(), 0).GetStatusMeaning(), c.meaning)
            << c.command << FormatText(" %04X", c.status);
        // The state holds only a pointer to a message local to this pass of the loop, so it is
        // cleared before that message is destroyed.
        s.currentMessage = nullptr;
    }
    // An element without bytes gets a text of its own, unlike a status with no known meaning,
    // which gives an empty string.
    DcmElemNodeList none(MakeNode(0x0000, 0x0900, "US", ""));
    EXPECT_EQ(CElementPresenter(presentation_, none.head(), 0).GetStatusMeaning(), "There is no status value");
}

}  // namespace
