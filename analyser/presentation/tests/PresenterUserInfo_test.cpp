/*
 * Checks how the user information of an association PDU is presented in four forms: tree, report,
 * DVT script and merge listing with byte positions. The helpers fill a UserInformationRecord in
 * which some sub-items are single members with a present flag and others are linked lists. What
 * ties them together is the order number: the writers walk 1, 2, 3 and so on across both kinds,
 * and stop at the first number that is absent. PresenterUnderRoot gives the tree builder a parent
 * item to work under, and the fixture supplies the dictionary that turns UIDs into names. The
 * lengths are set by hand, so they have to agree with the contents wherever an expected text
 * relies on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "analyser/presentation/UserInfoPresenter.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"

namespace {

using presenter_test::ChildRows;
using presenter_test::Row;

// Copies at most capacity - 1 characters and always ends the field with a zero byte. The capacity
// must be at least 1, since 0 would wrap around in the subtraction.
void SetText(char* field, size_t capacity, const char* text) {
    const size_t n = std::min(std::strlen(text), capacity - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// Appends to the role list, but where the role is presented depends on order, not on when it was
// added. The order numbers of one record must be unique and without gaps for the sub-item to be
// reached.
SCPSCURoleSelectRecord* AddRole(UserInformationRecord& ui, int32_t order, const char* uid, uint8_t scu, uint8_t scp) {
    auto* r = new SCPSCURoleSelectRecord;
    r->itemType = 0x54;
    r->uidLen = static_cast<uint16_t>(std::strlen(uid));
    // The 4 covers the 2-byte UID length and one byte for each role, so a UID of 25 characters
    // gives 29.
    r->length = static_cast<uint16_t>(r->uidLen + 4);
    SetText(r->uid, sizeof(r->uid), uid);
    r->scuRole = scu;
    r->scpRole = scp;
    r->order = order;
    AppendRecord(ui.roleSelections, r);
    return r;
}

// This sub-item is a member and not a list entry, so a second call replaces the first. The present
// flag tells a received value of 0 from a sub-item that never came.
void SetMaxLength(UserInformationRecord& ui, int32_t order, uint32_t value) {
    ui.maximumLength.itemType = 0x51;
    ui.maximumLength.length = 4;
    ui.maximumLength.maximumLength = value;
    ui.maximumLength.present = 1;
    ui.maximumLength.order = order;
}

void SetVersion(UserInformationRecord& ui, int32_t order, const char* name) {
    ui.implementationVersion.itemType = 0x55;
    // The length is that of the full name, even if SetText has to shorten the stored copy, so test
    // names should fit the field.
    ui.implementationVersion.length = static_cast<uint16_t>(std::strlen(name));
    SetText(ui.implementationVersion.name, sizeof(ui.implementationVersion.name), name);
    ui.implementationVersion.present = 1;
    ui.implementationVersion.order = order;
}

void SetClass(UserInformationRecord& ui, int32_t order, const char* uid) {
    ui.implementationClass.itemType = 0x52;
    ui.implementationClass.length = static_cast<uint16_t>(std::strlen(uid));
    SetText(ui.implementationClass.uid, sizeof(ui.implementationClass.uid), uid);
    ui.implementationClass.present = 1;
    ui.implementationClass.order = order;
}

// Presents the user information under a root item of its own.
class PresenterUnderRoot : public CPresenter {
public:
    // No PDU record is passed, because Build hands the user information straight to the tree
    // builder.
    explicit PresenterUnderRoot(PresentationState& presentation) : CPresenter(presentation, nullptr, 1) {}
    std::string Build(const UserInformationRecord& ui) {
        // The builder inserts below currentParent_, so this must be set first. The user
        // information then lies at TopItem()->Child(0), where the tests look for it.
        currentParent_ = presentation_.activeTree->InsertItem(nullptr, "root", "", 1, "");
        return BuildUserInformationTree(ui);
    }
};

class UserInfoTest : public presenter_test::PresenterTest {
protected:
    // The base set-up connects the tree and report. The dictionary is loaded before the services
    // of the process are taken, so that UIDs can be shown with their names.
    void SetUp() override {
        PresenterTest::SetUp();
        presenter_test::LoadDictionary();
        presentation_.services = PresentationServices::OfProcess();
    }
};

TEST_F(UserInfoTest, MaximumLengthOnly) {
    UserInformationRecord ui;
    // The 8 bytes are the one sub-item: a 4-byte header and a 4-byte value.
    ui.length = 8;
    ui.present = 1;
    SetMaxLength(ui, 1, 16384);
    ui.maximumLength.diagnostics.Add("MaximumLength", "below 4096\r\n");
    ui.diagnostics.Add("InvalidSubType", "sub-item 60H\r\n");

    PresenterUnderRoot p(presentation_);
    // The returned text lists the item's own errors before those of its sub-items, ready for the
    // caller to show on the parent row.
    EXPECT_EQ(p.Build(ui), "sub-item 60H;below 4096;");
    const ElementTreeNode* top = TopItem()->Child(0);
    // The row holds its own starred error followed by the full returned text, which begins with
    // the same error. That is why "sub-item 60H;" stands here twice.
    EXPECT_EQ(presenter_test::RowOf(top), (Row{"User Infomation", "", "* sub-item 60H;sub-item 60H;below 4096;"}));
    // The first three rows describe the item itself, so sub-items start at index 3. The error is
    // passed up to the sub-item's row without a star, and the star stays on the value row below
    // it.
    EXPECT_EQ(ChildRows(top), (std::vector<Row>{{"Item Type", "80(50H)", ""},
                                                {"Reserved", "", ""},
                                                {"Item Length", "8(8H)", ""},
                                                {"Max Sub-Length", "16384(4000H)", "below 4096;"}}));
    EXPECT_EQ(ChildRows(top->Child(3)), (std::vector<Row>{{"Item Type", "81(51H)", ""},
                                                          {"Reserved", "", ""},
                                                          {"Item Length", "4(4H)", ""},
                                                          {"Maximum Length", "16384(4000H)", "* below 4096;"}}));
    // The report gives the value in decimal and leaves the diagnostics out.
    WriteUserInformationReport(presentation_, ui);
    EXPECT_EQ(report_.Text(), "\tUser Information\r\n\t\tMax Sub-Length:\t16384\r\n");
}

TEST_F(UserInfoTest, SubItemsInArrivalOrderAcrossForms) {
    UserInformationRecord ui;
    ui.present = 1;
    // The class is set first but has order 3, so it must come after both roles. This shows that
    // neither the call order nor the kind of sub-item decides the sequence.
    SetClass(ui, 3, "1.2.3.4");
    AddRole(ui, 1, "1.2.840.10008.5.1.4.1.1.2", 1, 0);
    AddRole(ui, 2, "1.2.9", 0, 1);
    // A maximum length of 0 is a real value and has to be shown, since the sub-item is marked
    // present.
    SetMaxLength(ui, 4, 0);
    SetVersion(ui, 6, "AFTER_GAP");  // order 5 is missing: the walk ends before it

    PresenterUnderRoot p(presentation_);
    p.Build(ui);
    const ElementTreeNode* top = TopItem()->Child(0);
    // Three rows of the item plus the sub-items with orders 1 to 4; the version with order 6 is
    // not reached.
    ASSERT_EQ(top->ChildCount(), 3u + 4u);
    // Roles are numbered among themselves. A UID known to the dictionary is replaced by its name
    // here, while the unknown 1.2.9 below stays as it is.
    EXPECT_EQ(presenter_test::RowOf(top->Child(3)),
              (Row{"SCP SCU Role Selection 1", "CT Image Storage: (support of the SCU role)(non support of the SCP role)", ""}));
    EXPECT_EQ(presenter_test::RowOf(top->Child(4)),
              (Row{"SCP SCU Role Selection 2", "1.2.9: (non support of the SCU role)(support of the SCP role)", ""}));
    EXPECT_EQ(presenter_test::RowOf(top->Child(5)), (Row{"Implementation Class", "1.2.3.4", ""}));
    EXPECT_EQ(presenter_test::RowOf(top->Child(6)), (Row{"Max Sub-Length", "0(0H)", ""}));
    // The item length 29 is the UID's 25 characters plus 4. In contrast to the summary row, the
    // UID row keeps the number and adds the name in brackets.
    EXPECT_EQ(ChildRows(top->Child(3)),
              (std::vector<Row>{{"Item Type", "84(54H)", ""},
                                {"Reserved", "", ""},
                                {"Item Length", "29(1DH)", ""},
                                {"UID Length", "25(19H)", ""},
                                {"SOP Class UID", "1.2.840.10008.5.1.4.1.1.2 (CT Image Storage)", ""},
                                {"SCU Role", "1(support of the SCU role)", ""},
                                {"SCP Role", "0(non support of the SCP role)", ""}}));

    CMemoryTextFile a, b;
    WriteUserInformationDvt(a, b, ui);
    // A script entry puts the SCP role before the SCU role: the first role was added with SCU 1
    // and SCP 0 and so reads 0, 1. Both roles share one heading.
    const std::string dvt =
        "\tSCPSCU-ROLE-SELECTION\r\n"
        "\t\t(\"1.2.840.10008.5.1.4.1.1.2\", 0, 1)\r\n"
        "\t\t(\"1.2.9\", 1, 0)\r\n"
        "\tIMPLEMENTATION-CLASS-UID \"1.2.3.4\"\r\n"
        "\tMAXIMUM-LENGTH-RECEIVED 0\r\n";
    EXPECT_EQ(a.Text(), dvt);
    // The same lines go to both files, so the send and the receive script describe the same user
    // information.
    EXPECT_EQ(b.Text(), dvt);

    WriteUserInformationReport(presentation_, ui);
    EXPECT_EQ(report_.Text(),
              "\tUser Information\r\n"
              "\t\tSCP SCU Role Selection:\t1.2.840.10008.5.1.4.1.1.2 (CT Image Storage): SCU Role:support of the SCU "
              "role, SCP Role:non support of the SCP role\r\n"
              "\t\tSCP SCU Role Selection:\t1.2.9: SCU Role:non support of the SCU role, SCP Role:support of the SCP "
              "role\r\n"
              "\t\tImplementation Class:\t1.2.3.4\r\n"
              "\t\tMax Sub-Length:\t0\r\n");
}

TEST_F(UserInfoTest, UserIdentityAndExtendedNegotiation) {
    UserInformationRecord ui;
    ui.present = 1;
    auto* rq = new UserIdentityRQRecord;
    rq->itemType = 0x58;
    rq->identityType = 2;
    rq->positiveResponseRequested = 1;
    // With 41 bytes the field is one longer than the 40 that the report prints before it adds
    // dots.
    rq->primary.assign(41, 0xAB);
    rq->primaryLen = 41;
    rq->secondary = {'p', 'w'};
    rq->secondaryLen = 2;
    // The 6 covers one byte each for the identity type and the response request, and two bytes for
    // each of the two field lengths: 6 + 41 + 2 = 49.
    rq->length = static_cast<uint16_t>(6 + 41 + 2);
    rq->order = 1;
    AppendRecord(ui.identityRequests, rq);
    auto* ac = new UserIdentityACRecord;
    ac->itemType = 0x59;
    ac->length = 2;
    ac->order = 2;  // empty response: no report line, the walk goes on
    AppendRecord(ui.identityAccepts, ac);
    auto* ext = new SOPClsExtNegotiationRecord;
    ext->itemType = 0x56;
    SetText(ext->uid, sizeof(ext->uid), "1.2.840.10008.5.1.4.1.2.1.1");
    ext->uidLen = 27;
    ext->appInfo[0] = 1;
    // The two bytes appear joined in hex as 011F in the report and the tree, but as the decimal
    // numbers 1, 31 in the script.
    ext->appInfo[1] = 0x1F;
    ext->appInfoLen = 2;
    // Two bytes for the UID length, 27 for the UID and 2 for the application information.
    ext->length = 2 + 27 + 2;
    ext->order = 3;
    AppendRecord(ui.extNegotiations, ext);
    auto* rq2 = new UserIdentityRQRecord;
    rq2->itemType = 0x58;
    // The type 9 and the response value 5 have no known meaning, so the number is kept and an
    // "Unknown" text is added. The fields stay empty, and the report then prints no line for
    // either of them.
    rq2->identityType = 9;
    rq2->positiveResponseRequested = 5;
    rq2->order = 4;
    AppendRecord(ui.identityRequests, rq2);

    std::string hex40;
    // Forty bytes make 80 hex digits, two for each byte.
    for (int i = 0; i < 40; ++i) hex40 += "AB";
    WriteUserInformationReport(presentation_, ui);
    // The response at order 2 has no line, yet the sub-items with orders 3 and 4 follow, so an
    // empty sub-item must not end the walk. The secondary field is shown in hex too: 'p' and 'w'
    // give 7077.
    EXPECT_EQ(report_.Text(),
              "\tUser Information\r\n"
              "\t\tUser Identity RQ:\t User Identity Type:[2 (Username as a string in UTF-8 and passcode)], Positive "
              "Response Requested:[1 (positive response requested)]\r\n"
              "\t\t\tPrimary Field: " + hex40 + "...\r\n"
              "\t\t\tSecondary Field: 7077\r\n"
              "\t\tSop Class Extended Negotiation:\t1.2.840.10008.5.1.4.1.2.1.1 (Patient Root Query/Retrieve "
              "Information Model - FIND), Service Class Application Information:[011F]\r\n"
              "\t\tUser Identity RQ:\t User Identity Type:[9 (Unknown User Identity Type)], Positive Response "
              "Requested:[5 (Unknown Positive Response Requested)]\r\n");

    PresenterUnderRoot p(presentation_);
    p.Build(ui);
    const ElementTreeNode* top = TopItem()->Child(0);
    // Unlike the report, the tree has a row for the empty response too, so all four sub-items are
    // counted.
    ASSERT_EQ(top->ChildCount(), 3u + 4u);
    EXPECT_EQ(ChildRows(top->Child(3)),
              (std::vector<Row>{{"Item Type", "88(58H)", ""},
                                {"Reserved", "", ""},
                                {"Item Length", "49(31H)", ""},
                                {"User Identity Type", "2 (Username as a string in UTF-8 and passcode)", ""},
                                {"Positive Response Requested", "1 (positive response requested)", ""},
                                {"Primary Field Length", "41(29H)", ""},
                                {"Primary Field", "", ""},
                                {"Secondary Field Length", "2(2H)", ""},
                                {"Secondary Field", "", ""}}));
    // The row carries the full length of the field; the limit of 40 bytes applies to the report.
    EXPECT_EQ(top->Child(3)->Child(6)->Record()->valueLength, 41);
    EXPECT_EQ(presenter_test::RowOf(top->Child(4)), (Row{"User Identity AC", "", ""}));
    // For an empty response the length row is the last one, and no row for the response itself
    // follows it.
    EXPECT_EQ(ChildRows(top->Child(4)).back(), (Row{"Server Response Length", "0(0H)", ""}));
    EXPECT_EQ(presenter_test::RowOf(top->Child(5)),
              (Row{"Sop Class Extended Negotiation 1", "Patient Root Query/Retrieve Information Model - FIND: 011F", ""}));

    CMemoryTextFile a, b;
    WriteUserInformationDvt(a, b, ui);
    // The identity sub-items leave no trace in the script, not even a heading.
    EXPECT_EQ(a.Text(), "\tSOP-CLASS-EXTENDED-NEGOTIATION\r\n\t\t(\"1.2.840.10008.5.1.4.1.2.1.1\", 1, 31)\r\n");
}

TEST_F(UserInfoTest, MergeDpmOfAnAccept) {
    UserInformationRecord ui;
    ui.present = 1;
    // The sub-items take 8, 13 and 6 bytes, each with its 4-byte header: 8 + 13 + 6 = 27. The
    // listing starts at position 101 and so ends at 100 + 4 + 27 = 131.
    ui.length = 27;
    SetMaxLength(ui, 1, 16384);
    AddRole(ui, 2, "1.2.3", 0, 1);
    SetVersion(ui, 3, "V1");
    CMemoryTextFile out;
    // The third argument is the number of bytes before the item, so the first position is one
    // more. The last argument 0 selects the wording of an answer, in which a role is accepted or
    // rejected.
    WriteUserInformationMergeDpm(out, ui, 100, 0);
    EXPECT_EQ(out.Text(),
              "\t\tUser-Information Item (50H)\r\n"
              "\r\n"
              "\t101\tItem type\t50H\r\n"
              "\t102\tReserved\t00 (not tested)\r\n"
              "\t103-104\tItem length\t27\r\n"
              "\r\n"
              "\t\tMaximum Length Sub-Item (51H)\r\n"
              "\r\n"
              "\t105\tItem type\t51H\r\n"
              "\t106\tReserved\t00 (not tested)\r\n"
              "\t107-108\tItem length\t4\r\n"
              "\t109-112\tMaximum Length Received\t16384\r\n"
              "\r\n"
              "\t\tSCP/SCU Role Seclection Sub-Item (54H)\r\n"
              "\r\n"
              "\t113\tItem type\t54H\r\n"
              "\t114\tReserved\t00 (not tested)\r\n"
              "\t115-116\tItem length\t9\r\n"
              "\t117-118\tUID Length\t5\r\n"
              "\t119-123\tSOP Class UID\t1.2.3\r\n"
              "\t124\tSCU Role\t0 (proposal of SCU role selection rejected)\r\n"
              "\t125\tSCP Role\t1 (proposal of SCP role selection accepted)\r\n"
              "\r\n"
              "\t\tImplementation Version Name Sub-Item (55H)\r\n"
              "\r\n"
              "\t126\tItem type\t55H\r\n"
              "\t127\tReserved\t00 (not tested)\r\n"
              "\t128-129\tItem length\t2\r\n"
              "\t130-131\tImplementation Version Name\tV1\r\n");

    // The requestor's wording of the same entry.
    out.Clear();
    // The positions stay the same and the role texts change: a requestor states support, where the
    // answer accepts or rejects a proposal.
    WriteUserInformationMergeDpm(out, ui, 100, 1);
    EXPECT_NE(out.Text().find("\t124\tSCU Role\t0 (non support of the SCU role)\r\n"
                              "\t125\tSCP Role\t1 (support of the SCP role)\r\n"),
              std::string::npos);
}

TEST_F(UserInfoTest, MergeDpmIdentityAndExtendedNegotiationPositions) {
    UserInformationRecord ui;
    ui.present = 1;
    auto* rq = new UserIdentityRQRecord;
    rq->itemType = 0x58;
    rq->identityType = 1;
    rq->primary = {'b', 'o', 'b'};
    rq->primaryLen = 3;
    // The secondary length field is still counted, although the secondary field is empty: 6 + 3 =
    // 9.
    rq->length = 6 + 3;
    rq->order = 1;
    AppendRecord(ui.identityRequests, rq);
    auto* ext = new SOPClsExtNegotiationRecord;
    ext->itemType = 0x56;
    SetText(ext->uid, sizeof(ext->uid), "1.2");
    ext->uidLen = 3;
    ext->appInfo[0] = 1;
    ext->appInfoLen = 1;
    ext->length = 2 + 3 + 1;
    ext->order = 2;
    AppendRecord(ui.extNegotiations, ext);
    CMemoryTextFile out;
    // The item length was left at 0, and the sub-items are listed all the same: the walk follows
    // the order numbers and not the length.
    WriteUserInformationMergeDpm(out, ui, 0, 1);
    // The identity item takes 4 + 9 = 13 bytes, positions 5 to 17, so the next item starts at 18.
    // Dump labels are one less than the position: 13 gives 000c and 27 gives 001a. The empty
    // secondary field has a length line but no line of its own, and the single information byte is
    // still written as the range 27-27.
    const std::string expected =
        "\t\tUser-Information Item (50H)\r\n\r\n\t1\tItem type\t50H\r\n\t2\tReserved\t00 (not tested)\r\n"
        "\t3-4\tItem length\t0\r\n\r\n"
        // P = 4
        "\t\tUser Identity RQ Sub-Item (58H)\r\n\r\n\t5\tItem type\t58H\r\n\t6\tReserved\t00 (not tested)\r\n"
        "\t7-8\tItem length\t9\r\n"
        "\t9\tUser Identity Type\t1H\r\n"
        "\t10\tPositive Response Requested\t0H\r\n"
        "\t11-12\tPrimary Field Length\t3\r\n"
        "\t13-15\tPrimary Field\t\r\n"
        "\r\n000c: 62 6f 62 \r\n       b  o  b \r\n\r\n"
        "\t16-17\tSecondary Field Length\t0\r\n"
        // P = 17
        "\t\tSop Class Extended Negotiation Sub-Item (56H)\r\n\r\n\t18\tItem type\t56H\r\n"
        "\t19\tReserved\t00 (not tested)\r\n\t20-21\tItem length\t6\r\n"
        "\t22-23\tSOP Class UID Length\t3\r\n"
        "\t24-26\tSOP Class UID\t1.2\r\n"
        "\t27-27\tService Class Application Information\t\r\n"
        "\r\n001a: 01 \r\n         \r\n\r\n";
    EXPECT_EQ(out.Text(), expected);
}

}  // namespace
