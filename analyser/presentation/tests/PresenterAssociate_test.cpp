/*
 * Checks the text and the tree that the A-ASSOCIATE presenters make from PDU records built by
 * hand. Small helpers fill a record and hang contexts and sub-items on it; a presenter then writes
 * into a memory file, and the whole text is compared. The byte positions in these texts are
 * running sums, so an item that advances by the wrong amount shifts every line after it. The
 * remaining tests call the text functions for results and roles directly, and build one tree
 * branch through a derived presenter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "analyser/presentation/AssociatePresenter.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"

namespace {

using presenter_test::ChildRows;
using presenter_test::Row;

// Copies at most capacity - 1 characters and always ends the field with a zero, so longer text is
// cut. The capacity must be at least 1, or the subtraction wraps round.
void SetText(char* field, size_t capacity, const char* text) {
    const size_t n = std::min(std::strlen(text), capacity - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// Sets what kHeadLines expects. The titles are padded with blanks to the 16 characters of their
// fields, and the length is only a value to be printed: it is not worked out from the items added
// later.
void FillHead(AssociatePduRecord& r) {
    r.length = 122;
    r.protocolVersion = 1;
    SetText(r.calledAeTitle, sizeof(r.calledAeTitle), "ANY-SCP         ");
    SetText(r.callingAeTitle, sizeof(r.callingAeTitle), "ECHOSCU         ");
}

// Appends in order, which is also the order in the text. The record comes from the heap and is
// linked into the context's list; the pointer returned lets the caller alter it afterwards.
TransferSyntaxRecord* AddTransfer(PresentationContextRecord& pc, const char* uid) {
    auto* ts = new TransferSyntaxRecord;
    ts->itemType = 0x40;
    ts->length = static_cast<uint16_t>(std::strlen(uid));
    SetText(ts->name, sizeof(ts->name), uid);
    ts->present = 1;
    AppendRecord(pc.transferSyntaxes, ts);
    return ts;
}

// A null ts leaves the sub-item absent, while an empty one makes it present with no name. The two
// cases print differently and advance the position differently.
PresentationContextAcceptRecord* AddAccepted(AssociatePduRecord& r, uint8_t id, uint8_t result, const char* ts) {
    auto* pc = new PresentationContextAcceptRecord;
    pc->itemType = 0x21;
    pc->contextId = id;
    pc->result = result;
    if (ts != nullptr) {
        pc->transferSyntax.itemType = 0x40;
        pc->transferSyntax.present = 1;
        pc->transferSyntax.length = static_cast<uint16_t>(std::strlen(ts));
        SetText(pc->transferSyntax.name, sizeof(pc->transferSyntax.name), ts);
    }
    // Four fixed bytes follow the item's length field, then 4 bytes of sub-item header and the
    // name if there is one: a null ts gives 4, an empty one 8.
    pc->length = static_cast<uint16_t>(4 + (ts != nullptr ? 4 + std::strlen(ts) : 0));
    AppendRecord(r.acceptedContexts, pc);
    return pc;
}

// A format text: %x takes the PDU type, so the request and accept tests can share it. The fixed
// part ends at byte 74, which is why the first item starts at 75.
const char* const kHeadLines =
    "\t1\tPDU type\t%xH\r\n"
    "\t2\tReserved\t00 (not tested)\r\n"
    "\t3-6\tPDU length\t122\r\n"
    "\t7-8\tProtocol version\t1\r\n"
    "\t9-10\tReserved\t00 00 (not tested)\r\n"
    "\t11-26\tCalled AE Title\t\"ANY-SCP         \"\r\n"
    "\t27-42\tCalling AE Title\t\"ECHOSCU         \"\r\n"
    "\t43-74\tReserved\t00 00 ... (not tested)\r\n"
    "\r\n";

class AssociateTest : public presenter_test::PresenterTest {};

TEST_F(AssociateTest, RequestDetailWithoutApplicationContextStartsAt75) {
    AssociatePduRecord r(1);
    FillHead(r);
    auto* pc = new PresentationContextRecord;
    pc->itemType = 0x20;
    // 50 is the sum of the parts: 4 fixed bytes, 4 + 17 for the abstract syntax, 4 + 17 for the
    // first transfer syntax and 4 for the empty one.
    pc->length = 50;
    pc->contextId = 1;
    pc->abstractSyntax.itemType = 0x30;
    pc->abstractSyntax.length = 17;
    SetText(pc->abstractSyntax.name, sizeof(pc->abstractSyntax.name), "1.2.840.10008.1.1");
    AddTransfer(*pc, "1.2.840.10008.1.2");
    // A sub-item without a name still prints its type, reserved and length lines and takes up
    // bytes 125 to 128, but it gets no name line.
    AddTransfer(*pc, "")->length = 0;
    AppendRecord(r.presentationContexts, pc);

    CAssociateRQPresenter p(presentation_, &r, 1);
    // Start and end are equal, so the header shows a single time, with the second argument as six
    // digits of microseconds. The accept test uses different times and gets a range.
    p.SetTimes(5, 1, 5, 1);
    CMemoryTextFile out;
    p.WriteMergeDpmPduInfo(out);
    EXPECT_EQ(out.Text(), "[5.000001] A-ASSOCIATE-RQ ====\r\n" + FormatText(kHeadLines, 1u) +
                              "\t\tPresentation Context Item, RQ (20H)\r\n"
                              "\r\n"
                              "\t75\tItem type\t20H\r\n"
                              "\t76\tReserved\t00 (not tested)\r\n"
                              "\t77-78\tItem length\t50\r\n"
                              "\t79\tPresentation Context ID\t1\r\n"
                              "\t80\tReserved\t00 (not tested)\r\n"
                              "\t81\tReserved\t00 (not tested)\r\n"
                              "\t82\tReserved\t00 (not tested)\r\n"
                              "\r\n"
                              "\t\tAbstract Syntax Sub-Item (30H)\r\n"
                              "\r\n"
                              "\t83\tItem type\t30H\r\n"
                              "\t84\tReserved\t00 (not tested)\r\n"
                              "\t85-86\tItem length\t17\r\n"
                              "\t87-103\tAbstract Syntax Name\t1.2.840.10008.1.1\r\n"
                              "\r\n"
                              "\t\tTransfer Syntax Sub-Item (40H)\r\n"
                              "\r\n"
                              "\t104\tItem type\t40H\r\n"
                              "\t105\tReserved\t00 (not tested)\r\n"
                              "\t106-107\tItem length\t17\r\n"
                              "\t108-124\tTransfer Syntax Name\t1.2.840.10008.1.2\r\n"
                              "\r\n"
                              "\t\tTransfer Syntax Sub-Item (40H)\r\n"
                              "\r\n"
                              "\t125\tItem type\t40H\r\n"
                              "\t126\tReserved\t00 (not tested)\r\n"
                              "\t127-128\tItem length\t0\r\n"
                              "\r\n");
    out.Clear();
    // The message section only points to the PDU section, so the details are not written twice.
    p.WriteMergeDpmMessageInfo(out);
    EXPECT_EQ(out.Text(), "[5.000001] A-ASSOCIATE-RQ ====\r\nACSE Service element info: see ACSE PDU\r\n");
}

// The positions show each item's size: the application context takes 75 to 99 (4 + 21), the first
// presentation context 100 to 107, the second 108 to 115 with its empty sub-item at 116 to 119,
// and the user information starts at 120.
TEST_F(AssociateTest, AcceptDetailResultsMissingSyntaxAndUserInformationPosition) {
    AssociatePduRecord r(2);
    FillHead(r);
    r.applicationContext.present = 1;
    r.applicationContext.itemType = 0x10;
    r.applicationContext.length = 21;
    SetText(r.applicationContext.name, sizeof(r.applicationContext.name), "1.2.840.10008.3.1.1.1");
    AddAccepted(r, 1, 3, nullptr);
    // 9 is not a known result, so the text has to say so and carry on with the sub-item that
    // follows.
    AddAccepted(r, 3, 9, "");
    r.userInformation.present = 1;
    r.userInformation.length = 0;

    CAssociateACPresenter p(presentation_, &r, 0);
    p.SetTimes(5, 1, 6, 2);
    CMemoryTextFile out;
    p.WriteMergeDpmPduInfo(out);
    EXPECT_EQ(out.Text(), "[5.000001-6.000002] A-ASSOCIATE-AC ====\r\n" + FormatText(kHeadLines, 2u) +
                              "\t\tApplication Context Item (10H)\r\n"
                              "\r\n"
                              "\t75\tItem type\t10H\r\n"
                              "\t76\tReserved\t00 (not tested)\r\n"
                              "\t77-78\tItem length\t21\r\n"
                              "\t79-99\tApplication Context Name\t1.2.840.10008.3.1.1.1\r\n"
                              "\r\n"
                              "\t\tPresentation Context Item, AC (21H)\r\n"
                              "\r\n"
                              "\t100\tItem type\t21H\r\n"
                              "\t101\tReserved\t00 (not tested)\r\n"
                              "\t102-103\tItem length\t4\r\n"
                              "\t104\tPresentation Context ID\t1\r\n"
                              "\t105\tReserved\t00 (not tested)\r\n"
                              "\t106\tResult/Reason\t3 (abstract syntax not supported)\r\n"
                              "\t107\tReserved\t00 (not tested)\r\n"
                              "\r\n"
                              // no transfer syntax: P advanced by 8 only
                              "\t\tPresentation Context Item, AC (21H)\r\n"
                              "\r\n"
                              "\t108\tItem type\t21H\r\n"
                              "\t109\tReserved\t00 (not tested)\r\n"
                              "\t110-111\tItem length\t8\r\n"
                              "\t112\tPresentation Context ID\t3\r\n"
                              "\t113\tReserved\t00 (not tested)\r\n"
                              "\t114\tResult/Reason\t9 (incorrect result/reason value)\r\n"
                              "\t115\tReserved\t00 (not tested)\r\n"
                              "\r\n"
                              "\t\tTransfer Syntax Sub-Item (40H)\r\n"
                              "\r\n"
                              "\t116\tItem type\t40H\r\n"
                              "\t117\tReserved\t00 (not tested)\r\n"
                              "\t118-119\tItem length\t0\r\n"
                              "\r\n"
                              "\t\tUser-Information Item (50H)\r\n"
                              "\r\n"
                              "\t120\tItem type\t50H\r\n"
                              "\t121\tReserved\t00 (not tested)\r\n"
                              "\t122-123\tItem length\t0\r\n"
                              "\r\n");
}

TEST(AssociateTexts, PresentationContextResultTexts) {
    struct Case {
        uint32_t value;
        const char *merge, *tree;
    };
    // For the unknown value 9 the merge text has a remark, while the tree text stays empty.
    const Case cases[] = {
        {0, "acceptance", "acceptance"},
        {1, "user rejection", "user-rejection"},
        {2, "no reason", "user-no-reason"},
        {3, "abstract syntax not supported", "abstract-syntax-not-supported (provider rejection)"},
        {4, "transfer syntax not supported", "transfer-syntaxes-not-supported (provider rejection)"},
        {9, "incorrect result/reason value", ""},
    };
    for (const Case& c : cases) {
        // Form 2 selects the wording of the merged text; forms 0 and 1 both give the wording of
        // the tree.
        EXPECT_EQ(GetPresentationContextResultText(c.value, 2), c.merge);
        EXPECT_EQ(GetPresentationContextResultText(c.value, 0), c.tree);
        EXPECT_EQ(GetPresentationContextResultText(c.value, 1), c.tree);
    }
}

// Roles are recorded from the requestor's point of view, so asking for the acceptor swaps them: an
// SCU role alone reads as SCP for the acceptor.
TEST(AssociateTexts, RoleSelectionTexts) {
    SCPSCURoleSelectRecord first, second, third;
    // The blanks around this UID are deliberate: the lookup has to find it without them, just as
    // it has to ignore the tab before a UID it is asked for.
    SetText(first.uid, sizeof(first.uid), " 1.2.840.10008.5.1.4.1.1.2 ");
    first.scuRole = 1;
    first.scpRole = 0;
    first.next = &second;
    SetText(second.uid, sizeof(second.uid), "1.2.840.10008.5.1.4.1.1.4");
    second.scuRole = 0;
    second.scpRole = 0;
    second.next = &third;
    SetText(third.uid, sizeof(third.uid), "1.2.840.10008.5.1.4.1.1.7");
    third.scuRole = 1;
    third.scpRole = 1;
    struct Case {
        const char* uid;
        int requestor;
        const char* text;
    };
    // The UID ending in .20 must not be found through the entry ending in .2, so a match on the
    // beginning is not enough. The entry ending in .4 is found but has neither role, and gives an
    // empty text like an unknown UID.
    const Case cases[] = {
        {"1.2.840.10008.5.1.4.1.1.2", 0, "   SCP Role for acceptor (SCU Role explicitly negotiatied by requestor)\r\n"},
        {"1.2.840.10008.5.1.4.1.1.2", 1, "   SCU Role (explicit negotiation by requestor)\r\n"},
        {"\t1.2.840.10008.5.1.4.1.1.2", 1, "   SCU Role (explicit negotiation by requestor)\r\n"},
        {"1.2.840.10008.5.1.4.1.1.20", 1, ""},
        {"1.2.840.10008.5.1.4.1.1.4", 1, ""},
        {"1.2.840.10008.5.1.4.1.1.7", 1, "   SCU & SCP Role (explicit negotiation by requestor)\r\n"},
        {"1.2.840.10008.5.1.4.1.1.7", 0,
         "   SCU & SCP Role for acceptor (SCP & SCU Role explicitly negotiatied by requestor)\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(GetRoleSelectionText(&first, c.uid, c.requestor), c.text) << c.uid;
    // The record is changed in place so that only the SCP role is left, the one combination the
    // table does not cover.
    third.scuRole = 0;
    EXPECT_EQ(GetRoleSelectionText(&first, "1.2.840.10008.5.1.4.1.1.7", 1),
              "   SCP Role (explicit negotiation by requestor)\r\n");
    EXPECT_EQ(GetRoleSelectionText(&first, "1.2.840.10008.5.1.4.1.1.7", 0),
              "   SCU Role for acceptor (SCP Role explicitly negotiatied by requestor)\r\n");
    // A list without entries gives an empty text.
    EXPECT_EQ(GetRoleSelectionText(nullptr, "1.2", 1), "");
    // The records live on the stack, so the chain is undone before they are destroyed and nothing
    // can follow a link to them.
    first.next = nullptr;
    second.next = nullptr;
}

TEST_F(AssociateTest, ApplicationContextTree) {
    // The dictionary is needed for the name in brackets that the tree shows after the UID.
    presenter_test::LoadDictionary();
    presentation_.services = PresentationServices::OfProcess();
    ApplicationContextRecord ac;
    ac.present = 1;
    ac.itemType = 0x10;
    ac.length = 21;
    SetText(ac.name, sizeof(ac.name), "1.2.840.10008.3.1.1.1");
    // A remark on one field has to surface in three places: on its own row as "* odd;", on the
    // parent row as "odd;" and in the return value, with the line break turned into a semicolon.
    ac.diagnostics.Add("Length", "odd\r\n");
    AssociatePduRecord r(1);
    // The derived type reaches the presenter's inner members. It inserts a root and makes it the
    // current parent first, because the branch is built beneath that node.
    struct Probe : CAssociateRQPresenter {
        using CAssociateRQPresenter::CAssociateRQPresenter;
        std::string Run(const ApplicationContextRecord& item) {
            currentParent_ = presentation_.activeTree->InsertItem(nullptr, "root", "", 1, "");
            return BuildApplicationContextTree(item);
        }
    } p(presentation_, &r, 1);
    EXPECT_EQ(p.Run(ac), "odd;");
    const ElementTreeNode* node = TopItem()->Child(0);
    const std::string name = "1.2.840.10008.3.1.1.1 (DICOM Application Context Name)";
    EXPECT_EQ(presenter_test::RowOf(node), (Row{"Application Context", name, "odd;"}));
    // Numbers appear in decimal with the hex form in brackets, so 21 becomes "21(15H)". Only the
    // length row carries the remark.
    EXPECT_EQ(ChildRows(node), (std::vector<Row>{{"Item Type", "16(10H)", ""},
                                                 {"Reserved", "", ""},
                                                 {"Item Length", "21(15H)", "* odd;"},
                                                 {"Application Context Name", name, ""}}));
    // The node's record has the same 1 that the presenter was constructed with.
    EXPECT_EQ(node->Record()->direction, 1);
}

}  // namespace
