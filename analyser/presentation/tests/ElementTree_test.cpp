// Element rows of the analysis tree and the dictionary checks made on the way.
#include <cstring>
#include <string>
#include <vector>

#include "analyser/capture/DimseMessage.h"
#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"

namespace {

using presenter_test::ChildRows;
using presenter_test::FindChild;
using presenter_test::LoadDictionary;
using presenter_test::MakeNode;
using presenter_test::MakeParent;
using presenter_test::Row;
using presenter_test::RowOf;

// Fixture for the tree rows. Insert adds an element as the last row of the root and Top fetches
// that row, so one test can insert several elements and look at each right after its own
// insertion.
class ElementTreeTest : public presenter_test::PresenterTest {
protected:
    void SetUp() override {
        PresenterTest::SetUp();
        LoadDictionary();
        presentation_.services = PresentationServices::OfProcess();
    }
    // Inserts the list's first element at the root; returns the remarks.
    std::string Insert(DcmElemNodeList& list, bool verify) {
        // The flag is set on each call and stays in presentation_ afterwards; a test that calls
        // the presenter directly has to set it itself.
        presentation_.verify = verify ? 1 : 0;
        CElementPresenter p(presentation_, list.head(), 1);
        return p.InsertTreeItem(nullptr, list.head(), &list.head(), ElementTreeModel::InsertAfter::AtLast(), nullptr,
                                nullptr);
    }
    // The last child of the root is the newest row only because Insert appends. A row kept from
    // before stays valid for its own element, but Top moves on with the next insertion.
    const ElementTreeNode* Top() const { return TopItem(tree_.RootNode().ChildCount() - 1); }
};

TEST_F(ElementTreeTest, GroupLengthRows) {
    DcmElemNodeList list(MakeNode(0x0010, 0x0000, "UL", std::string("\x1A\x00\x00\x00", 4)));
    EXPECT_EQ(Insert(list, true), "");
    const ElementTreeNode* e = Top();
    EXPECT_EQ(RowOf(e), (Row{"(0010, 0000) Group 0010 Length", "  26 (0000001AH)", ""}));
    EXPECT_EQ(e->Record()->vr, "UL(UL)");
    EXPECT_EQ(e->Record()->elementKind, 2);
    // The row keeps the address of the list's head pointer, not a copy of the list, so the list
    // has to live as long as the row is used.
    EXPECT_EQ(e->Record()->elementList, &list.head());
    // The detail rows have a fixed order: Length, VR, VM, Value. The bytes 1A 00 00 00 are 26,
    // shown in decimal and as eight hex digits, and the element row repeats the text of its Value
    // row.
    EXPECT_EQ(ChildRows(e), (std::vector<Row>{{"Length", "4(4H)", ""},
                                              {"VR", "UL(UL)", ""},
                                              {"VM", "1(1)", ""},
                                              {"Value", "  26 (0000001AH)", ""}}));
}

TEST_F(ElementTreeTest, VRColumnWithoutOwnVR) {
    DcmElemNodeList implicitName(MakeNode(0x0010, 0x0010, nullptr, "Doe^John"));
    Insert(implicitName, true);
    EXPECT_EQ(Top()->Record()->vr, "__(PN)");
    // An element without an own VR gets no VR row. Only the column of the element row shows the
    // dictionary's VR, behind two underscores.
    EXPECT_EQ(FindChild(Top(), "VR"), nullptr);

    DcmElemNodeList implicitPrivate(MakeNode(0x0009, 0x1010, nullptr, "x"));
    Insert(implicitPrivate, false);
    EXPECT_EQ(Top()->Record()->vr, "__(Unknown)");

    // The item is empty, yet it still gets its "Sequence Item" row. Items belong to neither side
    // of the VR check, so both halves of the column are underscores.
    DcmElemNodeList seq(MakeParent(0x0008, 0x1140, "SQ", {MakeParent(kDcmItemGroup, kDcmItemElement, nullptr, {})}));
    Insert(seq, true);
    const ElementTreeNode* container = FindChild(Top(), "Sequence of Items");
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->ChildCount(), 1u);
    EXPECT_EQ(container->Child(0)->Record()->vr, "__(__)");
    EXPECT_EQ(container->Child(0)->Record()->label, "(FFFE, E000) Item");
    EXPECT_NE(FindChild(container->Child(0), "Sequence Item"), nullptr);
}

TEST_F(ElementTreeTest, DictionaryChecksAndTheirRemarks) {
    const std::string tag = "Tag (0009, 1010) is not registered, might be private; ";
    DcmElemNodeList privateTag(MakeNode(0x0009, 0x1010, "LO", "x"));
    EXPECT_EQ(Insert(privateTag, true), "[" + tag + "]; ");
    // The star marks the row where a remark arises. The returned text has none, because it is what
    // the rows above take over.
    EXPECT_EQ(Top()->Record()->error, "[*" + tag + "]; ");

    // Verification off: no checks, but the reader's remarks stay.
    DcmElemNodeList quiet(MakeNode(0x0009, 0x1010, "ZZ", std::string(100, 'x')));
    // The name of the record picks the row: "DispLength" goes to the Length row, and the VR row
    // stays empty. The line end of the stored text is turned into a semicolon, giving "odd
    // length;".
    DcmAddErrorRecord(quiet.head()->errors, "DispLength", "odd length\r\n");
    EXPECT_EQ(Insert(quiet, false), "[(0009, 1010): odd length;]; ");
    EXPECT_EQ(RowOf(FindChild(Top(), "Length")).error, "[* (0009, 1010): odd length;]; ");
    EXPECT_EQ(RowOf(FindChild(Top(), "VR")).error, "");

    // A binary element cut short by the end of the data has no value row; its remark stays.
    DcmElemNodeList cut(MakeNode(0x7FE0, 0x0010, "OW", ""));
    // The stated length is 64 while no bytes are held, which is how an element looks when the data
    // stops before its value.
    cut.head()->lengthField = 64;
    DcmAddErrorRecord(cut.head()->errors, "Value", "value ends early\r\n");
    EXPECT_EQ(Insert(cut, false), "[(7FE0, 0010): value ends early;]; ");
    EXPECT_EQ(FindChild(Top(), "Value"), nullptr);

    // VR checks, with the dictionary's pseudo-VRs OX (OB or OW) and XS (US or SS).
    struct Case {
        uint16_t group;
        uint16_t element;
        const char* vr;
        std::string bytes;
        const char* vrRemark;
    };
    const Case cases[] = {
        {0x7FE0, 0x0010, "OW", std::string(4, '\0'), ""},
        {0x7FE0, 0x0010, "OB", std::string(4, '\0'), ""},
        {0x0028, 0x0106, "US", std::string(2, '\0'), ""},
        {0x0028, 0x0106, "SS", std::string(2, '\0'), ""},
        {0x0028, 0x0106, "UL", std::string(4, '\0'), "VR is not what regestered in the dictionary; "},
        {0x0010, 0x0010, "LO", "Doe", "VR is not what regestered in the dictionary; "},
        {0x0009, 0x1010, "ZZ", "x", "VR is not DICOM defined; "},
    };
    for (const Case& c : cases) {
        DcmElemNodeList list(MakeNode(c.group, c.element, c.vr, c.bytes));
        const std::string remarks = Insert(list, true);
        const std::string prefix = FormatText("(%04X, %04X): ", c.group, c.element);
        // For a wrong VR of (0028, 0106) this builds "[* (0028, 0106): " and the remark, then "];
        // ". An empty remark means an empty text, without brackets.
        const std::string expected = *c.vrRemark == '\0' ? "" : "[* " + prefix + c.vrRemark + "]; ";
        EXPECT_EQ(RowOf(FindChild(Top(), "VR")).error, expected) << c.vr << " " << prefix;
        if (*c.vrRemark != '\0') {
            // The returned text is searched, not compared, because one element can draw several
            // remarks: the ZZ case is also an unregistered tag. The star is absent here, as the
            // text is the one handed upwards.
            EXPECT_NE(remarks.find("[" + prefix + c.vrRemark + "]; "), std::string::npos) << remarks;
        }
    }
}

TEST_F(ElementTreeTest, LengthRowsAndLengthRemarks) {
    DcmElemNodeList seq(MakeParent(0x0008, 0x1140, "SQ", {}));
    // The stated length is the undefined 0xFFFFFFFF, so the length found while parsing is shown
    // beside it: 24 is 18H.
    seq.head()->parsedLength = 24;
    Insert(seq, true);
    EXPECT_EQ(RowOf(FindChild(Top(), "Length")).content,
              "4294967295(FFFFFFFFH) Undefined Length (Actual Length: 24(18H))");
    EXPECT_EQ(RowOf(FindChild(Top(), "VM")).content, "1(1)");
    EXPECT_EQ(Top()->Record()->elementKind, 3);

    const std::string remark = "(0010, 0020): length 70 exceeds DICOM defined max length 64; ";
    DcmElemNodeList longId(MakeNode(0x0010, 0x0020, "LO", std::string(70, 'i')));
    EXPECT_EQ(Insert(longId, true), "[" + remark + "]; ");
    // The remark arises at the value, 70 characters against a limit of 64, so the Value row has
    // the star. The Length row and the element row repeat it without one.
    EXPECT_EQ(RowOf(FindChild(Top(), "Value")).error, "[* " + remark + "]; ");
    EXPECT_EQ(RowOf(FindChild(Top(), "Length")).error, "[" + remark + "]; ");
    EXPECT_EQ(Top()->Record()->error, "[" + remark + "]; ");

    // The same node is inserted again with verification off and its new row has no remark, so the
    // checks leave nothing behind in the element.
    Insert(longId, false);
    EXPECT_EQ(Top()->Record()->error, "");
}

TEST_F(ElementTreeTest, ValueMultiplicity) {
    struct Case {
        const char* vm;
        int32_t count;
        bool pass;
    };
    // A count of 0 passes even for "3", and an empty VM sets no limit. "n" accepts the 7 values
    // tried. For the reversed range "4-2" the count 4 passes while 3 and 5 fail.
    const Case cases[] = {{"1", 2, false}, {"1", 1, true},   {"1-3", 2, true}, {"1-3", 4, false},
                          {"2-n", 5, true}, {"2-n", 1, false}, {"2-2n", 1, false}, {"3", 0, true},
                          {"n", 7, true},  {"", 3, true},     {"4-2", 5, false}, {"4-2", 4, true}, {"4-2", 3, false}};
    for (const Case& c : cases) EXPECT_EQ(CheckValueMultiplicity(c.vm, c.count), c.pass) << c.vm << " " << c.count;

    // Image Type is 2-n: one value fails and is remarked on the VM row and the element.
    DcmElemNodeList one(MakeNode(0x0008, 0x0008, "CS", "ORIGINAL"));
    EXPECT_EQ(Insert(one, true), "[(0008, 0008): VM exceeds the limits]; ");
    EXPECT_EQ(RowOf(FindChild(Top(), "VM")), (Row{"VM", "1(2-n)", "[* (0008, 0008): VM exceeds the limits]; "}));
    DcmElemNodeList two(MakeNode(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY"));
    EXPECT_EQ(Insert(two, true), "");
}

TEST(ElementTreeFields, SplitFields) {
    using V = std::vector<std::string>;
    // The result differs from a plain split. Leading and inner empty fields are kept, but one
    // separator at the end adds none, so "1\" gives one field. Two separators in a row give two
    // empty fields between their neighbours: "1\\2" has four fields.
    EXPECT_EQ(SplitFields("", "\\"), V{});
    EXPECT_EQ(SplitFields("1\\1-n", "\\"), (V{"1", "1-n"}));
    EXPECT_EQ(SplitFields("\\1", "\\"), (V{"", "1"}));
    EXPECT_EQ(SplitFields("\\\\", "\\"), (V{"", "", ""}));
    EXPECT_EQ(SplitFields("1\\\\2", "\\"), (V{"1", "", "", "2"}));
    EXPECT_EQ(SplitFields("1\\", "\\"), (V{"1"}));
    EXPECT_EQ(SplitFields("1-n", "-"), (V{"1", "n"}));
    // The second argument is a set of characters, not one separator string: the text is split at
    // either the hyphen or the backslash.
    EXPECT_EQ(SplitFields("a-b\\c", "-\\"), (V{"a", "b", "c"}));
}

TEST_F(ElementTreeTest, PersonNameGroups) {
    // A name without "=" has a single group and gets no rows below Value.
    DcmElemNodeList plain(MakeNode(0x0010, 0x0010, "PN", "Doe^John"));
    Insert(plain, true);
    EXPECT_EQ(FindChild(Top(), "Value")->ChildCount(), 0u);
    EXPECT_EQ(Top()->Record()->content, "Doe^John");
    EXPECT_EQ(Top()->Record()->charsetText, 1);

    // An empty first group still gets its row, so the ideographic name is not taken for the
    // single-byte one. Groups missing at the end get no row, which is why there is no phonetic
    // one.
    DcmElemNodeList groups(MakeNode(0x0010, 0x0010, "PN", "=Yamada^Taro"));
    Insert(groups, true);
    EXPECT_EQ(ChildRows(FindChild(Top(), "Value")),
              (std::vector<Row>{{"Single-byte Name", "", ""}, {"Ideographic Name", "Yamada^Taro", ""}}));

    const std::string longGroup(70, 'p');
    // Each group is measured by itself: only the middle one, with 70 characters, exceeds 64. Its
    // row carries the star, and the Value row above repeats the remark without it.
    DcmElemNodeList three(MakeNode(0x0010, 0x0010, "PN", "Doe=" + longGroup + "=Phon"));
    const std::string remark = "(0010, 0010): length 70 exceeds DICOM defined max length 64; ";
    EXPECT_EQ(Insert(three, true), "[" + remark + "]; ");
    const ElementTreeNode* value = FindChild(Top(), "Value");
    EXPECT_EQ(ChildRows(value), (std::vector<Row>{{"Single-byte Name", "Doe", ""},
                                                  {"Ideographic Name", longGroup, "[* " + remark + "]; "},
                                                  {"Phonetic Name", "Phon", ""}}));
    // The whole value (78 characters) is not checked against 64 itself.
    EXPECT_EQ(value->Record()->error, "[" + remark + "]; ");
}

TEST_F(ElementTreeTest, DateRanges) {
    // The value is split at the hyphen and each date is checked by itself. Measured as a whole,
    // its 17 characters would fit neither of the allowed lengths, 8 and 10.
    DcmElemNodeList range(MakeNode(0x0008, 0x0020, "DA", "20200101-20201231"));
    EXPECT_EQ(Insert(range, true), "");
    EXPECT_EQ(ChildRows(FindChild(Top(), "Value")),
              (std::vector<Row>{{"Begin", "20200101", ""}, {"End", "20201231", ""}}));

    // A range open at the start keeps an empty Begin row, and a length of 0 draws no remark.
    DcmElemNodeList open(MakeNode(0x0008, 0x0020, "DA", "-20201231"));
    EXPECT_EQ(Insert(open, true), "");
    EXPECT_EQ(ChildRows(FindChild(Top(), "Value")), (std::vector<Row>{{"Begin", "", ""}, {"End", "20201231", ""}}));

    // The first date has 7 digits, so the remark belongs to the Begin row and gives that date's
    // length, not the length of the whole value.
    DcmElemNodeList bad(MakeNode(0x0008, 0x0020, "DA", "2020011-20201231"));
    const std::string remark = "(0008, 0020): length 7 deos not equal DICOM defined fixed length 8 or 10; ";
    EXPECT_EQ(Insert(bad, true), "[" + remark + "]; ");
    EXPECT_EQ(RowOf(FindChild(FindChild(Top(), "Value"), "Begin")).error, "[* " + remark + "]; ");
}

TEST_F(ElementTreeTest, ManyValues) {
    std::string bytes;
    // 101 two-byte values, one more than the rows shown. The 101 children are therefore 100 value
    // rows, numbered from 1, and a last row that tells how many were left out.
    for (int i = 0; i < 101; ++i) bytes += std::string("\x01\x00", 2);
    DcmElemNodeList list(MakeNode(0x0009, 0x1010, "US", bytes));
    Insert(list, false);
    const ElementTreeNode* total = FindChild(Top(), "Value(Total:101)");
    ASSERT_NE(total, nullptr);
    ASSERT_EQ(total->ChildCount(), 101u);
    EXPECT_EQ(RowOf(total->Child(0)), (Row{"1", " 1 (0001H)", ""}));
    EXPECT_EQ(RowOf(total->Child(99)), (Row{"100", " 1 (0001H)", ""}));
    EXPECT_EQ(RowOf(total->Child(100)), (Row{"Left 1 values would not be displayed...", "", ""}));
    // The VM row counts all values, including the one not shown. The tag has no dictionary entry,
    // so no VM follows in parentheses.
    EXPECT_EQ(RowOf(FindChild(Top(), "VM")).content, "101");

    // A value of several strings: one row each, long ones remarked.
    DcmElemNodeList cs(MakeNode(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARYPRIMARYPRIMARY"));
    const std::string remark = "(0008, 0008): length 21 exceeds DICOM defined max length 16; ";
    EXPECT_EQ(Insert(cs, true), "[" + remark + "]; ");
    const ElementTreeNode* values = FindChild(Top(), "Value(Total:2)");
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(ChildRows(values), (std::vector<Row>{{"1", "ORIGINAL", ""},
                                                   {"2", "PRIMARYPRIMARYPRIMARY", "[* " + remark + "]; "}}));
    // The second string has 21 characters against 16 allowed. Its own row has the star, while the
    // rows for the total and the length repeat the remark without it.
    EXPECT_EQ(values->Record()->error, "[" + remark + "]; ");
    EXPECT_EQ(RowOf(FindChild(Top(), "Length")).error, "[" + remark + "]; ");
}

TEST_F(ElementTreeTest, StatusAndPixelData) {
    presentation_.commandName = "C-ECHO-RSP";
    DcmElemNodeList status(MakeNode(0x0000, 0x0900, "US", std::string(2, '\0')));
    Insert(status, true);
    EXPECT_EQ(RowOf(FindChild(Top(), "Value")).content, " 0 (0000H) (Success)");

    DimseMessage message;
    // The pixel data row is expected to refer to the message being shown, so the pointer has to be
    // set before the insertion.
    presentation_.currentMessage = &message;
    DcmElemNodeList pixels(MakeNode(0x7FE0, 0x0010, "OW", std::string(8, '\x7F')));
    presentation_.verify = 1;
    CElementPresenter p(presentation_, pixels.head(), 0);
    ElementTreeHandle row = nullptr;
    p.InsertTreeItem(nullptr, nullptr, &pixels.head(), ElementTreeModel::InsertAfter::AtLast(), nullptr, &row);
    ASSERT_EQ(row, Top());
    const ElementTreeItem* r = row->Record();
    EXPECT_EQ(r->elementKind, 4);
    EXPECT_EQ(r->actionKind, 1);
    // The element row points at the message and says so with valueIsMessage; anyone reading value
    // must test that flag before using the pointer as bytes. The Value row below points at the
    // element's own bytes instead.
    EXPECT_EQ(r->value, &message);
    EXPECT_EQ(r->valueIsMessage, 1);
    const ElementTreeNode* value = FindChild(row, "Value");
    ASSERT_NE(value, nullptr);
    // Comparing pointers shows that the row refers to the node's buffer without copying it, so the
    // buffer must outlive the row's use.
    EXPECT_EQ(value->Record()->value, pixels.head()->value);
    EXPECT_EQ(value->Record()->valueLength, 8);

    // Replacing the row keeps the data set of the row it replaces.
    CElementPresenter again(presentation_, pixels.head(), 0);
    again.InsertTreeItem(nullptr, pixels.head(), &pixels.head(), ElementTreeModel::InsertAfter::AtLast(), r, nullptr);
    EXPECT_EQ(Top()->Record()->value, &message);
    EXPECT_EQ(Top()->Record()->valueIsMessage, 1);
    // The message is a local of this test, while presentation_ belongs to the fixture and outlives
    // it, so the pointer is cleared before the message goes.
    presentation_.currentMessage = nullptr;
}

TEST_F(ElementTreeTest, NestedDataSetsTakeTheirCharacterSet) {
    // ESC $ B switches to two-byte characters, 50 5C is one of them, and ESC ( B switches back to
    // ASCII. Its second byte, 5C, equals the backslash that separates values.
    const std::string jis("\x1B\x24\x42\x50\x5C\x1B\x28\x42", 8);
    DcmElemNodeList list(MakeParent(
        0x0008, 0x1140, "SQ",
        {MakeParent(kDcmItemGroup, kDcmItemElement, nullptr,
                    {MakeNode(0x0008, 0x0005, "CS", "\\ISO 2022 IR 87"), MakeNode(0x0009, 0x1010, "LO", jis)})}));
    // The remark arises two levels down and comes back once, in the same brackets, without a
    // further pair for each level it passes.
    EXPECT_EQ(Insert(list, true), "[Tag (0009, 1010) is not registered, might be private; ]; ");
    const ElementTreeNode* item = FindChild(Top(), "Sequence of Items")->Child(0);
    const ElementTreeNode* elements = FindChild(item, "Sequence Item");
    ASSERT_EQ(elements->ChildCount(), 2u);
    const ElementTreeNode* lo = elements->Child(1);
    // The set comes from the element before it in the same item; its first value is empty, so the
    // second one, IR 87, gives JIS.
    EXPECT_EQ(lo->Record()->charset, "JIS");
    // One value: the backslash byte inside the character does not split it.
    EXPECT_EQ(RowOf(FindChild(lo, "VM")).content, "1");
    // Children's remarks reach the container row and every element above.
    EXPECT_EQ(FindChild(Top(), "Sequence of Items")->Record()->error,
              "[Tag (0009, 1010) is not registered, might be private; ]; ");
}

}  // namespace
