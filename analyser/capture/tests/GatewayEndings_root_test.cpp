// How a relayed association ends passes through the gateway: a client that closes its sending
// side after its C-ECHO-RQ gets storescp's answer as it does straight from storescp, and the
// recording is complete; a side that resets in the middle of a large P-DATA ends the relay with a
// notice naming that side, the recording is marked incomplete, and a note beside the burst
// files says where delivery to it stopped. Peers: storescp and the suite's scripted peer, in a
// private network namespace. Needs root; skips without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "analyser/capture/tests/ReplayTestSupport.h"
#include "testsupport/ByteBuilder.h"
#include "testsupport/Oracle.h"
#include "testsupport/StoreScp.h"

namespace fs = std::filesystem;
using replaytest::PeerArgs;
using replaytest::Process;

namespace {

// A P-DATA-TF with a C-ECHO-RQ command (message ID 1) on presentation context 1.
std::string EchoRq() {
    testsupport::ByteBuilder command;  // implicit VR little endian
    command.Im(0, 0x0002, std::string("1.2.840.10008.1.1\0", 18));
    command.ImHeader(0, 0x0100, 2).U16(0x0030).ImHeader(0, 0x0110, 2).U16(1).ImHeader(0, 0x0800, 2).U16(0x0101);
    testsupport::ByteBuilder set;
    set.ImHeader(0, 0, 4).U32(static_cast<uint32_t>(command.data().size())).Append(command);
    testsupport::WireBytes pdu;
    const auto pdvLength = static_cast<uint32_t>(set.data().size() + 2);
    pdu.U8(4).U8(0).U32(pdvLength + 4).U32(pdvLength).U8(1).U8(3).Raw(set.data());
    return std::string(pdu.data().begin(), pdu.data().end());
}

// A P-DATA-TF header announcing `length` bytes of one PDV, followed by them.
std::string LargePData(uint32_t length) {
    testsupport::WireBytes head;
    head.U8(4).U8(0).U32(length + 6).U32(length + 2).U8(1).U8(0);
    std::string bytes(head.data().begin(), head.data().end());
    bytes.resize(bytes.size() + length, '\x5A');
    return bytes;
}

class GatewayEndings : public replaytest::MainThreadFixture {
protected:
    static void SetUpTestSuite() {
        if (testsupport::IsRoot()) namespaced_ = replaytest::EnterPrivateNetwork();
    }
    void SetUp() override {
        if (!testsupport::IsRoot()) GTEST_SKIP() << "needs root (a private network namespace)";
        ASSERT_TRUE(namespaced_) << "could not make a private network namespace";
        MainThreadFixture::SetUp();
        fs::create_directories(dir_ / "bursts");
    }
    uint16_t StartGateway(uint16_t scpPort) {
        thread_.SetReceiveTimeout(200000);
        thread_.SetGateway(scpPort, 0x7F000001u, 5000, (dir_ / "bursts").string() + "/");
        const uint16_t port = replaytest::ListenOnFreePort(thread_, this, &notices_);
        EXPECT_NE(port, 0);
        return port;
    }
    static inline bool namespaced_ = false;
    testsupport::TempDir dir_;
};

TEST_F(GatewayEndings, AHalfCloseIsPassedOnAndTheAnswerStillComesBack) {
    ASSERT_TRUE(testsupport::RequireTool("storescp"));
    const fs::path rq = dir_ / "rq.bin", echo = dir_ / "echo.bin";
    const std::vector<uint8_t> request = testsupport::VerificationAssociateRq();
    testsupport::WriteFile(rq, std::string(request.begin(), request.end()));
    testsupport::WriteFile(echo, EchoRq());
    testsupport::StoreScpProcess scp({}, dir_ / "scp.log", true);
    ASSERT_TRUE(scp.ready());
    // The client: the association request, the accept's first byte, the echo request, then its
    // sending side closed; it reads until the other side closes.
    const auto client = [&](uint16_t port) {
        Process p(PeerArgs("connect", {std::to_string(port), "file:" + rq.string(), "recv:1", "file:" + echo.string(),
                                       "shutwr", "drain"}));
        (void)p.ReadLine();
        return p.ReadLine();
    };
    // Straight from storescp, the oracle: the rest of the accept and the echo's answer.
    const std::string direct = client(static_cast<uint16_t>(scp.port()));
    ASSERT_EQ(direct.rfind("received 1 ", 0), 0u) << direct;
    ASSERT_NE(direct, "received 1 0 eof=1") << "storescp answered nothing";

    const uint16_t port = StartGateway(static_cast<uint16_t>(scp.port()));
    EXPECT_EQ(client(port), direct);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(notices_.Notices(), std::vector<std::string>{"CycleFinished"});
    EXPECT_TRUE(thread_.RecordingComplete());
    EXPECT_EQ(thread_.IncompleteReason(), "");
    // The answer is in the recording: the bursts towards the client hold what it received.
    size_t towardsClient = 0;
    for (const auto& [name, bytes] : replaytest::FilesIn(dir_ / "bursts"))
        if (!name.ends_with("_" + std::to_string(scp.port()))) towardsClient += bytes.size();
    const size_t rest = std::stoul(direct.substr(std::string("received 1 ").size()));
    EXPECT_EQ(towardsClient, 1 + rest);
}

TEST_F(GatewayEndings, AResetNamesTheSideAndWhereDeliveryStopped) {
    const fs::path big = dir_ / "big.bin";
    const uint32_t length = 20u << 20;  // far more than the SCP's receive buffer holds
    testsupport::WriteFile(big, LargePData(length));
    const struct {
        const char* name;
        std::vector<std::string> scp;     // steps of the scripted SCP
        std::vector<std::string> client;  // steps after the port
        std::string side;                 // who reset, as the notice names it
    } cases[] = {
        // The SCP reads a megabyte of the store and resets.
        {"scp", {"recv:1048576", "reset"}, {"file:" + big.string(), "drain"}, "SCP"},
        // The client hands over its whole store and resets; the SCP reads on.
        {"client", {"drain"}, {"file:" + big.string(), "reset"}, "client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "bursts");
        fs::create_directories(dir_ / "bursts");
        const size_t before = notices_.NoticeCount();
        Process scp(PeerArgs("listen", c.scp));
        const std::string scpPort = scp.ReadLine();
        ASSERT_FALSE(scpPort.empty());
        const uint16_t port = StartGateway(static_cast<uint16_t>(std::stoi(scpPort)));
        std::vector<std::string> steps{std::to_string(port)};
        steps.insert(steps.end(), c.client.begin(), c.client.end());
        Process client(PeerArgs("connect", steps));
        const std::string clientPort = client.ReadLine();
        ASSERT_TRUE(WaitIdle(std::chrono::seconds(30)));
        const std::vector<std::string> all = notices_.Notices();
        ASSERT_EQ(all.size(), before + 1);
        const std::string notice = all.back();
        const std::string who = c.side == "SCP" ? "SCP 127.0.0.1(" + scpPort + ")" : "client 127.0.0.1(" + clientPort + ")";
        EXPECT_EQ(notice.rfind("The " + who + " reset the connection: ", 0), 0u) << notice;
        EXPECT_NE(notice.find("The recording is incomplete."), std::string::npos) << notice;
        EXPECT_FALSE(thread_.RecordingComplete());
        EXPECT_EQ(thread_.IncompleteReason(), notice);
        const auto files = replaytest::FilesIn(dir_ / "bursts");
        ASSERT_TRUE(files.count(CMainThread::kDeliveryNoteName)) << notice;
        EXPECT_EQ(files.at(CMainThread::kDeliveryNoteName), notice + "\n");
        if (c.side == "SCP") {
            // It acknowledged most of what it read (the acknowledgement of the last segments may
            // not leave before its reset, on a busy machine) and far less than the store: the note
            // names the burst file where delivery stopped and the byte in it. How far the gateway had got when the reset came is the machine's speed: when the
            // SCP's window had taken all it was sent so far, the note says so, with fewer bytes
            // than the store and at least the megabyte the SCP read.
            const std::string all = "it had received all ";
            if (const size_t whole = notice.find(all); whole != std::string::npos) {
                const uint64_t relayed = std::stoull(notice.substr(whole + all.size()));
                EXPECT_GE(relayed, 1048576u);
                EXPECT_LT(relayed, length);
            } else {
                const std::string mark = "delivery to it stopped after ";
                const size_t at = notice.find(mark);
                ASSERT_NE(at, std::string::npos) << notice;
                const uint64_t acknowledged = std::stoull(notice.substr(at + mark.size()));
                EXPECT_GE(acknowledged, 1048576u / 2);
                EXPECT_LT(acknowledged, length);
                EXPECT_NE(notice.find("in burst file 0000001000_127.0.0.1_" + scpPort + " after " + std::to_string(acknowledged) +
                                      " of its "),
                          std::string::npos)
                    << notice;
            }
            // The client is told (its send or its read fails), not left to its own 10 s time-out.
            EXPECT_NE(client.Wait(std::chrono::seconds(8)), -1);
        } else {
            EXPECT_NE(notice.find("it had received all 0 byte(s) relayed to it"), std::string::npos) << notice;
        }
    }
}

// The gateway's hostile clients, one run of the gateway for all rows: a client that connects and
// resets at once (a SYN scan's handshake) or closes at once is recorded with the address accept
// gave and the run goes on; a Stop while the relay waits on a client that reads nothing marks
// the recording incomplete, since bytes in the burst files never reached it.
TEST_F(GatewayEndings, HostileClientsAreRecordedAndTheRunGoesOn) {
    const fs::path big = dir_ / "big.bin";
    testsupport::WriteFile(big, LargePData(20u << 20));
    Process scp(PeerArgs("listen", {"--connections", "3", "recv:" + std::to_string(EchoRq().size()),
                                    "file:" + big.string(), "drain"}));
    const std::string scpPort = scp.ReadLine();
    ASSERT_FALSE(scpPort.empty());
    const uint16_t port = StartGateway(static_cast<uint16_t>(std::stoi(scpPort)));
    enum class Client { Resets, Closes, ReadsNothing };
    const struct {
        const char* name;
        Client behaviour;
        std::string status;  // the status line, after "127.0.0.1(<its port>)"; or the reason's start
    } rows[] = {
        {"connects and resets at once", Client::Resets, " connected and left without a byte: not an association"},
        {"connects and closes at once", Client::Closes, " connected and left without a byte: not an association"},
        {"sends a C-ECHO-RQ and reads nothing; Stop", Client::ReadsNothing,
         "Stopped while the client 127.0.0.1(%) had not received everything relayed to it: delivery to it stopped "
         "after "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int small = 16384;
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        sockaddr_in own{};
        socklen_t length = sizeof own;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length), 0);
        const std::string self = "127.0.0.1(" + std::to_string(ntohs(own.sin_port)) + ")";
        if (row.behaviour != Client::ReadsNothing) {
            if (row.behaviour == Client::Resets) {
                const linger abrupt{1, 0};
                ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt), 0);
            }
            ::close(fd);
            const std::string expected = self + row.status;
            EXPECT_TRUE(notices_.WaitUntil([&](replaytest::RecordingNotices& n) {
                return std::find(n.statuses.begin(), n.statuses.end(), expected) != n.statuses.end();
            })) << expected;
            EXPECT_TRUE(notices_.Notices().empty()) << "the run goes on";
            EXPECT_TRUE(thread_.IsRunning());
            EXPECT_TRUE(thread_.RecordingComplete());
            continue;
        }
        const std::string echo = EchoRq();
        ASSERT_EQ(::send(fd, echo.data(), echo.size(), MSG_NOSIGNAL), static_cast<ssize_t>(echo.size()));
        // The relay has passed on far more than the client's window holds: it waits on the client.
        const auto relayedToClient = [&] {
            uint64_t bytes = 0;
            for (const auto& e : fs::directory_iterator(dir_ / "bursts"))
                if (!e.path().filename().string().ends_with("_" + scpPort)) bytes += fs::file_size(e.path());
            return bytes;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (relayedToClient() < (1u << 20) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(relayedToClient(), 1u << 20);
        EXPECT_TRUE(thread_.Shutdown());
        ASSERT_TRUE(WaitIdle(std::chrono::seconds(30)));
        ::close(fd);
        EXPECT_FALSE(thread_.RecordingComplete());
        std::string start = row.status;
        start.replace(start.find("127.0.0.1(%)"), 12, self);
        const std::string reason = thread_.IncompleteReason();
        EXPECT_EQ(reason.rfind(start, 0), 0u) << reason;
        EXPECT_NE(reason.find("The recording is incomplete."), std::string::npos) << reason;
        const auto files = replaytest::FilesIn(dir_ / "bursts");
        ASSERT_TRUE(files.count(CMainThread::kDeliveryNoteName));
        EXPECT_EQ(files.at(CMainThread::kDeliveryNoteName), reason + "\n");
    }
}

}  // namespace
