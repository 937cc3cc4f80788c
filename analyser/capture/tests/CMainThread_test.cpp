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
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
// A captured request: a PDU of the type and total length.
std::vector<uint8_t> Request(uint8_t type, uint32_t total) { return Bytes(replaytest::Pdu(type, total, type)); }
void SendText(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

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

// Everything the thread sends until it closes the connection (at most 10 s, 1 MiB).
std::string ReadToEnd(int fd) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (got.size() < (1u << 20) && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
        if (r <= 0) break;
        got.append(buffer, static_cast<size_t>(r));
    }
    return got;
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
        // The listener waits for a client without a time-out: only the stop ends that wait.
        ASSERT_TRUE(WaitIdle(120s));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 120s);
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
    ScpRecord r1({Request(1, 10), Request(5, 10)}, {Bytes(20, 1)});
    ScpRecord r2({Request(1, 11)}, {Bytes(30, 2)});
    ScpRecord r3({Request(1, 12)}, {Bytes(40, 3), Bytes(5, 3)});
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
        SendText(fd, replaytest::Pdu(1, static_cast<uint32_t>(c.request)));
        EXPECT_EQ(ReadBytes(fd, c.answer.size()), c.answer);
        if (c.answer.size() == 20) SendText(fd, replaytest::Pdu(5, 10));  // the release request of record 1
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
    EXPECT_NE(LogText().find("CMainThread - Received data 10 byte(s)"), std::string::npos);
}

// A silent client gets no answer: after 200 waits, or on Continue, it is ended with an A-ABORT
// and the page hears which requests did not come.
TEST_F(MainThreadTest, ASilentClientIsEndedAfterTheWaitOrOnContinueWithoutTheAnswer) {
    ScpRecord r({Request(1, 10)}, {Bytes(20, 7)});
    struct Case {
        const char* name;
        int32_t timeout;
        int32_t sendWait;
        bool pressContinue;
    };
    for (const Case c : {Case{"200 waits", 1000, 1, false}, Case{"continue", 50000, 50, true}}) {
        SCOPED_TRACE(c.name);
        notices_.notices.clear();
        const uint16_t port = Serve(&r.record, c.timeout, c.sendWait);
        const int fd = replaytest::ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        const auto before = std::chrono::steady_clock::now();
        if (c.pressContinue) {
            std::this_thread::sleep_for(300ms);
            thread_.Continue();
        }
        EXPECT_EQ(ReadBytes(fd, 20), replaytest::Abort(0));
        EXPECT_GE(std::chrono::steady_clock::now() - before, 200ms);
        ASSERT_TRUE(notices_.WaitUntil([](RecordingNotices& n) { return !n.notices.empty(); }));
        EXPECT_EQ(notices_.Notices(),
                  std::vector<std::string>{"played 0 of 1 bursts: request 1 did not come within the wait: 0 of 10 "
                                           "byte(s) came; requests not received: 1 (A-ASSOCIATE-RQ)"});
        ::close(fd);
        EXPECT_TRUE(thread_.Shutdown());
        ASSERT_TRUE(WaitIdle());
    }
}

// A client that dribbles its request a byte every 2 ms, often enough that no wait of 50 ms times
// out (a slow machine may miss a few, not the 200 that would end the wait as idle), is dropped
// once the wait has lasted twice what 200 idle cycles take (20 s); the next client is served.
// Nothing is left behind.
TEST_F(MainThreadTest, ADribblingClientIsDroppedAndTheNextServed) {
    // Frames held in memory come from the process's pool of chunks, whose filler thread starts
    // with the first one and stays for the life of the process: it is started before counting.
    { ScpRecord warm({Bytes(1, 1)}, {Bytes(1, 7)}); }
    const testsupport::ProcessCounts before = testsupport::ProcessCounts::Now();
    {
        ScpRecord r({Request(1, 30000)}, {Bytes(20, 7)});
        const uint16_t port = Serve(&r.record, 50000, 0);
        const int dribbler = replaytest::ConnectLoopback(port);
        ASSERT_GE(dribbler, 0);
        const auto start = std::chrono::steady_clock::now();
        bool dropped = false;
        const std::string request = replaytest::Pdu(1, 30000);
        for (size_t at = 0; !dropped && at < request.size() && std::chrono::steady_clock::now() - start < 120s; ++at) {
            const char byte = request[at];
            if (::send(dribbler, &byte, 1, MSG_NOSIGNAL) != 1) break;
            pollfd p{dribbler, POLLIN, 0};
            if (::poll(&p, 1, 2) == 1) dropped = true;  // the thread closed it
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(dropped);
        EXPECT_GE(took, 19900ms);
        EXPECT_LT(took, 40s);
        EXPECT_EQ(ReadBytes(dribbler, 20), replaytest::Abort(0)) << "ended without an answer";
        ::close(dribbler);
        EXPECT_NE(LogText().find("MainThread - Dropped the client: "), std::string::npos) << LogText();

        const int next = replaytest::ConnectLoopback(port);
        ASSERT_GE(next, 0);
        SendText(next, request);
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
    auto r = std::make_unique<ScpRecord>(std::vector<std::vector<uint8_t>>{Request(1, 10)},
                                         std::vector<std::vector<uint8_t>>{Bytes(20, 7)});
    const uint16_t port = Serve(&r->record, 20000, 20);
    const int fd = replaytest::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(100ms);  // the thread waits for the request
    r->Unregister();
    r.reset();
    SendText(fd, replaytest::Pdu(1, 10));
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
         {{Request(1, 10), 1}, {Request(5, 10), 5}},
         {{Bytes(7, 4), 3}},
         {{Bytes(9, 5), 4}},
         {"SCP Received data 10 byte(s)", "SCP Sent data 20 byte(s)", "SCU Sent data 7 byte(s)",
          "SCU Received data 9 byte(s)", "SCP Received data 10 byte(s)"}},
        // The client's request comes first; then the SCP's answer, the SCU's send and its
        // receive share a key.
        {"equal keys",
         {{Bytes(20, 1), 3}},
         {{Request(1, 10), 1}},
         {{Bytes(7, 4), 3}},
         {{Bytes(9, 5), 3}},
         {"SCP Received data 10 byte(s)", "SCP Sent data 20 byte(s)", "SCU Sent data 7 byte(s)",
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
        SendText(fd, replaytest::Pdu(1, 10));
        EXPECT_EQ(ReadBytes(fd, 20), std::string(20, 1));
        if (c.scpReceives.size() > 1) SendText(fd, replaytest::Pdu(5, 10));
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
    ScpRecord r({Request(1, 10)}, {Bytes(20, 7)});
    int relatedFrame = 0;
    r.record.relatedFrame = &relatedFrame;
    const uint16_t port = Serve(&r.record);
    const int fd = replaytest::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    SendText(fd, replaytest::Pdu(1, 10));
    EXPECT_EQ(ReadBytes(fd, 20), std::string(20, 7));
    EXPECT_TRUE(notices_.WaitUntil([](RecordingNotices& n) { return !n.notices.empty(); }));
    ::close(fd);
    EXPECT_EQ(notices_.syncCalls,
              (std::vector<std::pair<capture::ReplayWindow, int32_t>>{{&relatedFrame, 1}}));
}

// The listening replay's hostile clients. The record is a captured verification: A-ASSOCIATE-RQ,
// C-ECHO-RQ and A-RELEASE-RQ from the client, A-ASSOCIATE-AC, C-ECHO-RSP and A-RELEASE-RP as the
// answers. Each row is a client's behaviour; the columns are the page's notice and what the
// client got. Nothing captured goes to a client before its A-ASSOCIATE-RQ came, and no answer
// before a request of its captured PDU type and command.
TEST_F(MainThreadTest, HostileClientsGetNothingTheyDidNotAskForAsCaptured) {
    const std::string rq = replaytest::Pdu(1, 74, 0x20);
    const std::string ac = replaytest::Pdu(2, 74, 0x21);
    const std::string echo = replaytest::DimsePdu(0x0030);
    const std::string echoRsp = replaytest::DimsePdu(0x8030, 0);
    const std::string release = replaytest::Pdu(5, 10);
    const std::string releaseRp = replaytest::Pdu(6, 10);
    ScpRecord r({Bytes(rq), Bytes(echo), Bytes(release)}, {Bytes(ac), Bytes(echoRsp), Bytes(releaseRp)});
    const testsupport::TempDir logs;
    r.record.receivedLogPath = (logs.path() / "received.bin").string();
    const std::string none = "; requests not received: 1 (A-ASSOCIATE-RQ), 2 (C-ECHO-RQ), 3 (A-RELEASE-RQ)";
    const std::string after = "; requests not received: 2 (C-ECHO-RQ), 3 (A-RELEASE-RQ)";
    const std::string bound = std::to_string(CMainThread::RequestBound(static_cast<int64_t>(echo.size())));
    enum class Ending { Stay, Close, Reset };
    const struct {
        const char* name;
        std::string sends;    // sent at once after the connect
        Ending ending;        // then: stays and reads, closes its sending side, or resets
        size_t flood;         // then: bytes of data-only P-DATA-TF PDUs, until the thread ends it
        std::string notice;   // the page's
        std::string got;      // what the client got; with a flood, what it got first
    } rows[] = {
        {"an HTTP request line", "GET / HTTP/1.0\r\n\r\n", Ending::Stay, 0,
         "played 0 of 3 bursts: the client sent a PDU of unknown type 0x47 where an A-ASSOCIATE-RQ was expected" + none,
         replaytest::Abort(1)},
        {"silent", "", Ending::Stay, 0,
         "played 0 of 3 bursts: request 1 did not come within the wait: 0 of 74 byte(s) came" + none,
         replaytest::Abort(0)},
        {"closes at once", "", Ending::Close, 0, "played 0 of 3 bursts: the client closed the connection" + none, ""},
        {"resets at once", "", Ending::Reset, 0, "played 0 of 3 bursts: the client reset the connection" + none, ""},
        {"P-DATA-TF first", echo, Ending::Stay, 0,
         "played 0 of 3 bursts: the client's first PDU was P-DATA-TF, not A-ASSOCIATE-RQ; nothing captured was sent" +
             none,
         replaytest::Abort(2)},
        {"an A-ASSOCIATE-RQ claiming 4 GiB", std::string("\x01\x00\xff\xff\xff\xff", 6) + std::string(64, 'x'),
         Ending::Stay, 0,
         "played 0 of 3 bursts: the client sent A-ASSOCIATE-RQ claiming 4294967295 byte(s), more than the " +
             std::to_string(CMainThread::RequestBound(74)) + " allowed here where an A-ASSOCIATE-RQ was expected" + none,
         replaytest::Abort(1)},
        {"half an A-ASSOCIATE-RQ, then a reset", rq.substr(0, 30), Ending::Reset, 0,
         "played 0 of 3 bursts: the client reset the connection" + none, ""},
        {"A-RELEASE-RQ where C-ECHO-RQ was captured", rq + release, Ending::Stay, 0,
         "played 1 of 3 bursts: the client sent A-RELEASE-RQ where request 2 was C-ECHO-RQ" + after,
         ac + replaytest::Abort(2)},
        {"C-STORE-RQ where C-ECHO-RQ was captured", rq + replaytest::DimsePdu(0x0001), Ending::Stay, 0,
         "played 1 of 3 bursts: the client sent C-STORE-RQ where request 2 was C-ECHO-RQ" + after,
         ac + replaytest::Abort(2)},
        {"a flood of data after the association", rq, Ending::Stay, 8u << 20,
         "played 1 of 3 bursts: the client sent more than " + bound + " byte(s) for request 2 (captured: " +
             std::to_string(echo.size()) + " byte(s))" + after,
         ac},
        {"reset after its C-ECHO-RQ was answered", rq + echo, Ending::Reset, 0,
         "played 2 of 3 bursts: the client reset the connection; requests not received: 3 (A-RELEASE-RQ)", ""},
        {"plays the association as captured", rq + echo + release, Ending::Stay, 0, "CycleFinished",
         ac + echoRsp + releaseRp},
    };
    const uint16_t port = Serve(&r.record, 1000, 1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        notices_.notices.clear();
        std::filesystem::remove(r.record.receivedLogPath);
        const int fd = replaytest::ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        if (!row.sends.empty()) SendText(fd, row.sends);
        std::string got;
        if (row.ending == Ending::Reset) {
            if (row.sends.size() > rq.size()) got = ReadBytes(fd, ac.size() + echoRsp.size());
            const linger abrupt{1, 0};
            ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt), 0);
        } else if (row.ending == Ending::Close) {
            ::shutdown(fd, SHUT_WR);
            got = ReadToEnd(fd);
        } else if (row.flood > 0) {
            got = ReadBytes(fd, ac.size());
            const std::string data = replaytest::DataPdu(16384);
            const timeval limit{10, 0};
            (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            for (size_t sent = 0; sent < row.flood; sent += data.size())
                if (::send(fd, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size())) break;
        } else {
            got = ReadToEnd(fd);
        }
        ::close(fd);
        ASSERT_TRUE(notices_.WaitUntil([](RecordingNotices& n) { return !n.notices.empty(); }));
        EXPECT_EQ(notices_.Notices(), std::vector<std::string>{row.notice});
        if (row.ending == Ending::Reset && row.sends.size() > rq.size()) EXPECT_EQ(got, ac + echoRsp);
        else EXPECT_EQ(got, row.got);
        // The received log holds what was read, never more than a request's bound past the last.
        std::error_code error;
        const std::uintmax_t logged = std::filesystem::exists(r.record.receivedLogPath)
                                          ? std::filesystem::file_size(r.record.receivedLogPath, error)
                                          : 0;
        EXPECT_LE(logged,
                  rq.size() + static_cast<size_t>(CMainThread::RequestBound(static_cast<int64_t>(echo.size()))) + 16384u);
    }
}

}  // namespace
