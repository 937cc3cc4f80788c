// Element lines of the DVT script, the MergeDPM block and the text report, written against
// texts made by hand from the line formats.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"
#include "core/DcmVRSource.h"

namespace {

using presenter_test::LoadDictionary;
using presenter_test::MakeNode;
using presenter_test::MakeParent;
using presenter_test::Chain;

// Each int is narrowed to one byte, so a value can be written as the little-endian bytes on the
// wire. Building with push_back keeps zero bytes, where a plain string literal would end at the
// first NUL.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// An encapsulated pixel data element: an empty offset table, one fragment, the delimiter.
DcmElemNode* EncapsulatedPixels(std::string fragment, std::string offsets = "") {
    // The three children carry no VR of their own. Offsets go into the first item even when empty,
    // because an encapsulated value starts with its offset table; a fragment placed first would
    // take that position.
    return MakeParent(0x7FE0, 0x0010, "OB",
                      {MakeNode(kDcmItemGroup, kDcmItemElement, nullptr, offsets),
                       MakeNode(kDcmItemGroup, kDcmItemElement, nullptr, fragment),
                       MakeNode(kDcmItemGroup, kDcmSequenceDelimiter, nullptr, "")});
}

// Fixture for the three text exports. Each helper walks the sibling chain from the head and builds
// a new presenter for each element, so whatever has to hold across elements must sit in the shared
// presentation_ state or in the output the helper collects.
class ElementExportTest : public presenter_test::PresenterTest {
protected:
    void SetUp() override {
        PresenterTest::SetUp();
        LoadDictionary();
        presentation_.services = PresentationServices::OfProcess();
        // The data-set writer of the item-data files needs the VR source the programs register.
        DcmSetVRCallback(&DcmDictGetVRAndName);
    }
    // All elements of the chain write into one in-memory file, so the expected texts also pin line
    // ends and order between elements. The folder is where values kept outside the script are
    // written; the returned text then holds only their file names.
    std::string Dvt(DcmElemNode* head, const std::string& folder = ".") {
        CMemoryTextFile file;
        for (DcmElemNode* n = head; n != nullptr; n = n->next) {
            CElementPresenter(presentation_, n, 1).WriteDvtElement("", file, "1.2.840.10008.1.2.1", "", folder);
        }
        return file.Text();
    }
    std::string MergeDpm(DcmElemNode* head) {
        CMemoryTextFile file;
        for (DcmElemNode* n = head; n != nullptr; n = n->next) CElementPresenter(presentation_, n, 1).WriteMergeDpmElement("\t", file);
        return file.Text();
    }
    std::string Report(DcmElemNode* head, const std::string& charset = "") {
        // report_ is shared by the whole test, so it is emptied first; otherwise a second Report
        // call would return the earlier lines as well.
        report_.Clear();
        for (DcmElemNode* n = head; n != nullptr; n = n->next) {
            CElementPresenter p(presentation_, n, 1);
            // The character set is given to each presenter anew, because a presenter lives for one
            // top-level element only and nothing is carried to its next sibling here.
            p.SetCharacterSet(charset);
            p.WriteReportElement("");
        }
        return report_.Text();
    }
};

TEST_F(ElementExportTest, DvtCommandSetLeavesOutLengthsAndMessageIds) {
    // The UID has 17 characters and a NUL that pads it to an even 18; the expected texts show it
    // without the pad. The US values are little-endian: 30 00 is 48, and 01 01 is 0x0101, which is
    // 257.
    DcmElemNodeList command(Chain({MakeNode(0x0000, 0x0000, "UL", Bytes({56, 0, 0, 0})),
                                   MakeNode(0x0000, 0x0002, "UI", std::string("1.2.840.10008.1.1\0", 18)),
                                   MakeNode(0x0000, 0x0100, "US", Bytes({0x30, 0})),
                                   MakeNode(0x0000, 0x0110, "US", Bytes({1, 0})),
                                   MakeNode(0x0000, 0x0120, "US", Bytes({1, 0})),
                                   MakeNode(0x0000, 0x0800, "US", Bytes({1, 1}))}));
    // Six elements go in and three lines come out: (0000,0000), (0000,0110) and (0000,0120) are
    // left out, while the rest keep their order. US values are written in decimal without quotes,
    // the UID with them.
    EXPECT_EQ(Dvt(command.head()),
              "(0x00000002, UI, \"1.2.840.10008.1.1\") # Affected SOP Class UID\r\n"
              "(0x00000100, US, 48) # Command Field\r\n"
              "(0x00000800, US, 257) # Command Data Set Type\r\n");

    // The other exports keep them.
    const std::string merge = MergeDpm(command.head());
    EXPECT_NE(merge.find("\tName: (0000,0000) Group 0000 Length\r\n\t\t len: 4\r\n\t\t  VR: UL\r\n\t\t  VM: 1\r\n"
                         "\t\tdata: 56 (0x38)\r\n"),
              std::string::npos)
        << merge;
    EXPECT_NE(merge.find("\tName: (0000,0110) Message ID\r\n"), std::string::npos);
    EXPECT_NE(merge.find("\t\tdata: 1.2.840.10008.1.1 (Verification SOP Class)\r\n"), std::string::npos);
    const std::string report = Report(command.head());
    // The tab-separated columns are tag, own VR with the dictionary's in parentheses, length,
    // value count with the dictionary's VM, value, and name. For US the value appears in decimal
    // and as four hex digits.
    EXPECT_NE(report.find("(0000,0110)\tUS(US)\t2\t1(1)\t[ 1 (0001H)]\tMessage ID\r\n"), std::string::npos) << report;
}

TEST_F(ElementExportTest, DvtSequenceOfTwoItems) {
    // Only the first item ends with an item delimiter. Both must give the same form of output, so
    // the delimiters of items and of the sequence leave no line of their own.
    DcmElemNodeList seq(MakeParent(
        0x0008, 0x1140, "SQ",
        {MakeParent(kDcmItemGroup, kDcmItemElement, nullptr,
                    {MakeNode(0x0008, 0x1150, "UI", "1.2.3"), MakeNode(kDcmItemGroup, kDcmItemDelimiter, nullptr, "")}),
         MakeParent(kDcmItemGroup, kDcmItemElement, nullptr, {MakeNode(0x0008, 0x1150, "UI", "4.5")}),
         MakeNode(kDcmItemGroup, kDcmSequenceDelimiter, nullptr, "")}));
    // The comma line stands between items, not after the last one. Elements inside an item get a
    // tab and a ">" in front, and the sequence's name follows the closing parenthesis.
    EXPECT_EQ(Dvt(seq.head()),
              "(0x00081140, SQ, \r\n"
              "\t>(0x00081150, UI, \"1.2.3\") # Referenced SOP Class UID\r\n"
              ",\r\n"
              "\t>(0x00081150, UI, \"4.5\") # Referenced SOP Class UID\r\n"
              ") # Referenced Image Sequence\r\n");
}

TEST_F(ElementExportTest, DvtSideFiles) {
    testsupport::TempDir dir;
    const std::string fragment = Bytes({1, 2, 3, 4});
    DcmElemNodeList list(Chain({MakeNode(0x0010, 0x0010, "PN", ""), EncapsulatedPixels(fragment)}));
    const std::string text = Dvt(list.head(), dir.path().string());
    const std::string head = "(0x00100010, PN, \"\") # Patient's Name\r\n(0x7FE00010, OB, \"";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    // The file name is generated, so it is cut out of the text instead of being compared whole.
    // The search starts behind head because head itself contains quotes.
    const size_t end = text.find('"', head.size());
    ASSERT_NE(end, std::string::npos);
    const std::string name = text.substr(head.size(), end - head.size());
    EXPECT_EQ(text.substr(end), "\") # Pixel Data\r\n");
    EXPECT_EQ(name.rfind("B08C", 0), 0u) << name;
    const std::string file = testsupport::ReadFile(dir / name);
    // The size is asserted before the header is read, since substr throws when its start lies
    // beyond the end of the string.
    ASSERT_GT(file.size(), 107u);
    // The UID has 19 characters, and the explicit length of 20 takes in the NUL after it. It is
    // the transfer syntax that Dvt hands to the presenter, so this ties the header to that
    // argument.
    EXPECT_EQ(file.substr(32, 20), std::string("1.2.840.10008.1.2.1\0", 20));  // the UID field of the header
    EXPECT_NE(file.find(fragment), std::string::npos);

    // A folder that cannot take the file: an empty quoted value, and the element still closes.
    DcmElemNodeList again(EncapsulatedPixels(fragment));
    EXPECT_EQ(Dvt(again.head(), (dir / "missing").string()), "(0x7FE00010, OB, \"\") # Pixel Data\r\n");

    DcmElemNodeList ow(MakeNode(0x7FE0, 0x0010, "OW", std::string(6, 'w')));
    const std::string owText = Dvt(ow.head(), dir.path().string());
    const std::string owHead = "(0x7FE00010, OW, \"bin";
    ASSERT_EQ(owText.rfind(owHead, 0), 0u) << owText;
    // owHead already includes "bin", the first three letters of the file name, so the cut starts
    // three characters earlier and is three longer. owHead has 21 characters: a closing quote at
    // 22 would give start 18 and length 4, such as "binX".
    const std::string binName = owText.substr(owHead.size() - 3, owText.find('"', owHead.size()) - owHead.size() + 3);
    // Unlike the encapsulated case, this file is compared whole: it holds the six value bytes and
    // nothing else.
    EXPECT_EQ(testsupport::ReadFile(dir / binName), std::string(6, 'w'));
}

TEST_F(ElementExportTest, MergeDpmBlocks) {
    // The person name is written as labelled components, while len stays that of the stored value:
    // "Doe^John" is 8 bytes.
    DcmElemNodeList name(MakeNode(0x0010, 0x0010, "PN", "Doe^John"));
    EXPECT_EQ(MergeDpm(name.head()),
              "\tName: (0010,0010) Patient's Name\r\n\t\t len: 8\r\n\t\t  VR: PN\r\n\t\t  VM: 1\r\n"
              "\t\tdata: fam:Doe;given:John\r\n");

    // With neither an own VR nor a dictionary entry the block says UN and Unknown. An empty value
    // leaves VM blank and produces no data line at all.
    DcmElemNodeList implicitUnknown(MakeNode(0x0009, 0x1010, nullptr, ""));
    EXPECT_EQ(MergeDpm(implicitUnknown.head()),
              "\tName: (0009,1010) Unknown\r\n\t\t len: 0\r\n\t\t  VR: UN\r\n\t\t  VM: \r\n");

    std::string fragment;
    for (int i = 0; i < 20; ++i) fragment.push_back(static_cast<char>(i));
    // The offset table holds two little-endian 32-bit entries, 0 and 0x10, and the second is
    // printed in hex as 10. The fragment has 20 bytes, of which the first 16 are shown, followed
    // by "...".
    DcmElemNodeList pixels(EncapsulatedPixels(fragment, Bytes({0, 0, 0, 0, 0x10, 0, 0, 0})));
    EXPECT_EQ(MergeDpm(pixels.head()),
              "\tName: (7fe0,0010) Pixel Data\r\n\t\t len: -1\r\n\t\t  VR: OB\r\n\t\t  VM: 1\r\n"
              "\t\t    * Sequence Of Items\r\n"
              "\t\t\tName: Offset Table Item\r\n"
              "\t\t\t\tdata: 0\r\n"
              "\t\t\t\tdata: 10\r\n"
              "\t\t\tName: Fragment Item\r\n"
              "\t\t\t\tdata: 0 1 2 3 4 5 6 7 8 9 a b c d e f ...\r\n"
              "\t\t\tName: Sequence Delimitation Item\r\n");

    // The command name is set before the presenter runs, because the expected line adds a meaning
    // to status 0 and that meaning belongs to a response of this command.
    presentation_.commandName = "C-ECHO-RSP";
    DcmElemNodeList status(MakeNode(0x0000, 0x0900, "US", Bytes({0, 0})));
    EXPECT_NE(MergeDpm(status.head()).find("\t\tdata: 0 (0x0)  Success\r\n"), std::string::npos);
}

TEST_F(ElementExportTest, ReportLines) {
    // The inner element has no own VR, so its line keeps two blanks in that place and shows the
    // dictionary's UI in parentheses. Undefined lengths are printed as -1.
    DcmElemNodeList seq(MakeParent(0x0008, 0x1140, "SQ",
                                   {MakeParent(kDcmItemGroup, kDcmItemElement, nullptr,
                                               {MakeNode(0x0008, 0x1150, nullptr, "1.2.3")})}));
    EXPECT_EQ(Report(seq.head()),
              "(0008,1140)\tSQ(SQ)\t-1\t1(1)\t[]\tReferenced Image Sequence\r\n"
              "Sequence of Items\r\n"
              "\t(FFFE,E000)\t  (NA)\t-1\t1(1)\t[]\tItem\r\n"
              "\tSequence Item\r\n"
              "\t\t(0008,1150)\t  (UI)\t5\t1(1)\t[1.2.3]\tReferenced SOP Class UID\r\n");

    // Without any VR or dictionary entry the byte is shown in hex, the count stands without a
    // dictionary VM, and the name column is empty though its tab remains.
    DcmElemNodeList unknown(MakeNode(0x0009, 0x1010, nullptr, Bytes({0xAB})));
    EXPECT_EQ(Report(unknown.head()), "(0009,1010)\t      \t1\t1\t[AB]\t\r\n");
}

TEST_F(ElementExportTest, ReportTextValuesAsUtf16) {
    PresentationState& s = presentation_;
    s.characterSet = "ASCII";
    DcmElemNodeList name(MakeNode(0x0010, 0x0010, "PN", "Jos\xE9"));
    // The line is split around the value because the UTF-16 text contains NUL bytes. The 4 in it
    // is the stored length in bytes, which does not change with the encoding of the output.
    const std::string head = "(0010,0010)\tPN(PN)\t4\t1(1)\t[";
    const std::string tail = "]\tPatient's Name\r\n";

    // Automatic encoding: the data set's character set decodes the value.
    s.autoEncoding = 1;
    // Four Latin-1 bytes become eight: each character is written low byte first, so 0xE9 turns
    // into E9 00. The explicit length of 8 keeps the zero bytes in the expected string.
    EXPECT_EQ(Report(name.head(), "iso-ir-100"), head + std::string("J\0o\0s\0\xE9\0", 8) + tail);

    // Without it the application's character set is used (here: escaped 7-bit text).
    s.autoEncoding = 0;
    // Only the start of the line and the absence of E9 00 are checked, so the exact form of the
    // escaped text is not fixed here.
    const std::string plain = Report(name.head(), "iso-ir-100");
    ASSERT_EQ(plain.rfind(head, 0), 0u);
    EXPECT_EQ(plain.find(std::string("\xE9\0", 2)), std::string::npos);

    // Nested data sets: a Specific Character Set inside an item governs what follows it.
    s.autoEncoding = 1;
    // C3 A9 is one character, U+00E9, in UTF-8. Had the outer Latin-1 set stayed in force, the
    // value would come out as C3 00 A9 00 and the search for E9 00 right after the bracket would
    // fail.
    DcmElemNodeList seq(MakeParent(
        0x0008, 0x1140, "SQ",
        {MakeParent(kDcmItemGroup, kDcmItemElement, nullptr,
                    {MakeNode(0x0008, 0x0005, "CS", "ISO_IR 192"), MakeNode(0x0010, 0x0010, "PN", "\xC3\xA9")})}));
    const std::string nested = Report(seq.head(), "iso-ir-100");
    EXPECT_NE(nested.find("\t[" + std::string("\xE9\0", 2) + "]\tPatient's Name"), std::string::npos) << nested;
}

}  // namespace
