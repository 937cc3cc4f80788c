// The requester and the DIMSE handle calls against a scripted peer on the loopback interface:
// the bytes they send, the answers they evaluate and the way they end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "core/DcmDimseHandles.h"
#include "core/DcmError.h"
#include "core/DcmUidTable.h"
#include "core/upperlayer/DcmAssociation.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "core/upperlayer/tests/AssocTestSupport.h"
#include "testsupport/ScriptedPeer.h"

using namespace assoctest;

namespace {

constexpr char kImplicit[] = "1.2.840.10008.1.2";

// ---- PDUs written by hand ----

Stream Big() {
    Stream s;
    s.big = true;
    return s;
}

// The 32-bit length counts the body without the six header bytes, so a body of 4 bytes makes a PDU
// of 10.
Bytes MakePdu(uint8_t type, const Bytes& body) {
    Stream s = Big();
    s.u8(type).u8(0).u32(static_cast<uint32_t>(body.size())).raw(body);
    return s.bytes;
}

// Items inside a PDU have a 16-bit length, so the body must stay below 65536 bytes. Nothing is
// padded: the 17 characters of kImplicit go out as length 17.
Bytes Item(uint8_t type, const Bytes& body) {
    Stream s = Big();
    s.u8(type).u8(0).u16(static_cast<uint16_t>(body.size())).raw(body);
    return s.bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One answer to a proposed context. The id must repeat the proposed one, which is 1 for a single
// proposal; result 0 accepts the context and any other value refuses it.
struct AcceptedItem {
    uint8_t id;
    uint8_t result;
    std::string transferSyntax;
};

// Builds an A-ASSOCIATE-AC: 68 fixed bytes (protocol version, two AE titles of 16 blanks, 32
// reserved bytes), then the application context, one item 0x21 for each context and the user
// information. The maximum length sub-item comes last and takes 8 bytes, which the test with the
// shortened accept relies on.
Bytes AssociateAC(const std::vector<AcceptedItem>& contexts) {
    Stream body = Big();
    body.u16(1).u16(0).text(std::string(16, ' ')).text(std::string(16, ' ')).raw(Bytes(32, 0));
    body.raw(Item(0x10, Text("1.2.840.10008.3.1.1.1")));
    for (const AcceptedItem& context : contexts) {
        Stream item = Big();
        item.u8(context.id).u8(0).u8(context.result).u8(0).raw(Item(0x40, Text(context.transferSyntax)));
        body.raw(Item(0x21, item.bytes));
    }
    Stream maximum = Big();
    maximum.u32(16384);
    body.raw(Item(0x50, Item(0x51, maximum.bytes)));
    return MakePdu(0x02, body.bytes);
}

// The four body bytes are a reserved zero, the result, the source and the reason; the test cases
// name them in this order.
Bytes AssociateRJ(uint8_t result, uint8_t source, uint8_t reason) { return MakePdu(0x03, {0, result, source, reason}); }
Bytes ReleaseRQ() { return MakePdu(0x05, {0, 0, 0, 0}); }
Bytes ReleaseRP() { return MakePdu(0x06, {0, 0, 0, 0}); }
// Source 2 is the service provider; the two leading bytes are reserved.
Bytes Abort() { return MakePdu(0x07, {0, 0, 2, 0}); }

// In the header, bit 0 marks command data and bit 1 the last fragment: 0x03 is a whole command or
// its end, 0x01 a piece with more to follow.
struct Pdv {
    uint8_t id;
    uint8_t header;
    Bytes value;
};

// The PDV length includes the id and header bytes, hence the 2. A command of 68 bytes gives a PDV
// length of 70, a PDU length of 74 and 80 bytes on the wire. Several PDVs share one PDU.
Bytes PData(const std::vector<Pdv>& pdvs) {
    Stream body = Big();
    for (const Pdv& pdv : pdvs) body.u32(static_cast<uint32_t>(pdv.value.size() + 2)).u8(pdv.id).u8(pdv.header).raw(pdv.value);
    return MakePdu(0x04, body.bytes);
}

// A C-ECHO-RSP command set in implicit VR little endian.
Bytes EchoResponse(uint16_t messageId, uint16_t status) {
    // The elements are built first because the group length in front has to state their size: 8 +
    // 18 for the UID and four times 10 make 66. With the 12 bytes of the group length element the
    // command is 78 bytes long.
    Stream elements;
    elements.implicit(0x0000, 0x0002, std::string("1.2.840.10008.1.1") + '\0');
    elements.tag(0x0000, 0x0100).u32(2).u16(0x8030);
    elements.tag(0x0000, 0x0120).u32(2).u16(messageId);
    // 0x0101 says that no data set follows the command, so the receiver must not wait for one.
    elements.tag(0x0000, 0x0800).u32(2).u16(0x0101);
    elements.tag(0x0000, 0x0900).u32(2).u16(status);
    Stream command;
    command.tag(0x0000, 0x0000).u32(4).u32(static_cast<uint32_t>(elements.bytes.size())).raw(elements.bytes);
    return command.bytes;
}

// ---- the peer ----

using testsupport::ScriptedPeer;
using P = ScriptedPeer;

// An association proposing Verification with implicit VR little endian.
std::unique_ptr<DcmAssociationImpl> Requester(uint32_t timeout = 5) {
    // Builds the request but does not connect, so a test can still set a deadline on the socket.
    // The parameters only point at the proposal, which ends with this function, so all use of it
    // has to be over when BuildRequest returns.
    auto association = std::make_unique<DcmAssociationImpl>();
    DcmContextProposal proposal;
    proposal.abstractSyntax = DcmUidIndexVerification;
    proposal.transferSyntaxes[0] = DcmUidIndexImplicitVRLittleEndian;
    proposal.transferSyntaxCount = 1;
    DcmAssociationParams params;
    std::snprintf(params.callingAETitle, sizeof params.callingAETitle, "%s", "ME");
    std::snprintf(params.calledAETitle, sizeof params.calledAETitle, "%s", "PEER");
    params.contextProposals = &proposal;
    params.contextProposalCount = 1;
    params.receiveTimeout = timeout;
    // An ASSERT cannot be used here, as it returns without a value and this function has to return
    // the association.
    EXPECT_EQ(association->BuildRequest(params), 0);
    return association;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class AssocRequesterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DcmSetVRCallback(SmallDictionary); }
};

}  // namespace

TEST_F(AssocRequesterTest, EchoOnTheWire) {
    // The three ReadPdu steps take the association request, the C-ECHO-RQ and the release request,
    // in that order; the checks at the end index the received PDUs accordingly. The response has
    // the nonzero status 0x0110, which cannot be mistaken for plain success.
    ScriptedPeer peer({P::ReadPdu(), P::Send(AssociateAC({{1, 0, kImplicit}})), P::ReadPdu(),
                       P::Send(PData({{1, 0x03, EchoResponse(1, 0x0110)}})), P::ReadPdu(), P::Send(ReleaseRP()),
                       P::AwaitClose()});
    DcmContextProposal proposal;
    proposal.abstractSyntax = DcmUidIndexVerification;
    proposal.transferSyntaxes[0] = DcmUidIndexImplicitVRLittleEndian;
    proposal.transferSyntaxCount = 1;
    DcmAssociationParams params;
    std::snprintf(params.callingAETitle, sizeof params.callingAETitle, "%s", "ME");
    std::snprintf(params.calledAETitle, sizeof params.calledAETitle, "%s", "PEER");
    params.contextProposals = &proposal;
    params.contextProposalCount = 1;
    params.receiveTimeout = 5;

    DcmHandle association;
    ASSERT_EQ(DcmCreateAssociation(&association, &params), 0);
    ASSERT_EQ(DcmConnect(&association, "127.0.0.1", peer.port()), 0);
    // This has to be null on entry: DcmGetAcceptedContexts refuses a pointer that is already set.
    DcmAcceptedContext* contexts = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(DcmGetAcceptedContexts(&association, &contexts, &count), 0);
    ASSERT_EQ(count, 1u);
    DcmHandle message;
    ASSERT_EQ(DcmCreateDimse(&message, &association, DcmCEchoRQ), 0);
    DcmDimseRequest request;
    request.affectedSopClass = DcmUidIndexVerification;
    request.messageId = 1;
    ASSERT_EQ(DcmSendDimse(&message, nullptr, &request, contexts), 0);
    // The handle was made for sending a C-ECHO-RQ. DcmReceiveDimse refuses it with
    // DcmDimseTypeError unless it is switched to receiving first; afterwards its type names the
    // message that came in.
    message.type = DcmDimseReceive;
    DcmDimseResponse response;
    ASSERT_EQ(DcmReceiveDimse(&message, &response), 0);
    EXPECT_EQ(message.type, DcmCEchoRSP);
    EXPECT_EQ(response.status, 0x0110);
    EXPECT_EQ(response.messageIdBeingRespondedTo, 1);
    DcmFreeDimse(&message);
    DcmFreeAcceptedContexts(&contexts);
    EXPECT_EQ(DcmReleaseAssociation(&association), 0);
    EXPECT_EQ(DcmCloseAssociation(&association), 0);
    // The peer has to finish its script before what it recorded is looked at.
    peer.Join();

    ASSERT_EQ(peer.received.size(), 3u);
    EXPECT_EQ(peer.received[0][0], 0x01);
    // The C-ECHO-RQ: one P-DATA-TF PDU of 80 bytes holding one PDV with the whole command.
    Stream command;
    // The group length 56 is 26 bytes for the padded UID element plus three elements of 10 bytes.
    // With its own 12 bytes the command comes to 68, and the 12 bytes of PDU and PDV headers bring
    // it to 80.
    command.tag(0x0000, 0x0000).u32(4).u32(56)
        .implicit(0x0000, 0x0002, std::string("1.2.840.10008.1.1") + '\0')
        .tag(0x0000, 0x0100).u32(2).u16(0x0030)
        .tag(0x0000, 0x0110).u32(2).u16(1)
        .tag(0x0000, 0x0800).u32(2).u16(0x0101);
    ASSERT_EQ(command.bytes.size(), 68u);
    EXPECT_EQ(Hex(peer.received[1]), Hex(PData({{1, 0x03, command.bytes}})));
    EXPECT_EQ(peer.received[1].size(), 80u);
    EXPECT_EQ(peer.received[2], ReleaseRQ());
}

TEST_F(AssocRequesterTest, AnswersToTheRequest) {
    // Known combinations of result, source and reason each have their own code. Combinations
    // without one, such as reason 5 from the user, are reported like a broken connection, and so
    // is a PDU of the wrong type. An accept in which no context is usable counts as no accept at
    // all.
    struct Case {
        const char* name;
        Bytes answer;
        int expected;
    } cases[] = {
        {"permanent, user, no reason", AssociateRJ(1, 1, 1), DcmRejectedPermanentNoReason},
        {"permanent, user, called AE", AssociateRJ(1, 1, 7), DcmRejectedPermanentCalledAE},
        {"permanent, ACSE, protocol version", AssociateRJ(1, 2, 2), DcmRejectedPermanentProtocolVersion},
        {"transient, presentation, local limit", AssociateRJ(2, 3, 2), DcmRejectedTransientLocalLimit},
        {"transient, user, reason 5", AssociateRJ(2, 1, 5), DcmPduConnectionCorrupt},
        {"permanent, presentation, reason 0", AssociateRJ(1, 3, 0), DcmPduConnectionCorrupt},
        {"every context refused", AssociateAC({{1, 3, kImplicit}}), DcmNoAssociateACReceived},
        {"a release reply", ReleaseRP(), DcmPduConnectionCorrupt},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer({P::ReadPdu(), P::Send(c.answer), P::AwaitClose()});
        auto association = Requester();
        EXPECT_EQ(association->RequestAssociation("127.0.0.1", peer.Port().c_str()), c.expected) << c.name;
        // A failed request must leave the socket closed; the peer's AwaitClose also waits for
        // that.
        EXPECT_FALSE(association->Socket().IsConnected()) << c.name;
    }
    {
        // An accept cut short, then the peer hangs up: no association, whatever the part read holds.
        Bytes cut = AssociateAC({{1, 0, kImplicit}});
        // The 8 bytes cut off are exactly the maximum length sub-item. The accepted context has
        // arrived whole, yet the PDU header still announces the full length, so the read must fail
        // instead of settling for what is there.
        cut.resize(cut.size() - 8);
        ScriptedPeer peer({P::ReadPdu(), P::Send(cut), P::Close()});
        auto association = Requester();
        EXPECT_EQ(association->RequestAssociation("127.0.0.1", peer.Port().c_str()), DcmPduConnectionCorrupt);
        EXPECT_FALSE(association->Socket().IsConnected());
    }
    {
        // No answer at all: the peer hangs up.
        ScriptedPeer peer({P::ReadPdu(), P::Close()});
        auto association = Requester();
        EXPECT_EQ(association->RequestAssociation("127.0.0.1", peer.Port().c_str()), DcmPduConnectionCorrupt);
    }
    {
        auto association = Requester();
        // There is no peer behind port 0, so the failure comes from connecting and has a different
        // code from a connection that breaks later.
        EXPECT_EQ(association->RequestAssociation("127.0.0.1", "0"), DcmSocketLinkError);
    }
}

TEST_F(AssocRequesterTest, WhatTheReceiveMeets) {
    struct Case {
        const char* name;
        std::vector<P::Step> after;  // the peer's steps once associated
        int expected;
        // Whether the socket is still open once the receive has failed. A release request and
        // missing data leave closing to the caller; after an abort or a protocol error the receive
        // closes it itself.
        bool staysConnected;
        uint8_t peerGets;  // PDU type the peer then receives (0: none)
    };
    std::vector<Case> cases;
    // The receive answers the release request with a release reply (0x06) on its own, before it
    // reports the error.
    cases.push_back({"release request", {P::Send(ReleaseRQ()), P::ReadPdu(), P::AwaitClose()}, DcmUnexpectedReleaseRQ, true, 0x06});
    cases.push_back({"abort", {P::Send(Abort()), P::AwaitClose()}, DcmUnexpectedAbort, false, 0});
    cases.push_back({"peer hangs up", {P::Close()}, DcmNoData, true, 0});  // as after a time-out
    // A PDU that is unknown or out of place is answered with an abort (0x07). These scripts have
    // no ReadPdu for it, so the check below relies on AwaitClose recording what arrives before the
    // close.
    cases.push_back({"unknown PDU type", {P::Send(MakePdu(0x09, {0, 0})), P::AwaitClose()}, DcmUnrecognizedPdu, false, 0x07});
    // Unlike the reject below, an unexpected release reply closes the connection and no abort is
    // looked for.
    cases.push_back({"release reply", {P::Send(ReleaseRP()), P::AwaitClose()}, DcmUnexpectedReleaseRP, false, 0});
    cases.push_back({"reject", {P::Send(AssociateRJ(1, 1, 1)), P::AwaitClose()}, DcmUnexpectedAssociateRJ, false, 0x07});
    for (const char* name : {"PDV length 1", "PDV beyond the PDU"}) {
        Stream body = Big();
        if (std::string(name) == "PDV length 1") {
            // A PDV length has to cover at least the id and header bytes, so 1 is below the
            // minimum of 2 and would give a negative value size.
            body.u32(1).u8(1).u8(0x03);
        } else {
            // The PDV claims 100 bytes while only 12 follow in the PDU: id, header and ten zeros.
            // Trusting the claim would read past the PDU's end.
            body.u32(100).u8(1).u8(0x03).raw(Bytes(10, 0));
        }
        cases.push_back({name, {P::Send(MakePdu(0x04, body.bytes)), P::AwaitClose()}, DcmUnrecognizedPdu, false, 0x07});
    }
    for (Case& c : cases) {
        // Each script starts by accepting the association, so received[0] is the association
        // request and received[1] is whatever the receive made the requester send.
        std::vector<P::Step> steps = {P::ReadPdu(), P::Send(AssociateAC({{1, 0, kImplicit}}))};
        steps.insert(steps.end(), c.after.begin(), c.after.end());
        ScriptedPeer peer(std::move(steps));
        auto association = Requester();
        ASSERT_EQ(association->RequestAssociation("127.0.0.1", peer.Port().c_str()), 0) << c.name;
        DcmTempElemList list;
        EXPECT_FALSE(association->ReceiveDataSet(&list)) << c.name;
        EXPECT_EQ(association->GetReceiveError(), c.expected) << c.name;
        EXPECT_EQ(association->GetReceiveError(), 0) << c.name;  // taken and cleared
        EXPECT_EQ(association->Socket().IsConnected(), c.staysConnected) << c.name;
        // Closing by hand lets the peer's AwaitClose end before Join. It also keeps the destructor
        // from sending a release request to a peer that will not reply, which would cost a full
        // time-out.
        association->Socket().Close();
        peer.Join();
        if (c.peerGets != 0) {
            ASSERT_GE(peer.received.size(), 2u) << c.name;
            EXPECT_EQ(peer.received[1][0], c.peerGets) << c.name;
        }
    }
}

TEST_F(AssocRequesterTest, FragmentedCommandCompletesOnTheLastFragment) {
    // The 78 bytes are cut into pieces of 10, 20 and 48. Both cuts fall inside a value, the first
    // in the group length and the second in the UID, so no piece can be decoded by itself.
    const Bytes command = EchoResponse(9, 0);
    const Bytes a(command.begin(), command.begin() + 10);
    const Bytes b(command.begin() + 10, command.begin() + 30);
    const Bytes c(command.begin() + 30, command.end());
    // The same three fragments come once as PDVs of a single PDU and once in a PDU each; the
    // receive must join them in both cases and stop only at header 0x03.
    const std::vector<std::vector<P::Step>> deliveries = {
        {P::Send(PData({{1, 0x01, a}, {1, 0x01, b}, {1, 0x03, c}}))},
        {P::Send(PData({{1, 0x01, a}})), P::Send(PData({{1, 0x01, b}})), P::Send(PData({{1, 0x03, c}}))},
    };
    for (const auto& delivery : deliveries) {
        std::vector<P::Step> steps = {P::ReadPdu(), P::Send(AssociateAC({{1, 0, kImplicit}}))};
        steps.insert(steps.end(), delivery.begin(), delivery.end());
        steps.push_back(P::AwaitClose());
        ScriptedPeer peer(std::move(steps));
        auto association = Requester();
        ASSERT_EQ(association->RequestAssociation("127.0.0.1", peer.Port().c_str()), 0);
        DcmTempElemList list;
        ASSERT_TRUE(association->ReceiveDataSet(&list));
        const std::vector<Flat> got = Flatten(list);
        // The command has six elements on the wire, but the group length does not appear in the
        // list. That puts the message id (0000,0120) at index 2, with 9 stored as the bytes 09 00.
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(got[2].element, 0x0120);
        EXPECT_EQ(got[2].value, std::string("\x09\x00", 2));
        association->Socket().Close();
    }
}

TEST_F(AssocRequesterTest, SilentPeerHoldsReceiveAndReleaseOnlyOneTimeOut) {
    ScriptedPeer peer({P::ReadPdu(), P::Send(AssociateAC({{1, 0, kImplicit}})), P::ReadPdu(), P::AwaitClose()});
    // A time-out of 3 s: one wait takes 3 s, a second one 6 s, which a loaded machine's delays
    // (well under 2.5 s) cannot be taken for.
    auto association = Requester(3);
    ASSERT_EQ(association->RequestAssociation("127.0.0.1", peer.Port().c_str()), 0);
    DcmTempElemList list;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(association->ReceiveDataSet(&list));
    EXPECT_EQ(association->GetReceiveError(), DcmNoData);
    // Running out of time does not close the connection, which is why the destructor below still
    // has an association to release.
    EXPECT_TRUE(association->Socket().IsConnected());
    EXPECT_LT(SecondsSince(start), 5.5);

    // Destroying the connected association sends A-RELEASE-RQ and waits for the reply, which
    // never comes: one time-out in all, not one per field of the reply.
    start = std::chrono::steady_clock::now();
    association.reset();
    const double waited = SecondsSince(start);
    // The lower bound shows that the destructor really waited for the reply; the tenth of a second
    // allows for timer rounding.
    EXPECT_GE(waited, 2.9);
    EXPECT_LT(waited, 5.5);
    peer.Join();
    ASSERT_EQ(peer.received.size(), 2u);
    EXPECT_EQ(peer.received[1], ReleaseRQ());
}

// A caller's deadline bounds an accept that comes a byte at a time (every read gets its byte
// well within the time-out) and stays the bound of the release that follows.
TEST_F(AssocRequesterTest, ADeadlineBoundsTheWholeRequestAndTheRelease) {
    // The accept is 140 bytes long. A time-out that starts again with each byte would not strike,
    // and the request would succeed in the end; only a limit on the whole request stops it at 600
    // ms.
    ScriptedPeer trickling({P::ReadPdu(), P::Trickle(AssociateAC({{1, 0, kImplicit}}), 50)});
    auto association = Requester(5);
    association->Socket().SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(600));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(association->RequestAssociation("127.0.0.1", trickling.Port().c_str()), DcmPduConnectionCorrupt);
    EXPECT_LT(SecondsSince(start), 1.5);
    // A peer that hangs up gives the same return code, so the socket's error is what shows that
    // the deadline ended the read.
    EXPECT_EQ(association->Socket().GetLastError(), ETIMEDOUT);

    ScriptedPeer silent({P::ReadPdu(), P::Send(AssociateAC({{1, 0, kImplicit}})), P::ReadPdu(), P::AwaitClose()});
    // The new association comes with a socket of its own, and its deadline is set only after the
    // request has succeeded, so here it bounds nothing but the release.
    association = Requester(5);
    ASSERT_EQ(association->RequestAssociation("127.0.0.1", silent.Port().c_str()), 0);
    association->Socket().SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    start = std::chrono::steady_clock::now();
    association->Release();  // the reply never comes: the sooner deadline ends the wait
    EXPECT_LT(SecondsSince(start), 1.5);
}

TEST_F(AssocRequesterTest, HandleCallRefusals) {
    DcmHandle empty;
    DcmHandle message;
    // Both arguments are wrong here, as 3 is no message kind and the association handle is empty.
    // The result shows that the kind is checked first.
    EXPECT_EQ(DcmCreateDimse(&message, &empty, 3), DcmDimseTypeError);
    EXPECT_EQ(DcmCreateDimse(&message, &empty, DcmCEchoRQ), DcmAssociationTypeError);
    EXPECT_EQ(DcmConnect(&empty, "127.0.0.1", 104), DcmAssociationTypeError);
    EXPECT_EQ(DcmCloseAssociation(&empty), DcmAssociationTypeError);

    DcmContextProposal proposal;
    proposal.abstractSyntax = DcmUidIndexVerification;
    proposal.transferSyntaxes[0] = DcmUidIndexImplicitVRLittleEndian;
    proposal.transferSyntaxCount = 1;
    DcmAssociationParams params;
    std::snprintf(params.callingAETitle, sizeof params.callingAETitle, "%s", "ME");
    std::snprintf(params.calledAETitle, sizeof params.calledAETitle, "%s", "PEER");
    params.contextProposals = &proposal;
    params.contextProposalCount = 1;
    DcmHandle association;
    ASSERT_EQ(DcmCreateAssociation(&association, &params), 0);
    // A handle that already holds an association is refused, as overwriting it would lose the
    // first one.
    EXPECT_EQ(DcmCreateAssociation(&association, &params), DcmAssociationTypeError);
    EXPECT_EQ(DcmConnect(&association, nullptr, 104), DcmDataInputError);
    EXPECT_EQ(DcmConnect(&association, "127.0.0.1", 0), DcmDataInputError);
    // Ports run from 1 to 65535. Cut down to 16 bits, 65536 would become 0, so the range has to be
    // checked on the full value.
    EXPECT_EQ(DcmConnect(&association, "127.0.0.1", 65536), DcmDataInputError);

    DcmAcceptedContext one;
    // A pointer that is already set may still own a list, so the call must refuse it and leave it
    // as it was.
    DcmAcceptedContext* notNull = &one;
    uint32_t count = 0;
    EXPECT_EQ(DcmGetAcceptedContexts(&association, &notNull, &count), DcmDataInputError);
    EXPECT_EQ(notNull, &one);

    DcmAcceptedContext context;
    context.presentationContextId = 1;
    context.abstractSyntax = DcmUidIndexVerification;
    context.transferSyntax = DcmUidIndexImplicitVRLittleEndian;
    DcmDimseRequest request;
    // A response kind cannot be sent through the request call, and C-STORE and N-SET are refused
    // when the data set is null.
    struct Case {
        int32_t kind;
        int expected;
    } cases[] = {
        {DcmCEchoRSP, DcmDimseTypeError},
        {DcmCStoreRQ, DcmNoDataSet},
        {DcmNSetRQ, DcmNoDataSet},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(DcmCreateDimse(&message, &association, c.kind), 0);
        EXPECT_EQ(DcmSendDimse(&message, nullptr, &request, &context), c.expected) << c.kind;
        DcmFreeDimse(&message);
    }
    // Command sets that cannot be built are refused before anything is sent (the association
    // is not even connected).
    DcmHandle dataSet;
    // An empty list is still a data set, so these cases get past the DcmNoDataSet check and fail
    // on what the command itself lacks.
    ASSERT_EQ(DcmCreateElemList(&dataSet), 0);
    struct Build {
        int32_t kind;
        int expected;
    } builds[] = {
        {DcmCMoveRQ, DcmNoMoveDestination},          // empty move destination
        {DcmCStoreRQ, DcmNoAffectedSopClassUid},     // no code and no (0008,0016)
        {DcmNGetRQ, DcmNoRequestedSopClassUid},
        {DcmNActionRQ, DcmNoRequestedSopClassUid},
    };
    request.affectedSopClass = 0;
    for (const Build& b : builds) {
        DcmDimseRequest block;
        // C-MOVE gets its SOP class, which leaves the empty destination as the thing it is refused
        // for; the other kinds are sent with no class at all.
        if (b.kind == DcmCMoveRQ) block.affectedSopClass = DcmUidIndexVerification;
        ASSERT_EQ(DcmCreateDimse(&message, &association, b.kind), 0);
        EXPECT_EQ(DcmSendDimse(&message, &dataSet, &block, &context), b.expected) << b.kind;
        DcmFreeDimse(&message);
    }
    {
        DcmDimseRequest block;
        // Class and instance are filled in so that the attribute list is the one thing missing:
        // the word is set, but there is no data set to go with it.
        block.requestedSopClass = DcmUidIndexVerification;
        std::snprintf(block.requestedSopInstanceUid, sizeof block.requestedSopInstanceUid, "%s", "1.2.3");
        block.attributeListWord = 1;
        ASSERT_EQ(DcmCreateDimse(&message, &association, DcmNGetRQ), 0);
        EXPECT_EQ(DcmSendDimse(&message, nullptr, &block, &context), DcmNoAttributeList);
        DcmFreeDimse(&message);
    }
    // The pointer leads to an unrelated object on the stack, so the call has to refuse the handle
    // by its type before it follows the pointer.
    DcmHandle notAList{DcmHandleElem, &one};
    ASSERT_EQ(DcmCreateDimse(&message, &association, DcmCEchoRQ), 0);
    EXPECT_EQ(DcmSendDimse(&message, &notAList, &request, &context), DcmElemListTypeError);
    EXPECT_EQ(DcmSendDimse(&message, nullptr, &request, nullptr), DcmDataInputError);
    DcmDimseResponse response;
    EXPECT_EQ(DcmReceiveDimse(&message, &response), DcmDimseTypeError);  // kind 4, nothing read
    DcmFreeDimse(&message);
    DcmFreeElemList(&dataSet);
    // Closing also works on an association that was never connected, and it resets the handle's
    // type to 0.
    EXPECT_EQ(DcmCloseAssociation(&association), 0);
    EXPECT_EQ(association.type, 0);
}

TEST_F(AssocRequesterTest, NCreateWithoutInstanceOrDataSet) {
    ScriptedPeer peer({P::ReadPdu(), P::Send(AssociateAC({{1, 0, kImplicit}})), P::ReadPdu(), P::AwaitClose()});
    auto association = Requester();
    ASSERT_EQ(association->RequestAssociation("127.0.0.1", peer.Port().c_str()), 0);
    // This handle only borrows the association, which the unique_ptr owns. For that reason it is
    // not passed to DcmCloseAssociation; the socket is closed directly instead.
    DcmHandle handle{DcmHandleAssociation, association.get()};
    DcmHandle message;
    ASSERT_EQ(DcmCreateDimse(&message, &handle, DcmNCreateRQ), 0);
    DcmDimseRequest request;
    request.affectedSopClass = DcmUidIndexVerification;
    request.messageId = 2;
    DcmAcceptedContext context;
    context.presentationContextId = 1;
    context.abstractSyntax = DcmUidIndexVerification;
    context.transferSyntax = DcmUidIndexImplicitVRLittleEndian;
    // N-CREATE may go out with neither data set nor instance UID, where C-STORE and N-SET with a
    // null data set are refused.
    ASSERT_EQ(DcmSendDimse(&message, nullptr, &request, &context), 0);
    DcmFreeDimse(&message);
    association->Socket().Close();
    peer.Join();
    ASSERT_EQ(peer.received.size(), 2u);
    const Bytes& pdu = peer.received[1];
    // The command starts after 12 bytes: six of PDU header, four of PDV length, the context id and
    // the message header.
    ASSERT_GT(pdu.size(), 12u);
    // Decode the command with the codec and list its tags.
    DcmAssociationImpl codec;
    DcmTempElemList list;
    DcmMemorySourceBuffer source(pdu.data() + 12, static_cast<uint32_t>(pdu.size() - 12), 0, DcmLittleEndian);
    ASSERT_EQ(codec.ReadImplicitLittleEndian(&source, &list), 1);
    std::vector<uint16_t> elements;
    for (const Flat& flat : Flatten(list)) elements.push_back(flat.element);
    // The affected SOP instance UID (0000,1000) must be left out altogether, not sent empty. As in
    // the fragment test, the group length is not part of the list.
    EXPECT_EQ(elements, (std::vector<uint16_t>{0x0002, 0x0100, 0x0110, 0x0800}));
}
