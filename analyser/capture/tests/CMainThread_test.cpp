// The listening replay: its port, waking it, and the acceptor side of hand-built records
// played to clients one record per client along the chain.
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/CMainThread.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/capture/tests/ReplayTestSupport.h"
#include "testsupport/ProcessCounts.h"
#include "core/CEventLog.h"
#include "testsupport/Oracle.h"

using namespace std::chrono_literals;
using replaytest::RecordingNotices;

namespace {

// A replay record over hand-built bursts, every object listed in its registry: the bursts
// this side sends and those it receives, each with the frame key of its segment.
struct Burst {
    std::vector<uint8_t> bytes;
    double key;
};
class BurstRecord {
public:
    BurstRecord(const std::vector<Burst>& sends, const std::vector<Burst>& receives) {
        for (const Burst& b : sends) sendBursts_.push_back(sent_.Add(b.bytes, b.key));
        for (const Burst& b : receives) receiveBursts_.push_back(received_.Add(b.bytes, b.key));
        for (TcpSegment* s = sent_.head(); s; s = s->next) PackDataList().Add(s);
        for (TcpSegment* s = received_.head(); s; s = s->next) PackDataList().Add(s);
        RegisterPearData(&sendBursts_);
        RegisterPearData(&receiveBursts_);
        record.sendBursts = &sendBursts_;
        record.receiveBursts = &receiveBursts_;
        record.connectionFrame = this;
        RegisterConnectionData(&record);
    }
    ~BurstRecord() { Unregister(); }
    BurstRecord(const BurstRecord&) = delete;
    BurstRecord& operator=(const BurstRecord&) = delete;
    void Unregister() {
        if (!listed_) return;
        listed_ = false;
        UnregisterConnectionData(&record);
        UnregisterPearData(&sendBursts_);
        UnregisterPearData(&receiveBursts_);
        for (TcpSegment* s = sent_.head(); s; s = s->next) PackDataList().Remove(s);
        for (TcpSegment* s = received_.head(); s; s = s->next) PackDataList().Remove(s);
    }

    ReplayConnection record;

private:
    captest::Chain sent_;
    captest::Chain received_;
    TcpBurstArray sendBursts_;
    TcpBurstArray receiveBursts_;
    bool listed_ = true;
};

// An SCP record: what clients send (the requestor's bursts) and what it answers (the
// acceptor's), in alternating frames from 1.
class ScpRecord : public BurstRecord {
public:
    ScpRecord(const std::vector<std::vector<uint8_t>>& requests, const std::vector<std::vector<uint8_t>>& answers)
        : BurstRecord(Keyed(answers, 2), Keyed(requests, 1)) {}

private:
    static std::vector<Burst> Keyed(const std::vector<std::vector<uint8_t>>& bursts, double first) {
        std::vector<Burst> out;
        for (const auto& b : bursts) {
            out.push_back({b, first});
            first += 2;
        }
        return out;
    }
};

std::vector<uint8_t> Bytes(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

// Reads until n bytes came or 10 s passed; what came.
std::string ReadBytes(int fd, size_t n) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t r = ::recv(fd, buffer, std::min(sizeof buffer, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buffer, static_cast<size_t>(r));
    }
    return got;
}

void SendBytes(int fd, size_t n, char value) {
    const std::string bytes(n, value);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(n));
}

class MainThreadTest : public replaytest::MainThreadFixture {
protected:
    // Starts serving the chain on a free port and waits until it listens; answers the port.
    uint16_t Serve(ReplayConnection* head, int32_t timeout = 20000, int32_t sendWait = 1) {
        thread_.SetConnections(head);
        thread_.SetReceiveTimeout(timeout);
        thread_.SetSendWaitTime(sendWait);
        const uint16_t port = replaytest::ListenOnFreePort(thread_, this, &notices_);
        EXPECT_NE(port, 0);
        return port;
    }
    // Whether a socket listens on the port, from the kernel's table (a probe that binds the
    // port itself could keep the thread from binding it).
    static bool Listening(uint16_t port) { return testsupport::Listening(port); }
};

TEST_F(MainThreadTest, PortsThatCannotBeListenedOnAreNoticedAndNothingListens) {
    // A port in use by another listener.
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string busyPort = std::to_string(ntohs(a.sin_port));

    const std::string noService = std::string("Could not resolv port: ") + gai_strerror(EAI_SERVICE);
    struct Case {
        std::string port;
        std::string notice;
    };
    const Case cases[] = {
        {"0", noService},
        {"no-such-service-here", noService},
        {"70000", "Could not resolv port: port 70000 is outside the range 1 to 65535"},
        {"-1", "Could not resolv port: port -1 is outside the range 1 to 65535"},
        {busyPort, std::string("Could not bind socket: ") + std::strerror(EADDRINUSE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        notices_.notices.clear();
        thread_.SetPort(c.port);
        ASSERT_TRUE(thread_.Start(this));
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(notices_.Notices(), std::vector<std::string>{c.notice});
    }
    EXPECT_EQ(Listening(4464), false);  // 70000 modulo 65536 is not listened on instead
    ::close(busy);

    thread_.SetPort("");
    EXPECT_FALSE(thread_.Start(this));
    EXPECT_NE(LogText().find("MainThread - Port not valid"), std::string::npos);
}

// Shutdown and RequestStop both end a thread that waits for a client, also on a port that
// was given as a service name.
TEST_F(MainThreadTest, AStopRequestWakesTheListenerAtOnce) {
    // A TCP service the system knows whose port nothing listens on.
    std::string service;
    uint16_t servicePort = 0;
    const testsupport::CommandResult services = testsupport::Run({"getent", "services"});
    std::istringstream lines(services.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, portProtocol;
        fields >> name >> portProtocol;
        const size_t slash = portProtocol.find("/tcp");
        if (slash == std::string::npos) continue;
        const int port = std::stoi(portProtocol.substr(0, slash));
        if ((port < 1024 && !testsupport::IsRoot()) || Listening(static_cast<uint16_t>(port))) continue;
        service = name;
        servicePort = static_cast<uint16_t>(port);
        break;
    }
    ASSERT_FALSE(service.empty()) << "no free service port";

    for (const bool byService : {true, false}) {
        SCOPED_TRACE(byService ? service : "a number");
        uint16_t port = servicePort;
        if (byService) {
            thread_.SetPort(service);
            ASSERT_TRUE(thread_.Start(this));
            ASSERT_TRUE(testsupport::WaitUntilListening(port, ::getpid(), [&] { return thread_.IsRunning(); }));
        } else {
            port = replaytest::ListenOnFreePort(thread_, this, &notices_);
            ASSERT_NE(port, 0);
        }
        const auto before = std::chrono::steady_clock::now();
        if (byService)
            EXPECT_TRUE(thread_.Shutdown());
        else
            thread_.RequestStop();
        ASSERT_TRUE(WaitIdle(2s));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
        EXPECT_FALSE(Listening(port));
    }
    const std::string log = LogText();
    EXPECT_NE(log.find("MainThread - MainThread is shut down"), std::string::npos);
    EXPECT_NE(log.find("MainThread - MainThread terminated"), std::string::npos);
    EXPECT_TRUE(notices_.Notices().empty());
    EXPECT_FALSE(thread_.Shutdown()) << "nothing runs any more";
}

// Clients get records 1, 2, 3, 1: the answer follows each request, and "CycleFinished" every
// third client. A last request that has no captured answer is still received.
TEST_F(MainThreadTest, EachClientGetsTheNextRecordOfTheChain) {
    ScpRecord r1({Bytes(10, 1), Bytes(4, 9)}, {Bytes(20, 1)});
    ScpRecord r2({Bytes(11, 2)}, {Bytes(30, 2)});
    ScpRecord r3({Bytes(12, 3)}, {Bytes(40, 3), Bytes(5, 3)});
    r1.record.next = &r2.record;
    r2.record.previous = &r1.record;
    r2.record.next = &r3.record;
    r3.record.previous = &r2.record;
    const uint16_t port = Serve(&r1.record);

    struct Client {
        size_t request;
        std::string answer;
        size_t notices;  // after this client
    };
    const Client clients[] = {{10, std::string(20, 1), 0},
                              {11, std::string(30, 2), 0},
                              {12, std::string(40, 3) + std::string(5, 3), 1},
                              {10, std::string(20, 1), 1}};
    for (const Client& c : clients) {
        const int fd = replaytest::ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        SendBytes(fd, c.request, 'x');
        EXPECT_EQ(ReadBytes(fd, c.answer.size()), c.answer);
        if (c.answer.size() == 20) SendBytes(fd, 4, 'y');  // the release request of record 1
        ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(ReadBytes(fd, 1), "") << "the thread closes the connection";
        ::close(fd);
        ASSERT_TRUE(notices_.WaitUntil([&](RecordingNotices& n) { return n.notices.size() >= c.notices; }));
    }
    EXPECT_EQ(notices_.Notices(), std::vector<std::string>{"CycleFinished"});

    // Progress of the first client: each burst's end, as a position out of twice the answers.
    const auto progress = notices_.ProgressCalls();
    ASSERT_GE(progress.size(), 2u);
    EXPECT_TRUE(progress[0].scp);
    EXPECT_EQ(progress[0].frame, &r1);
    EXPECT_EQ(progress[0].total, 2);
    EXPECT_EQ(progress[0].position, 1);
    EXPECT_EQ(progress[0].text, "Received data 10 byte(s)");
    EXPECT_EQ(progress[1].position, 2);
    EXPECT_EQ(progress[1].text, "Sent data 20 byte(s)");
    EXPECT_NE(LogText().find("CMainThread - Received data 4 byte(s)"), std::string::npos);
}

// A silent client: the answer follows after 200 waits; Continue cuts the waiting short.
TEST_F(MainThreadTest, ASilentClientGetsTheAnswerAfterTheWaitOrOnContinue) {
    ScpRecord r({Bytes(10, 1)}, {Bytes(20, 7)});
    struct Case {
        const char* name;
        int32_t timeout;
        int32_t sendWait;
        bool pressContinue;
    };
    for (const Case c : {Case{"200 waits", 1000, 1, false}, Case{"continue", 50000, 50, true}}) {
        SCOPED_TRACE(c.name);
        const uint16_t port = Serve(&r.record, c.timeout, c.sendWait);
        const int fd = replaytest::ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        const auto before = std::chrono::steady_clock::now();
        if (c.pressContinue) {
            std::this_thread::sleep_for(300ms);
            thread_.Continue();
        }
        EXPECT_EQ(ReadBytes(fd, 20), std::string(20, 7));
        const auto waited = std::chrono::steady_clock::now() - before;
        EXPECT_GE(waited, 200ms);
        EXPECT_LT(waited, 5s);  // 200 waits of 100 ms would take 20 s
        ::close(fd);
        EXPECT_TRUE(thread_.Shutdown());
        ASSERT_TRUE(WaitIdle());
    }
}

// A client that dribbles its request a byte every 2 ms, just often enough that no wait of 5 ms
// times out, is dropped once the wait has lasted twice what 200 idle cycles take (2 s); the next
// client is served. Nothing is left behind.
TEST_F(MainThreadTest, ADribblingClientIsDroppedAndTheNextServed) {
    // Frames held in memory come from the process's pool of chunks, whose filler thread starts
    // with the first one and stays for the life of the process: it is started before counting.
    { ScpRecord warm({Bytes(1, 1)}, {Bytes(1, 7)}); }
    const testsupport::ProcessCounts before = testsupport::ProcessCounts::Now();
    {
        ScpRecord r({Bytes(5000, 1)}, {Bytes(20, 7)});
        const uint16_t port = Serve(&r.record, 5000, 0);
        const int dribbler = replaytest::ConnectLoopback(port);
        ASSERT_GE(dribbler, 0);
        const auto start = std::chrono::steady_clock::now();
        bool dropped = false;
        while (!dropped && std::chrono::steady_clock::now() - start < 6s) {
            const char byte = 'x';
            if (::send(dribbler, &byte, 1, MSG_NOSIGNAL) != 1) break;
            pollfd p{dribbler, POLLIN, 0};
            if (::poll(&p, 1, 2) == 1) dropped = true;  // the thread closed it
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(dropped);
        EXPECT_GE(took, 1900ms);
        EXPECT_LT(took, 4s);
        EXPECT_EQ(ReadBytes(dribbler, 1), "") << "closed without an answer";
        ::close(dribbler);
        EXPECT_NE(LogText().find("MainThread - Dropped the client: "), std::string::npos) << LogText();

        const int next = replaytest::ConnectLoopback(port);
        ASSERT_GE(next, 0);
        SendBytes(next, 5000, 'y');
        EXPECT_EQ(ReadBytes(next, 20), std::string(20, 7));
        ::close(next);
        EXPECT_TRUE(thread_.Shutdown());
        ASSERT_TRUE(WaitIdle());
    }
    EXPECT_EQ(testsupport::ProcessCounts::Settled(before), before);
}

// A document closed during a run: the next access fails, the run ends with a notice and
// nothing freed is read.
TEST_F(MainThreadTest, ARecordUnregisteredDuringTheRunEndsItWithInvalidPointer) {
    auto r = std::make_unique<ScpRecord>(std::vector<std::vector<uint8_t>>{Bytes(10, 1)},
                                         std::vector<std::vector<uint8_t>>{Bytes(20, 7)});
    const uint16_t port = Serve(&r->record, 20000, 20);
    const int fd = replaytest::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(100ms);  // the thread waits for the request
    r->Unregister();
    r.reset();
    SendBytes(fd, 10, 'x');
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(notices_.Notices(), std::vector<std::string>{"Invalid Pointer"});
    EXPECT_NE(LogText().find("Invalid Pointer"), std::string::npos);
    ::close(fd);
}

// Run mode 0: the related frame's SCU connection plays on this thread, interleaved with the
// client's connection by the frame keys of the bursts; on equal keys the SCP's send goes
// first, then its receive, then the SCU's send and receive.
TEST_F(MainThreadTest, ASynchronisedReplayPlaysBothConnectionsInCaptureOrder) {
    struct Case {
        const char* name;
        std::vector<Burst> scpSends, scpReceives, scuSends, scuReceives;
        std::vector<std::string> order;  // progress texts, "SCP " or "SCU " before each
    };
    const std::vector<Case> cases = {
        {"interleaved",
         {{Bytes(20, 1), 2}},
         {{Bytes(10, 2), 1}, {Bytes(4, 3), 5}},
         {{Bytes(7, 4), 3}},
         {{Bytes(9, 5), 4}},
         {"SCP Received data 10 byte(s)", "SCP Sent data 20 byte(s)", "SCU Sent data 7 byte(s)",
          "SCU Received data 9 byte(s)", "SCP Received data 4 byte(s)"}},
        {"equal keys",
         {{Bytes(20, 1), 1}},
         {{Bytes(10, 2), 1}},
         {{Bytes(7, 4), 1}},
         {{Bytes(9, 5), 1}},
         {"SCP Sent data 20 byte(s)", "SCP Received data 10 byte(s)", "SCU Sent data 7 byte(s)",
          "SCU Received data 9 byte(s)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices_.progress.clear();
        replaytest::Process scuPeer(replaytest::PeerArgs("listen", {"recv:7", "send:9", "drain"}));
        const std::string scuPort = scuPeer.ReadLine();
        ASSERT_FALSE(scuPort.empty());
        BurstRecord scp(c.scpSends, c.scpReceives);
        BurstRecord scu(c.scuSends, c.scuReceives);
        scu.record.peerPort = std::stoi(scuPort);
        int relatedFrame = 0;
        scp.record.runMode = 0;
        scp.record.relatedFrame = &relatedFrame;
        scu.record.connectionFrame = &relatedFrame;
        notices_.syncHead = &scu.record;
        const uint16_t port = Serve(&scp.record);

        const int fd = replaytest::ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        if (c.scpSends[0].key > c.scpReceives[0].key) {
            SendBytes(fd, 10, 'x');
            EXPECT_EQ(ReadBytes(fd, 20), std::string(20, 1));
            SendBytes(fd, 4, 'y');
        } else {
            EXPECT_EQ(ReadBytes(fd, 20), std::string(20, 1));
            SendBytes(fd, 10, 'x');
        }
        EXPECT_EQ(ReadBytes(fd, 1), "") << "the replay ends and the client is closed";
        ::close(fd);
        EXPECT_EQ(scuPeer.ReadLine(), "received 7 0 eof=1");
        ASSERT_TRUE(notices_.WaitUntil([](RecordingNotices& n) { return !n.notices.empty(); }));

        std::vector<std::string> order;
        for (const auto& p : notices_.ProgressCalls()) order.push_back((p.scp ? "SCP " : "SCU ") + p.text);
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(notices_.syncCalls.back(), std::make_pair(static_cast<capture::ReplayWindow>(&relatedFrame), 0));
        EXPECT_TRUE(thread_.Shutdown());
        ASSERT_TRUE(WaitIdle());
        notices_.notices.clear();
    }
}

// Run mode 1: the client's connection is played first, then the related frame's SCU page is
// asked to start on its own.
TEST_F(MainThreadTest, RunModeOneStartsTheRelatedScuPageOnceTheConnectionIsPlayed) {
    ScpRecord r({Bytes(10, 1)}, {Bytes(20, 7)});
    int relatedFrame = 0;
    r.record.relatedFrame = &relatedFrame;
    const uint16_t port = Serve(&r.record);
    const int fd = replaytest::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    SendBytes(fd, 10, 'x');
    EXPECT_EQ(ReadBytes(fd, 20), std::string(20, 7));
    EXPECT_TRUE(notices_.WaitUntil([](RecordingNotices& n) { return !n.notices.empty(); }));
    ::close(fd);
    EXPECT_EQ(notices_.syncCalls,
              (std::vector<std::pair<capture::ReplayWindow, int32_t>>{{&relatedFrame, 1}}));
}

}  // namespace

