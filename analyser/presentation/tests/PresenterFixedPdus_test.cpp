/*
 * Checks how the reject, release and abort PDUs, which carry four bytes after their header, are
 * turned into tree rows, a text report, DVT scripts and a Merge DPM listing. A test fills a
 * record, hands its address to a presenter and then reads the tree and report that belong to the
 * fixture, or the in-memory files it passed in itself. Tree items can point straight into the
 * record, so the record has to outlive both presenter and tree. Expected texts are literals, so
 * wording, tabs and CRLF line ends all count.
 */
#include <gtest/gtest.h>

#include "analyser/presentation/AbortPresenter.h"
#include "analyser/presentation/RejectPresenter.h"
#include "analyser/presentation/ReleasePresenter.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"

namespace {

using presenter_test::ChildRows;
using presenter_test::Row;

// The parameters are named by position in the whole PDU, counted from 1: the header takes bytes 1
// to 6, so bytes[0] is byte 7. A reject keeps result, source and reason in bytes 8, 9 and 10; an
// abort uses just 9 and 10. The length of 4 is what the trees show as "4(4H)".
void SetFixed(FixedPduRecord& r, uint8_t b7, uint8_t b8, uint8_t b9, uint8_t b10) {
    r.length = 4;
    r.bytes[0] = b7;
    r.bytes[1] = b8;
    r.bytes[2] = b9;
    r.bytes[3] = b10;
}

class FixedPduTest : public presenter_test::PresenterTest {};

// Follows two remarks from the record's diagnostics to their rows and up to the root.
TEST_F(FixedPduTest, RejectTreeWithRemarks) {
    FixedPduRecord r(3);
    SetFixed(r, 0, 1, 1, 3);
    // The key names the field a remark belongs to. The CRLF that ends the remark is shown as ";"
    // in the tree, and a row's remark gets "* " in front.
    r.diagnostics.Add("Result", "Result differs\r\n");
    r.diagnostics.Add("Length", "Length 5\r\n");
    CAssociateRJPresenter p(presentation_, &r, 0);
    p.SetShowTimes(0);
    p.BuildTree();
    ASSERT_EQ(tree_.RootNode().ChildCount(), 1u);
    const ElementTreeNode* root = TopItem();
    EXPECT_EQ(root->Record()->label, "A-ASSOCIATE-RJ");
    EXPECT_EQ(root->Record()->pduRange, 1);
    // The root gathers the remarks of the whole PDU. Result was added before Length but comes out
    // after it, so the order of the Add calls is not what decides.
    EXPECT_EQ(root->Record()->error, "Length 5;Result differs;");
    EXPECT_EQ(ChildRows(root), (std::vector<Row>{
                                   {"PDU Type", "3(3H)", ""},
                                   {"Reserved", "", ""},
                                   {"PDU Length", "4(4H)", "* Length 5;"},
                                   {"Reserved", "", ""},
                                   {"Result", "1(rejected-permanent)", "* Result differs;"},
                                   {"Source", "1(DICOM UL service-user)", ""},
                                   {"Reason", "3(calling-AE-title-not-recognized)", ""},
                               }));
    // Reserved items show the record's bytes.
    const ElementTreeItem* reserved = root->Child(3)->Record();
    // Comparing addresses, not contents, shows that the item refers to byte 7 inside the record
    // and holds no copy.
    EXPECT_EQ(reserved->value, &r.bytes[0]);
    EXPECT_EQ(reserved->valueLength, 1);
    EXPECT_EQ(reserved->hexDisplay, 1);
    EXPECT_EQ(reserved->direction, 0);
}

// Runs the same codes through the tree wording and the Merge DPM wording, which differ in hyphens,
// spacing and the treatment of unknown values.
TEST_F(FixedPduTest, RejectTextsInBothForms) {
    struct Case {
        uint8_t result, source, reason;
        const char *treeResult, *treeSource, *treeReason;
        const char *mdpResult, *mdpSource, *mdpReason;
    };
    // A reason has meaning only together with its source: 2 is an unsupported application context
    // under source 1, an unsupported protocol version under source 2 and an exceeded local limit
    // under source 3. For a code without words the tree form prints the bare number, while the
    // other form separates reserved values (5 under source 1, 0 under source 3) from incorrect
    // ones (11 under source 1, 8 under source 3). The last row has an unknown source, so its
    // reason cannot be interpreted.
    const Case cases[] = {
        {1, 1, 3, "1(rejected-permanent)", "1(DICOM UL service-user)", "3(calling-AE-title-not-recognized)",
         "1(rejected permanent)", "1(DICOM UL service user)", "3 (Calling AE title not recognized)"},
        {2, 1, 7, "2(rejected-transient)", "1(DICOM UL service-user)", "7(called-AE-title-not-recognized)",
         "2(rejected transient)", "1(DICOM UL service user)", "7 (Called AE title not recognized)"},
        {1, 1, 1, "1(rejected-permanent)", "1(DICOM UL service-user)", "1(no-reason-given)",
         "1(rejected permanent)", "1(DICOM UL service user)", "1 (No reason given)"},
        {1, 1, 2, "1(rejected-permanent)", "1(DICOM UL service-user)", "2(application-context-name-not-supported)",
         "1(rejected permanent)", "1(DICOM UL service user)", "2 (Application context name not supported)"},
        {1, 1, 5, "1(rejected-permanent)", "1(DICOM UL service-user)", "5", "1(rejected permanent)",
         "1(DICOM UL service user)", "5 (Reserved)"},
        {1, 1, 11, "1(rejected-permanent)", "1(DICOM UL service-user)", "11", "1(rejected permanent)",
         "1(DICOM UL service user)", "11 (Incorrect reason/diag. value)"},
        {1, 1, 0, "1(rejected-permanent)", "1(DICOM UL service-user)", "0", "1(rejected permanent)",
         "1(DICOM UL service user)", "0 (Incorrect reason/diag. value)"},
        {2, 2, 2, "2(rejected-transient)", "2(DICOM UL service-provider (ACSE related function))",
         "2(protocol-version-not-supported)", "2(rejected transient)",
         "2(DICOM service provider ACSE-related function)", "2 (Protocol version not supported)"},
        {2, 2, 3, "2(rejected-transient)", "2(DICOM UL service-provider (ACSE related function))", "3",
         "2(rejected transient)", "2(DICOM service provider ACSE-related function)",
         "3 (Incorrect reason/diag. value)"},
        {2, 3, 1, "2(rejected-transient)", "3(DICOM UL service-provider (Presentation related function))",
         "1(temporary-congestion)", "2(rejected transient)",
         "3(DICOM service provider Presentation-related function)", "1 (Temporary congestion)"},
        {2, 3, 2, "2(rejected-transient)", "3(DICOM UL service-provider (Presentation related function))",
         "2(local-limit-exceeded)", "2(rejected transient)",
         "3(DICOM service provider Presentation-related function)", "2 (Local limit exceeded)"},
        {2, 3, 0, "2(rejected-transient)", "3(DICOM UL service-provider (Presentation related function))", "0",
         "2(rejected transient)", "3(DICOM service provider Presentation-related function)", "0 (Reserved)"},
        {2, 3, 8, "2(rejected-transient)", "3(DICOM UL service-provider (Presentation related function))", "8",
         "2(rejected transient)", "3(DICOM service provider Presentation-related function)",
         "8 (Incorrect reason/diag. value)"},
        {0, 5, 0, "0", "5", "0", "0(incorrect result value)", "5(incorrect source value)",
         "0 (No reason/diag. interpretation possible)"},
    };
    for (const Case& c : cases) {
        FixedPduRecord r(3);
    SetFixed(r, 0, c.result, c.source, c.reason);
        CAssociateRJPresenter p(presentation_, &r, 0);
        std::string source, reason;
        // The last argument picks the wording: 0 for the tree and report, 2 for the Merge DPM
        // listing.
        p.GetRejectSourceReasonText(source, reason, 0);
        // The result's text needs no source, so it comes from a free function that takes just the
        // code and the form.
        EXPECT_EQ(GetRejectResultText(c.result, 0), c.treeResult);
        EXPECT_EQ(source, c.treeSource);
        EXPECT_EQ(reason, c.treeReason);
        // The same two strings are passed again, so the call has to replace their contents and not
        // append to them.
        p.GetRejectSourceReasonText(source, reason, 2);
        EXPECT_EQ(GetRejectResultText(c.result, 2), c.mdpResult);
        EXPECT_EQ(source, c.mdpSource);
        EXPECT_EQ(reason, c.mdpReason);
    }
}

// Covers the three text outputs of one reject. The report gives codes with the tree's words, the
// scripts give bare numbers, and the listing uses its own wording.
TEST_F(FixedPduTest, RejectReportDvtAndMergeDpm) {
    FixedPduRecord r(3);
    SetFixed(r, 0, 1, 1, 3);
    // Sent by the acceptor as always; the arrows do not follow the flag.
    CAssociateRJPresenter p(presentation_, &r, 1);
    p.SetFrames(7, 7);
    // Seconds and microseconds of the first frame, then of the last. Microseconds are padded to
    // six digits, so 1000 and 500 print as 1000.000500. The report repeats equal start and end
    // times, while the listing prints them once.
    p.SetTimes(1000, 500, 1000, 500);
    p.WriteReport();
    EXPECT_EQ(report_.Text(),
              "10.0.0.1:4000 << A-ASSOCIATE-RJ << 10.0.0.2:104 (7: 1000.000500 - 7: 1000.000500)\r\n"
              "\tResult:\t1(rejected-permanent)\r\n"
              "\tSource:\t1(DICOM UL service-user)\r\n"
              "\tReason:\t3(calling-AE-title-not-recognized)\r\n");

    CMemoryTextFile send, receive;
    // One call fills both files, one from the sender's and one from the receiver's point of view.
    // For a reject they differ in the leading verb alone.
    p.WriteDvtScript(send, receive);
    EXPECT_EQ(send.Text(), "SEND ASSOCIATE-RJ(\r\n\tRESULT 1\r\n\tSOURCE 1\r\n\tREASON 3\r\n)\r\n\r\n");
    EXPECT_EQ(receive.Text(), "RECEIVE ASSOCIATE-RJ(\r\n\tRESULT 1\r\n\tSOURCE 1\r\n\tREASON 3\r\n)\r\n\r\n");

    CMemoryTextFile mdp;
    // Rows are numbered by byte position in the PDU starting at 1, so the four-byte length field
    // appears as "3-6" and the reason as 10.
    p.WriteMergeDpmPduInfo(mdp);
    EXPECT_EQ(mdp.Text(),
              "[1000.000500] A-ASSOCIATE-RJ ====\r\n"
              "\t1\tPDU type\t3H\r\n"
              "\t2\tReserved\t00 (not tested)\r\n"
              "\t3-6\tPDU length\t4\r\n"
              "\t7\tReserved\t00 (not tested)\r\n"
              "\t8\tResult\t1(rejected permanent)\r\n"
              "\t9\tSource\t1(DICOM UL service user)\r\n"
              "\t10\tReason/Diag.\t3 (Calling AE title not recognized)\r\n");
}

// A release can come from either side, so unlike the reject its arrows do follow the direction
// flag.
TEST_F(FixedPduTest, ReleaseDirectionTreeAndScripts) {
    FixedPduRecord r(6);
    SetFixed(r, 0, 0, 0, 0);
    // Four different byte values make the byte order visible when the tree item is read back
    // below.
    r.reserved2 = 0x01020304;
    r.diagnostics.Add("Reserved2", "not zero\r\n");
    // Two presenters share one record and differ in the flag alone: 0 gives "<<" and 1 gives ">>".
    // The requestor's address stays on the left both times.
    CReleaseRPPresenter fromAcceptor(presentation_, &r, 0);
    CReleaseRPPresenter fromRequestor(presentation_, &r, 1);
    // With times switched off, the report line ends after the address and lacks the bracketed
    // frames and times seen in the reject report.
    fromAcceptor.SetShowTimes(0);
    fromRequestor.SetShowTimes(0);
    // Both reports go to the fixture's one file, so the order of these calls fixes the order of
    // the expected lines.
    fromAcceptor.WriteReport();
    fromRequestor.WriteReport();
    EXPECT_EQ(report_.Text(),
              "10.0.0.1:4000 << A-RELEASE-RP << 10.0.0.2:104\r\n"
              "10.0.0.1:4000 >> A-RELEASE-RP >> 10.0.0.2:104\r\n");

    // Just one of the two presenters builds a tree, so the top item is certain to be the
    // requestor's, with direction 1.
    fromRequestor.BuildTree();
    const ElementTreeNode* root = TopItem();
    EXPECT_EQ(root->Record()->label, "A-RELEASE-RP");
    EXPECT_EQ(root->Record()->direction, 1);
    EXPECT_EQ(root->Record()->error, "not zero;");
    EXPECT_EQ(ChildRows(root), (std::vector<Row>{{"PDU Type", "6(6H)", ""},
                                                 {"Reserved", "", ""},
                                                 {"PDU Length", "4(4H)", ""},
                                                 {"Reserved", "", "* not zero;"}}));
    const ElementTreeItem* reserved = root->Child(3)->Record();
    // Fatal, because the next lines read four bytes through the pointer. They must come out as 1,
    // 2, 3, 4: the number 0x01020304 is shown with its highest byte first, as on the wire,
    // whatever the host's byte order.
    ASSERT_EQ(reserved->valueLength, 4);
    const auto* bytes = static_cast<const uint8_t*>(reserved->value);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{1, 2, 3, 4}));

    CMemoryTextFile send, receive, mdp;
    // A release has no parameters to list, so its script is one line without brackets.
    fromRequestor.WriteDvtScript(send, receive);
    EXPECT_EQ(send.Text(), "SEND RELEASE-RP\r\n\r\n");
    EXPECT_EQ(receive.Text(), "RECEIVE RELEASE-RP\r\n\r\n");
    // Set late, since the report above is written without times. Second 3 and microsecond 4 give
    // "[3.000004]", which a missing zero padding would turn into 3.4.
    fromRequestor.SetTimes(3, 4, 3, 4);
    fromRequestor.WriteMergeDpmPduInfo(mdp);
    EXPECT_EQ(mdp.Text(),
              "[3.000004] A-RELEASE-RP ====\r\n"
              "\t1\tPDU type\t6H\r\n"
              "\t2\tReserved\t00 (not tested)\r\n"
              "\t3-6\tPDU length\t4\r\n"
              "\t7-10\tReserved\t00 00 00 00 (not tested)\r\n");

    // The request is checked through its scripts alone, which must say RELEASE-RQ where the reply
    // says RELEASE-RP.
    FixedPduRecord rq(5);
    SetFixed(rq, 0, 0, 0, 0);
    CReleaseRQPresenter request(presentation_, &rq, 1);
    CMemoryTextFile s2, r2;
    request.WriteDvtScript(s2, r2);
    EXPECT_EQ(s2.Text(), "SEND RELEASE-RQ\r\n\r\n");
    EXPECT_EQ(r2.Text(), "RECEIVE RELEASE-RQ\r\n\r\n");
}

TEST_F(FixedPduTest, AbortTextsInBothForms) {
    struct Case {
        uint8_t source, reason;
        // A null mdpSourceLine means that the listing is not checked for that row.
        const char *treeSource, *treeReason, *mdpSourceLine;
    };
    // Reason words appear only under source 2: reason 1 is "1(unrecognized-PDU)" there but a bare
    // "1" under source 0. Reasons 3 and 7 have no words even under source 2.
    const Case cases[] = {
        {0, 1, "0(DICOM UL service-user (initiated abort))", "1", "\t9\tSource\t0 (DICOM Service User initiated abort)\r\n"},
        {2, 0, "2(DICOM UL service-provider (initiated abort))", "0(reason-not-specified)",
         "\t9\tSource\t2 (DICOM Service Provider initiated abort)\r\n"},
        {2, 1, "2(DICOM UL service-provider (initiated abort))", "1(unrecognized-PDU)", nullptr},
        {2, 2, "2(DICOM UL service-provider (initiated abort))", "2(unexpected-PDU)", nullptr},
        {2, 3, "2(DICOM UL service-provider (initiated abort))", "3", nullptr},
        {2, 4, "2(DICOM UL service-provider (initiated abort))", "4(unrecognized-PDU parameter)", nullptr},
        {2, 5, "2(DICOM UL service-provider (initiated abort))", "5(unexpected-PDU parameter)", nullptr},
        {2, 6, "2(DICOM UL service-provider (initiated abort))", "6(invalid-PDU-parameter value)", nullptr},
        {2, 7, "2(DICOM UL service-provider (initiated abort))", "7", nullptr},
        {1, 2, "1", "2", "\t9\tSource\t1 1\r\n"},
    };
    for (const Case& c : cases) {
        FixedPduRecord r(7);
    // The second zero is byte 8, which is reserved in an abort but holds the result in a reject.
    SetFixed(r, 0, 0, c.source, c.reason);
        CAbortPresenter p(presentation_, &r, 1);
        std::string source, reason;
        p.GetAbortSourceReasonText(source, reason, 0);
        EXPECT_EQ(source, c.treeSource);
        EXPECT_EQ(reason, c.treeReason);
        if (c.mdpSourceLine != nullptr) {
            CMemoryTextFile mdp;
            p.WriteMergeDpmPduInfo(mdp);
            // Looks for the one line within the listing, since the other rows are compared in full
            // by the next test.
            EXPECT_NE(mdp.Text().find(c.mdpSourceLine), std::string::npos) << mdp.Text();
        }
    }
}

// Takes one provider abort through all outputs in a row, showing that building the tree does not
// disturb the texts written after it.
TEST_F(FixedPduTest, AbortTreeReportDvtAndMergeDpm) {
    FixedPduRecord r(7);
    SetFixed(r, 0, 0, 2, 6);
    // An abort has two single reserved bytes after the length. This key has to land on the second,
    // byte 8, and leave the row for byte 7 without a remark.
    r.diagnostics.Add("Reserved3", "byte 8 set\r\n");
    CAbortPresenter p(presentation_, &r, 0);
    // Affects the report and not the listing, which still opens with the times set on the next
    // line.
    p.SetShowTimes(0);
    // Start and end differ here, so the listing prints a range, "[1000.000500-1001.000001]", where
    // the equal times of the reject test give a single value.
    p.SetTimes(1000, 500, 1001, 1);
    p.BuildTree();
    const ElementTreeNode* root = TopItem();
    EXPECT_EQ(root->Record()->label, "A-ABORT");
    EXPECT_EQ(root->Record()->error, "byte 8 set;");
    EXPECT_EQ(ChildRows(root), (std::vector<Row>{{"PDU Type", "7(7H)", ""},
                                                 {"Reserved", "", ""},
                                                 {"PDU Length", "4(4H)", ""},
                                                 {"Reserved", "", ""},
                                                 {"Reserved", "", "* byte 8 set;"},
                                                 {"Source", "2(DICOM UL service-provider (initiated abort))", ""},
                                                 {"Reason", "6(invalid-PDU-parameter value)", ""}}));
    p.WriteReport();
    EXPECT_EQ(report_.Text(),
              "10.0.0.1:4000 << A-ABORT << 10.0.0.2:104\r\n"
              "\tSource:\t2(DICOM UL service-provider (initiated abort))\r\n"
              "\tReason:\t6(invalid-PDU-parameter value)\r\n");
    CMemoryTextFile send, receive, mdp;
    p.WriteDvtScript(send, receive);
    EXPECT_EQ(send.Text(), "SEND ABORT-RQ(\r\n\tSOURCE 2\r\n\tREASON 6\r\n)\r\n\r\n");
    EXPECT_EQ(receive.Text(), "RECEIVE ABORT-RQ(\r\n\tSOURCE 2\r\n\tREASON 6\r\n)\r\n\r\n");
    p.WriteMergeDpmPduInfo(mdp);
    EXPECT_EQ(mdp.Text(),
              "[1000.000500-1001.000001] A-ABORT ====\r\n"
              "\t1\tPDU type\t7H\r\n"
              "\t2\tReserved\t00 (not tested)\r\n"
              "\t3-6\tPDU length\t4\r\n"
              "\t7\tReserved\t00 (not tested)\r\n"
              "\t8\tReserved\t00 (not tested)\r\n"
              "\t9\tSource\t2 (DICOM Service Provider initiated abort)\r\n"
              "\t10\tReason/Diag.\t0 (not tested)\r\n");
}

// A presenter may be asked for output while no tree is shown and no report is open; both calls
// then have to return without doing anything.
TEST_F(FixedPduTest, NoActiveTreeOrReportFileIsHarmless) {
    FixedPduRecord r(7);
    SetFixed(r, 0, 0, 2, 6);
    // Cleared before the presenter is constructed, so the result does not depend on when it reads
    // the state.
    presentation_.activeTree = nullptr;
    presentation_.reportFile = nullptr;
    CAbortPresenter p(presentation_, &r, 0);
    p.BuildTree();
    p.WriteReport();
    // The fixture's tree and report still exist but are no longer reachable through the state, so
    // both must have stayed empty.
    EXPECT_EQ(tree_.ItemCount(), 0u);
    EXPECT_EQ(report_.Text(), "");
}

}  // namespace
