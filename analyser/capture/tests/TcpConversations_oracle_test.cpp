// Associations as real networks deliver them (keep-alives, retransmissions with other bytes, a
// reused port pair, frames held back across the directions, a capture begun inside an
// association), made by make_tcp_fixtures.sh, against tshark's own TCP analysis and
// "follow,tcp,raw".
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "analyser/capture/tests/CapturedTestSupport.h"

using namespace captest;

namespace {

std::string Fixture(const std::string& name) {
    return (testsupport::SourceDir() / "analyser/capture/tests/data/tcp" / (name + ".pcap")).string();
}

// Frame numbers tshark marks with a display filter.
std::vector<int> Marked(const std::string& file, const std::string& filter) {
    const testsupport::CommandResult r =
        testsupport::Run({testsupport::FindTool("tshark"), "-r", file, "-Y", filter, "-T", "fields", "-e", "frame.number"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<int> frames;
    std::istringstream in(r.out);
    for (int n = 0; in >> n;) frames.push_back(n);
    return frames;
}

// The bytes of the PDUs the association's side at ip:port received, one after another.
std::string Received(const CCapturedAssociation& a, const Ipv4Address& ip, uint16_t port) {
    std::string out;
    for (const PduListNode* n = a.pdus; n != nullptr; n = n->next)
        if (n->receiverIp == ip && n->receiverPort == port) out += PduWire(*n);
    return out;
}

std::vector<int> Types(const CCapturedAssociation& a) {
    std::vector<int> types;
    for (const PduListNode* n = a.pdus; n != nullptr; n = n->next) types.push_back(n->pduType);
    return types;
}

// The streams of association `index` equal tshark's stream `index`, both directions.
void ExpectStreamsOfTshark(const std::string& file, const ExtractedCapture& x, size_t index) {
    ASSERT_LT(index, x.associations.size());
    const CCapturedAssociation& a = *x.associations[index];
    const TcpConnection& c = *a.connection;
    const testsupport::FollowedStream f = testsupport::FollowTcpStream(file, static_cast<int>(index));
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.node0Address, c.requestorIp.Text() + ":" + std::to_string(c.requestorPort));
    EXPECT_EQ(Received(a, c.acceptorIp, c.acceptorPort), f.node0);
    EXPECT_EQ(Received(a, c.requestorIp, c.requestorPort), f.node1);
}

// The value of (7FE0,0010) in a message's data set.
std::vector<uint8_t> PixelData(DimseMessage& m) {
    DcmElemNode* node = nullptr;
    if (m.dataSet == nullptr || DcmFindElemNode(m.dataSet, nullptr, 0x7FE0, 0x0010, &node) != 0 || node->value == nullptr)
        return {};
    return {node->value, node->value + node->valueLength};
}

}  // namespace

// Keep-alives (one 0x00 byte at the last sequence number sent: after an idle pause, and between
// two segments of one PDU) and a zero-window probe leave every byte as sent: the pixel data of
// both objects end as they were sent, nothing is remarked.
TEST(TcpConversations, KeepAlivesAndProbesNeverReplaceHeldBytes) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    LoadVRSource();
    const std::string file = Fixture("keepalive");
    EXPECT_EQ(Marked(file, "tcp.analysis.keep_alive"), (std::vector<int>{9, 14}));
    EXPECT_EQ(Marked(file, "tcp.analysis.zero_window_probe"), (std::vector<int>{17}));
    ExtractedCapture x;
    x.Load(file);
    ASSERT_EQ(x.associations.size(), 1u);
    EXPECT_EQ(x.errors, "");
    ExpectStreamsOfTshark(file, x, 0);
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 255; ++i) pixels.push_back(static_cast<uint8_t>(i * 7 + 1));
    pixels.push_back(0xAB);
    std::vector<std::vector<uint8_t>> stored;
    for (DimseMessage* m = x.associations[0]->messages; m != nullptr; m = m->next)
        if (std::vector<uint8_t> p = PixelData(*m); !p.empty()) stored.push_back(p);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], pixels);
    EXPECT_EQ(stored[1], std::vector<uint8_t>(pixels.rbegin(), pixels.rend()));
}

// A retransmission with the numbers of the held copy and a re-segmented one over the end of a
// held segment, both with other bytes: the first copies are kept (as tshark's stream has them)
// and the association is remarked.
TEST(TcpConversations, RetransmittedBytesThatDifferAreRemarkedAndTheFirstKept) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    LoadVRSource();
    const std::string file = Fixture("retransmit");
    EXPECT_EQ(Marked(file, "tcp.analysis.retransmission"), (std::vector<int>{7, 10}));
    ExtractedCapture x;
    x.Load(file);
    ASSERT_EQ(x.associations.size(), 1u);
    ExpectStreamsOfTshark(file, x, 0);
    EXPECT_EQ(Types(*x.associations[0]), (std::vector<int>{1, 2, 4, 4, 4, 4, 5, 6}));
    EXPECT_NE(x.associations[0]->errors.find(
                  " - Bytes of pack number 6 were captured again with other values; the first copy is kept."),
              std::string::npos)
        << x.associations[0]->errors;
}

// Three associations one after the other on one port pair, each with its own SYN (the later
// ones with lower initial sequence numbers) and FIN or RST: three associations, as tshark's
// three streams, each with its own counts.
TEST(TcpConversations, PortReuseGivesAnAssociationPerConnection) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    LoadVRSource();
    const std::string file = Fixture("port_reuse");
    EXPECT_EQ(Marked(file, "tcp.analysis.reused_ports"), (std::vector<int>{13, 25}));
    ExtractedCapture x;
    x.Load(file);
    ASSERT_EQ(x.associations.size(), 3u);
    EXPECT_EQ(x.errors, "");
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ExpectStreamsOfTshark(file, x, i);
        const CCapturedAssociation& a = *x.associations[i];
        EXPECT_EQ(Types(a), (std::vector<int>{1, 2, 4, 4, 5, 6}));
        EXPECT_EQ(a.connection->requestorSent.syn, 1u);
        EXPECT_EQ(a.connection->requestorSent.segmentCount, i < 2 ? 7u : 6u);
        EXPECT_EQ(a.connection->requestorSent.rst, i < 2 ? 0u : 1u);
        EXPECT_EQ(a.connection->acceptorSent.segmentCount, i < 2 ? 5u : 4u);
        int64_t bytes, captured, notCaptured, missed;
        GetByteStreamStatistics(a.connection->requestorChain, bytes, captured, notCaptured, missed, nullptr);
        EXPECT_EQ(bytes, 369);
        EXPECT_EQ(missed, 0);
    }
}

// The A-ASSOCIATE-AC written after the C-ECHO-RQ that acknowledges it, the A-RELEASE-RP before
// its -RQ (tshark sees acknowledgements of segments it has not seen yet): the PDUs come in the
// order the peers sent them, and the C-ECHO-RQ is read under the accepted transfer syntax.
TEST(TcpConversations, DirectionsInterleaveAsTheAcknowledgementsSay) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    LoadVRSource();
    const std::string file = Fixture("held_back");
    EXPECT_EQ(Marked(file, "tcp.analysis.ack_lost_segment"), (std::vector<int>{5, 8}));
    ExtractedCapture x;
    x.Load(file);
    ASSERT_EQ(x.associations.size(), 1u);
    const CCapturedAssociation& a = *x.associations[0];
    EXPECT_EQ(Types(a), (std::vector<int>{1, 2, 4, 4, 5, 6}));
    std::vector<double> frames;
    for (const PduListNode* n = a.pdus; n != nullptr; n = n->next) frames.push_back(n->firstFrame);
    EXPECT_EQ(frames, (std::vector<double>{4, 6, 5, 7, 9, 8}));
    ASSERT_NE(a.messages, nullptr);
    EXPECT_GT(a.messages->transferSyntaxIndex, 0);  // known only from the A-ASSOCIATE-AC
    EXPECT_NE(a.messages->acPdu, nullptr);
    EXPECT_EQ(x.errors, "");
}

// A capture that begins inside a C-FIND with the acceptor's responses: the roles come from the
// commands (the sender of C-FIND-RSP is the acceptor), and the missing start is remarked.
TEST(TcpConversations, RolesOfAnAssociationCaughtInsideComeFromItsCommands) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    LoadVRSource();
    const std::string file = Fixture("mid_start");
    ExtractedCapture x;
    x.Load(file);
    ASSERT_EQ(x.associations.size(), 1u);
    const CCapturedAssociation& a = *x.associations[0];
    EXPECT_EQ(a.connection->requestorPort, 50105);
    EXPECT_EQ(a.connection->acceptorPort, 11305);
    EXPECT_EQ(a.errors,
              "The start of the association was not captured: its first PDU is in pack number 1; the roles are taken "
              "from its commands.\r\n\n");
    // tshark's stream starts with the acceptor's bytes (its first node is the first sender).
    const testsupport::FollowedStream f = testsupport::FollowTcpStream(file, 0);
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.node0Address, "10.1.0.2:11305");
    EXPECT_EQ(Received(a, a.connection->requestorIp, 50105), f.node0);
    EXPECT_EQ(Received(a, a.connection->acceptorIp, 11305), f.node1);
}

// A capture that starts inside a P-DATA whose tail begins like a PDU header: the tail is skipped
// to the first PDU that the ones after it bear out, with a remark; no message is made of it.
TEST(TcpConversations, ACaptureBegunInsideAPduStartsAtTheFirstPdu) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    LoadVRSource();
    const std::string file = Fixture("mid_pdu");
    // tshark: frame 1 carries the tail (malformed as a PDU), the first whole PDU is in frame 3.
    const std::vector<int> tail = Marked(file, "frame.number == 1 && tcp.len > 0");
    ASSERT_EQ(tail.size(), 1u);
    const testsupport::CommandResult len =
        testsupport::Run({testsupport::FindTool("tshark"), "-r", file, "-Y", "frame.number == 1", "-T", "fields", "-e",
                          "tcp.len"});
    const std::string skipped = std::to_string(std::stoi(len.out));
    ExtractedCapture x;
    x.Load(file);
    ASSERT_EQ(x.associations.size(), 1u);
    const CCapturedAssociation& a = *x.associations[0];
    EXPECT_NE(a.errors.find(" - The stream's start was not captured: it begins inside a PDU; " + skipped +
                            " bytes up to the first PDU, in pack number 3, were skipped.\r\n"),
              std::string::npos)
        << a.errors;
    EXPECT_EQ(Types(a), (std::vector<int>{4, 4, 4, 5, 6}));
    int messages = 0;
    for (const DimseMessage* m = a.messages; m != nullptr; m = m->next) ++messages;
    EXPECT_EQ(messages, 3);  // C-STORE-RSP, C-ECHO-RQ, C-ECHO-RSP
    EXPECT_EQ(a.errors.find("UNKNOWN"), std::string::npos) << a.errors;
}

// A capture of the requestor's frames only: the acceptor's missing side is remarked with the
// bytes the requestor's acknowledgements show (tshark's acknowledgement numbers: from the
// A-ASSOCIATE-RQ's to the FIN's).
TEST(TcpConversations, AOneWayCaptureRemarksTheSideThatWasNotCaptured) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    LoadVRSource();
    const std::string file = Fixture("one_way");
    const testsupport::CommandResult acks =
        testsupport::Run({testsupport::FindTool("tshark"), "-r", file, "-Y", "tcp.len > 0 || tcp.flags.fin == 1", "-T",
                          "fields", "-e", "tcp.ack_raw"});
    std::istringstream in(acks.out);
    std::vector<int64_t> numbers;
    for (int64_t n = 0; in >> n;) numbers.push_back(n);
    ASSERT_GE(numbers.size(), 2u);
    const int64_t sent = numbers.back() - numbers.front();
    ASSERT_GT(sent, 0);
    ExtractedCapture x;
    x.Load(file);
    ASSERT_EQ(x.associations.size(), 1u);
    EXPECT_EQ(x.associations[0]->errors,
              "The acceptor's side of the connection was not captured: the requestor's acknowledgements show " +
                  std::to_string(sent) + " bytes sent that are not in the capture.\r\n\n");
}

// A stack that reuses its initial sequence numbers: each SYN after a close or a reset starts a
// connection of its own. tshark takes the three as one stream; each piece of the file alone is
// its stream.
TEST(TcpConversations, ASynAfterTheEndStartsANewConnectionWithTheSameNumbers) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    ASSERT_TRUE(testsupport::RequireTool("editcap"));
    LoadVRSource();
    const std::string file = Fixture("isn_reuse");
    const std::vector<int> syns = Marked(file, "tcp.flags.syn == 1 && tcp.flags.ack == 0");
    ASSERT_EQ(syns.size(), 3u);
    ExtractedCapture x;
    x.Load(file);
    ASSERT_EQ(x.associations.size(), 3u);
    EXPECT_EQ(x.errors, "");
    testsupport::TempDir dir;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const CCapturedAssociation& a = *x.associations[i];
        EXPECT_EQ(Types(a), (std::vector<int>{1, 2, 4, 4, 5, 6}));
        const std::string piece = (dir / ("piece" + std::to_string(i) + ".pcap")).string();
        const std::string range = std::to_string(syns[i]) + "-" + (i + 1 < 3 ? std::to_string(syns[i + 1] - 1) : std::string("1000000"));
        const testsupport::CommandResult cut =
            testsupport::Run({testsupport::FindTool("editcap"), "-r", file, piece, range});
        ASSERT_EQ(cut.exitCode, 0) << cut.err;
        const testsupport::FollowedStream f = testsupport::FollowTcpStream(piece, 0);
        ASSERT_TRUE(f.found);
        EXPECT_EQ(Received(a, a.connection->acceptorIp, a.connection->acceptorPort), f.node0);
        EXPECT_EQ(Received(a, a.connection->requestorIp, a.connection->requestorPort), f.node1);
    }
}
