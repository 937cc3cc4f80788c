// The gateway: one client relayed to an SCP one direction at a time, every burst in a file
// named after the peer that received it. Both peers are scripted python3 processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analyser/capture/CMainThread.h"
#include "analyser/capture/tests/ReplayTestSupport.h"
#include "core/CEventLog.h"
#include "testsupport/Oracle.h"
#include "testsupport/ProcessCounts.h"

namespace fs = std::filesystem;
using replaytest::FilesIn;
using replaytest::PeerArgs;
using replaytest::Process;
using replaytest::RecordingNotices;

namespace {

// The counting bytes the peer sends (0, 1, ... 255, 0, ...).
std::string Counting(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 256);
    return s;
}

class GatewayRelay : public replaytest::MainThreadFixture {
protected:
    // Starts the gateway on a free port towards the SCP's port and waits until it listens;
    // answers the listening port.
    uint16_t StartGateway(uint16_t scpPort, const fs::path& folder, int32_t timeout) {
        thread_.SetReceiveTimeout(timeout);
        thread_.SetGateway(scpPort, 0x7F000001u, 5000, folder.string() + "/");
        const uint16_t port = replaytest::ListenOnFreePort(thread_, this, &notices_);
        EXPECT_NE(port, 0);
        return port;
    }

    testsupport::TempDir out_;
};

TEST_F(GatewayRelay, RecordsEachBurstInAFileNamedAfterItsReceiverAndEndsEveryRunWithCycleFinished) {
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const fs::path folder = out_ / ("run" + std::to_string(run));
        fs::create_directory(folder);
        const size_t statusesBefore = notices_.Statuses().size();
        Process scp(PeerArgs("listen", {"recv:5000", "send:300", "drain"}));
        const std::string scpPort = scp.ReadLine();
        ASSERT_FALSE(scpPort.empty());
        const uint16_t port = StartGateway(static_cast<uint16_t>(std::stoi(scpPort)), folder, 200000);
        Process client(PeerArgs("connect", {std::to_string(port), "send:5000", "recv:300", "close"}));
        const std::string clientPort = client.ReadLine();
        EXPECT_EQ(client.ReadLine(), "received 300 eof=0");
        EXPECT_EQ(scp.ReadLine(), "received 5000 0 eof=1");
        ASSERT_TRUE(WaitIdle());

        // The 5000 bytes arrive as 2048 + 2048 + 904 and stay one burst in one file.
        const std::map<std::string, std::string> expected{
            {"0000001000_127.0.0.1_" + scpPort, Counting(5000)},
            {"0000002000_127.0.0.1_" + clientPort, Counting(300)},
        };
        EXPECT_EQ(FilesIn(folder), expected);
        // Then the steps that carried nothing, until the client's close ends the relay.
        const std::vector<std::string> all = notices_.Statuses();
        const std::vector<std::string> statuses(all.begin() + static_cast<std::ptrdiff_t>(statusesBefore), all.end());
        ASSERT_GE(statuses.size(), 3u);
        EXPECT_EQ(statuses[0], "1: captured 5000 byte(s) from 127.0.0.1(" + clientPort + ")");
        EXPECT_EQ(statuses[1], "2: captured 300 byte(s) from 127.0.0.1(" + scpPort + ")");
        for (size_t i = 2; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], std::to_string(i + 1) + ": working");
        EXPECT_TRUE(thread_.RecordingComplete());
        EXPECT_EQ(notices_.Notices(), std::vector<std::string>(static_cast<size_t>(run), "CycleFinished"));
    }
}

// Steps that carry nothing still count; a request that ends on a full 2048-byte chunk waits one
// more time-out; a pause longer than the time-out splits a request into two bursts.
TEST_F(GatewayRelay, StepsAlternateWhetherOrNotTheyCarryData) {
    Process scp(PeerArgs("listen", {"recv:2198", "sleep:600", "close"}));
    const std::string scpPort = scp.ReadLine();
    const uint16_t port = StartGateway(static_cast<uint16_t>(std::stoi(scpPort)), out_.path(), 20000);
    Process client(PeerArgs("connect", {std::to_string(port), "sleep:150", "send:2048", "sleep:400", "send:150",
                                        "drain"}));
    (void)client.ReadLine();
    EXPECT_EQ(scp.ReadLine(), "received 2198 eof=0");
    EXPECT_EQ(client.ReadLine(), "received 0 eof=1");
    ASSERT_TRUE(WaitIdle());

    const std::map<std::string, std::string> files = FilesIn(out_.path());
    const std::map<std::string, std::string> expected{
        {"0000001000_127.0.0.1_" + scpPort, Counting(2048)},
        {"0000002000_127.0.0.1_" + scpPort, Counting(150)},
    };
    EXPECT_EQ(files, expected);
    // Silent steps first, numbered one by one; a silent step of the SCP between the two bursts.
    const std::vector<std::string> statuses = notices_.Statuses();
    std::vector<size_t> captured;
    for (size_t i = 0; i < statuses.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        if (statuses[i].find("captured") != std::string::npos) {
            captured.push_back(i);
            EXPECT_EQ(i % 2, 0u) << "client bursts come in odd steps";
        } else {
            EXPECT_EQ(statuses[i], n + ": working");
        }
    }
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_GE(captured[0], 2u);
    EXPECT_GE(captured[1], captured[0] + 2);
    EXPECT_EQ(notices_.Notices(), std::vector<std::string>{"CycleFinished"});
}

TEST_F(GatewayRelay, ARefusingScpIsNoticedAndTheClientIsClosed) {
    const testsupport::RefusingPort refusing;
    const uint16_t scpPort = refusing.port();
    const uint16_t port = StartGateway(scpPort, out_.path(), 20000);
    Process client(PeerArgs("connect", {std::to_string(port), "drain"}));
    (void)client.ReadLine();
    EXPECT_EQ(client.ReadLine(), "received 0 eof=1");
    ASSERT_TRUE(WaitIdle());
    const std::string text =
        "Could not connect to IP 127.0.0.1, Port: " + std::to_string(scpPort) + " : " + std::strerror(ECONNREFUSED);
    EXPECT_EQ(notices_.Notices(), std::vector<std::string>{text});
    EXPECT_NE(LogText().find("SCUThread - " + text), std::string::npos);
    EXPECT_TRUE(FilesIn(out_.path()).empty());
}

// A burst file that cannot be written is logged, its bytes are forwarded all the same, and the
// recording is marked incomplete. A link planted at a burst file's name is not followed.
TEST_F(GatewayRelay, AnUnwritableBurstFileLosesNoBytesOfTheAssociationButMarksTheRecordingIncomplete) {
    struct Case {
        const char* name;
        bool plantLink;
    };
    for (const Case c : {Case{"missing folder", false}, Case{"link at the name", true}}) {
        SCOPED_TRACE(c.name);
        notices_.notices.clear();
        const fs::path folder = out_ / c.name;
        fs::create_directory(folder);
        const fs::path outside = out_ / (std::string(c.name) + ".outside");
        testsupport::WriteFile(outside, "kept");
        Process scp(PeerArgs("listen", {"recv:3000", "send:10", "drain"}));
        const std::string scpPort = scp.ReadLine();
        const fs::path prefix = c.plantLink ? folder : folder / "gone";
        if (c.plantLink) fs::create_symlink(outside, folder / ("0000001000_127.0.0.1_" + scpPort));
        const uint16_t port = StartGateway(static_cast<uint16_t>(std::stoi(scpPort)), prefix, 200000);
        Process client(PeerArgs("connect", {std::to_string(port), "send:3000", "recv:10", "close"}));
        (void)client.ReadLine();
        EXPECT_EQ(client.ReadLine(), "received 10 eof=0");
        EXPECT_EQ(scp.ReadLine(), "received 3000 0 eof=1");
        ASSERT_TRUE(WaitIdle());
        EXPECT_FALSE(thread_.RecordingComplete());
        EXPECT_EQ(testsupport::ReadFile(outside), "kept");
        EXPECT_NE(LogText().find("MainThread - could not open input file: " + prefix.string() + "/0000001000_127.0.0.1_" +
                                 scpPort),
                  std::string::npos);
        EXPECT_EQ(notices_.Notices(), std::vector<std::string>{"CycleFinished"});
    }
}

// An association whose client pauses: the gateway waits for either side instead of polling
// (a handful of status lines, not one per time-out); a release request that comes a byte at a
// time stays one burst; a stray connect before it is recorded and does not end the run, and a
// client arriving during the relay is refused and recorded. Nothing is left behind.
TEST_F(GatewayRelay, IdleSlowStrayAndRefusedClientsAreRecorded) {
    const std::string releaseRq = "05000000000400000000";
    const testsupport::ProcessCounts before = testsupport::ProcessCounts::Now();
    {
        Process scp(PeerArgs("listen", {"--connections", "2", "recv:10", "hex:06000000000400000000", "drain"}));
        const std::string scpPort = scp.ReadLine();
        ASSERT_FALSE(scpPort.empty());
        const uint16_t port = StartGateway(static_cast<uint16_t>(std::stoi(scpPort)), out_.path(), 2000);
        // A port scan: connect and leave.
        {
            const int stray = replaytest::ConnectLoopback(port);
            ASSERT_GE(stray, 0);
            ::close(stray);
        }
        ASSERT_TRUE(notices_.WaitUntil([](RecordingNotices& n) {
            for (const std::string& s : n.statuses)
                if (s.find("connected and left without a byte: not an association") != std::string::npos) return true;
            return false;
        }));
        EXPECT_TRUE(notices_.Notices().empty());
        const size_t statusesBefore = notices_.Statuses().size();
        Process client(PeerArgs("connect", {std::to_string(port), "sleep:800", "trickle:" + releaseRq + ":40", "recv:10",
                                            "sleep:300", "close"}));
        const std::string clientPort = client.ReadLine();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int late = replaytest::ConnectLoopback(port);
        ASSERT_GE(late, 0);
        EXPECT_EQ(client.ReadLine(), "received 10 eof=0");
        ASSERT_TRUE(WaitIdle());
        ::close(late);

        const std::map<std::string, std::string> files = FilesIn(out_.path());
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files.begin()->first, "0000001000_127.0.0.1_" + scpPort);
        EXPECT_EQ(files.begin()->second, std::string("\x05\0\0\0\0\x04\0\0\0\0", 10));
        const std::vector<std::string> all = notices_.Statuses();
        const std::vector<std::string> statuses(all.begin() + static_cast<std::ptrdiff_t>(statusesBefore), all.end());
        // 800 ms of silence polled every 2 ms would give hundreds of lines.
        EXPECT_LT(statuses.size(), 20u);
        const std::string refused = "Refused 127.0.0.1(";
        EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                                [&](const std::string& s) { return s.rfind(refused, 0) == 0; }),
                  1);
        EXPECT_NE(LogText().find("MainThread - " + refused), std::string::npos);
        EXPECT_NE(LogText().find("connected and left without a byte"), std::string::npos);
        EXPECT_EQ(notices_.Notices(), std::vector<std::string>{"CycleFinished"});
    }
    EXPECT_EQ(testsupport::ProcessCounts::Settled(before), before);
}

// An SCP whose accept queue is full drops the gateway's SYN: the connect ends at the time-out
// (3 s at the least) with a notice instead of lasting as long as the system retries.
TEST_F(GatewayRelay, TheConnectToTheScpEndsAtTheTimeOut) {
    const int full = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    socklen_t length = sizeof a;
    ::getsockname(full, reinterpret_cast<sockaddr*>(&a), &length);
    const uint16_t scpPort = ntohs(a.sin_port);
    // Fill the queue: later SYNs are dropped.
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        (void)::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint16_t port = StartGateway(scpPort, out_.path(), 2000);
    const int client = replaytest::ConnectLoopback(port);
    ASSERT_GE(client, 0);
    const auto start = std::chrono::steady_clock::now();
    // The system's own retries last about two minutes: the bound is far below them and far
    // above what a loaded machine adds to the 3 s.
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(120)));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(2800));
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_EQ(notices_.Notices(), std::vector<std::string>{"Could not connect to IP 127.0.0.1, Port: " +
                                                            std::to_string(scpPort) + " : " + std::strerror(ETIMEDOUT)});
    ::close(client);
    for (int f : fillers) ::close(f);
    ::close(full);
}

}  // namespace
