// Trees and report lines of A-ASSOCIATE-RQ/-AC PDUs captured between DCMTK peers carry the
// values that tshark's DICOM dissector reads from the same PDUs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/presentation/AssociateTrees.h"
#include "analyser/presentation/AssociationWriters.h"
#include "analyser/presentation/CUnicodeStdioFile.h"
#include "analyser/presentation/tests/AssociateTestRecords.h"
#include "core/DcmVRSource.h"

using namespace assoc_test;

namespace {

using Values = std::map<std::string, std::vector<std::string>>;  // field -> values in wire order

// The order matters: tshark prints its columns in the order of the -e arguments, and TsharkValues
// assigns column i to kFields[i]. The names also decide how a value is normalised there, by the
// substrings "syntax", "ae." and "userinfo".
const std::vector<std::string> kFields = {
    "dicom.pdu.len",          "dicom.assoc.version",    "dicom.assoc.ae.called", "dicom.assoc.ae.calling",
    "dicom.pctx.id",          "dicom.pctx.abss.syntax", "dicom.pctx.xfer.syntax", "dicom.pctx.result",
    "dicom.max_pdu_len",      "dicom.userinfo.uid",     "dicom.userinfo.version"};

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(part);
    // getline gives no part after a final separator, so it is added here: "a|b|" becomes "a", "b"
    // and "". Without it a tshark line whose last columns are empty would come out short and be
    // skipped. Empty input gives no parts.
    if (!s.empty() && s.back() == sep) parts.emplace_back();
    return parts;
}

// "Name (1.2.3)" -> "1.2.3"; a bare UID stays.
std::string UidOf(const std::string& shown) {
    // Searches from the end, since a name may hold brackets of its own and the UID is in the last
    // pair.
    const auto open = shown.rfind('(');
    if (!shown.empty() && shown.back() == ')' && open != std::string::npos) {
        // The 2 removes both brackets: "Name (1.2.3)" has 12 characters with the bracket at 5, so
        // 12 - 5 - 2 = 5 characters, "1.2.3", remain.
        return shown.substr(open + 1, shown.size() - open - 2);
    }
    return shown;
}

// Numbers as decimal text: tshark's "0x01" and our "1(1H)" both become "1".
std::string Number(const std::string& text) {
    // Base 0 lets strtoul take "0x01" as hexadecimal, and it stops at the first character that is
    // no digit, so "4660(1234H)" gives 4660. Text without a leading number becomes "0".
    return std::to_string(std::strtoul(text.c_str(), nullptr, 0));
}

// tshark's fields of the A-ASSOCIATE PDU of the type (1 RQ, 2 AC).
Values TsharkValues(const std::string& pcap, uint16_t port, int type) {
    // The -d option makes tshark decode the given port as DICOM whatever it would choose itself.
    // With occurrence=a a field that repeats within a packet is printed in full, its values joined
    // by "|", which is how several contexts arrive in one column.
    std::vector<std::string> argv = {"tshark", "-r", pcap, "-d", "tcp.port==" + std::to_string(port) + ",dicom",
                                     "-Y", "dicom.pdu.type == " + std::to_string(type), "-T", "fields",
                                     "-E", "occurrence=a", "-E", "aggregator=|"};
    for (const std::string& f : kFields) {
        argv.push_back("-e");
        argv.push_back(f);
    }
    const auto result = testsupport::Run(argv);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
    // form.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Values values;
    for (const std::string& line : Split(result.out, '\n')) {
        const std::vector<std::string> columns = Split(line, '\t');
        // Drops lines without a full set of columns, among them the empty part that Split adds
        // after the last newline.
        if (columns.size() < kFields.size()) continue;
        for (size_t i = 0; i < kFields.size(); ++i) {
            // A field without a value gets no key at all. TreeValues likewise adds no key for an
            // absent optional row, so the two maps can be compared as a whole.
            if (columns[i].empty()) continue;
            for (const std::string& v : Split(columns[i], '|')) {
                const std::string& f = kFields[i];
                if (f.find("syntax") != std::string::npos) {
                    values[f].push_back(UidOf(v));
                } else if (f.find("ae.") != std::string::npos || f.find("userinfo") != std::string::npos) {
                    // Kept as text, since Number would reduce an AE title such as "STORESCP" to
                    // "0" and a UID such as "1.2.3" to "1".
                    values[f].push_back(v);
                } else {
                    values[f].push_back(Number(v));
                }
            }
        }
    }
    return values;
}

// The UID of a "UID (name)" content text.
std::string UidOfContent(const std::string& content) { return content.substr(0, content.find(" (")); }

// Like FindChild, but a missing row is recorded as a failure that names the label. Null is still
// returned; use FindChild for rows that may rightly be absent.
const ElementTreeNode* Child(const ElementTreeNode* node, const std::string& label) {
    const ElementTreeNode* child = FindChild(node, label);
    EXPECT_NE(child, nullptr) << label;
    return child;
}

// The same fields read back from our tree of the PDU.
Values TreeValues(const ElementTreeNode* root, bool request) {
    Values v;
    v["dicom.pdu.len"].push_back(Number(Child(root, "PDU Length")->Record()->content));
    v["dicom.assoc.version"].push_back(Number(Child(root, "Protocol Version")->Record()->content));
    v["dicom.assoc.ae.called"].push_back(Child(root, "Called AE Title")->Record()->content);
    v["dicom.assoc.ae.calling"].push_back(Child(root, "Calling AE Title")->Record()->content);
    const ElementTreeNode* contexts = nullptr;
    for (const auto& child : root->Children()) {
        // Matched by prefix because the label goes on with a count and differs by type:
        // "Presentation Context(Total:2)" in a request, "Presentation Context AC(Total:1)" in an
        // accept.
        if (child->Record()->label.rfind("Presentation Context", 0) == 0) contexts = child.get();
    }
    if (contexts == nullptr) {
        ADD_FAILURE() << "no presentation context row";
        return v;
    }
    for (const auto& context : contexts->Children()) {
        v["dicom.pctx.id"].push_back(Number(Child(context.get(), "Presentation Context ID")->Record()->content));
        if (request) {
            v["dicom.pctx.abss.syntax"].push_back(
                UidOfContent(Child(context.get(), "Abstract syntax")->Record()->content));
        } else {
            v["dicom.pctx.result"].push_back(Number(Child(context.get(), "Result Reason")->Record()->content));
        }
        for (const auto& row : context->Children()) {
            // The number after the space varies, hence the prefix match. A context without such a
            // row adds no value.
            if (row->Record()->label.rfind("Transfer syntax ", 0) == 0) {
                v["dicom.pctx.xfer.syntax"].push_back(UidOfContent(row->Record()->content));
            }
        }
    }
    // Labels are compared letter for letter, so this one has to stay spelled as the tree writes
    // it.
    const ElementTreeNode* user = Child(root, "User Infomation");
    if (user == nullptr) return v;
    // These sub-items are optional, so their absence is no failure here; if tshark did report the
    // field, the comparison of the maps shows the difference.
    if (const ElementTreeNode* n = FindChild(user, "Max Sub-Length")) {
        v["dicom.max_pdu_len"].push_back(Number(n->Record()->content));
    }
    if (const ElementTreeNode* n = FindChild(user, "Implementation Class")) {
        v["dicom.userinfo.uid"].push_back(UidOfContent(n->Record()->content));
    }
    if (const ElementTreeNode* n = FindChild(user, "Implementation Version")) {
        v["dicom.userinfo.version"].push_back(n->Record()->content);
    }
    return v;
}

// Holds one association read from a capture file, together with the connections it was built from.
// A test calls Load first and then works on association_; TearDown releases both.
class CapturedAssociation : public StateTest {
protected:
    void SetUp() override {
        // Has to be called from the override, or presentation_ would have neither tree nor report.
        StateTest::SetUp();
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
        ASSERT_TRUE(testsupport::RequireTool("tshark"));
    }
    void TearDown() override {
        // Runs after a failed Load as well, where association_ can still be null. Its messages and
        // PDUs are freed while it can still be reached, and the connections come last because
        // association_->connection points at one of them.
        if (association_ != nullptr) {
            DcmFreeMessageList(association_->messages);
            FreePduList(&association_->pdus);
            delete association_;
        }
        FreeConnections(&connections_);
        StateTest::TearDown();
    }

    // The format and count found by the first call are what the second one reads with. The ASSERT
    // macros leave only this function, so association_ stays null if reading fails.
    void Load(const std::string& path) {
        CaptureFormat format{};
        int64_t count = -1;
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::DetectAndCount(path, format, count, text, true), 1) << text.str();
        ASSERT_EQ(CCaptureReader::ReadCaptureFile(path, format, 1, count, true, false, connections_, text), 1)
            << text.str();
        // The association is built on connections_[0] alone, so a capture for these tests must
        // hold exactly one connection.
        ASSERT_EQ(connections_.size(), 1u);
        association_ = new CCapturedAssociation;
        association_->connection = connections_[0];
        std::string errors;
        ExtractAssociationMessages(association_, errors, 0);
        ASSERT_NE(association_, nullptr) << errors;
    }

    // Gives the first PDU of the type in list order, or null. The node stays part of the
    // association's list and must not be freed by the caller.
    const PduListNode* Find(int type) const {
        for (const PduListNode* n = association_->pdus; n != nullptr; n = n->next) {
            if (n->pduType == type) return n;
        }
        return nullptr;
    }

    TcpConnectionArray connections_;
    CCapturedAssociation* association_ = nullptr;
};

std::string CapturePath(const std::string& name) {
    return (testsupport::SourceDir() / "core/upperlayer/tests/data/pdus" / name).string();
}

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from StateTest.
class CapturedTrees : public CapturedAssociation, public ::testing::WithParamInterface<const char*> {};

TEST_P(CapturedTrees, CarryTsharkValues) {
    const std::string name = GetParam();
    Load(CapturePath(name));
    const TcpConnection& c = *association_->connection;
    // The request goes first because its tree fills the context map that the accept's tree reads.
    for (int type : {1, 2}) {
        const PduListNode* node = Find(type);
        ASSERT_NE(node, nullptr);
        // A PDU received at the acceptor's address and port was sent by the requestor, so this
        // must be 1 for the request and 0 for the accept.
        const int32_t fromRequestor = node->receiverIp == c.acceptorIp && node->receiverPort == c.acceptorPort;
        EXPECT_EQ(fromRequestor, type == 1 ? 1 : 0);
        std::unique_ptr<CPresenter> p(CreatePduPresenter(presentation_, node->record.get(), type, fromRequestor, node->firstFrame,
                                                         node->lastFrame, node->firstSeconds,
                                                         node->firstMicroseconds, node->lastSeconds,
                                                         node->lastMicroseconds, &node->bytes));
        // With times on, the root label gets frames and times appended and would not equal the
        // bare PDU name below.
        p->SetShowTimes(0);
        p->BuildTree();
        // Both trees stay in tree_, each new one added at the end: the request is child 0 and the
        // accept child 1.
        const ElementTreeNode* root = tree_.RootNode().Child(tree_.RootNode().ChildCount() - 1);
        EXPECT_EQ(root->Record()->label, type == 1 ? "A-ASSOCIATE-RQ" : "A-ASSOCIATE-AC");
        EXPECT_EQ(root->Record()->direction, fromRequestor);
        EXPECT_EQ(root->Record()->error, "");
        // Compares whole maps, so a field or value found on one side only fails as well as a
        // differing one.
        EXPECT_EQ(TreeValues(root, type == 1), TsharkValues(CapturePath(name), c.acceptorPort, type));
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, CapturedTrees,
                         ::testing::Values("fragmented.pcap", "user_identity.pcap", "echo.pcap"));

// Every line of the decoded report that starts with the prefix, the prefix removed.
std::vector<std::string> LinesAfter(const std::u16string& report, const std::string& prefix) {
    std::string text;
    // Keeps one char for each UTF-16 unit. Units beyond ASCII become "?", which is enough since
    // the prefixes searched for are ASCII.
    for (char16_t u : report) text.push_back(u < 0x80 ? static_cast<char>(u) : '?');
    std::vector<std::string> found;
    for (std::string line : Split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // rfind with position 0 tests the start of the line only. Of "UID (name)" just the UID is
        // kept, the form tshark's values have after UidOf.
        if (line.rfind(prefix, 0) == 0) found.push_back(UidOfContent(line.substr(prefix.size())));
    }
    return found;
}

TEST_F(CapturedAssociation, ReportFileOfTheAssociation) {
    Load(CapturePath("fragmented.pcap"));
    const TcpConnection& c = *association_->connection;
    testsupport::TempDir dir;
    const std::string path = (dir / "fragmented.report.txt").string();
    CUnicodeStdioFile report;
    ASSERT_TRUE(report.Open(path));
    // Takes the place of the in-memory report that StateTest set, so that the real file writer and
    // its encoding are tested too.
    presentation_.reportFile = &report;
    presentation_.characterSet = "ASCII";
    WriteAssociationMessages(presentation_, association_->pdus, association_->messages, c.acceptorIp, c.acceptorPort, 0, 0,
                             kWriteReport, nullptr, nullptr);
    // The report is a local that dies before the fixture, so the pointer is cleared. Closing comes
    // before the file is read back.
    presentation_.reportFile = nullptr;
    ASSERT_TRUE(report.Close());

    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_GE(bytes.size(), 2u);
    // FF FE is the byte order mark of little-endian UTF-16; the loop below starts behind it at
    // index 2.
    ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    ASSERT_EQ(bytes.size() % 2, 0u);
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        // Low byte first: 41 00 becomes 0x0041. The casts to uint8_t stop a char above 7F from
        // being sign-extended and filling the upper bits.
        units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    }

    const Values rq = TsharkValues(CapturePath("fragmented.pcap"), c.acceptorPort, 1);
    const Values ac = TsharkValues(CapturePath("fragmented.pcap"), c.acceptorPort, 2);
    EXPECT_EQ(LinesAfter(units, "\tCalled Ap Title:\t"),
              (std::vector<std::string>{rq.at("dicom.assoc.ae.called")[0], ac.at("dicom.assoc.ae.called")[0]}));
    // The request's SOP Class lines, then the accept's copies of them for its accepted contexts.
    std::vector<std::string> sopClasses = LinesAfter(units, "\t\tSOP Class:\t");
    const std::vector<std::string>& proposed = rq.at("dicom.pctx.abss.syntax");
    // Guards the iterator arithmetic in the next comparison, which would run past the end with
    // fewer lines.
    ASSERT_GE(sopClasses.size(), proposed.size());
    EXPECT_EQ(std::vector<std::string>(sopClasses.begin(), sopClasses.begin() + proposed.size()), proposed);
    // Counts each context ID in the accept, whatever its result: three proposed and three answered
    // contexts would give six lines.
    EXPECT_EQ(sopClasses.size(), proposed.size() + ac.at("dicom.pctx.id").size());
    EXPECT_EQ(LinesAfter(units, "\t\tTransfer Syntax(Proposed):\t"), rq.at("dicom.pctx.xfer.syntax"));
    // Each accepted context's syntax; the rejected ones have a result line instead.
    std::vector<std::string> accepted;
    const std::vector<std::string>& results = ac.at("dicom.pctx.result");
    for (size_t i = 0; i < results.size(); ++i) {
        // Pairs result i with transfer syntax i, which holds as long as tshark reports one syntax
        // for each answered context. With fewer, at() throws instead of reading out of range.
        if (results[i] == "0") accepted.push_back(ac.at("dicom.pctx.xfer.syntax").at(i));
    }
    EXPECT_EQ(LinesAfter(units, "\t\tTransfer Syntax(accepted):\t"), accepted);
}

}  // namespace
