// Associations whose first frames were not captured, made here from a recorded C-ECHO
// (echo.pcap: SYN, SYN-ACK, ACK, A-ASSOCIATE-RQ in frame 4, ACK, A-ASSOCIATE-AC in frame 6, ...)
// with frames taken out: the side that sent the A-ASSOCIATE-AC stays the acceptor, and bytes
// that are missing are said.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "analyser/capture/tests/CapturedTestSupport.h"
#include "core/DcmBytes.h"

namespace {

// echo.pcap without the frames numbered in `removed` (from 1).
std::string EchoWithout(const std::set<size_t>& removed) {
    const std::string pcap = testsupport::ReadFile(captest::AssocFixture("echo.pcap"));
    std::string out = pcap.substr(0, 24);
    size_t number = 1;
    for (size_t pos = 24; pos + 16 <= pcap.size(); ++number) {
        const size_t length = 16 + ReadLE32(reinterpret_cast<const uint8_t*>(pcap.data()) + pos + 8);
        if (!removed.count(number)) out += pcap.substr(pos, length);
        pos += length;
    }
    return out;
}

std::vector<int> PduTypes(const CCapturedAssociation& a) {
    std::vector<int> types;
    for (const PduListNode* n = a.pdus; n != nullptr; n = n->next) types.push_back(n->pduType);
    return types;
}

// The sender and the command field of each message: "requestor 0x0030", "acceptor 0x8030".
std::vector<std::string> Commands(const CCapturedAssociation& a) {
    std::vector<std::string> out;
    for (const DimseMessage* m = a.messages; m != nullptr; m = m->next) {
        const bool toAcceptor = m->receiverIp == a.connection->acceptorIp && m->receiverPort == a.connection->acceptorPort;
        char field[8];
        std::snprintf(field, sizeof field, "0x%04X", captest::U16Of(m->commandSet, 0x0100));
        out.push_back(std::string(toAcceptor ? "requestor " : "acceptor ") + field);
    }
    return out;
}

TEST(AssociationStart, TheSideThatSentTheAssociateAcStaysTheAcceptor) {
    captest::LoadVRSource();
    const std::string rqMissing =
        " - 211 bytes were not captured (a hole between pack number 1 and 7).\r\n\n"
        "The A-ASSOCIATE-RQ was not captured: the association's first packets are missing before the "
        "A-ASSOCIATE-AC (pack number 5).\r\n\n";
    struct Case {
        const char* name;
        std::set<size_t> removed;
        std::vector<int> pdus;
        std::string errors;
    };
    const Case cases[] = {
        {"whole", {}, {1, 2, 4, 4, 5, 6}, ""},
        // The SYN-ACK opens the connection: it came from the acceptor.
        {"the SYN lost", {1}, {1, 2, 4, 4, 5, 6}, ""},
        {"the handshake lost", {1, 2, 3}, {1, 2, 4, 4, 5, 6}, ""},
        // After a captured SYN, the bytes before the first captured ones are a hole.
        {"the A-ASSOCIATE-RQ lost after the SYN", {4}, {2, 4, 4, 5, 6}, rqMissing},
        // The A-ASSOCIATE-AC opens the connection: its sender is the acceptor all the same.
        {"everything before the A-ASSOCIATE-AC lost", {1, 2, 3, 4, 5}, {2, 4, 4, 5, 6},
         "The A-ASSOCIATE-RQ was not captured: the association's first packets are missing before the "
         "A-ASSOCIATE-AC (pack number 1).\r\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = (dir / "echo.pcap").string();
        testsupport::WriteFile(path, EchoWithout(c.removed));
        captest::ExtractedCapture capture;
        capture.Load(path);
        ASSERT_EQ(capture.associations.size(), 1u);
        const CCapturedAssociation& a = *capture.associations[0];
        EXPECT_EQ(a.connection->acceptorPort, 11201);
        EXPECT_EQ(a.connection->requestorPort, 53902);
        EXPECT_EQ(PduTypes(a), c.pdus);
        EXPECT_EQ(Commands(a), (std::vector<std::string>{"requestor 0x0030", "acceptor 0x8030"}));
        EXPECT_EQ(capture.errors, c.errors);
        EXPECT_EQ(a.errors, c.errors);
        // The acceptor's counters are those of the segments it sent.
        EXPECT_EQ(a.connection->acceptorSent.syn, c.removed.count(2) ? 0u : 1u);
    }
}

}  // namespace
