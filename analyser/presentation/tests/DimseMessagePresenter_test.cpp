// The DIMSE message presenter on hand-made messages: the DVT block's name and key, the tree's
// containers and data-set kind, the character set handed to the elements after (0008,0005),
// the report's head line and the MergeDPM header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "analyser/capture/DimseMessage.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "analyser/presentation/DvtSopDefinition.h"
#include "core/DcmUidTable.h"
#include "core/DcmVRSource.h"
#include "PresenterTestSupport.h"

namespace {

using presenter_test::PresenterTest;

constexpr const char* kCtImageStorage = "1.2.840.10008.5.1.4.1.1.2";

// Appends an element with the value bytes to the end of the list.
void Append(DcmElemNode*& head, uint16_t group, uint16_t element, char vr1, char vr2, const std::string& value) {
    // The value goes in exactly as given, without padding: "SR " is stored as 3 bytes, so a caller
    // who wants an even length adds the pad byte. Both length fields get the same number, as for
    // an element read with a defined length.
    DcmElemNode* node = DcmNewElemNode();
    node->group = group;
    node->element = element;
    node->vr = DcmVRCode(vr1, vr2);
    node->valueLength = static_cast<uint32_t>(value.size());
    node->lengthField = node->valueLength;
    node->value = DcmAllocNodeValue(node->valueLength);
    // With an empty value there is nothing to copy, so the length stays 0 and the node's buffer is
    // left alone.
    if (!value.empty()) std::memcpy(node->value, value.data(), value.size());
    // Walking by the address of each link lets an empty list and a filled one share the same code:
    // with no nodes, tail still points at the caller's head, which then receives the node.
    // Elements keep the order of the calls, which the tests rely on when they pick children by
    // position.
    DcmElemNode** tail = &head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
}

// Low byte first, as a US value lies in a DICOM command set: 0x8030 becomes 30 80. The braces
// build the string from two characters, so U16(0) is two zero bytes and not an empty string.
std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

int32_t IndexOf(const char* uid) {
    // A failed lookup is recorded by EXPECT_EQ but does not stop the test.
    int32_t index = 0;
    EXPECT_EQ(DcmUidToIndex(index, uid), 0) << uid;
    return index;
}

class DimseMessagePresenterTest : public PresenterTest {
protected:
    void SetUp() override {
        PresenterTest::SetUp();
        presenter_test::LoadDictionary();
        presentation_.services = PresentationServices::OfProcess();
        DcmSetVRCallback(&DcmDictGetVRAndName);
        // The definition table is static and outlives a test, so it is emptied before and after
        // each one. A record left behind would change the block names that other tests expect.
        DvtSopDefinitionTable::Clear();
    }
    void TearDown() override {
        DvtSopDefinitionTable::Clear();
        PresenterTest::TearDown();
    }

    // A C-ECHO-RQ on a Verification context, without SOP class elements in its command.
    void MakeEcho() {
        // The command field must stay the first element: the response test turns this request into
        // a response by overwriting the value at the head of the list.
        Append(message_.commandSet, 0x0000, 0x0100, 'U', 'S', U16(0x0030));
        Append(message_.commandSet, 0x0000, 0x0110, 'U', 'S', U16(1));
        // In DICOM a data set type of 0101 announces that no data set follows; other values
        // announce one, like the 0000 of the C-STORE below.
        Append(message_.commandSet, 0x0000, 0x0800, 'U', 'S', U16(0x0101));
        message_.abstractSyntaxIndex = DcmUidIndexVerification;
        message_.transferSyntaxIndex = DcmUidIndexImplicitVRLittleEndian;
    }
    // A C-STORE-RQ of a CT image with a small data set.
    static void MakeCtStore(DimseMessage& message, const std::string& modality) {
        // The UID has 25 characters, so a zero byte brings it to the even length DICOM asks for.
        // The lookup key checked later is the UID without that byte.
        Append(message.commandSet, 0x0000, 0x0002, 'U', 'I', std::string(kCtImageStorage) + '\0');
        Append(message.commandSet, 0x0000, 0x0100, 'U', 'S', U16(0x0001));
        Append(message.commandSet, 0x0000, 0x0800, 'U', 'S', U16(0x0000));
        // The character set comes first, so it can apply to the name. The name ends up as the
        // third child of the data set container, Child(2).
        Append(message.dataSet, 0x0008, 0x0005, 'C', 'S', "ISO_IR 100");
        Append(message.dataSet, 0x0008, 0x0060, 'C', 'S', modality);
        Append(message.dataSet, 0x0010, 0x0010, 'P', 'N', "M\xFCller ");
        message.abstractSyntaxIndex = IndexOf(kCtImageStorage);
        message.transferSyntaxIndex = DcmUidIndexExplicitVRLittleEndian;
    }
    std::string DvtSendHead() {
        CMemoryTextFile send, receive;
        // A new presenter for each call makes the lookup run against the table as it stands now.
        // The keys it used remain in presentation_, where the tests read them afterwards.
        CDimseMessagePresenter presenter(presentation_, &message_, 1);
        presenter.WriteDvtScript(send, receive);
        // Takes the first line with its line break. If there is none, npos + 1 wraps to 0 and the
        // result is an empty string, which fails the comparison.
        return send.Text().substr(0, send.Text().find('\n') + 1);
    }

    DimseMessage message_;
};

TEST_F(DimseMessagePresenterTest, DvtBlockNameFromTableOrSopClassName) {
    MakeCtStore(message_, "CT");
    EXPECT_EQ(DvtSendHead(), "SEND C-STORE-RQ \"CT Image\" (\r\n");

    // The record serves only the command it names.
    DvtSopDefinitionTable::Clear();
    testsupport::TempDir dir;
    // Both records carry the same UID and the one for the response comes first, so a match on the
    // UID alone would give CT_RESPONSE.
    testsupport::WriteFile(dir / "defs.txt", std::string(kCtImageStorage) + ",any text,C-STORE-RSP,CT_RESPONSE\r\n" +
                                                 kCtImageStorage + ",any text,C-STORE-RQ,CT_IMAGE\r\n");
    // The file holds two records and 1 is still expected, so the result is not a count of records.
    ASSERT_EQ(DvtSopDefinitionTable::Load((dir / "defs.txt").string()), 1);
    EXPECT_EQ(DvtSendHead(), "SEND C-STORE-RQ \"CT_IMAGE\" (\r\n");
    EXPECT_EQ(presentation_.dvtSopClassKey, kCtImageStorage);
}

TEST_F(DimseMessagePresenterTest, EchoWithoutSopClassIsLookedUpByItsSopClassName) {
    MakeEcho();
    EXPECT_EQ(DvtSendHead(), "SEND C-ECHO-RQ \"Verification\" (\r\n");
    // Without a SOP class UID in the command, the key is the full name belonging to the abstract
    // syntax, while the block shows it without "SOP Class". A record for such a message therefore
    // starts with the name in place of a UID.
    EXPECT_EQ(presentation_.dvtSopClassKey, "Verification SOP Class");
    EXPECT_EQ(presentation_.dvtCommandKey, "C-ECHO-RQ");

    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "defs.txt", "Verification SOP Class,x,C-ECHO-RQ,ECHO\n");
    ASSERT_EQ(DvtSopDefinitionTable::Load((dir / "defs.txt").string()), 1);
    EXPECT_EQ(DvtSendHead(), "SEND C-ECHO-RQ \"ECHO\" (\r\n");
}

TEST_F(DimseMessagePresenterTest, UnknownSopClassIsAllOtherAttributes) {
    // 0x0031 is no DICOM command, and the message has neither a SOP class nor an abstract syntax
    // set, so both parts of the head line fall back to their texts for the unknown.
    Append(message_.commandSet, 0x0000, 0x0100, 'U', 'S', U16(0x0031));
    EXPECT_EQ(DvtSendHead(), "SEND UNKNOWN_SE \"All other attributes\" (\r\n");
}

TEST_F(DimseMessagePresenterTest, CommandOnlyMessageHasNoDataSetParts) {
    MakeEcho();
    CDimseMessagePresenter presenter(presentation_, &message_, 1);
    presenter.BuildTree();
    ASSERT_EQ(tree_.RootNode().ChildCount(), 1u);
    const ElementTreeNode* root = TopItem();
    EXPECT_EQ(root->Record()->content, "Verification SOP Class ; Implicit VR Little Endian: Default Transfer Syntax for DICOM");
    ASSERT_EQ(root->ChildCount(), 1u);
    EXPECT_EQ(root->Child(0)->Record()->label, "Command Set(total:3)");
    EXPECT_EQ(root->Child(0)->ChildCount(), 3u);

    presenter.WriteReport();
    const std::string& report = report_.Text();
    EXPECT_EQ(report.substr(0, report.find('\n') + 1),
              "10.0.0.1:4000>>C-ECHO-RQ\tVerification SOP Class ; Implicit VR Little Endian: Default Transfer Syntax "
              "for DICOM>>10.0.0.2:104 (0: 0.000000 - 0: 0.000000)\r\n");
    EXPECT_NE(report.find("\tCommand Set(total:3)\r\n"), std::string::npos);
    EXPECT_EQ(report.find("\tData Set"), std::string::npos);

    CMemoryTextFile send, receive;
    // One message fills both scripts: the same block opens with SEND in one and with RECEIVE in
    // the other.
    presenter.WriteDvtScript(send, receive);
    EXPECT_NE(send.Text().find("#command attributes\r\n"), std::string::npos);
    EXPECT_EQ(send.Text().find("#dataset attributes"), std::string::npos);
    EXPECT_EQ(receive.Text().substr(0, receive.Text().find('\n') + 1), "RECEIVE C-ECHO-RQ \"Verification\" (\r\n");
    // The last five bytes are the closing bracket, its line break and an empty line that separates
    // the block from the next.
    EXPECT_EQ(send.Text().substr(send.Text().size() - 5), ")\r\n\r\n");
}

TEST_F(DimseMessagePresenterTest, ResponseReportLinePointsToTheRequestor) {
    MakeEcho();
    // Changes the command field from 0x0030 to 0x8030, low byte first; the bit 0x8000 marks a
    // response. The requestor stays on the left of the line and only the arrows turn.
    message_.commandSet->value[0] = 0x30;
    message_.commandSet->value[1] = 0x80;
    CDimseMessagePresenter presenter(presentation_, &message_, 0);
    // With the times off, the line ends right after the acceptor's port, without the bracketed
    // part.
    presenter.SetShowTimes(0);
    presenter.WriteReport();
    EXPECT_EQ(report_.Text().substr(0, report_.Text().find('\n') + 1),
              "10.0.0.1:4000<<C-ECHO-RSP\tVerification SOP Class ; Implicit VR Little Endian: Default Transfer Syntax "
              "for DICOM<<10.0.0.2:104\r\n");
}

TEST_F(DimseMessagePresenterTest, DataSetKindFollowsModalityAndPixelData) {
    struct Case {
        std::string modality;
        bool pixels;
        int32_t kind;
    };
    // "SR " shows that the trailing space does not hinder the match, and KO with pixels shows that
    // the modality takes precedence over pixel data. The two CT cases differ only in the pixel
    // element.
    for (const Case& c : {Case{"SR ", false, DataSetKindStructuredReport}, Case{"KO", true, DataSetKindStructuredReport},
                          Case{"CT", true, DataSetKindPixelData}, Case{"CT", false, DataSetKindPlain}}) {
        DimseMessage message;
        MakeCtStore(message, c.modality);
        if (c.pixels) Append(message.dataSet, 0x7FE0, 0x0010, 'O', 'W', std::string(8, '\1'));
        // Removes the previous case's item, so that TopItem() gives the one built for this
        // message.
        tree_.DeleteAllItems();
        CDimseMessagePresenter presenter(presentation_, &message, 1);
        presenter.BuildTree();
        const ElementTreeNode* container = TopItem()->Child(1);
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(container->Record()->label, c.pixels ? "Data Set(total:4)" : "Data Set(total:3)");
        EXPECT_EQ(container->Record()->actionKind, c.kind) << c.modality << " pixels " << c.pixels;
        EXPECT_EQ(container->Record()->value, &message);
    }
}

TEST_F(DimseMessagePresenterTest, ElementsAfterSpecificCharacterSetAreDecodedInIt) {
    MakeCtStore(message_, "CT");
    // Names reach the report as UTF-16LE: the Latin-1 byte FC must become U+00FC, which the
    // application's UTF-8 would not give.
    presentation_.characterSet = "UTF-8";
    presentation_.autoEncoding = 1;
    CDimseMessagePresenter presenter(presentation_, &message_, 1);
    presenter.WriteReport();
    // The length of 12 is needed because the literal contains zero bytes: without it the string
    // would end after "M" and the search would prove almost nothing. Six characters of two bytes
    // each make 12.
    const std::string utf16(std::string("M\0\xFC\0l\0l\0e\0r\0", 12));
    EXPECT_NE(report_.Text().find(utf16), std::string::npos) << report_.Text();

    // The same presenter has already gone through the set for the report, so the empty character
    // set on the first element also shows that nothing carries over from that pass.
    presenter.BuildTree();
    const ElementTreeNode* dataSet = TopItem()->Child(1);
    ASSERT_NE(dataSet, nullptr);
    EXPECT_EQ(dataSet->Child(0)->Record()->charset, "");  // (0008,0005) itself
    EXPECT_NE(dataSet->Child(2)->Record()->charset, "");  // the name after it
}

TEST_F(DimseMessagePresenterTest, MergeDpmHeaderHasOneTimeWhenFirstAndLastAreEqual) {
    MakeEcho();
    message_.firstSeconds = message_.lastSeconds = 12;
    message_.firstMicroseconds = message_.lastMicroseconds = 5;
    {
        CMemoryTextFile file;
        CDimseMessagePresenter(presentation_, &message_, 1).WriteMergeDpmMessageInfo(file);
        // Microseconds are padded to six digits, so 5 is written as .000005. The 40 characters
        // compared end inside the word that begins the command section.
        EXPECT_EQ(file.Text().substr(0, 40), "[12.000005] C-ECHO-RQ ====\r\n    * COMMAN");
        EXPECT_EQ(file.Text().find("    * DATA SET"), std::string::npos);
    }
    // The seconds remain equal, so a difference in the microseconds alone is enough to turn the
    // single time into a range.
    message_.lastMicroseconds = 900000;
    CMemoryTextFile file;
    CDimseMessagePresenter(presentation_, &message_, 1).WriteMergeDpmMessageInfo(file);
    EXPECT_EQ(file.Text().substr(0, file.Text().find('\n') + 1), "[12.000005-12.900000] C-ECHO-RQ ====\r\n");
}

}  // namespace
