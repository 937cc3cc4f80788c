// Trees of PDUs captured from real DCMTK peers against tshark's DICOM dissector: reject and
// abort values, PDV context IDs, flags and lengths, user information and application context,
// and the raw bytes behind every PDU's root item against tshark's stream of each direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "analyser/capture/PduListNode.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/presentation/CPresenter.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"

namespace {

using presenter_test::FindChild;

// Splits tshark output into lines, fields and repeated values, keeping empty pieces so that
// positions stay meaningful. Empty text gives no parts at all, not one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline yields nothing after a final separator, so the empty last piece is put back here:
    // "a||" split at '|' gives "a", "" and "". Tshark() depends on this. A row whose last column
    // is empty ends in a tab and would otherwise count 14 fields and be skipped.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// Base 0 lets stoul take both "0x02" and "2", so a column may be printed in hex or in decimal.
// Text without a number makes it throw, which is why callers test a cell for emptiness first.
uint32_t Number(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 0)); }

// The leading decimal number of a content text such as "1(rejected-permanent)".
uint32_t LeadingNumber(const std::string& text) { return static_cast<uint32_t>(std::stoul(text)); }

struct Fixture {
    std::string path;
};

// Gathers captures from two directories. "echo" and "fragmented" occur in both, so a failure can
// be placed only by the full path that the test traces.
std::vector<Fixture> Fixtures() {
    const auto src = testsupport::SourceDir();
    std::vector<Fixture> out;
    for (const char* f : {"echo", "fragmented", "reject", "abort", "user_identity"}) {
        out.push_back({(src / "core/upperlayer/tests/data/pdus" / (std::string(f) + ".pcap")).string()});
    }
    for (const char* f : {"echo", "store", "fragmented", "refused", "aborted", "find"}) {
        out.push_back({(src / "analyser/capture/tests/data/assoc" / (std::string(f) + ".pcap")).string()});
    }
    return out;
}

// Finds the server side from the first SYN without ACK, whose destination is the listening port.
// The result selects the port tshark decodes as DICOM and also tells the two directions apart in
// the tree test.
uint16_t ServerPort(const std::string& file) {
    auto r = testsupport::Run({"tshark", "-r", file, "-Y", "tcp.flags.syn==1 && tcp.flags.ack==0", "-T", "fields",
                               "-e", "tcp.dstport"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Just the first connection's port is used, so a capture with several connections has to have
    // them all going to one port. A capture without an opening SYN makes at(0) throw.
    return static_cast<uint16_t>(std::stoi(Split(r.out, '\n').at(0)));
}

// What tshark reports, collected over the whole file.
struct OracleValues {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> rejects;  // result, source, reason
    std::vector<std::pair<uint32_t, uint32_t>> aborts;               // source, reason
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> pdvs;     // context ID, flags, item length
    // The order matches the values vector filled in the tree test, since whole vectors are
    // compared. Index 3, the identity type, also serves to count identities.
    std::vector<std::vector<std::string>> userInfos;                // max PDU, class UID, version, identity type, primary
    std::vector<std::string> applicationContexts;
};

// Runs tshark with the port forced to the DICOM dissector and prints one tab-separated row per
// matching frame. With occurrence=a and the '|' aggregator, a field found several times in a frame
// stays in one cell, such as "1|1" for two PDVs. The f[] indexes below follow the order of the -e
// options, so an option added or moved means renumbering them.
OracleValues Tshark(const std::string& file, uint16_t port) {
    auto r = testsupport::Run({"tshark", "-r", file, "-d", "tcp.port==" + std::to_string(port) + ",dicom", "-Y", "dicom",
                               "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|", "-e", "dicom.pdu.type", "-e",
                               "dicom.assoc.reject.result", "-e", "dicom.assoc.reject.source", "-e",
                               "dicom.assoc.reject.reason", "-e", "dicom.assoc.abort.source", "-e",
                               "dicom.assoc.abort.reason", "-e", "dicom.pdv.ctx", "-e", "dicom.pdv.flags", "-e",
                               "dicom.pdv.len", "-e", "dicom.max_pdu_len", "-e", "dicom.userinfo.uid", "-e",
                               "dicom.userinfo.version", "-e", "dicom.userinfo.user_identify.type", "-e",
                               "dicom.userinfo.user_identify.primary_field", "-e", "dicom.actx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    OracleValues v;
    for (const std::string& line : Split(r.out, '\n')) {
        const auto f = Split(line, '\t');
        // Fifteen is the number of -e options. The check drops the empty piece after the output's
        // last newline.
        if (f.size() < 15) continue;
        const auto types = Split(f[0], '|');
        // One frame can complete several PDUs, so the type cell is searched as a list. Without
        // this test, rows of other PDU types would add blank user information and application
        // contexts.
        const bool associate = std::find(types.begin(), types.end(), "0x01") != types.end() ||
                               std::find(types.begin(), types.end(), "0x02") != types.end();
        // The result cell decides for all three reject columns, and the source cell likewise for
        // an abort. A row contributes at most one reject and one abort, because stoul stops at the
        // first '|'.
        if (!f[1].empty()) v.rejects.emplace_back(Number(f[1]), Number(f[2]), Number(f[3]));
        if (!f[4].empty()) v.aborts.emplace_back(Number(f[4]), Number(f[5]));
        if (!f[6].empty()) {
            const auto ids = Split(f[6], '|');
            const auto flags = Split(f[7], '|');
            const auto lengths = Split(f[8], '|');
            // The three lists run in parallel, one entry per PDV. Stopping at the shortest avoids
            // reading past a list that has fewer values.
            for (size_t i = 0; i < ids.size() && i < flags.size() && i < lengths.size(); ++i) {
                v.pdvs.emplace_back(Number(ids[i]), Number(flags[i]), Number(lengths[i]));
            }
        }
        // These cells are taken whole, not split, so a row is expected to hold a single associate
        // PDU. Columns absent from the PDU stay empty strings and match the empty slots on our
        // side.
        if (associate) {
            v.userInfos.push_back({f[9], f[10], f[11], f[12], f[13]});
            v.applicationContexts.push_back(f[14]);
        }
    }
    return v;
}

class PresenterCaptures : public ::testing::Test {
protected:
    void SetUp() override {
        captest::LoadVRSource();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its oracle.
        ASSERT_TRUE(testsupport::RequireTool("tshark"));
    }
};

// Per capture, builds a tree for each PDU of each association, reads the values back out of the
// tree and compares them with tshark's. The PDU bytes of each direction are joined and compared
// with the followed TCP stream, which shows a lost, doubled or reordered PDU that the field values
// alone might not reveal.
TEST_F(PresenterCaptures, TreesCarryTheDissectorsValuesAndTheBytes) {
    // Totals over all captures, taken from tshark's side. They are checked at the end because two
    // empty lists also compare equal.
    size_t rejects = 0, aborts = 0, pdvs = 0, identities = 0, associates = 0;
    for (const Fixture& fx : Fixtures()) {
        SCOPED_TRACE(fx.path);
        const uint16_t port = ServerPort(fx.path);
        const OracleValues oracle = Tshark(fx.path, port);
        captest::ExtractedCapture capture;
        capture.Load(fx.path, 1);
        ASSERT_FALSE(capture.associations.empty());

        OracleValues ours;
        // First guess at tshark's stream index for the current association: its position in the
        // list. The search further down corrects a wrong guess.
        size_t stream = 0;
        for (CCapturedAssociation* a : capture.associations) {
            // A new tree and state per association keep one connection's PDUs out of the next
            // one's tree.
            ElementTreeModel tree;
            PresentationState state;
            state.services = PresentationServices::OfProcess();
            state.activeTree = &tree;
            std::vector<uint8_t> toServer;
            std::vector<uint8_t> toClient;
            // Learned from the receiver port of a PDU the server sent. If the server sent none it
            // stays 0, and the stream search then reports no match.
            uint16_t clientPort = 0;
            for (const PduListNode* n = a->pdus; n != nullptr; n = n->next) {
                // A PDU received on the server's port came from the client. That becomes direction
                // 1, and the opposite way is 0.
                const bool fromClient = n->receiverPort == port;
                if (!fromClient) clientPort = n->receiverPort;
                std::unique_ptr<CPresenter> p(CreatePduPresenter(state, 
                    n->record.get(), n->pduType, fromClient ? 1 : 0, n->firstFrame, n->lastFrame, n->firstSeconds,
                    n->firstMicroseconds, n->lastSeconds, n->lastMicroseconds, &n->bytes));
                ASSERT_NE(p, nullptr);
                p->BuildTree();
                // The tree collects the roots of all PDUs so far, so the one just built is the
                // last child.
                const ElementTreeNode* root = tree.RootNode().Child(tree.RootNode().ChildCount() - 1);
                ASSERT_NE(root, nullptr);
                const ElementTreeItem* rootRecord = root->Record();
                EXPECT_EQ(rootRecord->direction, fromClient ? 1 : 0);

                // The root's bytes are the PDU's bytes as they went over the wire.
                ASSERT_EQ(rootRecord->pduRange, 1);
                // The cast relies on pduRange being 1, asserted just above. In that case the
                // root's value points to a byte range, not to plain bytes.
                const auto* range = static_cast<const PduByteRange*>(rootRecord->value);
                int32_t length = 0;
                ASSERT_EQ(GetPduByteLength(range, &length), 0);
                // An association request or accept root carries 16 with its range, the others
                // the PDU's length.
                EXPECT_EQ(rootRecord->valueLength, n->pduType == 1 || n->pduType == 2 ? 16 : length);
                std::vector<uint8_t> bytes(static_cast<size_t>(length));
                // Handed over by pointer and preset to the buffer's size, so the copy starts out
                // knowing how much room it has.
                int32_t copied = length;
                ASSERT_EQ(CopyPduBytes(range, bytes.data(), &copied), 0);
                // Appending in list order rebuilds what one side sent, so the pieces have to join
                // without gaps to equal the followed stream.
                auto& into = fromClient ? toServer : toClient;
                into.insert(into.end(), bytes.begin(), bytes.end());

                if (n->pduType == 3) {
                    ours.rejects.emplace_back(LeadingNumber(FindChild(root, "Result")->Record()->content),
                                              LeadingNumber(FindChild(root, "Source")->Record()->content),
                                              LeadingNumber(FindChild(root, "Reason")->Record()->content));
                } else if (n->pduType == 7) {
                    ours.aborts.emplace_back(LeadingNumber(FindChild(root, "Source")->Record()->content),
                                             LeadingNumber(FindChild(root, "Reason")->Record()->content));
                } else if (n->pduType == 4) {
                    // The PDVs sit one level down, under the root's fourth child, so this index
                    // depends on the order in which the presenter adds its rows.
                    const ElementTreeNode* container = root->Child(3);
                    ASSERT_NE(container, nullptr);
                    for (const auto& pdv : container->Children()) {
                        const std::string id = FindChild(pdv.get(), "Presentation Context ID")->Record()->content;
                        ours.pdvs.emplace_back(LeadingNumber(id),
                                               LeadingNumber(FindChild(pdv.get(), "Message Header")->Record()->content),
                                               LeadingNumber(FindChild(pdv.get(), "Item Length")->Record()->content));
                        // The number was parsed from the text's start, so formatting it again
                        // checks the rest of the content too.
                        EXPECT_EQ(id, FormatDecHex(LeadingNumber(id)));
                        EXPECT_EQ(pdv->Record()->label, "Presentation Data Value " + std::to_string(LeadingNumber(id)));
                    }
                } else if (n->pduType == 1 || n->pduType == 2) {
                    // The key has to stay exactly as the tree spells it; the assertion below stops
                    // the test when no child is found.
                    const ElementTreeNode* ui = FindChild(root, "User Infomation");
                    ASSERT_NE(ui, nullptr);
                    // Slots follow tshark's columns f[9] to f[13]. A sub-item the PDU lacks leaves
                    // its slot empty, just as tshark leaves the cell empty.
                    std::vector<std::string> values(5);
                    if (const ElementTreeNode* m = FindChild(ui, "Max Sub-Length")) {
                        values[0] = std::to_string(LeadingNumber(m->Record()->content));
                        EXPECT_EQ(m->Record()->content, FormatDecHex(LeadingNumber(m->Record()->content)));
                    }
                    if (const ElementTreeNode* c = FindChild(ui, "Implementation Class")) values[1] = c->Record()->content;
                    if (const ElementTreeNode* v = FindChild(ui, "Implementation Version")) values[2] = v->Record()->content;
                    if (const ElementTreeNode* id = FindChild(ui, "User Identity RQ")) {
                        values[3] = std::to_string(LeadingNumber(FindChild(id, "User Identity Type")->Record()->content));
                        const ElementTreeItem* primary = FindChild(id, "Primary Field")->Record();
                        const auto* chars = static_cast<const char*>(primary->value);
                        // Built from pointer and length, so it does not depend on a terminating
                        // zero.
                        values[4].assign(chars, chars + primary->valueLength);
                    }
                    ours.userInfos.push_back(values);
                    const ElementTreeNode* ac = FindChild(root, "Application Context");
                    ASSERT_NE(ac, nullptr);
                    // tshark names it first; we show the UID and then its name.
                    ours.applicationContexts.push_back(ac->Record()->content);
                }
            }
            // The bytes of each direction against tshark's stream of the same connection.
            bool matched = false;
            // Tries the guessed index first and then wraps round the others: with three
            // associations and a guess of 2 the order is 2, 0, 1. The client port decides, since
            // it tells connections to the same server apart.
            for (size_t s = 0; s < capture.associations.size() && !matched; ++s) {
                const testsupport::FollowedStream follow =
                    testsupport::FollowTcpStream(fx.path, static_cast<int>((stream + s) % capture.associations.size()));
                if (follow.node0Port != clientPort) continue;
                matched = true;
                EXPECT_TRUE(follow.node0 == std::string(toServer.begin(), toServer.end())) << "requestor's bytes differ";
                EXPECT_TRUE(follow.node1 == std::string(toClient.begin(), toClient.end())) << "acceptor's bytes differ";
            }
            EXPECT_TRUE(matched) << "no stream for client port " << clientPort;
            ++stream;
        }

        // Works on a copy. Our values are gathered association by association but tshark's in
        // frame order, so interleaved connections would list the same PDVs or user information in
        // a different order.
        auto sorted = [](auto v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        rejects += oracle.rejects.size();
        aborts += oracle.aborts.size();
        pdvs += oracle.pdvs.size();
        associates += oracle.userInfos.size();
        for (const auto& u : oracle.userInfos) identities += u[3].empty() ? 0 : 1;
        EXPECT_EQ(ours.rejects, oracle.rejects);
        EXPECT_EQ(ours.aborts, oracle.aborts);
        EXPECT_EQ(sorted(ours.pdvs), sorted(oracle.pdvs));
        EXPECT_EQ(sorted(ours.userInfos), sorted(oracle.userInfos));
        // Fatal, because the loop below indexes both lists with one counter.
        ASSERT_EQ(ours.applicationContexts.size(), oracle.applicationContexts.size());
        for (size_t i = 0; i < ours.applicationContexts.size(); ++i) {
            // "NAME (UID)" from tshark, "UID (NAME)" from us.
            const std::string& t = oracle.applicationContexts[i];
            // Searching from the end finds the bracket before the UID even when the name itself
            // contains " (".
            const size_t open = t.rfind(" (");
            ASSERT_NE(open, std::string::npos) << t;
            const std::string name = t.substr(0, open);
            // Skips the two characters " (" and leaves off the closing ")". For "NAME (1.2)" the
            // size is 10 and open is 4, so substr(6, 3) gives "1.2".
            const std::string uid = t.substr(open + 2, t.size() - open - 3);
            EXPECT_EQ(ours.applicationContexts[i], uid + " (" + name + ")");
        }
    }
    // The fixtures hold every kind compared above.
    EXPECT_GE(rejects, 2u);
    // Lower bounds leave room for more captures, while removing one can push a total under its
    // limit.
    EXPECT_GE(aborts, 2u);
    EXPECT_GT(pdvs, 20u);
    EXPECT_GE(identities, 1u);
    EXPECT_GE(associates, 20u);
}

// Checks the wording of the closing reject or abort in two captures, where the test above compares
// only the numbers. The presenter gets the decoded record of the last PDU and no raw bytes.
TEST_F(PresenterCaptures, RefusedAndAbortedAssociationTexts) {
    struct Case {
        const char* file;
        std::vector<presenter_test::Row> tail;
    };
    // The refused case leaves its reason text empty here; it is filled in below once tshark's
    // number has been checked.
    const Case cases[] = {
        {"refused.pcap",
         {{"Result", "1(rejected-permanent)", ""}, {"Source", "1(DICOM UL service-user)", ""}, {"Reason", "", ""}}},
        {"aborted.pcap",
         {{"Source", "0(DICOM UL service-user (initiated abort))", ""}, {"Reason", "0", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = captest::AssocFixture(c.file);
        const uint16_t port = ServerPort(path);
        const OracleValues oracle = Tshark(path, port);
        captest::ExtractedCapture capture;
        capture.Load(path, 1);
        ASSERT_EQ(capture.associations.size(), 1u);
        const PduListNode* last = capture.associations[0]->pdus;
        while (last->next != nullptr) last = last->next;
        ElementTreeModel tree;
        PresentationState presentation;
        presentation.services = PresentationServices::OfProcess();
        presentation.activeTree = &tree;
        std::unique_ptr<CPresenter> p(CreatePduPresenter(presentation, last->record.get(), last->pduType, 0, 1, 1, 0, 0, 0, 0, nullptr));
        p->BuildTree();
        const auto rows = presenter_test::ChildRows(tree.RootNode().Child(0));
        // Guards the subtraction below, which would step before the first row if the tree had
        // fewer rows than the expected tail.
        ASSERT_GE(rows.size(), c.tail.size());
        const std::vector<presenter_test::Row> tail(rows.end() - static_cast<std::ptrdiff_t>(c.tail.size()), rows.end());
        if (last->pduType == 3) {
            // The reason's words follow tshark's number for this rejection.
            ASSERT_EQ(oracle.rejects.size(), 1u);
            const uint32_t reason = std::get<2>(oracle.rejects[0]);
            // The words filled in below belong to reason 1 alone, so another reason stops here
            // with a clear message and not with a text mismatch.
            ASSERT_EQ(reason, 1u) << "storescp refused for another reason";
            auto expected = c.tail;
            expected[2].content = "1(no-reason-given)";
            EXPECT_EQ(tail, expected);
        } else {
            // Ties the literal "0" texts of the aborted case to tshark's source 0 and reason 0,
            // and requires exactly one abort in the capture.
            ASSERT_EQ(oracle.aborts, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
            EXPECT_EQ(tail, c.tail);
        }
    }
}

}  // namespace
