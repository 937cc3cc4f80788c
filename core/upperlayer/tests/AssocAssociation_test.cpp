// The association without a peer: the request it builds, its lookups and hooks, and the
// Part 10 writer's disk-space check.
#include "core/upperlayer/DcmAssociation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "core/DcmError.h"
#include "core/DcmUidTable.h"
#include "core/upperlayer/DcmImplementation.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "core/upperlayer/tests/AssocTestSupport.h"
#include "testsupport/Oracle.h"

using namespace assoctest;

namespace {

// Wraps a literal for the hooks and lookups, which take a DcmUID.
DcmUID Uid(const char* text) {
    DcmUID uid;
    uid.Set(text);
    return uid;
}

constexpr char kVerification[] = "1.2.840.10008.1.1";
constexpr char kImplicit[] = "1.2.840.10008.1.2";
constexpr char kExplicit[] = "1.2.840.10008.1.2.1";
constexpr char kCtStorage[] = "1.2.840.10008.5.1.4.1.1.2";

// Abstract and transfer syntaxes are given as UID table indices, not as text. The tests use
// numbers such as 999999 for an index the table does not know.
DcmContextProposal Proposal(uint32_t abstractSyntax, std::initializer_list<uint32_t> transferSyntaxes) {
    DcmContextProposal proposal;
    proposal.abstractSyntax = abstractSyntax;
    for (uint32_t ts : transferSyntaxes) proposal.transferSyntaxes[proposal.transferSyntaxCount++] = ts;
    return proposal;
}

// Fills in valid titles, so a test changes only what it is about. The params hold a bare pointer
// into proposals: the vector has to outlive them and must not grow, and BuildRequest writes the
// context IDs back through that pointer.
DcmAssociationParams Params(std::vector<DcmContextProposal>& proposals) {
    DcmAssociationParams params;
    std::snprintf(params.callingAETitle, sizeof params.callingAETitle, "%s", "CALLING");
    std::snprintf(params.calledAETitle, sizeof params.calledAETitle, "%s", "CALLED");
    params.contextProposals = proposals.data();
    params.contextProposalCount = static_cast<uint32_t>(proposals.size());
    params.receiveTimeout = 5;
    return params;
}

// Pairs each context ID with its abstract syntax in list order, so that one comparison checks
// numbering, order and content.
std::vector<std::pair<int, std::string>> ProposedContexts(const DcmAssociation& association) {
    std::vector<std::pair<int, std::string>> out;
    for (auto* node = association.associateRQ.PresentationContexts.Head(); node != nullptr; node = node->next) {
        out.emplace_back(node->value.PresentationContextID, std::string(node->value.AbstractSyntaxItem.Name.view()));
    }
    return out;
}

int32_t Index(const char* uid) {
    int32_t index = 0;
    static_cast<void>(DcmUidToIndex(index, uid));  // an unknown UID leaves index 0
    return index;
}

// Plays the peer's answer by putting a context straight into the list of accepted ones; Result 0
// means acceptance. Nothing here ties the ID to a proposal, so the caller has to pass one that
// BuildRequest gave out.
void Accept(DcmAssociation& association, uint8_t id, const char* transferSyntax) {
    PresentationContextAccept accepted;
    accepted.PresentationContextID = id;
    accepted.Result = 0;
    accepted.TransferSyntaxItem.SetUID(Uid(transferSyntax));
    association.acceptedContexts.Add(std::move(accepted));
}

}  // namespace

TEST(AssocAssociationTest, StartsEmptyWithUpperLayerByteOrder) {
    DcmAssociationImpl association;
    EXPECT_EQ(association.associateRQ.PresentationContexts.GetCount(), 0u);
    // Upper layer PDUs are big endian whatever transfer syntax is agreed later, so both directions
    // have to start that way.
    EXPECT_EQ(association.GetInputByteOrder(), DcmBigEndian);
    EXPECT_EQ(association.GetOutputByteOrder(), DcmBigEndian);
    EXPECT_FALSE(association.Socket().IsConnected());
    // Release without a connection only closes the socket.
    EXPECT_EQ(association.Release(), 1);
}

TEST(AssocAssociationTest, HooksAnswerAsTheCoreDoes) {
    DcmAssociationImpl association;
    TransferSyntax explicitLe;
    explicitLe.SetUID(Uid(kExplicit));
    // The answer comes twice, as the return value and in the Accepted flag, and the two must
    // agree.
    EXPECT_FALSE(association.AcceptTransferSyntax(explicitLe));
    EXPECT_EQ(explicitLe.Accepted, 0);
    TransferSyntax implicitLe;
    implicitLe.SetUID(Uid(kImplicit));
    EXPECT_TRUE(association.AcceptTransferSyntax(implicitLe));
    EXPECT_EQ(implicitLe.Accepted, 1);

    ImplementationClass implementationClass;
    // These hooks fill the object passed in and report success as nonzero, the reverse of
    // BuildRequest, where 0 is success.
    EXPECT_NE(0, association.GetImplementationClass(implementationClass));
    EXPECT_EQ(implementationClass.UID.view(), ImplementationClassUID);
    ImplementationVersion version;
    EXPECT_NE(0, association.GetImplementationVersion(version));
    EXPECT_EQ(version.Name.view(), "KELVO_V01.00");

    PresentationContext context;
    EXPECT_NE(0, association.AddDefaultTransferSyntax(context));
    ASSERT_EQ(context.TransferSyntaxes.GetCount(), 1u);
    EXPECT_EQ(context.TransferSyntaxes.GetAt(0)->Name.view(), kImplicit);

    EXPECT_NE(0, association.AddAbstractSyntax(Uid(kVerification)));
    // The result of the repeat is not checked; what counts is that the list still holds one entry.
    static_cast<void>(association.AddAbstractSyntax(Uid(kVerification)));
    EXPECT_EQ(association.acceptableAbstractSyntaxes.GetCount(), 1u);
}

// IDs are odd and rise by 2 from 1, but a dropped proposal does not always cost one. An unknown
// abstract syntax is dropped before numbering, so the next context gets 3. A context whose
// transfer syntaxes are all unknown has already taken 3, so the next gets 5. A repeated abstract
// syntax adds no second context.
TEST(AssocAssociationTest, RequestNumbersItsOwnContexts) {
    const uint32_t verification = DcmUidIndexVerification;
    const uint32_t ct = static_cast<uint32_t>(Index(kCtStorage));
    struct Case {
        const char* name;
        std::vector<DcmContextProposal> proposals;
        std::vector<std::pair<int, std::string>> expected;
        // One entry for each proposal: the ID it was given, or 0 if it was dropped before
        // numbering. The context dropped in the third case still reports 3.
        std::vector<int> idsWrittenBack;
    } cases[] = {
        {"one echo proposal", {Proposal(verification, {2})}, {{1, kVerification}}, {1}},
        {"unknown abstract syntax skipped",
         {Proposal(verification, {2}), Proposal(999999, {2}), Proposal(ct, {3})},
         {{1, kVerification}, {3, kCtStorage}},
         {1, 0, 3}},
        {"context without known transfer syntax keeps its ID used",
         {Proposal(verification, {2}), Proposal(ct, {999999, 888888}), Proposal(Index("1.2.840.10008.5.1.4.1.1.7"), {2})},
         {{1, kVerification}, {5, "1.2.840.10008.5.1.4.1.1.7"}},
         {1, 3, 5}},
        {"same abstract syntax twice", {Proposal(verification, {2}), Proposal(verification, {3})}, {{1, kVerification}}, {1, 0}},
    };
    // Not const, because BuildRequest writes into the case's proposals. A new association for each
    // case makes the numbering start at 1 again.
    for (Case& c : cases) {
        DcmAssociationImpl association;
        DcmAssociationParams params = Params(c.proposals);
        ASSERT_EQ(association.BuildRequest(params), 0) << c.name;
        EXPECT_EQ(ProposedContexts(association), c.expected) << c.name;
        for (size_t i = 0; i < c.proposals.size(); ++i) {
            EXPECT_EQ(c.proposals[i].presentationContextId, c.idsWrittenBack[i]) << c.name << " proposal " << i;
        }
    }
    // Duplicate transfer syntaxes within one context are listed once.
    std::vector<DcmContextProposal> proposals = {Proposal(verification, {2, 3, 2})};
    DcmAssociationImpl association;
    DcmAssociationParams params = Params(proposals);
    ASSERT_EQ(association.BuildRequest(params), 0);
    // Of the indices 2, 3, 2 the second 2 is dropped, which leaves two.
    EXPECT_EQ(association.associateRQ.PresentationContexts.GetAt(0)->TransferSyntaxes.GetCount(), 2u);
}

// Eight threads build 50 requests each, 400 in all, and every request must number its two contexts
// 1 and 3. A counter shared between associations would run on past 3 or mix the threads' numbers.
TEST(AssocAssociationTest, RequestNumberingIsPerAssociationAcrossThreads) {
    std::vector<std::thread> threads;
    // One slot for each thread, so the threads can write without a lock. The slots are read only
    // after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The index is captured by value, since the loop goes on changing t while the thread runs.
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 50; ++round) {
                std::vector<DcmContextProposal> proposals = {Proposal(DcmUidIndexVerification, {2}),
                                                             Proposal(static_cast<uint32_t>(Index(kCtStorage)), {2})};
                DcmAssociationImpl association;
                DcmAssociationParams params = Params(proposals);
                if (association.BuildRequest(params) != 0 || proposals[0].presentationContextId != 1 ||
                    proposals[1].presentationContextId != 3) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// Checks the defaults, then values given by the caller, then three refusals. The refusals also fix
// the order of the checks: contexts first, then the called title, then the calling title.
TEST(AssocAssociationTest, RequestDefaultsAndRefusals) {
    std::vector<DcmContextProposal> proposals = {Proposal(DcmUidIndexVerification, {2})};
    {
        DcmAssociationImpl association;
        DcmAssociationParams params = Params(proposals);
        ASSERT_EQ(association.BuildRequest(params), 0);
        const AAssociateRQ& rq = association.associateRQ;
        EXPECT_EQ(rq.ApplicationContextItem.Name.view(), "1.2.840.10008.3.1.1.1");
        EXPECT_EQ(rq.UserInformationItem.ImplementationClassItem.UID.view(), ImplementationClassUID);
        EXPECT_EQ(rq.UserInformationItem.ImplementationVersionItem.Name.view(), "DUDOVU_V01.00");
        EXPECT_EQ(rq.UserInformationItem.MaximumLengthItem.MaximumLength, 0x4000u);
        // No asynchronous operations window is offered unless the params ask for one, as the next
        // block does.
        EXPECT_EQ(rq.UserInformationItem.AsynOperWindowItem.Present, 0);
        // AE titles are 16-byte fields filled up with spaces, so CALLED is followed by 10 of them.
        // The explicit count avoids relying on a terminating null.
        EXPECT_EQ(std::string(rq.CalledApTitle, 16), "CALLED          ");
        EXPECT_EQ(std::string(rq.CallingApTitle, 16), "CALLING         ");
        EXPECT_EQ(association.Socket().GetReceiveTimeout(), 5u);
    }
    {
        // A given version name is used whatever the class UID field holds.
        DcmAssociationImpl association;
        DcmAssociationParams params = Params(proposals);
        std::snprintf(params.implementationVersionName, sizeof params.implementationVersionName, "%s", "MYVER");
        std::snprintf(params.implementationClassUid, sizeof params.implementationClassUid, "%s", "1.2.3.4");
        params.maximumPduLength = 32768;
        params.asyncOperationsInvoked = 1;
        params.asyncOperationsPerformed = 1;
        ASSERT_EQ(association.BuildRequest(params), 0);
        const UserInformation& info = association.associateRQ.UserInformationItem;
        EXPECT_EQ(info.ImplementationVersionItem.Name.view(), "MYVER");
        EXPECT_EQ(info.ImplementationClassItem.UID.view(), "1.2.3.4");
        EXPECT_EQ(info.MaximumLengthItem.MaximumLength, 32768u);
        EXPECT_EQ(info.AsynOperWindowItem.Present, 1);
    }
    {
        std::vector<DcmContextProposal> none = {Proposal(999999, {2})};
        DcmAssociationImpl association;
        DcmAssociationParams params = Params(none);
        // Two things are wrong at once, no usable context and no called title, and the missing
        // context is the one reported.
        params.calledAETitle[0] = '\0';
        EXPECT_EQ(association.BuildRequest(params), DcmNoAbstractSyntaxAdded);
    }
    {
        DcmAssociationImpl association;
        DcmAssociationParams params = Params(proposals);
        params.calledAETitle[0] = '\0';
        // With both titles blank, the called one is reported.
        params.callingAETitle[0] = '\0';
        EXPECT_EQ(association.BuildRequest(params), DcmNoCalledAETitle);
    }
    {
        DcmAssociationImpl association;
        DcmAssociationParams params = Params(proposals);
        params.callingAETitle[0] = '\0';
        EXPECT_EQ(association.BuildRequest(params), DcmNoCallingAETitle);
    }
}

// Context 1 proposes Verification with indices 2 and 3, and context 3 proposes CT storage with
// index 3 alone. Lookups among the proposals are tried first, then those that need an acceptance.
TEST(AssocAssociationTest, AcceptedContextLookups) {
    std::vector<DcmContextProposal> proposals = {Proposal(DcmUidIndexVerification, {2, 3}),
                                                 Proposal(static_cast<uint32_t>(Index(kCtStorage)), {3})};
    DcmAssociationImpl association;
    DcmAssociationParams params = Params(proposals);
    ASSERT_EQ(association.BuildRequest(params), 0);
    EXPECT_EQ(association.FindProposedContext(Uid(kCtStorage)), 3);
    EXPECT_EQ(association.FindProposedContext(Uid("1.2.3")), 0);

    // Only context 1 is accepted.
    Accept(association, 1, kExplicit);
    // The accepted entry holds explicit little endian, yet asking with implicit finds context 1.
    // This lookup compares with the transfer syntaxes proposed for the context and only needs the
    // context itself to be accepted.
    EXPECT_EQ(association.FindAcceptedContext(Uid(kVerification), Uid(kImplicit)), 1);
    // Context 3 lists the transfer syntax but was not accepted.
    EXPECT_EQ(association.FindAcceptedContext(Uid(kCtStorage), Uid(kExplicit)), 0);
    EXPECT_EQ(association.FindAcceptedContextByTransferSyntax(Uid(kExplicit)), 1);
    // Here the transfer syntax actually accepted is compared, so implicit gives 0 although context
    // 1 proposed it.
    EXPECT_EQ(association.FindAcceptedContextByTransferSyntax(Uid(kImplicit)), 0);
    DcmUID ts;
    EXPECT_TRUE(association.GetAcceptedTransferSyntax(1, ts));
    EXPECT_EQ(ts.view(), kExplicit);
    EXPECT_FALSE(association.GetAcceptedTransferSyntax(3, ts));

    // Has to be null on entry: the later call with an already filled pointer is refused with
    // DcmDataInputError.
    DcmAcceptedContext* contexts = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(association.GetAcceptedContexts(&contexts, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(contexts[0].presentationContextId, 1);
    EXPECT_EQ(contexts[0].abstractSyntax, static_cast<uint32_t>(DcmUidIndexVerification));
    EXPECT_EQ(contexts[0].transferSyntax, static_cast<uint32_t>(DcmUidIndexExplicitVRLittleEndian));
    DcmAcceptedContext* again = contexts;
    EXPECT_EQ(association.GetAcceptedContexts(&again, &count), DcmDataInputError);
    // The array belongs to the caller. The pointer again was a copy of this one, so a single
    // delete[] is due.
    delete[] contexts;

    // A proposal copied for a new abstract syntax gets its own odd ID.
    EXPECT_EQ(association.AddPresentationContextFor(Uid(kCtStorage), Uid("1.2.840.10008.5.1.4.1.1.4")), 1);
    // The two proposals hold IDs 1 and 3, so the added context gets 5.
    EXPECT_EQ(association.FindProposedContext(Uid("1.2.840.10008.5.1.4.1.1.4")), 5);
    // No context proposes 1.2.3, so there is nothing to copy from and the result is 0.
    EXPECT_EQ(association.AddPresentationContextFor(Uid("1.2.3"), Uid("1.2.4")), 0);
}

// An accepted context decides whether a data set may be written and in which encoding. The test
// writes with none, then accepts one and compares the exact bytes, and finally reads them back
// through the same context.
TEST(AssocAssociationTest, DataSetsGoOnlyOnAcceptedContexts) {
    DcmSetVRCallback(SmallDictionary);
    std::vector<DcmContextProposal> proposals = {Proposal(DcmUidIndexVerification, {4, 3})};
    DcmAssociationImpl association;
    DcmAssociationParams params = Params(proposals);
    ASSERT_EQ(association.BuildRequest(params), 0);

    DcmTempElemList list;
    list.Push(MakeElem(0x0010, 0x0010, DcmVRCode('P', 'N'), "Doe^"));
    CollectingBuffer target;
    // Nothing accepted yet: nothing is written and the list stays as it is.
    EXPECT_EQ(association.WriteDataSetForAbstractSyntax(&list, &target, Uid(kVerification)), 0);
    EXPECT_EQ(association.WriteDataSetAnyContext(&list, &target), 0);
    // The refused writes must not consume the list, since the same list is written again below.
    EXPECT_NE(list.FindElem(0x0010, 0x0010), nullptr);
    EXPECT_TRUE(target.Take().empty());

    // Accepted with explicit big endian: the table's preference order picks the context and
    // the encoding.
    Accept(association, 1, "1.2.840.10008.1.2.2");
    EXPECT_EQ(association.WriteDataSetForAbstractSyntax(&list, &target, Uid(kVerification)), 1);
    const Bytes written = target.Take();
    Stream expected;
    expected.big = true;
    // A group length element comes first. Its value 12 is the size of the name element after it: 4
    // bytes of tag, 2 of VR, 2 of length and 4 for Doe^.
    expected.tag(0x0010, 0x0000).text("UL").u16(4).u32(12).shortVR(0x0010, 0x0010, "PN", "Doe^");
    EXPECT_EQ(written, expected.bytes);

    DcmTempElemList back;
    DcmMemorySourceBuffer source(written.data(), static_cast<uint32_t>(written.size()), 0, DcmBigEndian);
    EXPECT_EQ(association.ReadDataSetForContext(1, &source, &back), 1);
    // Only the name comes back; the group length element does not appear in the list that was
    // read.
    EXPECT_EQ(Flatten(back), (std::vector<Flat>{{0x0010, 0x0010, DcmVRCode('P', 'N'), "Doe^", {}}}));
    // Context 3 was neither proposed nor accepted in this test, so the read returns 0.
    EXPECT_EQ(association.ReadDataSetForContext(3, &source, &back), 0);
}

namespace {

// A kind of association whose disk is nearly full.
class SmallDiskAssociation : public DcmAssociationImpl {
public:
    uint64_t free = 0;
    // Reports a limited disk with the free bytes the test has set. The returned 1 marks the query
    // as answered, so that the refusal comes from the size.
    int QueryDiskSpace(const char*, int32_t& unlimited, uint64_t& freeBytes) override {
        unlimited = 0;
        freeBytes = free;
        return 1;
    }
};

}  // namespace

// A refused write must leave nothing at the target path, and a successful one must leave the
// target alone in its directory. Both blocks use the same path, so the second depends on the first
// not creating a file.
TEST(AssocAssociationTest, FileWriterChecksDiskSpaceAndCode) {
    DcmSetVRCallback(SmallDictionary);
    testsupport::TempDir dir;
    const auto path = dir / "out.dcm";
    const auto makeList = [](DcmTempElemList& list) {
        // The UID has 25 characters and DICOM values have an even length, so a null pads it to 26.
        // It is added to a std::string because a null inside a plain literal would end the text.
        list.Push(MakeElem(0x0008, 0x0016, DcmVRCode('U', 'I'), std::string("1.2.840.10008.5.1.4.1.1.7") + '\0'));
        list.Push(MakeElem(0x0010, 0x0010, DcmVRCode('P', 'N'), "Doe^"));
    };
    {
        SmallDiskAssociation association;
        association.free = 100;  // far less than the data plus 132
        DcmTempElemList list;
        makeList(list);
        EXPECT_EQ(association.WriteElemListFile(path.c_str(), 4, &list), 0);
        // The failure has to show in the error state as well as in the returned 0.
        EXPECT_EQ(association.GetError(), 1);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
        DcmAssociationImpl association;
        DcmTempElemList list;
        makeList(list);
        // Codes 2 and 13 are refused and 4 is taken. One list serves all three calls, so a refusal
        // must leave it fit for writing.
        EXPECT_EQ(association.WriteElemListFile(path.c_str(), 2, &list), 0);
        EXPECT_EQ(association.WriteElemListFile(path.c_str(), 13, &list), 0);
        EXPECT_EQ(association.WriteElemListFile(path.c_str(), 4, &list), 1);
        const std::string bytes = testsupport::ReadFile(path);
        // Ends the test on a short file, because substr throws when its start lies past the end.
        ASSERT_GT(bytes.size(), 132u);
        // A Part 10 file opens with a 128-byte preamble, here all zero, followed by the four
        // characters DICM, 132 bytes together.
        EXPECT_EQ(bytes.substr(0, 128), std::string(128, '\0'));
        EXPECT_EQ(bytes.substr(128, 4), "DICM");
        // No temporary file is left beside the target.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    }
}
