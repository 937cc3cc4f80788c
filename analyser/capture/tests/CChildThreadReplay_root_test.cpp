// Replays a recorded storescu association to a fresh storescp: the association is recorded by
// make_replay_fixtures.sh (tcpdump in a network namespace of its own), read back with the
// capture engine and played by CChildThread in a private network namespace while tcpdump
// captures the replay. Needs root; skips without it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>  // environ

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "CapturedTestSupport.h"
#include "analyser/capture/CChildThread.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/tests/LiveCaptureTestSupport.h"
#include "analyser/capture/tests/ReplayTestSupport.h"
#include "testsupport/Listening.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process (no shell) with its standard error in a file, interrupted when it goes.
class Child {
public:
    Child(std::vector<std::string> args, const fs::path& log) {
        const std::string path = testsupport::FindTool(args[0]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (path.empty() || posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { Stop(SIGTERM); }
    void Stop(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class Sink : public capture::ReplayNotices {
public:
    void Notice(capture::ReplayWindow, std::string text) override {
        std::lock_guard<std::mutex> guard(mutex_);
        notices.push_back(std::move(text));
        arrived_.notify_all();
    }
    void Progress(capture::ReplayWindow, capture::ReplayWindow, int32_t total, int32_t position, std::string) override {
        std::lock_guard<std::mutex> guard(mutex_);
        progress.emplace_back(total, position);
    }
    void GatewayStatus(capture::ReplayWindow, std::string) override {}
    ReplayConnection* StartSynchronized(capture::ReplayWindow, int32_t) override { return nullptr; }
    bool WaitNotice(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return !notices.empty(); });
    }
    std::vector<std::string> notices;
    std::vector<std::pair<int32_t, int32_t>> progress;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
};

std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ChildThreadReplay, StorescuAssociationToAFreshStorescp) {
    if (!testsupport::IsRoot()) GTEST_SKIP() << "the replay test needs root (private network namespaces, tcpdump)";
    captest::LoadVRSource();
    testsupport::TempDir dir;
    const fs::path recorded = dir / "recorded";
    const auto made = testsupport::Run(
        {"bash", (testsupport::SourceDir() / "analyser/capture/tests/make_replay_fixtures.sh").string(), recorded.string()});
    ASSERT_EQ(made.exitCode, 0) << made.out << made.err;

    // The replay runs in a namespace of its own, with nobody else's traffic on its loopback.
    ASSERT_TRUE(replaytest::EnterPrivateNetwork());

    captest::ExtractedCapture capture;
    capture.Load((recorded / "storescu.pcap").string());
    ASSERT_EQ(capture.associations.size(), 1u) << capture.errors;
    CCapturedAssociation* association = capture.associations[0];
    CCaptureReader::RegisterSegments(capture.connections);
    RegisterPearData(&association->requestorBursts);
    RegisterPearData(&association->acceptorBursts);
    const auto count = static_cast<int32_t>(association->requestorBursts.size());
    ASSERT_GE(count, 5);  // associate, three stores, release

    const fs::path replayed = dir / "replayed";
    fs::create_directories(replayed);
    Child storescp({"storescp", "-od", replayed.string(), "11302"}, dir / "storescp.log");
    // Listening, asked without a connection that tcpdump could see.
    ASSERT_TRUE(testsupport::WaitUntilListening(11302, storescp.pid()));
    Child tcpdump({"tcpdump", "-i", "lo", "--immediate-mode", "-U", "-s", "0", "-B", "65536", "-w", (dir / "replay.pcap").string(), "tcp port 11302"},
                  dir / "tcpdump.log");
    ASSERT_TRUE(WaitUntil([&] { return testsupport::ReadFile(dir / "tcpdump.log").find("listening on") != std::string::npos; }, 30s));

    ReplayConnection record;
    record.sendBursts = &association->requestorBursts;
    record.receiveBursts = &association->acceptorBursts;
    record.peerPort = 11302;
    record.sentLogPath = (dir / "sent.bin").string();
    record.receivedLogPath = (dir / "received.bin").string();
    RegisterConnectionData(&record);
    Sink sink;
    {
        CChildThread thread;
        thread.SetNotices(&sink);
        thread.SetConnections(&record);
        thread.SetReceiveTimeout(100000);
        thread.SetSendWaitTime(10);
        ASSERT_TRUE(thread.Start(&sink));
        ASSERT_TRUE(sink.WaitNotice(60s));
    }
    UnregisterConnectionData(&record);
    UnregisterPearData(&association->requestorBursts);
    UnregisterPearData(&association->acceptorBursts);
    CCaptureReader::UnregisterSegments(capture.connections);
    // tcpdump is interrupted only once the replayed connection has ended on both sides in its
    // file, each FIN acknowledged: its last frame is written then, however slowly the
    // machine lets tcpdump run.
    EXPECT_TRUE(livetest::WaitUntilClosed(dir / "replay.pcap", 1, 180s));
    tcpdump.Stop(SIGINT);
    storescp.Stop(SIGTERM);
    const auto whole = testsupport::Run(
        {"python3", (testsupport::SourceDir() / "testsupport/pcap_whole.py").string(), (dir / "replay.pcap").string()});
    ASSERT_EQ(whole.exitCode, 0) << "the recording of the replay is not whole: " << whole.err;

    EXPECT_EQ(sink.notices, std::vector<std::string>{"ThreadFinished"});
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t p = 1; p <= 2 * count; ++p) expected.emplace_back(2 * count, p);
    EXPECT_EQ(sink.progress, expected);

    // storescp stored the same files, byte for byte.
    const std::vector<fs::path> files = FilesIn(recorded / "stored");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(FilesIn(replayed), files);
    for (const fs::path& f : files)
        EXPECT_EQ(testsupport::Run({"cmp", (recorded / "stored" / f).string(), (replayed / f).string()}).exitCode, 0) << f;

    // The sent log is the recorded requestor's stream; the received log what storescp answered.
    const testsupport::FollowedStream original = testsupport::FollowTcpStream((recorded / "storescu.pcap").string(), 0);
    ASSERT_TRUE(original.found);
    EXPECT_EQ(original.missing, 0);
    EXPECT_GT(original.node0.size(), size_t{3} << 20);
    EXPECT_TRUE(testsupport::ReadFile(dir / "sent.bin") == original.node0);
    const testsupport::FollowedStream replay = testsupport::FollowTcpStream((dir / "replay.pcap").string(), 0);
    ASSERT_TRUE(replay.found);
    EXPECT_EQ(replay.missing, 0);
    EXPECT_TRUE(testsupport::ReadFile(dir / "received.bin") == replay.node1);
    EXPECT_TRUE(testsupport::ReadFile(dir / "sent.bin") == replay.node0);
}

}  // namespace
