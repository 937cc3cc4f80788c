// Writing a captured association in wire order: DIMSE messages once at their first fragment,
// P-DATA-TF PDUs only for fragments of no message, the three modes and their files.
#include <gtest/gtest.h>

#include <fstream>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/AssociationWriters.h"
#include "analyser/presentation/tests/AssociateTestRecords.h"

using namespace assoc_test;

namespace {

// The writers are given kAcceptor and kAcceptorPort as the acceptor's endpoint. A unit received
// there prints with >>, and one received by kRequestor prints with <<. kStranger is neither peer,
// so a PDU addressed to it must be left out of the two-peer outputs.
const Ipv4Address kAcceptor{10, 0, 0, 2};
const Ipv4Address kRequestor{10, 0, 0, 1};
const Ipv4Address kStranger{10, 0, 0, 9};
constexpr uint16_t kAcceptorPort = 104;
constexpr uint16_t kRequestorPort = 4000;

// Stands in for the message presenter: one line or block named after the message's context.
class FakeMessagePresenter : public CPresenter {
public:
    // The context ID doubles as a label: a message with ID 3 prints as MSG3. Expected texts can
    // then tell which message was written, even for IDs that no presentation context in the test
    // proposes.
    FakeMessagePresenter(PresentationState& presentation, const DimseMessage& m, int32_t sentByRequestor)
        : CPresenter(presentation, &m, sentByRequestor), name_("MSG" + std::to_string(m.contextId)) {}
    void WriteReport() override { WriteReportLine(FormatReportHead(name_, sentByRequestor_ != 0)); }
    // One call writes both sides of the exchange with the same body: SEND goes into s and RECEIVE
    // into r. The caller decides which peer's script is s, so passing the files in the wrong order
    // would reverse the direction of every message.
    void WriteDvtScript(CStdioFile& s, CStdioFile& r) override {
        s.WriteString("SEND " + name_ + "(\r\n)\r\n\r\n");
        r.WriteString("RECEIVE " + name_ + "(\r\n)\r\n\r\n");
    }
    void WriteMergeDpmMessageInfo(CStdioFile& f) override { f.WriteString(name_ + " ====\r\n"); }

private:
    std::string name_;
};

// Nothing here keeps the new presenter, so releasing it falls to whoever calls the factory.
CPresenter* MakeFakeMessagePresenter(PresentationState& presentation, const DimseMessage& m, int32_t sentByRequestor) {
    return new FakeMessagePresenter(presentation, m, sentByRequestor);
}

// An association's PDU list and message list, built in wire order.
class Association {
public:
    // The vector owns the messages, and their next pointers only link them. PDU nodes are freed by
    // their unique_ptrs. Because of those, an Association cannot be copied, so tests pass it by
    // reference.
    ~Association() {
        for (DimseMessage* m : messages_) delete m;
    }

    void Add(std::unique_ptr<FlatPduRecord> record, const Ipv4Address& to, uint16_t port) {
        auto node = std::make_unique<PduListNode>();
        // The type has to be read before the record is moved into the node on the next line, which
        // leaves the parameter null.
        node->pduType = record->pduType;
        node->record = std::move(record);
        // Frame and seconds are both the 0-based position plus one, taken before the node is
        // stored. The PDU at position 5 therefore has frame 6 and prints the time 6.000000. First
        // and last are equal, as if each PDU fitted in one frame.
        const double frame = static_cast<double>(nodes_.size() + 1);
        node->firstFrame = node->lastFrame = frame;
        node->firstSeconds = node->lastSeconds = static_cast<uint32_t>(nodes_.size() + 1);
        node->receiverIp = to;
        node->receiverPort = port;
        // Linking comes before the push, while node still holds the pointer and back() is still
        // the previous PDU. The nodes live on the heap, so next stays valid when the vector grows.
        if (!nodes_.empty()) nodes_.back()->next = node.get();
        nodes_.push_back(std::move(node));
    }
    void AddFixed(uint8_t type, const Ipv4Address& to, uint16_t port) {
        Add(std::make_unique<FixedPduRecord>(type), to, port);
    }
    // A P-DATA-TF with that many PDVs (context IDs 1, 2, ...).
    void AddPData(int pdvs, const Ipv4Address& to, uint16_t port) {
        auto r = std::make_unique<PDataPduRecord>();
        // With a count of zero the PDU keeps an empty PDV list. The IDs set here need not match
        // the message that claims the PDV: fragments are tied to messages by position, so a PDV
        // with ID 1 can belong to message 3.
        for (int i = 0; i < pdvs; ++i) {
            auto* pdv = new PdvRecord;
            pdv->contextId = static_cast<uint8_t>(i + 1);
            AppendRecord(r->pdvs, pdv);
        }
        Add(std::move(r), to, port);
    }
    // A message of the context ID made of the (PDU position, PDV index) fragments.
    void AddMessage(uint8_t contextId, std::vector<int32_t> fragments, const Ipv4Address& to, uint16_t port) {
        // The fragments come as flat pairs: {0, 0, 1, 1, 2, 0} means PDV 0 of PDU 0, PDV 1 of PDU
        // 1 and PDV 0 of PDU 2. PDU positions count from zero over PDUs of every type, not only
        // P-DATA-TF. The order of AddMessage calls is the list order, which decides who gets a
        // shared fragment.
        auto* m = new DimseMessage;
        m->contextId = contextId;
        m->fragmentPositions = FragmentPlaces(fragments);
        m->receiverIp = to;
        m->receiverPort = port;
        if (!messages_.empty()) messages_.back()->next = m;
        messages_.push_back(m);
    }

    // An empty list is handed over as a null head, the same value a test passes when it wants no
    // list at all.
    const PduListNode* Pdus() const { return nodes_.empty() ? nullptr : nodes_.front().get(); }
    const DimseMessage* Messages() const { return messages_.empty() ? nullptr : messages_.front(); }

private:
    std::vector<std::unique_ptr<PduListNode>> nodes_;
    std::vector<DimseMessage*> messages_;
};

class AssociationWriterTest : public StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        // The factory is installed through a free function and not through presentation_, so it is
        // not tied to one context. TearDown has to clear it, or later tests would still get the
        // fake.
        SetDimseMessagePresenterFactory(MakeFakeMessagePresenter);
    }
    void TearDown() override {
        SetDimseMessagePresenterFactory(nullptr);
        StateTest::TearDown();
    }

    int32_t Write(const Association& a, int32_t mode, PeerOutputFile* fileA, PeerOutputFile* fileB,
                  int32_t showTimes = 0) {
        return WriteAssociationMessages(presentation_, a.Pdus(), a.Messages(), kAcceptor, kAcceptorPort, showTimes, 0, mode, fileA,
                                        fileB);
    }

    // A whole association: RQ, AC, a request message and its response, a PDU sent to a third
    // address, release.
    void BuildWholeAssociation(Association& a) {
        // Positions run from 0 to 6: request, accept, two P-DATA-TF, the stray release request,
        // then the release pair. The messages added last refer to positions 2 and 3, so inserting
        // a PDU before those means changing the fragment pairs too.
        a.Add(MakeRQ({{1, kVerification, {kImplicit}}}), kAcceptor, kAcceptorPort);
        // The accept is built with only the context ID, the result and the transfer syntax. Any
        // abstract syntax shown with it must come from the request before it, matched by context
        // ID 1.
        a.Add(MakeAC({{1, 0, true, kImplicit}}), kRequestor, kRequestorPort);
        a.AddPData(1, kAcceptor, kAcceptorPort);
        a.AddPData(1, kRequestor, kRequestorPort);
        a.AddFixed(0x05, kStranger, 5);
        a.AddFixed(0x05, kAcceptor, kAcceptorPort);
        a.AddFixed(0x06, kRequestor, kRequestorPort);
        a.AddMessage(1, {2, 0}, kAcceptor, kAcceptorPort);
        a.AddMessage(3, {3, 0}, kRequestor, kRequestorPort);
    }

    testsupport::TempDir dir_;
};

TEST_F(AssociationWriterTest, MessagesOnceAtTheirFirstFragment) {
    Association a;
    a.AddPData(1, kAcceptor, kAcceptorPort);     // 0: message 1, first fragment
    a.AddPData(2, kAcceptor, kAcceptorPort);     // 1: message 3 whole, message 1 second fragment
    a.AddPData(1, kAcceptor, kAcceptorPort);     // 2: message 1 last fragment
    // Neither PDV is claimed by a message, yet the PDU gets a single P-DATA-TF line: the fallback
    // is per PDU, not per PDV.
    a.AddPData(2, kRequestor, kRequestorPort);   // 3: two PDVs of no message
    // A P-DATA-TF without PDVs has no unclaimed fragment, so it leaves no line in the report.
    a.AddPData(0, kRequestor, kRequestorPort);   // 4: no PDVs
    a.AddFixed(0x05, kAcceptor, kAcceptorPort);  // 5
    a.AddFixed(0x06, kRequestor, kRequestorPort);
    // Message 1 starts in PDU 0 and is still incomplete when message 3 comes whole in PDU 1, so
    // MSG1 is expected before MSG3. Its later fragments in PDUs 1 and 2 add nothing, and seven
    // PDUs give five lines.
    a.AddMessage(1, {0, 0, 1, 1, 2, 0}, kAcceptor, kAcceptorPort);
    a.AddMessage(3, {1, 0}, kAcceptor, kAcceptorPort);

    EXPECT_EQ(Write(a, kWriteReport, nullptr, nullptr), kWriteReport);
    EXPECT_EQ(report_.Text(),
              "10.0.0.1:4000 >> MSG1 >> 10.0.0.2:104\r\n"
              "10.0.0.1:4000 >> MSG3 >> 10.0.0.2:104\r\n"
              "10.0.0.1:4000 << P-DATA-TF << 10.0.0.2:104\r\n"
              "10.0.0.1:4000 >> A-RELEASE-RQ >> 10.0.0.2:104\r\n"
              "10.0.0.1:4000 << A-RELEASE-RP << 10.0.0.2:104\r\n");
}

// A fragment two messages name belongs to the earlier in the list, whether every message
// lists its fragments in order or one does not.
TEST_F(AssociationWriterTest, AFragmentOfTwoMessagesShowsTheEarlierOne) {
    for (const bool inOrder : {true, false}) {
        SCOPED_TRACE(inOrder ? "fragments in order" : "a message with fragments out of order");
        // The report file gathers text across writes, so without this the second round would be
        // compared with both rounds' output.
        report_.Clear();
        Association a;
        a.AddPData(1, kAcceptor, kAcceptorPort);  // 0: messages 5 and 1
        a.AddPData(1, kAcceptor, kAcceptorPort);  // 1: message 5
        a.AddPData(1, kAcceptor, kAcceptorPort);  // 2: message 7
        a.AddPData(1, kAcceptor, kAcceptorPort);  // 3: no message
        a.AddMessage(5, inOrder ? std::vector<int32_t>{0, 0, 1, 0} : std::vector<int32_t>{1, 0, 0, 0}, kAcceptor,
                     kAcceptorPort);
        // The only fragment of message 1 is the one message 5 also names. As message 5 is earlier
        // in the list, MSG1 is missing from the expected text altogether, and the PDU does not
        // fall back to a P-DATA-TF line either.
        a.AddMessage(1, {0, 0}, kAcceptor, kAcceptorPort);
        a.AddMessage(7, {2, 0}, kAcceptor, kAcceptorPort);
        EXPECT_EQ(Write(a, kWriteReport, nullptr, nullptr), kWriteReport);
        EXPECT_EQ(report_.Text(),
                  "10.0.0.1:4000 >> MSG5 >> 10.0.0.2:104\r\n"
                  "10.0.0.1:4000 >> MSG7 >> 10.0.0.2:104\r\n"
                  "10.0.0.1:4000 >> P-DATA-TF >> 10.0.0.2:104\r\n");
    }
}

// A writer that outlives a reload of the dictionary names the syntaxes from the new entries.
TEST_F(AssociationWriterTest, UidNamesFollowADictionaryLoadedAgain) {
    CDcmDictionary* dictionary = CDcmDictionary::GetInstance();
    // The dictionary is a single shared instance, so its path is kept to load it again before
    // other tests depend on its names.
    const std::string original = dictionary->GetPath();
    // Each call clears the report and writes a new one-PDU association through the same
    // presentation_. A changed name can then only come from the dictionary, not from a new
    // context.
    const auto accepted = [&] {
        report_.Clear();
        Association a;
        a.Add(MakeAC({{1, 0, true, kExplicit}}), kRequestor, kRequestorPort);
        Write(a, kWriteReport, nullptr, nullptr);
        return report_.Text();
    };
    const std::string before = accepted();
    EXPECT_NE(before.find("1.2.840.10008.1.2.1 (Explicit VR Little Endian)"), std::string::npos) << before;

    const auto path = dir_.path() / "renamed.txt";
    {
        std::ofstream out(path);
        out << "[RegUID]\n\"1.2.840.10008.1.2.1\",\"Renamed Syntax\",\"Transfer Syntax\",\"PS3.5\"\n";
    }
    ASSERT_EQ(dictionary->Open(path.string()), 1);
    const std::string after = accepted();
    // The original is loaded before the new name is checked, and the last comparison then shows
    // that the name follows the dictionary back as well.
    ASSERT_EQ(dictionary->Open(original), 1);
    EXPECT_NE(after.find("1.2.840.10008.1.2.1 (Renamed Syntax)"), std::string::npos) << after;
    EXPECT_EQ(accepted(), before);
}

TEST_F(AssociationWriterTest, WithoutMessagesEveryPduInOrderWithItsTimes) {
    Association a;
    a.AddPData(2, kAcceptor, kAcceptorPort);
    a.AddFixed(0x06, kRequestor, kRequestorPort);
    a.AddFixed(0x09, kRequestor, kRequestorPort);  // no presenter for this type: skipped
    // This calls the writer directly to pass a null message list and switch times on. With no
    // messages, a P-DATA-TF holding two PDVs is still one line. The times read first frame: first
    // seconds - last frame: last seconds.
    WriteAssociationMessages(presentation_, a.Pdus(), nullptr, kAcceptor, kAcceptorPort, 1, 0, kWriteReport, nullptr, nullptr);
    EXPECT_EQ(report_.Text(),
              "10.0.0.1:4000 >> P-DATA-TF >> 10.0.0.2:104 (1: 1.000000 - 1: 1.000000)\r\n"
              "10.0.0.1:4000 << A-RELEASE-RP << 10.0.0.2:104 (2: 2.000000 - 2: 2.000000)\r\n");
}

TEST_F(AssociationWriterTest, EachAssociationStartsWithAnEmptyContextMap) {
    // The leftover entry uses ID 1, the same ID as the accept below. If it survived into this
    // association, its SOP Class line would appear in the accept's text; with no request written
    // first, none is expected.
    Map()[1] = "\t\tSOP Class:\tfrom another association\r\n";
    Association a;
    a.Add(MakeAC({{1, 0, true, kExplicit}}), kRequestor, kRequestorPort);
    Write(a, kWriteReport, nullptr, nullptr);
    EXPECT_EQ(report_.Text(),
              "10.0.0.1:4000 << A-ASSOCIATE-AC << 10.0.0.2:104\r\n"
              "\tCalled Ap Title:\tSTORESCP\r\n"
              "\tCalling Ap Title:\tSTORESCU\r\n"
              "\tApplication Context:\t1.2.840.10008.3.1.1.1 (DICOM Application Context Name)\r\n"
              "\tPresentation Context ID:\t1\r\n"
              "\t\tTransfer Syntax(accepted):\t1.2.840.10008.1.2.1 (Explicit VR Little Endian)\r\n");
}

TEST_F(AssociationWriterTest, PduReportWritesPDataAsPdusAndNoMessages) {
    Association a;
    a.AddPData(1, kAcceptor, kAcceptorPort);
    a.AddPData(1, kRequestor, kRequestorPort);
    a.AddFixed(0x05, kAcceptor, kAcceptorPort);
    a.AddMessage(1, {0, 0}, kAcceptor, kAcceptorPort);
    a.AddMessage(3, {1, 0}, kRequestor, kRequestorPort);
    // WritePduReport takes no message list, so both P-DATA-TF PDUs appear as themselves, although
    // messages 1 and 3 claim their fragments.
    WritePduReport(presentation_, a.Pdus(), kAcceptor, kAcceptorPort, 0, 0);
    EXPECT_EQ(report_.Text(),
              "10.0.0.1:4000 >> P-DATA-TF >> 10.0.0.2:104\r\n"
              "10.0.0.1:4000 << P-DATA-TF << 10.0.0.2:104\r\n"
              "10.0.0.1:4000 >> A-RELEASE-RQ >> 10.0.0.2:104\r\n");
}

// Two windows on one thread: each presents through its own context, unit by unit in turn, and
// neither sees the other's tree, report, endpoints or proposed contexts.
TEST_F(AssociationWriterTest, TwoContextsInOneThreadPresentIndependently) {
    struct Window {
        Association association;
        ElementTreeModel tree;
        CMemoryTextFile report;
        // Declared last, the context is destroyed first, before the tree and the report it points
        // to.
        PresentationState presentation;
    };
    Window windows[2];
    // Both windows propose under context ID 1 but with different abstract syntaxes, so a shared
    // map would make one accept show the other's name.
    const char* const proposed[2] = {kVerification, kCtImage};
    for (int i = 0; i < 2; ++i) {
        Window& w = windows[i];
        w.association.Add(MakeRQ({{1, proposed[i], {kImplicit}}}), kAcceptor, kAcceptorPort);
        w.association.Add(MakeAC({{1, 0, true, kImplicit}}), kRequestor, kRequestorPort);
        w.association.AddFixed(0x05, kAcceptor, kAcceptorPort);
        w.presentation.services = presentation_.services;
        w.presentation.activeTree = &w.tree;
        w.presentation.reportFile = &w.report;
        // These strings are only the endpoints to print. The PDUs of both windows keep the same
        // receivers, which is why the loop below can compare with kAcceptorPort for the second
        // window too.
        w.presentation.requestorIp = i == 0 ? "10.0.0.1" : "192.0.2.1";
        w.presentation.requestorPort = i == 0 ? "4000" : "5000";
        w.presentation.acceptorIp = i == 0 ? "10.0.0.2" : "192.0.2.2";
        w.presentation.acceptorPort = i == 0 ? "104" : "11112";
    }
    // Unit by unit, first window then second: the second's request refills its own map
    // between the first's request and accept.
    const PduListNode* units[2] = {windows[0].association.Pdus(), windows[1].association.Pdus()};
    while (units[0] != nullptr || units[1] != nullptr) {
        for (int i = 0; i < 2; ++i) {
            if (units[i] == nullptr) continue;
            const PduListNode& n = *units[i];
            const int32_t fromRequestor = n.receiverPort == kAcceptorPort ? 1 : 0;
            // The presenter lives for one unit only. What the accept needs from its request must
            // therefore be kept in the window's PresentationState, which lasts over the whole
            // loop.
            std::unique_ptr<CPresenter> p(CreatePduPresenter(windows[i].presentation, n.record.get(), n.pduType,
                                                             fromRequestor, 0, 0, 0, 0, 0, 0, nullptr));
            ASSERT_NE(p, nullptr);
            p->SetShowTimes(0);
            p->BuildTree();
            p->WriteReport();
            units[i] = n.next;
        }
    }

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string& text = windows[i].report.Text();
        const std::string ends = i == 0 ? "10.0.0.1:4000 >> A-RELEASE-RQ >> 10.0.0.2:104\r\n"
                                        : "192.0.2.1:5000 >> A-RELEASE-RQ >> 192.0.2.2:11112\r\n";
        EXPECT_NE(text.find(ends), std::string::npos) << text;
        // The accept names the abstract syntax its own request proposed.
        const std::string own = i == 0 ? "Verification SOP Class" : "CT Image Storage";
        const std::string other = i == 0 ? "CT Image Storage" : "Verification SOP Class";
        // The request names the same syntax earlier in the text, so the search starts at the
        // accept; otherwise the request alone would satisfy it. The other window's name is
        // searched for in the whole report.
        const size_t accept = text.find("A-ASSOCIATE-AC");
        ASSERT_NE(accept, std::string::npos);
        EXPECT_NE(text.find(own, accept), std::string::npos) << text;
        EXPECT_EQ(text.find(other), std::string::npos) << text;
        // Three root rows in each tree, none in the other's.
        ASSERT_EQ(windows[i].tree.RootNode().ChildCount(), 3u);
        EXPECT_EQ(windows[i].tree.RootNode().Child(2)->Record()->label, "A-RELEASE-RQ");
        EXPECT_EQ(windows[i].presentation.presentationContexts.size(), 1u);
    }
    // Each report equals the same association written alone through a fresh context.
    for (int i = 0; i < 2; ++i) {
        CMemoryTextFile alone;
        PresentationState presentation = windows[i].presentation;
        // The copy keeps the window's endpoints and services but also its tree and report
        // pointers. Both are replaced, or this second writing would add to the very report it is
        // compared with.
        presentation.activeTree = nullptr;
        presentation.reportFile = &alone;
        presentation.BeginAssociation();
        WriteAssociationMessages(presentation, windows[i].association.Pdus(), nullptr, kAcceptor, kAcceptorPort, 0, 0,
                                 kWriteReport, nullptr, nullptr);
        EXPECT_EQ(windows[i].report.Text(), alone.Text()) << i;
    }
    // The fixture's own context was never touched.
    EXPECT_EQ(report_.Text(), "");
    EXPECT_EQ(tree_.ItemCount(), 0u);
}

// The head lines of a DVT script's blocks.
std::vector<std::string> BlockHeads(const std::string& script) {
    std::vector<std::string> heads;
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        // getline splits at the line feed only, so each head keeps its carriage return, and the
        // expected heads end in \r. rfind with position 0 tests for a prefix, so the word deeper
        // in a line does not count.
        if (line.rfind("SEND ", 0) == 0 || line.rfind("RECEIVE ", 0) == 0) heads.push_back(line);
    }
    return heads;
}

// The script with SEND and RECEIVE swapped at the start of every line.
std::string SwapDirections(const std::string& script) {
    std::string out;
    std::istringstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SEND ", 0) == 0) {
            line = "RECEIVE " + line.substr(5);
        } else if (line.rfind("RECEIVE ", 0) == 0) {
            line = "SEND " + line.substr(8);
        }
        // Every line gets a line feed, even a last one that had none, so the result can differ
        // from the input at its end.
        out += line + "\n";
    }
    return out;
}

TEST_F(AssociationWriterTest, DvtScriptsPairEverySendWithAReceive) {
    Association a;
    BuildWholeAssociation(a);
    PeerOutputFile acceptor;
    acceptor.address = kAcceptor;
    acceptor.port = kAcceptorPort;
    PeerOutputFile requestor;
    requestor.address = kRequestor;
    requestor.port = kRequestorPort;
    const std::string acceptorPath = (dir_ / "10.0.0.2_104.ds").string();
    const std::string requestorPath = (dir_ / "10.0.0.1_4000.ds").string();
    ASSERT_TRUE(acceptor.file.Open(acceptorPath));
    ASSERT_TRUE(requestor.file.Open(requestorPath));
    EXPECT_EQ(Write(a, kWriteDvt, &acceptor, &requestor), kWriteDvt);
    // The scripts are read only after both files closed successfully, so a failed write stops the
    // test here and does not show up as a puzzling text difference.
    ASSERT_TRUE(acceptor.file.Close());
    ASSERT_TRUE(requestor.file.Close());
    const std::string acceptorScript = testsupport::ReadFile(acceptorPath);
    const std::string requestorScript = testsupport::ReadFile(requestorPath);

    // Each script holds its own peer's part; the PDU sent to a third address is in neither.
    EXPECT_EQ(BlockHeads(requestorScript),
              (std::vector<std::string>{"SEND ASSOCIATE-RQ(\r", "RECEIVE ASSOCIATE-AC(\r", "SEND MSG1(\r",
                                        "RECEIVE MSG3(\r", "SEND RELEASE-RQ\r", "RECEIVE RELEASE-RP\r"}));
    // Swapping twice restores the requestor's directions but passes its text through the same line
    // handling as the acceptor's. The two are equal only if the scripts mirror each other line by
    // line, bodies included.
    EXPECT_EQ(SwapDirections(acceptorScript), SwapDirections(SwapDirections(requestorScript)));
    // The accept in the acceptor's script names the syntax its own request proposed.
    EXPECT_NE(acceptorScript.find("SEND ASSOCIATE-AC(\r\n"), std::string::npos);
    EXPECT_NE(acceptorScript.find("\t\t(\"1.2.840.10008.1.1\", 0, \"1.2.840.10008.1.2\")\r\n"), std::string::npos);
}

TEST_F(AssociationWriterTest, MissingFilesWriteNothing) {
    Association a;
    BuildWholeAssociation(a);
    PeerOutputFile acceptor;
    acceptor.address = kAcceptor;
    acceptor.port = kAcceptorPort;
    const std::string path = (dir_ / "only.ds").string();
    ASSERT_TRUE(acceptor.file.Open(path));
    // A DVT script needs both files, so one alone stays empty. Merge output goes to the first
    // file, so passing it only as the second also writes nothing.
    EXPECT_EQ(Write(a, kWriteDvt, &acceptor, nullptr), 1);
    EXPECT_EQ(Write(a, kWriteMergeDpm, nullptr, &acceptor), 2);
    ASSERT_TRUE(acceptor.file.Close());
    EXPECT_EQ(testsupport::ReadFile(path), "");
    // With neither PDUs nor messages the result is 0, even in report mode, which needs no file.
    EXPECT_EQ(WriteAssociationMessages(presentation_, nullptr, nullptr, kAcceptor, kAcceptorPort, 0, 0, kWriteReport, nullptr,
                                       nullptr),
              0);
    EXPECT_EQ(report_.Text(), "");
}

TEST_F(AssociationWriterTest, MergeDpmWritesWhatEachSideSent) {
    Association a;
    BuildWholeAssociation(a);
    PeerOutputFile out;
    const std::string path = (dir_ / "x.mergedpm.txt").string();
    ASSERT_TRUE(out.file.Open(path));
    out.file.WriteString("Service Elements Send by requestor =============================================\r\n");
    // For merge output the address is the receiver: naming the acceptor selects what the requestor
    // sent. The same object is pointed at the requestor for the second pass, so both parts land in
    // one file under headings the test writes itself.
    out.address = kAcceptor;
    out.port = kAcceptorPort;
    EXPECT_EQ(Write(a, kWriteMergeDpm, &out, nullptr), 2);
    out.file.WriteString("Service Elements Send by acceptor ==============================================\r\n");
    out.address = kRequestor;
    out.port = kRequestorPort;
    Write(a, kWriteMergeDpm, &out, nullptr);
    ASSERT_TRUE(out.file.Close());
    // The times are each PDU's position plus one. 5.000000 is absent because that release request
    // went to the third address, and the MSG lines have no time because the fake presenter writes
    // none.
    EXPECT_EQ(testsupport::ReadFile(path),
              "Service Elements Send by requestor =============================================\r\n"
              "[1.000000] A-ASSOCIATE-RQ ====\r\n"
              "ACSE Service element info: see ACSE PDU\r\n"
              "MSG1 ====\r\n"
              "[6.000000] A-RELEASE-RQ ====\r\n"
              "ACSE Service element info: see ACSE PDU\r\n"
              "Service Elements Send by acceptor ==============================================\r\n"
              "[2.000000] A-ASSOCIATE-AC ====\r\n"
              "ACSE Service element info: see ACSE PDU\r\n"
              "MSG3 ====\r\n"
              "[7.000000] A-RELEASE-RP ====\r\n"
              "ACSE Service element info: see ACSE PDU\r\n");
}

}  // namespace
