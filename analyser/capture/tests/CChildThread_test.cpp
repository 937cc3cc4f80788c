// The SCU replay thread against small scripted peers (scripted_peer.py): what it sends and logs,
// how it waits for answers, and how it ends, on hand-built bursts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>  // environ

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "analyser/capture/CChildThread.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "core/CEventLog.h"
#include "testsupport/Oracle.h"
#include "testsupport/Listening.h"
#include "testsupport/ProcessCounts.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The peer's byte pattern: byte k of a piece sent with seed s.
std::string Pattern(size_t n, int seed) {
    std::string bytes(n, '\0');
    for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<char>((7 * k + static_cast<size_t>(seed)) % 256);
    return bytes;
}

// One side of a captured association made by hand: bursts of segments of the given payload
// sizes, listed in "PackData" and "PearData" while the object lives.
class Side {
public:
    Side(const std::vector<std::vector<int>>& bursts, int seed, double firstKey) {
        TcpSegment* previous = nullptr;
        double key = firstKey;
        for (const std::vector<int>& burst : bursts) {
            for (size_t i = 0; i < burst.size(); ++i) {
                auto segment = std::make_unique<TcpSegment>();
                const std::string bytes = Pattern(static_cast<size_t>(burst[i]), seed + static_cast<int>(segments_.size()));
                segment->Own(capture::AllocateFrameBytes(bytes.size() + 1));
                std::memcpy(segment->OwnedBytes(), bytes.data(), bytes.size());
                segment->SetPayload(segment->stored);
                segment->capturedLength = burst[i];
                segment->wireLength = burst[i];
                segment->frameKey = key;
                key += 2.0;
                all_ += bytes;
                if (i == 0) bursts_.push_back(segment.get());
                if (previous != nullptr) previous->next = segment.get();
                previous = segment.get();
                PackDataList().Add(segment.get());
                segments_.push_back(std::move(segment));
            }
        }
        RegisterPearData(&bursts_);
    }
    ~Side() {
        Unlist();
        for (auto& s : segments_) PackDataList().Remove(s.get());
    }
    void Unlist() {
        if (listed_) UnregisterPearData(&bursts_);
        listed_ = false;
    }
    const TcpBurstArray* bursts() const { return &bursts_; }
    const std::string& bytes() const { return all_; }

private:
    std::vector<std::unique_ptr<TcpSegment>> segments_;
    TcpBurstArray bursts_;
    std::string all_;
    bool listed_ = true;
};

// A record playing the requestor side against the acceptor side, listed in "ConnectionData".
struct Played {
    Played(const std::vector<std::vector<int>>& sent, const std::vector<std::vector<int>>& answered, int32_t port,
           const fs::path& folder, const std::string& name)
        : requestor(sent, 1, 1.0), acceptor(answered, 101, 2.0) {
        record.sendBursts = requestor.bursts();
        record.receiveBursts = acceptor.bursts();
        record.peerPort = port;
        record.sentLogPath = (folder / (name + ".sent")).string();
        record.receivedLogPath = (folder / (name + ".received")).string();
        record.connectionFrame = this;
        RegisterConnectionData(&record);
    }
    ~Played() { UnregisterConnectionData(&record); }
    Side requestor;
    Side acceptor;
    ReplayConnection record;
};

// The page's side: keeps notices and progress in arrival order.
class Sink : public capture::ReplayNotices {
public:
    struct Step {
        capture::ReplayWindow frame;
        int32_t total;
        int32_t position;
        std::string text;
    };
    void Notice(capture::ReplayWindow window, std::string text) override {
        std::lock_guard<std::mutex> guard(mutex_);
        EXPECT_EQ(window, this);
        notices.push_back(std::move(text));
        arrived_.notify_all();
    }
    void Progress(capture::ReplayWindow window, capture::ReplayWindow frame, int32_t total, int32_t position,
                  std::string text) override {
        EXPECT_EQ(window, this);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            progress.push_back({frame, total, position, text});
        }
        if (onProgress) onProgress(position);
    }
    void Waiting(capture::ReplayWindow window, capture::ReplayWindow, bool scp, std::string text) override {
        EXPECT_EQ(window, this);
        EXPECT_FALSE(scp);
        std::lock_guard<std::mutex> guard(mutex_);
        waiting.push_back(std::move(text));
    }
    void GatewayStatus(capture::ReplayWindow, std::string) override { ADD_FAILURE(); }
    ReplayConnection* StartSynchronized(capture::ReplayWindow, int32_t) override { return nullptr; }

    bool WaitNotices(size_t n, std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return notices.size() >= n; });
    }
    std::vector<std::string> ProgressTexts() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> out;
        for (const Step& s : progress)
            out.push_back(std::to_string(s.position) + "/" + std::to_string(s.total) + " " + s.text);
        return out;
    }

    std::function<void(int32_t)> onProgress;
    std::vector<std::string> notices;
    std::vector<Step> progress;
    std::vector<std::string> waiting;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
};

// scripted_peer.py as a child process serving `connections` connections with the steps.
class Peer {
public:
    Peer(const fs::path& out, int connections, const std::vector<std::string>& steps) {
        const std::string python = testsupport::FindTool("python3");
        std::vector<std::string> args = {python, (testsupport::SourceDir() / "analyser/capture/tests/scripted_peer.py").string(),
                                         "listen", "--out", out.string(), "--connections", std::to_string(connections)};
        args.insert(args.end(), steps.begin(), steps.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        if (posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        portPipe_ = pipeFds[0];
    }
    ~Peer() {
        if (portPipe_ >= 0) close(portPipe_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Waits for the peer to have served its connections.
    bool Finished(std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return pid_ <= 0;
    }
    // The port the peer listens on, once it has said it; 0 when it could not start.
    int32_t port() {
        if (portPipe_ >= 0) {
            std::string line;
            char c = 0;
            while (pid_ > 0 && read(portPipe_, &c, 1) == 1 && c != '\n') line += c;
            close(portPipe_);
            portPipe_ = -1;
            port_ = line.empty() ? 0 : std::stoi(line);
        }
        return port_;
    }

private:
    pid_t pid_ = -1;
    int portPipe_ = -1;
    int32_t port_ = 0;
};

class ChildThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (CEventLog::GetInstance() == nullptr) CEventLog::CreateInstance();
        CEventLog::GetInstance()->Configure((dir_ / "events.log").string(), "", 0x12, 0);
    }
    void TearDown() override { CEventLog::GetInstance()->Configure((dir_ / "events.log").string(), "", 0, 0); }

    // Plays the chain to its end notice.
    void Play(CChildThread& thread, ReplayConnection* first, int32_t timeoutUs = 100000, int32_t waitMs = 0) {
        thread.SetNotices(&sink_);
        thread.SetConnections(first);
        thread.SetReceiveTimeout(timeoutUs);
        thread.SetSendWaitTime(waitMs);
        ASSERT_TRUE(thread.Start(&sink_));
        ASSERT_TRUE(sink_.WaitNotices(1));
        thread.StopAndWait();
    }
    std::string Events() { return testsupport::ReadFile(dir_ / "events.log"); }

    testsupport::TempDir dir_;
    Sink sink_;
};

// Two exchanges of several segments, then a last burst the acceptor never answered: the peer
// receives the bursts in order, the logs hold both directions byte for byte, progress runs
// 2i+1, 2i+2 of 2 x count, and the run ends with "ThreadFinished".
TEST_F(ChildThreadTest, PlaysBurstsAndLogsBothDirections) {
    Peer peer(dir_ / "peer", 1, {"recv:300", "send:120:101:7", "send:80:102:7", "recv:1000", "send:50:103:7", "drain"});
    ASSERT_GT(peer.port(), 0);
    Played played({{100, 200}, {1000}, {10}}, {{120, 80}, {50}}, peer.port(), dir_.path(), "a");
    CChildThread thread;
    Play(thread, &played.record);
    EXPECT_EQ(sink_.notices, std::vector<std::string>{"ThreadFinished"});
    EXPECT_FALSE(thread.IsRunning());
    ASSERT_TRUE(peer.Finished());
    EXPECT_EQ(testsupport::ReadFile(dir_ / "peer"), played.requestor.bytes());
    EXPECT_EQ(testsupport::ReadFile(dir_ / "a.sent"), played.requestor.bytes());
    EXPECT_EQ(testsupport::ReadFile(dir_ / "a.received"), Pattern(120, 101) + Pattern(80, 102) + Pattern(50, 103));
    EXPECT_EQ(sink_.ProgressTexts(), (std::vector<std::string>{
                                         "1/6 Sent data 300 byte(s)", "2/6 Received data 200 byte(s)",
                                         "3/6 Sent data 1000 byte(s)", "4/6 Received data 50 byte(s)",
                                         "5/6 Sent data 10 byte(s)"}));
    for (const Sink::Step& s : sink_.progress) EXPECT_EQ(s.frame, &played);
}

// How one connection ends, for peers that misbehave. Each row: the peer's steps, the record's
// bursts, the progress texts and the notices expected.
TEST_F(ChildThreadTest, PeersThatMisbehave) {
    struct Row {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::vector<int>> sent, answered;
        std::vector<std::string> progress;
        std::string received;  // what the received-data log holds
        int32_t sendWaitMs = 10;  // 200 cycles of at least this: time enough for a slow peer
        std::string notice = "ThreadFinished";
    };
    const std::vector<Row> rows = {
        // More than required in one stream: counted in that burst, the next still waits for its own.
        {"surplus", {"recv:10", "send:150:1:7", "recv:20", "send:100:2:7", "drain"}, {{10}, {20}}, {{100}, {100}},
         {"1/4 Sent data 10 byte(s)", "2/4 Received data 150 byte(s)", "3/4 Sent data 20 byte(s)",
          "4/4 Received data 100 byte(s)"},
         Pattern(150, 1) + Pattern(100, 2)},
        // An answer in pieces with pauses between them.
        {"chunked", {"recv:10", "send:30:1:7", "sleep:30", "send:30:2:7", "sleep:30", "send:40:3:7", "drain"}, {{10}}, {{100}},
         {"1/2 Sent data 10 byte(s)", "2/2 Received data 100 byte(s)"},
         Pattern(30, 1) + Pattern(30, 2) + Pattern(40, 3)},
        // Silent for 200 cycles: the next burst goes out all the same, and the end names the
        // burst whose answer never came instead of saying the replay finished.
        {"silent", {"recv:10", "recv:20", "drain"}, {{10}, {20}}, {{100}},
         {"1/4 Sent data 10 byte(s)", "2/4 Received data 0 byte(s)", "3/4 Sent data 20 byte(s)"}, "", 0,
         "played 2 of 2 bursts; bursts not answered: 1 (0 of 100 byte(s))"},
        // A peer that closes or resets ends the connection after the answer's report; the second
        // burst is never sent, and the end says how far the replay got and why.
        {"closes", {"recv:10", "close"}, {{10}, {20}}, {{100}, {100}},
         {"1/4 Sent data 10 byte(s)", "2/4 Received data 0 byte(s)",
          "2/4 played 1 of 2 bursts: the peer closed the connection"},
         "", 10, "played 1 of 2 bursts: the peer closed the connection"},
        {"resets", {"recv:10", "send:40:1:7", "sleep:100", "reset"}, {{10}, {20}}, {{100}, {100}},
         {"1/4 Sent data 10 byte(s)", "2/4 Received data 40 byte(s)",
          "2/4 played 1 of 2 bursts: the peer reset the connection"},
         Pattern(40, 1), 10, "played 1 of 2 bursts: the peer reset the connection"},
    };
    // The peers start together: a python start-up takes a while on a busy machine.
    std::vector<std::unique_ptr<Peer>> peers;
    for (const Row& row : rows) peers.push_back(std::make_unique<Peer>(dir_ / (std::string(row.name) + ".peer"), 1, row.steps));
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        SCOPED_TRACE(row.name);
        Peer& peer = *peers[r];
        Sink sink;
        ASSERT_GT(peer.port(), 0);
        Played played(row.sent, row.answered, peer.port(), dir_.path(), row.name);
        CChildThread thread;
        thread.SetNotices(&sink);
        thread.SetConnections(&played.record);
        thread.SetReceiveTimeout(1000);
        thread.SetSendWaitTime(row.sendWaitMs);
        ASSERT_TRUE(thread.Start(&sink));
        ASSERT_TRUE(sink.WaitNotices(1));
        thread.StopAndWait();
        EXPECT_EQ(sink.notices, std::vector<std::string>{row.notice});
        // The chunked answer may arrive over several polls; the rest arrive in one.
        EXPECT_EQ(sink.ProgressTexts(), row.progress);
        EXPECT_EQ(testsupport::ReadFile(dir_ / (std::string(row.name) + ".received")), row.received);
    }
}

// A replay cut short says how far it got and why, in the notice that ends the run, on the page
// and in the log; a peer that stops reading ends the run within the send limit; an answer
// short of the captured one is waited for as long as the cycles last, and the page says what
// is awaited. Each in bounded time, with every thread and descriptor given back.
TEST_F(ChildThreadTest, ARunCutShortSaysHowFarItGotAndWhy) {
    const std::string rejectHex = "03000000000400010107";
    const std::string abortHex = "07000000000400000000";
    const std::string pdataHex = "04000000000400000000";
    const std::string refusingAcHex =
        "0200000000750001000053544f524553435020202020202020205245504c415920202020202020202020000000000000000000000000"
        "000000000000000000000000000000000000000010000015312e322e3834302e31303030382e332e312e312e31210000080100030040"
        "000000500000085100000400004000";
    struct Row {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::vector<int>> sent, answered;
        std::string notice;  // the start of the run's last notice
        bool waits;          // the answer falls short: the wait is announced
    };
    const std::vector<Row> rows = {
        {"reject", {"recv:10", "hex:" + rejectHex, "close"}, {{10}, {20}, {30}}, {{10}, {10}, {10}},
         "played 1 of 3 bursts: the peer sent A-ASSOCIATE-RJ", false},
        {"abort", {"recv:10", "hex:" + pdataHex, "recv:20", "hex:" + abortHex, "close"}, {{10}, {20}, {30}},
         {{10}, {10}, {10}}, "played 2 of 3 bursts: the peer sent A-ABORT", false},
        // The peer keeps the connection open: the replay ends it itself.
        {"no context", {"recv:10", "hex:" + refusingAcHex, "drain"}, {{10}, {20}, {30}}, {{123}, {10}, {10}},
         "played 1 of 3 bursts: the peer accepted no presentation context", false},
        {"stops reading", {"sleep:600000"}, {{32 << 20}}, {{10}}, "played 0 of 1 bursts: the peer took no data for ", false},
        {"short answer", {"recv:10", "send:96:1:7", "recv:10", "send:10:2:7", "drain"}, {{10}, {10}}, {{100}, {10}},
         "ThreadFinished", true},
    };
    // The frame-byte store starts its one filler thread for the process with its first bytes.
    { const Side warm({{1}}, 1, 1.0); }
    const testsupport::ProcessCounts before = testsupport::ProcessCounts::Now();
    {
        std::vector<std::unique_ptr<Peer>> peers;
        for (const Row& row : rows)
            peers.push_back(std::make_unique<Peer>(dir_ / (std::string(row.name) + ".peer"), 1, row.steps));
        for (size_t r = 0; r < rows.size(); ++r) {
            const Row& row = rows[r];
            SCOPED_TRACE(row.name);
            ASSERT_GT(peers[r]->port(), 0);
            Played played(row.sent, row.answered, peers[r]->port(), dir_.path(), row.name);
            Sink sink;
            CChildThread thread;
            thread.SetNotices(&sink);
            thread.SetConnections(&played.record);
            thread.SetReceiveTimeout(1000);
            thread.SetSendWaitTime(5);
            ASSERT_TRUE(thread.Start(&sink));
            ASSERT_TRUE(sink.WaitNotices(1, 60s));
            thread.StopAndWait();
            ASSERT_EQ(sink.notices.size(), 1u);
            EXPECT_EQ(sink.notices[0].rfind(row.notice, 0), 0u) << sink.notices[0];
            // A wait is announced once its second cycle passes without the whole answer: always
            // when the answer falls short (burst 1 here), and on a busy machine also before a
            // prompt answer, of any burst.
            if (row.waits) {
                EXPECT_EQ(std::count_if(sink.waiting.begin(), sink.waiting.end(),
                                        [](const std::string& text) {
                                            return text.rfind("Waiting for the answer to burst 1: ", 0) == 0;
                                        }),
                          1);
            }
            for (const std::string& text : sink.waiting) {
                EXPECT_EQ(text.rfind("Waiting for the answer to burst ", 0), 0u) << text;
                EXPECT_NE(text.find(" byte(s) came; the wait ends within 1200 ms, Continue goes on"), std::string::npos) << text;
            }
            if (row.notice != "ThreadFinished") {
                ASSERT_FALSE(sink.progress.empty());
                EXPECT_EQ(sink.progress.back().text, sink.notices[0]);
                EXPECT_NE(Events().find("ChildThread - " + sink.notices[0]), std::string::npos);
            }
        }
    }
    EXPECT_EQ(testsupport::ProcessCounts::Settled(before), before);
}

// Connection failures post their text and skip the record; the next record is still played.
TEST_F(ChildThreadTest, ConnectionFailuresSkipTheRecord) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int code = getaddrinfo("no-such-host.invalid", nullptr, &hints, &found);
    ASSERT_NE(code, 0);
    const std::string resolveText = code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code);

    const testsupport::RefusingPort refusing;
    const int32_t closedPort = refusing.port();
    Peer peer(dir_ / "peer", 1, {"recv:10", "send:10:1:7", "drain"});
    Played unresolvable({{5}}, {{5}}, 104, dir_.path(), "u");
    unresolvable.record.peerHost = "no-such-host.invalid";
    Played refused({{5}}, {{5}}, closedPort, dir_.path(), "r");
    Played outOfRange({{5}}, {{5}}, 70000, dir_.path(), "o");
    Played good({{10}}, {{10}}, peer.port(), dir_.path(), "g");
    unresolvable.record.next = &refused.record;
    refused.record.next = &outOfRange.record;
    outOfRange.record.next = &good.record;

    CChildThread thread;
    thread.SetNotices(&sink_);
    thread.SetConnections(&unresolvable.record);
    thread.SetReceiveTimeout(100000);
    ASSERT_TRUE(thread.Start(&sink_));
    ASSERT_TRUE(sink_.WaitNotices(4));
    thread.StopAndWait();
    EXPECT_EQ(sink_.notices,
              (std::vector<std::string>{"Could not resolv IP address: " + resolveText,
                                        "Could not connect to IP 127.0.0.1, Port: " + std::to_string(closedPort) + " : " +
                                            std::strerror(ECONNREFUSED),
                                        std::string("Could not connect to IP 127.0.0.1, Port: 70000 : ") + std::strerror(EINVAL),
                                        "ThreadFinished"}));
    EXPECT_EQ(sink_.ProgressTexts(), (std::vector<std::string>{"1/2 Sent data 10 byte(s)", "2/2 Received data 10 byte(s)"}));
    EXPECT_NE(Events().find("SCUThread - could not resolv IP address:" + resolveText), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "u.sent"));
}

// Continue pressed during the first cycle of a wait ends that wait in its third cycle.
TEST_F(ChildThreadTest, ContinueActsFromTheThirdCycle) {
    Peer peer(dir_ / "peer", 1, {"recv:10", "recv:20", "drain"});
    Played played({{10}, {20}}, {{100}}, peer.port(), dir_.path(), "c");
    CChildThread thread;
    sink_.onProgress = [&](int32_t position) {
        if (position == 1) thread.Continue();  // before the wait begins
    };
    CEventLog::GetInstance()->Configure((dir_ / "events.log").string(), "", 0x12 | EventLogDebug, 0);
    Play(thread, &played.record, 20000, 10);
    const std::string events = Events();
    const size_t cycle2 = events.find("ChildThread - GetInput: cycle 2, total received 0 byte(s)");
    ASSERT_NE(cycle2, std::string::npos);
    EXPECT_NE(events.find("ChildThread - GetInput: continue thread", cycle2), std::string::npos);
    EXPECT_EQ(events.find("ChildThread - GetInput: cycle 3,"), std::string::npos);
    EXPECT_EQ(events.find("ChildThread - GetInput: continue thread"),
              events.find("ChildThread - GetInput: continue thread", cycle2));
    // Continued past, the answer still did not come.
    EXPECT_EQ(sink_.notices, std::vector<std::string>{"played 2 of 2 bursts; bursts not answered: 1 (0 of 100 byte(s))"});
    EXPECT_EQ(sink_.ProgressTexts(), (std::vector<std::string>{"1/4 Sent data 10 byte(s)", "2/4 Received data 0 byte(s)",
                                                                "3/4 Sent data 20 byte(s)"}));
}

// A stop while a large segment is being sent to a peer that reads nothing: the rest of the
// segment is dropped, no progress and no notice follow, and the thread ends at once. The peer
// reads nothing for ten minutes and the stall limit is days: a stop that waited on either would
// outlast the bound by far, which no loaded machine reaches otherwise.
TEST_F(ChildThreadTest, StopDuringASend) {
    Peer peer(dir_ / "peer", 1, {"sleep:600000"});
    Played played({{32 << 20}}, {{10}}, peer.port(), dir_.path(), "s");
    CChildThread thread;
    thread.SetNotices(&sink_);
    thread.SetConnections(&played.record);
    thread.SetReceiveTimeout(1999999999);
    thread.SetSendWaitTime(100000);
    ASSERT_TRUE(thread.Start(&sink_));
    const auto end = std::chrono::steady_clock::now() + 120s;
    std::error_code error;
    while (fs::file_size(dir_ / "s.sent", error) == 0 || error) {
        if (std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(50ms);
    const auto stopped = std::chrono::steady_clock::now();
    thread.Stop();
    thread.StopAndWait();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 120s);
    EXPECT_GT(fs::file_size(dir_ / "s.sent"), 0u);
    EXPECT_LT(fs::file_size(dir_ / "s.sent"), uintmax_t{32} << 20);
    EXPECT_TRUE(sink_.notices.empty());
    EXPECT_TRUE(sink_.progress.empty());
}

// The document goes away during a run: its bursts are no longer listed, the thread reads
// nothing freed, logs "Invalid Pointer", tells the page, and is no longer busy.
TEST_F(ChildThreadTest, UnlistedBurstsEndTheRun) {
    Peer peer(dir_ / "peer", 1, {"recv:10", "drain"});
    Played played({{10}, {20}}, {{10}}, peer.port(), dir_.path(), "d");
    CChildThread thread;
    sink_.onProgress = [&](int32_t position) {
        if (position == 1) played.acceptor.Unlist();
    };
    Play(thread, &played.record);
    EXPECT_EQ(sink_.notices, std::vector<std::string>{"Invalid Pointer"});
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_NE(Events().find("Invalid Pointer"), std::string::npos);
}

// Destroying a thread that waits for a silent peer with a long time-out returns at once: the peer
// stays silent for ten minutes and the wait is days long, far beyond the bound.
TEST_F(ChildThreadTest, DestructorWakesAndJoins) {
    Peer peer(dir_ / "peer", 1, {"recv:10", "sleep:600000"});
    Played played({{10}}, {{10}}, peer.port(), dir_.path(), "w");
    std::chrono::steady_clock::time_point destroyed;
    {
        auto thread = std::make_unique<CChildThread>();
        thread->SetNotices(&sink_);
        thread->SetConnections(&played.record);
        thread->SetReceiveTimeout(1999999999);
        thread->SetSendWaitTime(100000);
        ASSERT_TRUE(thread->Start(&sink_));
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (sink_.ProgressTexts().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(20ms);
        destroyed = std::chrono::steady_clock::now();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - destroyed, 120s);
    EXPECT_TRUE(sink_.notices.empty());
}

// The steps the SCP thread drives, on a hand-built chain: burst counts, first-segment keys,
// and the walk to the next record that has bursts.
TEST(ChildThreadSteps, CountsKeysAndNextConnection) {
    Side sendA({{4, 4}, {4}}, 1, 10.0), receiveA({{4}}, 2, 11.0), empty({}, 3, 0.0), receiveC({{4}, {4}}, 4, 30.0);
    ReplayConnection a, b, c, d;
    a.sendBursts = sendA.bursts();
    a.receiveBursts = receiveA.bursts();
    b.sendBursts = empty.bursts();  // nothing on either side: skipped
    c.receiveBursts = receiveC.bursts();
    a.next = &b;
    b.next = &c;
    c.next = &d;  // d has no arrays at all: skipped
    for (ReplayConnection* r : {&a, &b, &c, &d}) RegisterConnectionData(r);

    CChildThread thread;
    int32_t sendCount = 0, receiveCount = 0;
    thread.GetBurstCounts(sendCount, receiveCount);
    EXPECT_EQ(std::make_pair(sendCount, receiveCount), std::make_pair(-1, -1));
    EXPECT_EQ(thread.GetBurstKey(0, true), -1.0);

    thread.SetConnections(&a);
    thread.GetBurstCounts(sendCount, receiveCount);
    EXPECT_EQ(std::make_pair(sendCount, receiveCount), std::make_pair(2, 1));
    const struct {
        int32_t index;
        bool send;
        double key;
    } keys[] = {{0, true, 10.0}, {1, true, 14.0}, {2, true, -1.0}, {-1, true, -1.0}, {0, false, 11.0}, {1, false, -1.0}};
    for (const auto& k : keys) EXPECT_EQ(thread.GetBurstKey(k.index, k.send), k.key) << k.index << k.send;

    int32_t noSend = 0, noReceive = 0;
    EXPECT_EQ(thread.NextConnection(noSend, noReceive), &c);
    EXPECT_EQ(std::make_pair(noSend, noReceive), std::make_pair(1, 0));
    thread.GetBurstCounts(sendCount, receiveCount);
    EXPECT_EQ(std::make_pair(sendCount, receiveCount), std::make_pair(-1, 2));
    EXPECT_EQ(thread.GetBurstKey(1, false), 32.0);
    EXPECT_EQ(thread.NextConnection(noSend, noReceive), nullptr);
    EXPECT_EQ(std::make_pair(noSend, noReceive), std::make_pair(1, 1));
    EXPECT_EQ(thread.CurrentConnection(), nullptr);

    // An unlisted record is refused, not read.
    thread.SetConnections(&b);
    UnregisterConnectionData(&b);
    EXPECT_THROW(thread.GetBurstCounts(sendCount, receiveCount), const char*);
    for (ReplayConnection* r : {&a, &c, &d}) UnregisterConnectionData(r);
}

}  // namespace
