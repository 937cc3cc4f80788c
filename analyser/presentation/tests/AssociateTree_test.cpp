// Trees of the A-ASSOCIATE-RQ and -AC presenters built from hand-made records: field rows,
// presentation-context content texts, the context map between request and accept, and the
// validation remarks.
#include <gtest/gtest.h>

#include "analyser/presentation/AssociateTrees.h"
#include "analyser/presentation/tests/AssociateTestRecords.h"

using namespace assoc_test;

namespace {

// Runs one presenter over a hand-made record and returns the root it added. The presenter is gone
// by then, but the nodes belong to tree_ and last until the test ends or empties the tree. Calling
// BuildRQ and then BuildAC lets the accept use the request's map.
class AssociateTreeTest : public StateTest {
protected:
    const ElementTreeNode* BuildRQ(const AssociatePduRecord& r) {
        // The last argument is the direction the root row reports: 1 for a PDU from the requestor,
        // 0 in BuildAC for one from the acceptor.
        CAssociateRQPresenter p(presentation_, &r, 1);
        p.SetShowTimes(0);
        p.BuildTree();
        // Takes the last child because tree_ may already hold the tree of an earlier PDU.
        return tree_.RootNode().Child(tree_.RootNode().ChildCount() - 1);
    }
    const ElementTreeNode* BuildAC(const AssociatePduRecord& r) {
        CAssociateACPresenter p(presentation_, &r, 0);
        p.SetShowTimes(0);
        p.BuildTree();
        return tree_.RootNode().Child(tree_.RootNode().ChildCount() - 1);
    }
};

TEST_F(AssociateTreeTest, RequestFieldsContextsAndMap) {
    auto rq = MakeRQ({{1, kCtImage, {kImplicit, ""}}, {3, "1.2.3.4", {kExplicit}}});
    rq->length = 0x1234;
    // Two different bytes, so that a swapped order would show in the checks of reserved2 below.
    rq->reserved2 = 0x0102;
    // An ID the request does not propose, to show that building a request's tree empties the map
    // before filling it.
    Map()[9] = "stale";

    const ElementTreeNode* root = BuildRQ(*rq);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(RowOf(root), (Row{"A-ASSOCIATE-RQ", "", ""}));
    EXPECT_EQ(root->Record()->pduRange, 1);
    EXPECT_EQ(root->Record()->valueLength, 16);
    const std::vector<Row> top = {
        {"PDU Type", "1(1H)", ""},
        {"Reserved", "", ""},
        {"PDU Length", "4660(1234H)", ""},
        {"Protocol Version", "1(1H)", ""},
        {"Reserved", "", ""},
        {"Called AE Title", "STORESCP", ""},
        {"Calling AE Title", "STORESCU", ""},
        {"Reserved", "", ""},
        {"Application Context", "1.2.840.10008.3.1.1.1 (DICOM Application Context Name)", ""},
        {"Presentation Context(Total:2)", "", ""},
    };
    EXPECT_EQ(ChildRows(root), top);

    // The two reserved bytes are shown in wire order; the 32 reserved bytes in full.
    const ElementTreeItem* reserved2 = root->Child(4)->Record();
    ASSERT_EQ(reserved2->valueLength, 2);
    EXPECT_EQ(static_cast<const uint8_t*>(reserved2->value)[0], 0x01);
    EXPECT_EQ(static_cast<const uint8_t*>(reserved2->value)[1], 0x02);
    EXPECT_EQ(root->Child(7)->Record()->valueLength, 32);

    const ElementTreeNode* contexts = root->Child(9);
    ASSERT_EQ(contexts->ChildCount(), 2u);
    const ElementTreeNode* first = contexts->Child(0);
    // The empty transfer syntax keeps its number, hence the text ending in "1) ".
    EXPECT_EQ(RowOf(first), (Row{"Presentation Context 1",
                                 "CT Image Storage: 0) Implicit VR Little Endian: Default Transfer Syntax for DICOM, 1) ",
                                 ""}));
    // The context's item length is 0 because MakeRQ leaves it unset; the abstract syntax below has
    // 25, the number of characters in kCtImage.
    const std::vector<Row> firstRows = {
        {"Item Type", "32(20H)", ""},
        {"Reserved", "", ""},
        {"Item Length", "0(0H)", ""},
        {"Presentation Context ID", "1(1H)", ""},
        {"Reserved", "", ""},
        {"Reserved", "", ""},
        {"Reserved", "", ""},
        {"Abstract syntax", "1.2.840.10008.5.1.4.1.1.2 (CT Image Storage)", ""},
        {"Transfer syntax 0", "1.2.840.10008.1.2 (Implicit VR Little Endian: Default Transfer Syntax for DICOM)", ""},
        {"Transfer syntax 1", "", ""},
    };
    EXPECT_EQ(ChildRows(first), firstRows);
    EXPECT_EQ(ChildRows(FindChild(first, "Abstract syntax")),
              (std::vector<Row>{{"Item Type", "48(30H)", ""},
                                {"Reserved", "", ""},
                                {"Item Length", "25(19H)", ""},
                                {"Abstract Syntax Name", "1.2.840.10008.5.1.4.1.1.2 (CT Image Storage)", ""}}));
    // A transfer syntax of length 0 has no name row.
    EXPECT_EQ(ChildRows(FindChild(first, "Transfer syntax 1")),
              (std::vector<Row>{{"Item Type", "64(40H)", ""}, {"Reserved", "", ""}, {"Item Length", "0(0H)", ""}}));

    EXPECT_EQ(RowOf(contexts->Child(1)), (Row{"Presentation Context 3", "1.2.3.4: 0) Explicit VR Little Endian", ""}));
    // The map is refilled: the name, or the UID without one; the stale entry is gone.
    EXPECT_EQ(Map(), (std::map<uint32_t, std::string>{{1, "CT Image Storage"}, {3, "1.2.3.4"}}));
}

TEST_F(AssociateTreeTest, AbsentTransferSyntaxEntriesAreNotCounted) {
    auto rq = MakeRQ({{1, kCtImage, {kImplicit, kExplicit}}});
    // The entry stays in the list but is marked absent. Numbering counts present entries only, so
    // the second one, kExplicit, becomes number 0 and there is no number 1.
    rq->presentationContexts->transferSyntaxes->present = 0;
    const ElementTreeNode* context = BuildRQ(*rq)->Child(9)->Child(0);
    EXPECT_EQ(context->Record()->content, "CT Image Storage: 0) Explicit VR Little Endian");
    EXPECT_NE(FindChild(context, "Transfer syntax 0"), nullptr);
    EXPECT_EQ(FindChild(context, "Transfer syntax 1"), nullptr);
}

TEST_F(AssociateTreeTest, AcceptContextTexts) {
    // An answered context with the content and the remark its row should show after a request that
    // proposed only ID 1.
    struct Case {
        Accepted context;
        std::string content;
        std::string error;
    };
    // Result 9 has no text, so just the bracketed names remain. ID 5 was never proposed and has no
    // abstract syntax to show; without a transfer syntax either, its brackets go too. ID 0 shows
    // the result text alone, although it carries a transfer syntax.
    const std::vector<Case> cases = {
        {{1, 0, true, kExplicit}, "acceptance(CT Image Storage ; Explicit VR Little Endian)", ""},
        {{1, 3, false, ""}, "abstract-syntax-not-supported (provider rejection)(CT Image Storage; )",
         "Transfer syntax not present"},
        {{1, 9, true, kExplicit}, "(CT Image Storage ; Explicit VR Little Endian)", ""},
        {{1, 0, true, "1.2.3.99"}, "acceptance(CT Image Storage ; 1.2.3.99)", ""},
        {{5, 0, true, kExplicit}, "acceptance(Explicit VR Little Endian)", ""},
        {{5, 4, false, ""}, "transfer-syntaxes-not-supported (provider rejection)", "Transfer syntax not present"},
        {{0, 0, true, kExplicit}, "acceptance", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // Each case starts from an empty tree and a new request. The request refills the map,
        // which drops an entry such as 5 that the case before it left there.
        tree_.DeleteAllItems();
        BuildRQ(*MakeRQ({{1, kCtImage, {kExplicit}}}));
        const ElementTreeNode* root = BuildAC(*MakeAC({c.context}));
        const ElementTreeNode* container = root->Child(root->ChildCount() - 1);
        EXPECT_EQ(container->Record()->label, "Presentation Context AC(Total:1)");
        const ElementTreeNode* row = container->Child(0);
        EXPECT_EQ(row->Record()->label, "Presentation Context AC " + std::to_string(c.context.id));
        EXPECT_EQ(row->Record()->content, c.content);
        EXPECT_EQ(row->Record()->error, c.error);
        // The row's remark is passed up unchanged to the root of the PDU.
        EXPECT_EQ(root->Record()->error, c.error);
        EXPECT_EQ(FindChild(row, "Transfer syntax 0") != nullptr, c.context.hasTransferSyntax);
        // The accept reads the map and enters what it looked up; it never empties it.
        EXPECT_EQ(Map().count(1), 1u);
        // Holds for IDs 5 and 0 too, which were not proposed: looking them up enters them with an
        // empty name.
        EXPECT_EQ(Map().count(c.context.id), 1u);
    }
}

TEST_F(AssociateTreeTest, AcceptBeforeAnyRequestShowsNoAbstractSyntax) {
    // No request was built in this test, so the map is empty and the content has the transfer
    // syntax alone.
    const ElementTreeNode* root = BuildAC(*MakeAC({{7, 0, true, kExplicit}}));
    const ElementTreeNode* row = root->Child(root->ChildCount() - 1)->Child(0);
    EXPECT_EQ(row->Record()->content, "acceptance(Explicit VR Little Endian)");
    const std::vector<Row> rows = {
        {"Item Type", "33(21H)", ""},
        {"Reserved", "", ""},
        {"Item Length", "0(0H)", ""},
        {"Presentation Context ID", "7(7H)", ""},
        {"Reserved", "", ""},
        {"Result Reason", "0(0H)", ""},
        {"Reserved", "", ""},
        {"Transfer syntax 0", "1.2.840.10008.1.2.1 (Explicit VR Little Endian)", ""},
    };
    EXPECT_EQ(ChildRows(row), rows);
    // The lookup of ID 7 leaves an entry with an empty name behind.
    EXPECT_EQ(Map(), (std::map<uint32_t, std::string>{{7, ""}}));
}

TEST_F(AssociateTreeTest, RemarksOfFieldsAndContainers) {
    auto rq = MakeRQ({{1, kCtImage, {kImplicit}}});
    // Two remarks on one field, with another between them, show that texts are gathered by field
    // name. The line break at the end of the first is turned into ";" in the output.
    rq->diagnostics.Add("CalledApTitle", "bad one\r\n");
    // TempByte and InvalidSubType have no row of their own here, so their texts can appear on the
    // root only.
    rq->diagnostics.Add("TempByte", "temp;");
    rq->diagnostics.Add("CalledApTitle", "bad two");
    rq->diagnostics.Add("InvalidSubType", "sub;");
    rq->presentationContexts->diagnostics.Add("PresentationContextID", "id;");
    rq->presentationContexts->abstractSyntax.diagnostics.Add("AbstractSyntaxName", "as;");
    rq->presentationContexts->transferSyntaxes->diagnostics.Add("Length", "ts;");

    const ElementTreeNode* root = BuildRQ(*rq);
    // A field's own row starts its remark with "* "; the root and the containers repeat the text
    // without that mark.
    EXPECT_EQ(RowOf(root->Child(5)), (Row{"Called AE Title", "STORESCP", "* bad one;bad two"}));
    EXPECT_EQ(root->Child(6)->Record()->error, "");
    // The root: TempByte and InvalidSubType first, then the fields' and subtrees' texts.
    EXPECT_EQ(root->Record()->error, "temp;sub;bad one;bad twoid;as;ts;");

    const ElementTreeNode* contexts = root->Child(9);
    // A container joins the remarks of the rows beneath it. With a single context here, container
    // and context show the same text.
    EXPECT_EQ(contexts->Record()->error, "id;as;ts;");
    const ElementTreeNode* context = contexts->Child(0);
    EXPECT_EQ(context->Record()->error, "id;as;ts;");
    EXPECT_EQ(FindChild(context, "Presentation Context ID")->Record()->error, "* id;");
    const ElementTreeNode* abstract = FindChild(context, "Abstract syntax");
    EXPECT_EQ(abstract->Record()->error, "as;");
    EXPECT_EQ(FindChild(abstract, "Abstract Syntax Name")->Record()->error, "* as;");
    const ElementTreeNode* transfer = FindChild(context, "Transfer syntax 0");
    EXPECT_EQ(transfer->Record()->error, "ts;");
    // The remark filed under "Length" lands on the row labelled "Item Length": the diagnostic
    // names are not the row labels.
    EXPECT_EQ(FindChild(transfer, "Item Length")->Record()->error, "* ts;");
}

TEST_F(AssociateTreeTest, UnknownBytesAfterAcceptedSyntaxShowAtMost1024) {
    auto ac = MakeAC({{1, 0, true, kExplicit}});
    ac->acceptedContexts->extraBytes.assign(1024, 0xAB);
    // The count exceeds the 1024 bytes held. The row's value must end with the bytes that exist,
    // while the remark still tells the full 2000.
    ac->acceptedContexts->extraCount = 2000;
    ac->acceptedContexts->diagnostics.Add("BaggageContent", "2000 extra bytes;");
    const ElementTreeNode* root = BuildAC(*ac);
    const ElementTreeNode* row = root->Child(root->ChildCount() - 1)->Child(0);
    const ElementTreeNode* unknown = FindChild(row, "Unknown bytes");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->Record()->valueLength, 1024);
    EXPECT_EQ(unknown->Record()->error, "* 2000 extra bytes;");
    EXPECT_EQ(row->Record()->error, "2000 extra bytes;");
}

TEST_F(AssociateTreeTest, TimesInRootLabelAndNoContainerWithoutContexts) {
    auto rq = MakeRQ({});
    // Built directly rather than through BuildRQ, which switches the times off.
    CAssociateRQPresenter p(presentation_, rq.get(), 1);
    p.SetFrames(3, 4);
    p.SetTimes(10, 5, 11, 6);
    p.SetTimeFormat(0);
    p.BuildTree();
    const ElementTreeNode* root = tree_.RootNode().Child(0);
    // Each end reads "frame: seconds.microseconds", the microseconds padded to six digits: 10 and
    // 5 give 10.000005, not 10.5.
    EXPECT_EQ(root->Record()->label, "A-ASSOCIATE-RQ (3: 10.000005 - 4: 11.000006)");
    EXPECT_EQ(root->Record()->direction, 1);
    // With no contexts the "Presentation Context(Total:n)" row is left out altogether instead of
    // being shown with a total of 0.
    EXPECT_EQ(root->ChildCount(), 9u);  // eight fields and the application context
    EXPECT_EQ(root->Child(8)->Record()->label, "Application Context");
}

}  // namespace
