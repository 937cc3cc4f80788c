// The gateway between real DCMTK peers in a private network namespace: storescu -> gateway ->
// storescp, with tcpdump on the loopback interface. The transfer succeeds, storescp keeps the
// same files as after a direct transfer, both connections carry the same PDUs and bytes, the
// burst files, concatenated in name order per receiver, are those streams, and Import Data reads
// the burst folder back as the relayed association. Needs root; skips without it.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyser/capture/CMainThread.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/capture/tests/ReplayTestSupport.h"
#include "core/CEventLog.h"
#include "testsupport/Oracle.h"
#include "testsupport/StoreScp.h"

namespace fs = std::filesystem;
using replaytest::FilesIn;

namespace {

// The PDUs tshark finds on each TCP stream, in order: "R" or "A" (sent by the requestor or the
// acceptor), the PDU type and its length.
std::map<int, std::vector<std::string>> PdusPerStream(const fs::path& capture, const std::vector<uint16_t>& ports) {
    std::vector<std::string> argv{"tshark", "-r", capture.string()};
    for (uint16_t p : ports) {
        argv.push_back("-d");
        argv.push_back("tcp.port==" + std::to_string(p) + ",dicom");
    }
    for (const char* a : {"-Y", "dicom", "-T", "fields", "-e", "tcp.stream", "-e", "tcp.srcport", "-e",
                          "dicom.pdu.type", "-e", "dicom.pdu.len"})
        argv.push_back(a);
    const testsupport::CommandResult r = testsupport::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<int, std::vector<std::string>> pdus;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string stream, source, types, lengths;
        std::getline(fields, stream, '\t');
        std::getline(fields, source, '\t');
        std::getline(fields, types, '\t');
        std::getline(fields, lengths, '\t');
        const bool fromServer =
            std::find(ports.begin(), ports.end(), static_cast<uint16_t>(std::stoi(source))) != ports.end();
        std::istringstream t(types), l(lengths);
        for (std::string type, length; std::getline(t, type, ',') && std::getline(l, length, ',');)
            pdus[std::stoi(stream)].push_back(std::string(fromServer ? "A " : "R ") + type + " " + length);
    }
    return pdus;
}

// An association's PDUs in the form above, each with a digest of its bytes when withBytes, and
// then its messages: the sender, the digest of the command and data set.
std::vector<std::string> PduRows(const CCapturedAssociation& a, bool withBytes) {
    std::vector<std::string> rows;
    const TcpConnection& c = *a.connection;
    for (const PduListNode* node = a.pdus; node != nullptr; node = node->next) {
        const std::string wire = captest::PduWire(*node);
        const bool toAcceptor = node->receiverIp == c.acceptorIp && node->receiverPort == c.acceptorPort;
        char type[8];
        std::snprintf(type, sizeof type, "0x%02x", node->pduType);
        rows.push_back(std::string(toAcceptor ? "R " : "A ") + type + " " +
                       std::to_string(wire.size() >= 6 ? wire.size() - 6 : 0) +
                       (withBytes ? " " + captest::Digest(wire) : std::string()));
    }
    if (!withBytes) return rows;
    for (const DimseMessage* m = a.messages; m != nullptr; m = m->next) {
        const bool toAcceptor = m->receiverIp == c.acceptorIp && m->receiverPort == c.acceptorPort;
        rows.push_back(std::string(toAcceptor ? "R message " : "A message ") + captest::Digest(captest::MessageWire(*m)));
    }
    return rows;
}

std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "PDU " + std::to_string(i) + " of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ": " +
           (i < a.size() ? a[i] : "none") + " / " + (i < b.size() ? b[i] : "none");
}

class GatewayBetweenDcmtkPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsupport::IsRoot()) return;
        namespaced_ = replaytest::EnterPrivateNetwork();
    }
    void SetUp() override {
        if (!testsupport::IsRoot()) GTEST_SKIP() << "needs root (a private network namespace and tcpdump)";
        ASSERT_TRUE(namespaced_) << "could not make a private network namespace";
        captest::LoadVRSource();
        CEventLog::CreateInstance();
        CEventLog::GetInstance()->Configure((dir_ / "events.log").string(), "", 0x03, 0);
    }
    void TearDown() override { CEventLog::DestroyInstance(); }

    // Two images: the sample and one of about a megabyte.
    std::vector<std::string> Images() {
        std::string pixels(800 * 640 * 2, '\0');
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7 % 251);
        testsupport::WriteFile(dir_ / "pixels.raw", pixels);
        testsupport::WriteFile(dir_ / "big.dump",
                               "(0008,0016) UI =SecondaryCaptureImageStorage\n"
                               "(0008,0018) UI [1.2.826.0.1.3680043.9.7433.3.1]\n"
                               "(0008,0060) CS [OT]\n"
                               "(0010,0010) PN [Gateway^Test]\n"
                               "(0020,000d) UI [1.2.826.0.1.3680043.9.7433.3.2]\n"
                               "(0020,000e) UI [1.2.826.0.1.3680043.9.7433.3.3]\n"
                               "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 640\n"
                               "(0028,0011) US 800\n(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n"
                               "(0028,0103) US 0\n(7fe0,0010) OW =" +
                                   (dir_ / "pixels.raw").string() + "\n");
        EXPECT_EQ(testsupport::Run({"dump2dcm", "-q", "+te", (dir_ / "big.dump").string(), (dir_ / "big.dcm").string()})
                      .exitCode,
                  0);
        return {(testsupport::SourceDir() / "samples/sample.dcm").string(), (dir_ / "big.dcm").string()};
    }

    static inline bool namespaced_ = false;
    testsupport::TempDir dir_;
};

TEST_F(GatewayBetweenDcmtkPeers, RelaysTheAssociationUnchangedAndItsBurstsImportBackAsIt) {
    for (const char* tool : {"storescp", "storescu", "tcpdump", "tshark", "dump2dcm"})
        ASSERT_TRUE(testsupport::RequireTool(tool));
    const std::vector<std::string> images = Images();
    auto storescu = [&](uint16_t port) {
        std::vector<std::string> argv{"storescu", "-R", "-aet", "GWTEST", "-aec", "STORESCP", "127.0.0.1",
                                      std::to_string(port)};
        argv.insert(argv.end(), images.begin(), images.end());
        return testsupport::Run(argv);
    };

    // Directly.
    fs::create_directories(dir_ / "direct");
    {
        testsupport::StoreScpProcess scp({"-od", (dir_ / "direct").string()}, dir_ / "direct.log", true);
        ASSERT_TRUE(scp.ready());
        const testsupport::CommandResult r = storescu(static_cast<uint16_t>(scp.port()));
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // Through the gateway, captured.
    fs::create_directories(dir_ / "relayed");
    fs::create_directories(dir_ / "bursts");
    testsupport::StoreScpProcess scp({"-od", (dir_ / "relayed").string()}, dir_ / "relayed.log", true);
    ASSERT_TRUE(scp.ready());
    const uint16_t scpPort = static_cast<uint16_t>(scp.port());
    replaytest::RecordingNotices notices;
    CMainThread gateway;
    gateway.SetNotices(&notices);
    gateway.SetReceiveTimeout(500);
    gateway.SetGateway(scpPort, 0x7F000001u, 500, (dir_ / "bursts").string() + "/");
    const uint16_t gatewayPort = replaytest::ListenOnFreePort(gateway, nullptr, &notices);
    ASSERT_NE(gatewayPort, 0);
    const fs::path capture = dir_ / "relay.pcap";
    replaytest::LoopbackRecording tcpdump(
        capture, "tcp port " + std::to_string(gatewayPort) + " or tcp port " + std::to_string(scpPort));
    ASSERT_TRUE(tcpdump.Listening());
    const testsupport::CommandResult r = storescu(gatewayPort);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(notices.WaitUntil([](replaytest::RecordingNotices& n) { return !n.notices.empty(); }));
    EXPECT_EQ(notices.Notices(), std::vector<std::string>{"CycleFinished"});
    EXPECT_TRUE(gateway.RecordingComplete());
    gateway.StopAndWait();
    ASSERT_EQ(tcpdump.Stop(), 0);

    // storescp kept the same files.
    const auto direct = FilesIn(dir_ / "direct");
    EXPECT_EQ(direct.size(), 2u);
    EXPECT_EQ(FilesIn(dir_ / "relayed"), direct);

    // Stream 0: storescu to the gateway; stream 1: the gateway to storescp. The same PDUs.
    const auto pdus = PdusPerStream(capture, {gatewayPort, scpPort});
    ASSERT_EQ(pdus.size(), 2u);
    ASSERT_TRUE(pdus.count(0) && pdus.count(1));
    EXPECT_GE(pdus.at(0).size(), 6u);  // association, two stores, release
    EXPECT_TRUE(pdus.at(0) == pdus.at(1)) << FirstDifference(pdus.at(0), pdus.at(1));

    // The same bytes, and the burst files in name order per receiver hold them.
    const testsupport::FollowedStream client = testsupport::FollowTcpStream(capture.string(), 0);
    const testsupport::FollowedStream server = testsupport::FollowTcpStream(capture.string(), 1);
    ASSERT_TRUE(client.found && server.found);
    EXPECT_EQ(client.missing + server.missing, 0);
    EXPECT_TRUE(client.node0 == server.node0) << client.node0.size() << " bytes to the gateway, " << server.node0.size()
                                              << " from it";
    EXPECT_TRUE(client.node1 == server.node1) << client.node1.size() << " bytes from the gateway, "
                                              << server.node1.size() << " to it";
    std::string toScp, toClient;
    const std::string scpSuffix = "_127.0.0.1_" + std::to_string(scpPort);
    const std::string clientSuffix = "_127.0.0.1_" + std::to_string(client.node0Port);
    const auto bursts = FilesIn(dir_ / "bursts");  // a map: in name order
    ASSERT_FALSE(bursts.empty());
    EXPECT_EQ(bursts.begin()->first, "0000001000" + scpSuffix);
    for (const auto& [name, bytes] : bursts) {
        if (name.size() > scpSuffix.size() && name.ends_with(scpSuffix))
            toScp += bytes;
        else if (name.ends_with(clientSuffix))
            toClient += bytes;
        else
            ADD_FAILURE() << "burst file named after neither peer: " << name;
    }
    EXPECT_TRUE(toScp == server.node0) << toScp.size() << " bytes recorded, " << server.node0.size() << " sent";
    EXPECT_TRUE(toClient == client.node1) << toClient.size() << " bytes recorded, " << client.node1.size() << " sent";

    // Import Data reads the burst folder back as one association between storescu and storescp:
    // the PDUs tshark finds on the relayed connection, and its DIMSE commands.
    captest::ImportedFolder imported(dir_ / "bursts");
    ASSERT_NE(imported.association, nullptr) << imported.errors;
    EXPECT_EQ(imported.errors, "");
    const TcpConnection& back = *imported.connection;
    EXPECT_EQ(back.acceptorIp, (Ipv4Address{127, 0, 0, 1}));
    EXPECT_EQ(back.acceptorPort, scpPort);
    EXPECT_EQ(back.requestorPort, client.node0Port);
    const std::vector<std::string> importedPdus = PduRows(*imported.association, false);
    EXPECT_TRUE(importedPdus == pdus.at(1)) << FirstDifference(importedPdus, pdus.at(1));
    std::vector<captest::CommandRow> importedCommands;
    for (const DimseMessage* m = imported.association->messages; m != nullptr; m = m->next) {
        const uint16_t field = captest::U16Of(m->commandSet, 0x0100);
        importedCommands.emplace_back(field, captest::U16Of(m->commandSet, (field & 0x8000) ? 0x0120 : 0x0110));
    }
    const auto commands = captest::TsharkCommands(capture.string(), scpPort);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(importedCommands.size(), 4u);  // two stores and their responses
    EXPECT_EQ(importedCommands, commands[1]);

    // And, byte for byte, our own reading of the relayed connection in the capture.
    captest::ExtractedCapture captured;
    captured.Load(capture.string(), 1);
    const CCapturedAssociation* relayed = nullptr;
    for (const CCapturedAssociation* a : captured.associations)
        if (a->connection->acceptorPort == scpPort) relayed = a;
    ASSERT_NE(relayed, nullptr);
    const std::vector<std::string> want = PduRows(*relayed, true);
    const std::vector<std::string> got = PduRows(*imported.association, true);
    EXPECT_TRUE(got == want) << FirstDifference(got, want);
}

}  // namespace
