// Report lines, DVT blocks and MergeDPM services lists of the A-ASSOCIATE-RQ and -AC
// presenters, against texts written out by hand, and the context map between request and
// accept in each kind of output.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/AssociateExports.h"
#include "analyser/presentation/tests/AssociateTestRecords.h"

using namespace assoc_test;

namespace {

// The lines after the head when a record keeps the default titles and its application context is
// present. Tests that change either write out their own text.
constexpr const char* kTitles =
    "\tCalled Ap Title:\tSTORESCP\r\n"
    "\tCalling Ap Title:\tSTORESCU\r\n"
    "\tApplication Context:\t1.2.840.10008.3.1.1.1 (DICOM Application Context Name)\r\n";

// Both presenters of a test work on the same presentation_, so the context map a request leaves
// there is what the following accept looks its SOP classes up in.
class AssociateExportTest : public StateTest {
protected:
    // Times are switched off so that the head ends after the endpoints and the expected texts need
    // no frame numbers. The presenter's last argument is 1 for a request and 0 for an accept.
    void ReportRQ(const AssociatePduRecord& r) {
        CAssociateRQPresenter p(presentation_, &r, 1);
        p.SetShowTimes(0);
        p.WriteReport();
    }
    // Prints SOP classes only for IDs already in the map, so a test that expects them has to call
    // ReportRQ first.
    void ReportAC(const AssociatePduRecord& r) {
        CAssociateACPresenter p(presentation_, &r, 0);
        p.SetShowTimes(0);
        p.WriteReport();
    }
};

TEST_F(AssociateExportTest, ReportOfRequestAndAccept) {
    // Context 3 covers two edge cases: a UID without a known name is printed bare, with no
    // parentheses, and an empty transfer syntax still gets its line, with nothing after the tab.
    auto rq = MakeRQ({{1, kCtImage, {kImplicit, kExplicit}}, {3, "1.2.3.4", {""}}});
    ReportRQ(*rq);
    EXPECT_EQ(report_.Text(),
              std::string("10.0.0.1:4000 >> A-ASSOCIATE-RQ >> 10.0.0.2:104\r\n") + kTitles +
                  "\tPresentation Context ID:\t1\r\n"
                  "\t\tSOP Class:\t1.2.840.10008.5.1.4.1.1.2 (CT Image Storage)\r\n"
                  "\t\tTransfer Syntax(Proposed):\t1.2.840.10008.1.2 (Implicit VR Little Endian: Default Transfer "
                  "Syntax for DICOM)\r\n"
                  "\t\tTransfer Syntax(Proposed):\t1.2.840.10008.1.2.1 (Explicit VR Little Endian)\r\n"
                  "\tPresentation Context ID:\t3\r\n"
                  "\t\tSOP Class:\t1.2.3.4\r\n"
                  "\t\tTransfer Syntax(Proposed):\t\r\n");
    // The report form keeps the whole finished SOP class line, tabs and line end included, as the
    // map value, and the accept below repeats that line unchanged.
    EXPECT_EQ(Map(), (std::map<uint32_t, std::string>{
                         {1, "\t\tSOP Class:\t1.2.840.10008.5.1.4.1.1.2 (CT Image Storage)\r\n"},
                         {3, "\t\tSOP Class:\t1.2.3.4\r\n"}}));

    // Only the text is cleared. The map has to survive, because the accept's items carry IDs but
    // no SOP class.
    report_.Clear();
    // One item for each outcome. ID 1 is accepted with its syntax; ID 3 is refused with result 3;
    // ID 5 has result 0 but no transfer syntax, so only its ID line appears; ID 7 was never
    // proposed, so it has a syntax line but no SOP class. The second item for ID 1 has result 4,
    // and its rejection text replaces the transfer syntax although one is given.
    auto ac = MakeAC({{1, 0, true, kImplicit}, {3, 3, false, ""}, {5, 0, false, ""}, {7, 0, true, "1.2.3.99"},
                      {1, 4, true, kImplicit}});
    ReportAC(*ac);
    EXPECT_EQ(report_.Text(),
              std::string("10.0.0.1:4000 << A-ASSOCIATE-AC << 10.0.0.2:104\r\n") + kTitles +
                  "\tPresentation Context ID:\t1\r\n"
                  "\t\tSOP Class:\t1.2.840.10008.5.1.4.1.1.2 (CT Image Storage)\r\n"
                  "\t\tTransfer Syntax(accepted):\t1.2.840.10008.1.2 (Implicit VR Little Endian: Default Transfer "
                  "Syntax for DICOM)\r\n"
                  "\tPresentation Context ID:\t3\r\n"
                  "\t\tSOP Class:\t1.2.3.4\r\n"
                  "\t\tabstract-syntax-not-supported (provider rejection)\r\n"
                  "\tPresentation Context ID:\t5\r\n"
                  "\tPresentation Context ID:\t7\r\n"
                  "\t\tTransfer Syntax(accepted):\t1.2.3.99\r\n"
                  "\tPresentation Context ID:\t1\r\n"
                  "\t\tSOP Class:\t1.2.840.10008.5.1.4.1.1.2 (CT Image Storage)\r\n"
                  "\t\ttransfer-syntaxes-not-supported (provider rejection)\r\n");
    // Looked-up IDs the request did not propose are entered empty.
    EXPECT_EQ(Map().at(5), "");
    // at() throws for a missing key, so these checks need the entry itself to exist, not just to
    // read as empty.
    EXPECT_EQ(Map().at(7), "");
}

// SetShowTimes is not called here, so the head shows the frames and times by default.
TEST_F(AssociateExportTest, ReportHeadCarriesTimesAndSkipsMissingItems) {
    auto rq = MakeRQ({});
    rq->applicationContext.present = 0;
    CAssociateRQPresenter p(presentation_, rq.get(), 1);
    p.SetFrames(12, 14);
    // Each time is a pair of seconds and microseconds, and the second part is padded to six
    // digits: 1000 and 1 print as 1000.000001, 1002 and 250000 as 1002.250000.
    p.SetTimes(1000, 1, 1002, 250000);
    p.WriteReport();
    EXPECT_EQ(report_.Text(),
              "10.0.0.1:4000 >> A-ASSOCIATE-RQ >> 10.0.0.2:104 (12: 1000.000001 - 14: 1002.250000)\r\n"
              "\tCalled Ap Title:\tSTORESCP\r\n"
              "\tCalling Ap Title:\tSTORESCU\r\n");
}

TEST_F(AssociateExportTest, DvtBlocksOfRequestAndAccept) {
    // The titles mix characters that are escaped in different ways: the backslash is doubled, the
    // quote and the parenthesis become a backslash with their hex code (22 and 28), and the space
    // stays as it is.
    auto rq = MakeRQ({{1, kCtImage, {kImplicit, kExplicit}}, {3, "1.2.3.4", {""}}}, "A B\\C", "Q\"R(");
    CMemoryTextFile send;
    CMemoryTextFile receive;
    CAssociateRQPresenter(presentation_, rq.get(), 1).WriteDvtScript(send, receive);
    // The same body is expected in both files, which differ only in the opening word, SEND or
    // RECEIVE.
    const std::string rqBody =
        "\tPROTOCOL-VERSION 1\r\n"
        "\tCALLED-AE-TITLE \"A B\\\\C\"\r\n"
        "\tCALLING-AE-TITLE \"Q\\22R\\28\"\r\n"
        "\tAPPLICATION-CONTEXT-NAME \"1.2.840.10008.3.1.1.1\"\r\n"
        "\tPRESENTATION-CONTEXT-ITEMS\r\n"
        "\t\t(\"1.2.840.10008.5.1.4.1.1.2\", \"1.2.840.10008.1.2\", \"1.2.840.10008.1.2.1\")\r\n"
        "\t\t(\"1.2.3.4\", \"\")\r\n"
        ")\r\n\r\n";
    EXPECT_EQ(send.Text(), "SEND ASSOCIATE-RQ(\r\n" + rqBody);
    EXPECT_EQ(receive.Text(), "RECEIVE ASSOCIATE-RQ(\r\n" + rqBody);
    // Here the map holds the bare UIDs, not the finished lines the report form stores. An accept
    // therefore has to follow a request written in the same form on the same context.
    EXPECT_EQ(Map(), (std::map<uint32_t, std::string>{{1, kCtImage}, {3, "1.2.3.4"}}));

    send.Clear();
    receive.Clear();
    // The script prints the result as a number and always gives the transfer syntax field, so the
    // refused ID 3 ends in an empty text. ID 9 was not requested and gets an empty abstract
    // syntax.
    auto ac = MakeAC({{1, 0, true, kImplicit}, {3, 3, false, ""}, {9, 0, true, kExplicit}}, "A B\\C", "Q\"R(");
    CAssociateACPresenter(presentation_, ac.get(), 0).WriteDvtScript(send, receive);
    const std::string acBody =
        "\tPROTOCOL-VERSION 1\r\n"
        "\tCALLED-AE-TITLE \"A B\\\\C\"\r\n"
        "\tCALLING-AE-TITLE \"Q\\22R\\28\"\r\n"
        "\tAPPLICATION-CONTEXT-NAME \"1.2.840.10008.3.1.1.1\"\r\n"
        "\tPRESENTATION-CONTEXT-ITEMS\r\n"
        "\t\t(\"1.2.840.10008.5.1.4.1.1.2\", 0, \"1.2.840.10008.1.2\")\r\n"
        "\t\t(\"1.2.3.4\", 3, \"\")\r\n"
        "\t\t(\"\", 0, \"1.2.840.10008.1.2.1\")\r\n"
        ")\r\n\r\n";
    EXPECT_EQ(send.Text(), "SEND ASSOCIATE-AC(\r\n" + acBody);
    EXPECT_EQ(receive.Text(), "RECEIVE ASSOCIATE-AC(\r\n" + acBody);
}

TEST_F(AssociateExportTest, DvtBlocksEscapeEveryTextThePeerSent) {
    // Quotes, parentheses, commas, number signs and line ends in the peer's UIDs and names
    // become escapes, so none of them can end a quoted text or a line of the script.
    auto rq = MakeRQ({{1, "1.2.3) #", {"1.2,4"}}});
    SetText(rq->applicationContext.name, "1.2\"3");
    UserInformationRecord& ui = rq->userInformation;
    ui.present = 1;
    ui.implementationClass.itemType = 0x52;
    ui.implementationClass.present = 1;
    // The sub-items are walked by their order, starting at 1. The version name below has to be 2,
    // since a gap would end the walk before it is written.
    ui.implementationClass.order = 1;
    SetText(ui.implementationClass.uid, "9.9\"");
    ui.implementationVersion.itemType = 0x55;
    ui.implementationVersion.present = 1;
    ui.implementationVersion.order = 2;
    SetText(ui.implementationVersion.name, "V1\r\n)");
    CMemoryTextFile send;
    CMemoryTextFile receive;
    CAssociateRQPresenter(presentation_, rq.get(), 1).WriteDvtScript(send, receive);
    // Escapes have exactly two hex digits in upper case, so the text after one stays distinct:
    // 1.2"3 becomes 1.2\223, read as \22 followed by 3. The line end in the version name becomes
    // \0D\0A and stays within its quotes.
    EXPECT_EQ(send.Text(),
              "SEND ASSOCIATE-RQ(\r\n"
              "\tPROTOCOL-VERSION 1\r\n"
              "\tCALLED-AE-TITLE \"STORESCP\"\r\n"
              "\tCALLING-AE-TITLE \"STORESCU\"\r\n"
              "\tAPPLICATION-CONTEXT-NAME \"1.2\\223\"\r\n"
              "\tPRESENTATION-CONTEXT-ITEMS\r\n"
              "\t\t(\"1.2.3\\29 \\23\", \"1.2\\2C4\")\r\n"
              "\tIMPLEMENTATION-CLASS-UID \"9.9\\22\"\r\n"
              "\tIMPLEMENTATION-VERSION-NAME \"V1\\0D\\0A\\29\"\r\n"
              ")\r\n\r\n");

    // The accept repeats the request's abstract syntax, escaped the same way.
    send.Clear();
    // The syntax 1.2,4 comes from the accept itself, whereas the abstract syntax can only come
    // from the map the request filled. The map must therefore hold the raw UID, or it would be
    // escaped twice.
    auto ac = MakeAC({{1, 0, true, "1.2,4"}});
    ac->applicationContext.present = 0;
    CAssociateACPresenter(presentation_, ac.get(), 0).WriteDvtScript(send, receive);
    EXPECT_NE(send.Text().find("\t\t(\"1.2.3\\29 \\23\", 0, \"1.2\\2C4\")\r\n"), std::string::npos) << send.Text();
}

TEST_F(AssociateExportTest, DvtBlockWithoutContextsStillEmptiesTheMap) {
    // An entry left by an earlier association must not reach a later accept, so a request has to
    // empty the map even when it proposes nothing. Without contexts the PRESENTATION-CONTEXT-ITEMS
    // heading is left out as well.
    Map()[4] = "stale";
    auto rq = MakeRQ({});
    rq->applicationContext.present = 0;
    CMemoryTextFile send;
    CMemoryTextFile receive;
    CAssociateRQPresenter(presentation_, rq.get(), 1).WriteDvtScript(send, receive);
    EXPECT_EQ(send.Text(),
              "SEND ASSOCIATE-RQ(\r\n"
              "\tPROTOCOL-VERSION 1\r\n"
              "\tCALLED-AE-TITLE \"STORESCP\"\r\n"
              "\tCALLING-AE-TITLE \"STORESCU\"\r\n"
              ")\r\n\r\n");
    EXPECT_TRUE(Map().empty());
}

TEST_F(AssociateExportTest, UserInformationClosesReportAndDvtBlock) {
    auto ac = MakeAC({});
    ac->userInformation.present = 1;
    ac->userInformation.maximumLength.present = 1;
    // Being present is not enough: the sub-item also needs its place in the walk, and the first
    // place is 1.
    ac->userInformation.maximumLength.order = 1;
    ac->userInformation.maximumLength.maximumLength = 16384;
    ReportAC(*ac);
    EXPECT_EQ(report_.Text(), std::string("10.0.0.1:4000 << A-ASSOCIATE-AC << 10.0.0.2:104\r\n") + kTitles +
                                  "\tUser Information\r\n"
                                  "\t\tMax Sub-Length:\t16384\r\n");
    CMemoryTextFile send;
    CMemoryTextFile receive;
    CAssociateACPresenter(presentation_, ac.get(), 0).WriteDvtScript(send, receive);
    const std::string tail = "\tAPPLICATION-CONTEXT-NAME \"1.2.840.10008.3.1.1.1\"\r\n"
                             "\tMAXIMUM-LENGTH-RECEIVED 16384\r\n"
                             ")\r\n\r\n";
    // Only the end is compared, because the opening lines are covered above. The tail still shows
    // that the user information comes directly after the application context when there are no
    // presentation contexts, and before the closing parenthesis.
    EXPECT_TRUE(send.Text().ends_with(tail)) << send.Text();
    EXPECT_TRUE(receive.Text().ends_with(tail)) << receive.Text();
}

// Two PDU list nodes holding the request and the accept.
struct RequestAndAccept {
    PduListNode rq;
    PduListNode ac;
    RequestAndAccept(std::unique_ptr<AssociatePduRecord> request, std::unique_ptr<AssociatePduRecord> accept) {
        rq.pduType = 1;
        rq.record = std::move(request);
        ac.pduType = 2;
        ac.record = std::move(accept);
        // The link holds the address of the member ac, so an instance has to be used where it was
        // built; in a copied or moved one it would still point into the old object.
        rq.next = &ac;
    }
};

TEST_F(AssociateExportTest, MergeDpmServicesLists) {
    auto ac = MakeAC({{1, 0, true, kExplicit}, {3, 3, false, ""}, {5, 0, false, ""}});
    // The role's UID ends in a space, yet the role is expected for the CT context, so the match
    // has to ignore this padding. The two ones stand for both the SCU and the SCP role.
    AddRole(*ac, std::string(kCtImage) + " ", 1, 1);
    RequestAndAccept pdus(MakeRQ({{1, kCtImage, {kImplicit, kExplicit}},
                                  {3, kVerification, {kImplicit}},
                                  {5, "1.2.3.4", {"1.2.3.99", ""}}}),
                          std::move(ac));
    CMemoryTextFile file;
    // The request lists the roles the accept agreed to, so they are looked up further along the
    // PDU list before the request is written. It has to be written first, because the accept takes
    // its SOP classes from the map.
    CAssociateRQPresenter(presentation_, pdus.rq.AsAssociate(), 1).WriteMergeDpmAssociationInfo(file, FindNegotiatedRoles(&pdus.rq));
    // Null is passed here, and context 1 is still expected with explicitly negotiated roles, so
    // the accept does not depend on this argument for them.
    CAssociateACPresenter(presentation_, pdus.ac.AsAssociate(), 0).WriteMergeDpmAssociationInfo(file, nullptr);
    // Names come before UIDs in this form, and a UID without a name is shown as Unknown, while an
    // empty one leaves the line blank after the colon. Contexts 3 and 5 have no role item and fall
    // back to the implicit role, SCU in the request and SCP in the accept.
    EXPECT_EQ(file.Text(),
              "Requested services =============================================================\r\n"
              "Presentation Context ID: 1\r\n"
              "SOP Class: CT Image Storage (1.2.840.10008.5.1.4.1.1.2)\r\n"
              "   SCU & SCP Role (explicit negotiation by requestor)\r\n"
              "   Transfer Syntax (proposed): Implicit VR Little Endian (1.2.840.10008.1.2)\r\n"
              "   Transfer Syntax (proposed): Explicit VR Little Endian (1.2.840.10008.1.2.1)\r\n"
              "\r\n"
              "Presentation Context ID: 3\r\n"
              "SOP Class: Verification SOP Class (1.2.840.10008.1.1)\r\n"
              "   SCU Role (implicit)\r\n"
              "   Transfer Syntax (proposed): Implicit VR Little Endian (1.2.840.10008.1.2)\r\n"
              "\r\n"
              "Presentation Context ID: 5\r\n"
              "SOP Class: Unknown (1.2.3.4)\r\n"
              "   SCU Role (implicit)\r\n"
              "   Transfer Syntax (proposed): Unknown (1.2.3.99)\r\n"
              "   Transfer Syntax (proposed): \r\n"
              "\r\n"
              "Accepted services ==============================================================\r\n"
              "Presentation Context ID: 1\r\n"
              "SOP Class: CT Image Storage (1.2.840.10008.5.1.4.1.1.2)\r\n"
              "   SCU & SCP Role for acceptor (SCP & SCU Role explicitly negotiatied by requestor)\r\n"
              "   Transfer Syntax (accepted): Explicit VR Little Endian (1.2.840.10008.1.2.1)\r\n"
              "\r\n"
              "Presentation Context ID: 3\r\n"
              "SOP Class: Verification SOP Class (1.2.840.10008.1.1)\r\n"
              "   SCP Role (implicit)\r\n"
              "   Abstract syntax rejected: 0x03 (abstract syntax not supported)\r\n"
              "\r\n"
              "Presentation Context ID: 5\r\n"
              "SOP Class: Unknown (1.2.3.4)\r\n"
              "   SCP Role (implicit)\r\n"
              "\r\n"
              "\r\n");
}

TEST_F(AssociateExportTest, RoleListComesFromTheLastAcceptWithRoles) {
    // Each accept carries one role item with its own UID, so the UID found tells which accept the
    // list came from.
    auto withRoles = [](const char* uid) {
        auto ac = MakeAC({});
        AddRole(*ac, uid, 1, 0);
        return ac;
    };
    PduListNode rq;
    rq.pduType = 1;
    rq.record = MakeRQ({});
    PduListNode first;
    first.pduType = 2;
    first.record = withRoles("1.1");
    PduListNode release;
    release.pduType = 5;
    // A PDU that is not an accept lies between the two accepts, to show that the walk passes over
    // it instead of stopping.
    release.record = std::make_unique<FixedPduRecord>(0x05);
    PduListNode second;
    second.pduType = 2;
    second.record = withRoles("2.2");
    PduListNode bare;
    bare.pduType = 2;
    bare.record = MakeAC({});
    PduListNode third;
    third.pduType = 2;
    third.record = withRoles("3.3");

    rq.next = &first;
    first.next = &release;
    release.next = &second;
    // Both 1.1 and 2.2 can be reached, and the later one wins.
    EXPECT_STREQ(FindNegotiatedRoles(&rq)->uid, "2.2");
    second.next = &bare;
    bare.next = &third;
    EXPECT_STREQ(FindNegotiatedRoles(&rq)->uid, "2.2");  // the walk stops at the accept without roles
    // Starting at the accept without roles ends the walk at once, so 3.3 behind it is not found
    // and the result is null.
    EXPECT_EQ(FindNegotiatedRoles(&bare), nullptr);
    EXPECT_EQ(FindNegotiatedRoles(nullptr), nullptr);
    second.next = nullptr;
}

}  // namespace
