// Extraction of hand-built connections into associations, the merge of both directions and the
// burst arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/capture/PduExtraction.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/capture/tests/EventSink.h"

using namespace captest;

namespace {

// Builds a singly linked list in the order of the frames, writing each node through a pointer to
// the last next field, so an empty vector gives null. The nodes also go into all, so calling this
// for the requestor and then the acceptor numbers them as a case's order expects.
PduListNode* Nodes(const std::vector<double>& frames, std::vector<PduListNode*>& all) {
    PduListNode* head = nullptr;
    PduListNode** tail = &head;
    for (double f : frames) {
        auto* n = new PduListNode;
        n->pduType = 5;
        n->firstFrame = f;
        all.push_back(n);
        *tail = n;
        tail = &n->next;
    }
    return head;
}

TEST(CapturedAssociation, MergeIsStableAndDropsNothing) {
    LoadVRSource();
    struct Case {
        std::vector<double> requestor, acceptor;
        int result;
        std::vector<size_t> order;  // indexes into requestor then acceptor nodes
    };
    // In the first case the requestor's frames 4 and 9 are nodes 0 and 1, the acceptor's 6 and 12
    // are nodes 2 and 3; sorted by frame that is 4, 6, 9, 12, hence 0, 2, 1, 3. The result is 1
    // where both sides hold the same frame, here 5, and 0 in the others.
    const Case cases[] = {
        {{4, 9}, {6, 12}, 0, {0, 2, 1, 3}},
        {{5, 7}, {5, 8}, 1, {0, 2, 1, 3}},  // equal keys: requestor first, nothing dropped
        {{}, {1, 2}, 0, {0, 1}},
        {{3}, {}, 0, {0}},
    };
    for (const Case& c : cases) {
        std::vector<PduListNode*> all;
        PduListNode* r = Nodes(c.requestor, all);
        PduListNode* a = Nodes(c.acceptor, all);
        // A head that is not null at the start shows that the merge writes it itself; left
        // untouched, the walk below would follow address 1.
        PduListNode* merged = reinterpret_cast<PduListNode*>(1);
        EXPECT_EQ(MergePduLists(r, a, &merged), c.result);
        std::vector<PduListNode*> got;
        for (PduListNode* n = merged; n != nullptr; n = n->next) got.push_back(n);
        std::vector<PduListNode*> expected;
        for (size_t i : c.order) expected.push_back(all[i]);
        // Node addresses are compared, not frame numbers, so a copied, lost or repeated node would
        // fail even where the frames look right.
        EXPECT_EQ(got, expected);
        // After the merge one list holds the nodes of both sides, so a single call frees them; r,
        // a and the pointers in all must not be followed afterwards.
        FreePduList(&merged);
        EXPECT_EQ(merged, nullptr);
    }
}

const Ipv4Address kRequestor = {10, 0, 0, 1};
const Ipv4Address kAcceptor = {10, 0, 0, 2};

// A connection built from two hand-made chains; the association owns nothing of it.
struct Built {
    TcpConnection* connection = new TcpConnection;
    // Extraction can set this pointer to null, so a test must check it before reading the
    // association.
    CCapturedAssociation* association = new CCapturedAssociation;
    std::string errors;

    // The burst arrays are compared with the chains' own segments, so the tests declare the chains
    // before this object, and they are destroyed after it.
    Built(Chain& requestor, Chain& acceptor) {
        ConnectChains(*connection, requestor, acceptor, kRequestor, kAcceptor);
        association->connection = connection;
    }
    // With a null association just the connection is left to free. Otherwise the messages and PDUs
    // go before the association that holds their list heads, and the connection goes last because
    // the association points to it.
    ~Built() {
        if (association != nullptr) {
            DcmFreeMessageList(association->messages);
            FreePduList(&association->pdus);
            delete association;
        }
        delete connection;
    }
    // New texts are added to errors, which keeps what it held before. The default job has no event
    // sink, and its empty stop token can never ask for a stop.
    void Extract(int skip = 0, const capture::JobControl& job = {}) {
        ExtractAssociationMessages(association, errors, skip, nullptr, job);
    }
};

TEST(CapturedAssociation, HandshakesOnlyGiveNoAssociation) {
    LoadVRSource();
    Chain requestor, acceptor;
    // Flags 0x02 (SYN) and 0x12 (SYN and ACK) on segments without payload: there are no bytes to
    // read a PDU from, so the association ends up null.
    requestor.Add({}, 1, 999, 0x02);
    acceptor.Add({}, 2, 4999, 0x12);
    Built b(requestor, acceptor);
    b.Extract();
    EXPECT_EQ(b.association, nullptr);
}

TEST(CapturedAssociation, OnlyTheAcceptorsPdus) {
    LoadVRSource();
    Chain requestor, acceptor;
    requestor.Add({}, 1, 999, 0x02);
    acceptor.Add(ReleaseRP(), 2);
    Built b(requestor, acceptor);
    b.Extract();
    ASSERT_NE(b.association, nullptr);
    ASSERT_NE(b.association->pdus, nullptr);
    EXPECT_EQ(b.association->pdus->pduType, 6);
    // The receiver tells the direction: a PDU sent by the acceptor carries the requestor's
    // address.
    EXPECT_EQ(b.association->pdus->receiverIp, kRequestor);
    EXPECT_EQ(b.association->pdus->next, nullptr);
}

TEST(CapturedAssociation, DirectionsInterleaveByFirstFrameAndBurstsFollowTheSides) {
    LoadVRSource();
    Chain requestor, acceptor;
    // In each fragment 1 is the presentation context ID and 3 sets the command and last-fragment
    // bits, so one fragment holds the whole command. 0x0030 is a C-ECHO request, and 0x8030 its
    // response.
    TcpSegment* r1 = requestor.Add(PData({{1, 3, Command(0x0030, 1)}}), 4);
    TcpSegment* r2 = requestor.Add(ReleaseRQ(), 9);
    TcpSegment* a1 = acceptor.Add(PData({{1, 3, Command(0x8030, 1)}}), 6);
    TcpSegment* a2 = acceptor.Add(ReleaseRP(), 12);
    Built b(requestor, acceptor);
    b.Extract();
    ASSERT_NE(b.association, nullptr);
    std::vector<double> frames;
    for (const PduListNode* n = b.association->pdus; n != nullptr; n = n->next) frames.push_back(n->firstFrame);
    EXPECT_EQ(frames, (std::vector<double>{4, 6, 9, 12}));
    // The first PDU is a P-DATA in frame 4 instead of an association request, which is what brings
    // this remark. The association is still delivered.
    EXPECT_EQ(b.errors,
              "The start of the association was not captured: its first PDU is in pack number 4; the roles are "
              "taken from its commands.\r\n\n");
    // Data changes direction at each of the frames 4, 6, 9 and 12, so each segment starts a burst
    // of its own.
    EXPECT_EQ(b.association->requestorBursts, (TcpBurstArray{r1, r2}));
    EXPECT_EQ(b.association->acceptorBursts, (TcpBurstArray{a1, a2}));
    ASSERT_NE(b.association->messages, nullptr);
    ASSERT_NE(b.association->messages->next, nullptr);
    EXPECT_EQ(b.association->messages->next->receiverIp, kRequestor);
}

// When the acceptor speaks first its bursts go to the first array (the requestor's in name).
TEST(CapturedAssociation, AcceptorSpeakingFirstFillsTheFirstBurstArray) {
    LoadVRSource();
    Chain requestor, acceptor;
    TcpSegment* r1 = requestor.Add(ReleaseRQ(), 5);
    TcpSegment* a1 = acceptor.Add(PData({{1, 3, Command(0x8030, 1)}}), 2);
    acceptor.Add(PData({{1, 3, Command(0x8030, 2)}}), 3);
    TcpSegment* a3 = acceptor.Add(ReleaseRP(), 6);
    Built b(requestor, acceptor);
    b.Extract();
    ASSERT_NE(b.association, nullptr);
    // The acceptor's frames 2 and 3 have no requestor data between them, so they form one burst,
    // entered by its first segment a1. The requestor's frame 5 ends it, and frame 6 starts the
    // next one, a3.
    EXPECT_EQ(b.association->requestorBursts, (TcpBurstArray{a1, a3}));
    EXPECT_EQ(b.association->acceptorBursts, (TcpBurstArray{r1}));
}

TEST(CapturedAssociation, RequestorFailureAddsTheGenericLineAfterTheAcceptorsSilence) {
    LoadVRSource();
    Chain requestor, acceptor;
    requestor.Add(ReleaseRQ(), 1);
    // DICOM's PDU types run from 1 to 7, so 0x08 stops the reading of this direction after its
    // release request. The other direction is still read, and the association is kept.
    requestor.Add({0x08, 0, 0, 0}, 2);
    acceptor.Add(ReleaseRP(), 3);
    {
        Built b(requestor, acceptor);
        b.Extract();
        ASSERT_NE(b.association, nullptr);
        EXPECT_EQ(b.errors,
                  "Expected PDU Item type can not be read\r\n\nError occurs while extracting PDUs\n"
                  "The start of the association was not captured: its first PDU is in pack number 1; the roles are "
                  "taken from its commands.\r\n\n");
        EXPECT_EQ(b.association->errors, b.errors);
    }
}

// Skipping error messages keeps the remarks out of the text shown after the extraction, not out
// of the association: its reports list them as the batch export's do.
TEST(CapturedAssociation, SkipFlagKeepsTheTextsOutOfTheMessageButNotOutOfTheAssociation) {
    LoadVRSource();
    // The lambda returns nothing because ASSERT_NE needs a void function. A failed assertion
    // leaves just the lambda, with the output strings still empty.
    auto extract = [](int skip, std::string& shown, std::string& kept) {
        Chain requestor, acceptor;
        requestor.Add({0x00, 0, 0, 0}, 1);
        acceptor.Add(PData({{2, 3, {1, 2}}, {4, 3, {}}}), 3);  // context IDs 2 and 4 are not odd
        acceptor.Add(ReleaseRP(), 4);
        Built b(requestor, acceptor);
        b.Extract(skip);
        ASSERT_NE(b.association, nullptr);
        shown = b.errors;
        kept = b.association->errors;
    };
    std::string shown, kept, shownSkipped, keptSkipped;
    extract(0, shown, kept);
    extract(1, shownSkipped, keptSkipped);
    // Without this check the comparisons below would also pass if extraction had produced no
    // remarks at all.
    EXPECT_FALSE(kept.empty());
    EXPECT_EQ(shown, kept);
    EXPECT_EQ(shownSkipped, "");
    EXPECT_EQ(keptSkipped, kept);
}

// The job's one result carries the texts the call added and the number of PDUs.
TEST(CapturedAssociation, ResultGoesToTheJobsEvents) {
    LoadVRSource();
    Chain requestor, acceptor;
    requestor.Add(ReleaseRQ(), 1);
    requestor.Add({0x08, 0, 0, 0}, 2);
    acceptor.Add(ReleaseRP(), 3);
    Built b(requestor, acceptor);
    // Text present before the call makes the whole string differ from what this call adds, so the
    // event's text can be told from a plain copy of errors.
    b.errors = "earlier\n";
    capture::test::EventSink sink;
    b.Extract(0, {&sink, {}});
    ASSERT_NE(b.association, nullptr);
    const auto events = sink.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].result.kind, capture::JobKind::Extraction);
    EXPECT_EQ(events[0].result.end, capture::JobEnd::Finished);
    EXPECT_EQ(events[0].result.text, b.association->errors);
    // The two release PDUs are counted; the header with type 0x08 is not.
    EXPECT_EQ(events[0].result.items, 2u);
}

// A stop request ends extraction between two PDUs, at every stage: the run reader, the message
// assembly and the whole extraction, which then gives no association.
TEST(CapturedAssociation, StopTokenEndsExtractionBetweenPdus) {
    LoadVRSource();
    std::stop_source stopped;
    stopped.request_stop();

    Chain run;
    run.Add(Concat({ReleaseRQ(), PData({{1, 3, Command(0x0030, 1)}}), ReleaseRQ()}), 1);
    TcpSegment* cursor = run.head();
    PduListNode* pdus = nullptr;
    DcmDiagText text;
    // A stop is not a failure: the call returns 0, leaves the list null and sets the cursor to
    // null, although three PDUs were waiting in the segment.
    EXPECT_EQ(ExtractPdus(cursor, kAcceptor, 104, &pdus, &text, nullptr, stopped.get_token()), 0);
    EXPECT_EQ(pdus, nullptr);
    EXPECT_EQ(cursor, nullptr);

    // The stopped call has set the cursor to null, so it must go back to the head before the same
    // bytes are read again.
    cursor = run.head();
    ASSERT_EQ(ExtractPdus(cursor, kAcceptor, 104, &pdus, &text, nullptr), 0);
    ASSERT_NE(pdus, nullptr);
    DimseMessage* messages = nullptr;
    // Assembled first without a token, the PDUs give a message; the null result of the stopped
    // call below therefore comes from the token and not from the input.
    EXPECT_EQ(AssembleDimseMessages(pdus, &messages, &text, nullptr), 0);
    EXPECT_NE(messages, nullptr);
    DcmFreeMessageList(messages);
    EXPECT_EQ(AssembleDimseMessages(pdus, &messages, &text, nullptr, stopped.get_token()), 0);
    EXPECT_EQ(messages, nullptr);
    FreePduList(&pdus);

    Chain requestor, acceptor;
    requestor.Add(ReleaseRQ(), 1);
    acceptor.Add(ReleaseRP(), 2);
    Built b(requestor, acceptor);
    capture::test::EventSink sink;
    b.Extract(0, {&sink, stopped.get_token()});
    EXPECT_EQ(b.association, nullptr);
    const auto results = sink.ResultsSent();
    // A stopped job also sends exactly one result, so a listener waiting for the end of the job
    // still gets it.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, capture::JobEnd::Stopped);
    EXPECT_EQ(results[0].items, 0u);
}

}  // namespace
