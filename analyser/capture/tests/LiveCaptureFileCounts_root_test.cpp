// The capture file of a live capture holds every frame the event log says was read, however the
// capture ends in the middle of a burst of concurrent stores on a veth pair: Stop, Abort (what
// the capture sheet does when the program ends), the adapter gone, the last round of Dynamic
// Analyze, and SIGINT or SIGTERM to a process that captures (handled as the program handles
// them: the capture is aborted, then the process ends). The frames in the file are counted by
// capinfos and read whole by tshark. Needs root; skips without it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "CapturedTestSupport.h"
#include "LiveCaptureTestSupport.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "core/CEventLog.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Oracle.h"
#include "testsupport/StoreScp.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The child mode of this test program: "folder|device|filter" of a capture that runs until a
// signal.
constexpr const char* kChildVariable = "SONDREL_LIVE_SIGNAL_CHILD";

void FreeHandedOver(std::vector<CCapturedAssociation*>&& associations) {
    for (CCapturedAssociation* a : associations) {
        FreeAssociationConnection(a);
        delete a;
    }
}

// What the event log's line at the end of the capture counts.
struct EndLine {
    bool found = false;
    uint64_t read = 0;
    uint64_t written = 0;
    uint64_t notWritten = 0;
    std::string text;
};

EndLine ReadEndLine(const fs::path& events) {
    EndLine end;
    if (!fs::exists(events)) return end;
    const std::string log = testsupport::ReadFile(events);
    static const std::regex line(R"(Live capture on \S+ ended: (\d+) frame\(s\) read, \d+ dropped[^\n]*)");
    static const std::regex written(R"(, (\d+) written to )");
    static const std::regex missing(R"(, (\d+) read but not written \()");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        end.found = true;
        end.text = it->str();
        end.read = std::stoull((*it)[1]);
        std::smatch m;
        end.written = std::regex_search(end.text, m, written) ? std::stoull(m[1]) : 0;
        end.notWritten = std::regex_search(end.text, m, missing) ? std::stoull(m[1]) : 0;
    }
    return end;
}

// The file holds, whole, the frames the log says were read, or the log counts the missing ones.
void ExpectFileHoldsWhatTheLogCounts(const fs::path& capture, const fs::path& events) {
    const EndLine end = ReadEndLine(events);
    ASSERT_TRUE(end.found) << (fs::exists(events) ? testsupport::ReadFile(events) : "no event log");
    ASSERT_TRUE(fs::exists(capture)) << end.text;
    const auto info = testsupport::Run({"capinfos", "-c", "-M", "-r", "-T", capture.string()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const auto whole = testsupport::Run({"tshark", "-r", capture.string(), "-q"});
    EXPECT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_EQ(whole.err.find("cut short"), std::string::npos) << whole.err;
    const uint64_t inFile = std::stoull(info.out.substr(info.out.find('\t') + 1));
    EXPECT_GT(end.read, 0u) << end.text;
    EXPECT_EQ(inFile, end.written) << end.text;
    EXPECT_EQ(end.written + end.notWritten, end.read) << end.text;
    // Nothing here fills the hand-off: every frame read is in the file.
    EXPECT_EQ(end.notWritten, 0u) << end.text;
}

class FileCounts : public livetest::PrivateNetworkTest {
protected:
    void SetUp() override {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        captest::LoadVRSource();
        veth_ = std::make_unique<livetest::VethPeer>("lfc0", true);
        ASSERT_TRUE(veth_->ok()) << "could not make the veth pair";
        large_ = livetest::LargeDicom(dir_.path(), 2560, 2048);  // 10 MB of pixels
        fs::create_directories(dir_ / "in");
        // A process per association: the stores of a burst run at once.
        scp_ = std::make_unique<testsupport::StoreScpProcess>(std::vector<std::string>{"--ignore", "--fork"}, dir_ / "scp.log");
        ASSERT_TRUE(scp_->ready());
        if (CEventLog::GetInstance() == nullptr) CEventLog::CreateInstance();
    }
    void TearDown() override {
        if (CEventLog::GetInstance() != nullptr) CEventLog::GetInstance()->Configure((dir_ / "events.log").string(), "", 0, 0);
        burst_.clear();
        scp_.reset();
        veth_.reset();
    }
    std::string Filter() const { return "tcp port " + std::to_string(scp_->port()); }
    // `stores` concurrent stores of the large file from the far end; they run on while the test
    // goes on.
    void StartBurst(int stores) {
        for (int i = 0; i < stores; ++i)
            burst_.push_back(std::make_unique<testsupport::ChildProcess>(
                veth_->Far({"storescu", livetest::VethPeer::NearAddress(), std::to_string(scp_->port()), large_.string()}),
                dir_ / ("store" + std::to_string(i) + ".log")));
    }
    fs::path Events(const std::string& name) {
        const fs::path events = dir_ / (name + ".events.log");
        CEventLog::GetInstance()->Configure(events.string(), "", EventLogError | EventLogInformation, 0);
        return events;
    }

    std::unique_ptr<livetest::VethPeer> veth_;
    std::unique_ptr<testsupport::StoreScpProcess> scp_;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> burst_;
    fs::path large_;
};

enum class Ending { Stop, Abort, AdapterGone, LastRound };

TEST_F(FileCounts, EveryWayOfStoppingInABurstLeavesTheFramesTheLogCounts) {
    const struct {
        const char* name;
        Ending ending;
    } cases[] = {{"stop", Ending::Stop}, {"abort", Ending::Abort}, {"adapter-gone", Ending::AdapterGone}, {"last-round", Ending::LastRound}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!veth_) {
            veth_ = std::make_unique<livetest::VethPeer>("lfc0", true);
            ASSERT_TRUE(veth_->ok());
        }
        const fs::path events = Events(c.name);
        const fs::path capture = dir_ / (std::string(c.name) + ".pcap");
        {
            livetest::Owner owner;
            livetest::Select(owner, veth_->device());
            owner.filter = Filter();
            owner.outputPath = capture.string();
            owner.dynamicAnalysis = 1;
            // The last round: the first store to end ends the capture while the others run.
            owner.maxWindows = c.ending == Ending::LastRound ? 1 : 100;
            owner.handOver = FreeHandedOver;
            ASSERT_EQ(owner.OpenAdapter(), 1);
            ASSERT_TRUE(owner.StartThreads());
            StartBurst(6);
            if (c.ending != Ending::LastRound) {
                ASSERT_TRUE(livetest::WaitUntilRead(owner, 20000));
            }
            switch (c.ending) {
            case Ending::Stop: owner.Stop(); break;
            case Ending::Abort: owner.Abort(); break;
            case Ending::AdapterGone: ASSERT_TRUE(veth_->Remove()); break;
            case Ending::LastRound: break;
            }
            const auto end = Clock::now() + std::chrono::seconds(60);
            while (owner.IsCapturing() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_FALSE(owner.IsCapturing()) << "the capture did not end";
            owner.WaitForThreads();
            EXPECT_EQ(owner.WrittenFrames(), owner.CapturedFrames());
        }
        burst_.clear();
        if (c.ending == Ending::AdapterGone) veth_.reset();
        ExpectFileHoldsWhatTheLogCounts(capture, events);
    }
}

TEST_F(FileCounts, SigintOrSigtermToACapturingProcessLeavesAFileTsharkReadsWhole) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const fs::path folder = dir_ / ("signal" + std::to_string(signal));
        fs::create_directories(folder);
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        testsupport::ChildProcess child(
            {self, "--gtest_also_run_disabled_tests", "--gtest_filter=LiveSignalChild.DISABLED_CapturesUntilASignal"},
            folder / "child.log", {std::string(kChildVariable) + "=" + folder.string() + "|" + veth_->device() + "|" + Filter()});
        ASSERT_TRUE(child.WaitForLog("capturing", std::chrono::seconds(20))) << testsupport::ReadFile(child.log());
        StartBurst(6);
        ASSERT_TRUE(child.WaitForLog("well into the burst", std::chrono::seconds(30))) << testsupport::ReadFile(child.log());
        ASSERT_EQ(::kill(child.pid(), signal), 0);
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (child.Running() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(child.Running()) << "the capturing process did not end";
        EXPECT_NE(testsupport::ReadFile(child.log()).find("ended on its signal"), std::string::npos) << testsupport::ReadFile(child.log());
        burst_.clear();
        ExpectFileHoldsWhatTheLogCounts(folder / "ours.pcap", folder / "events.log");
    }
}

// The capturing process of the test above: started by it, never on its own.
std::atomic<int> g_signal{0};
void OnSignal(int) { g_signal = 1; }

TEST(LiveSignalChild, DISABLED_CapturesUntilASignal) {
    const char* setting = std::getenv(kChildVariable);
    if (setting == nullptr) GTEST_SKIP() << "run by the signal test only";
    const std::string text = setting;
    const size_t first = text.find('|'), second = text.find('|', first + 1);
    ASSERT_NE(second, std::string::npos);
    const fs::path folder = text.substr(0, first);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    captest::LoadVRSource();
    CEventLog::CreateInstance();
    CEventLog::GetInstance()->Configure((folder / "events.log").string(), "", EventLogError | EventLogInformation, 0);
    {
        livetest::Owner owner;
        livetest::Select(owner, text.substr(first + 1, second - first - 1));
        owner.filter = text.substr(second + 1);
        owner.outputPath = (folder / "ours.pcap").string();
        owner.dynamicAnalysis = 1;
        owner.maxWindows = 100;
        owner.handOver = FreeHandedOver;
        ASSERT_EQ(owner.OpenAdapter(), 1);
        ASSERT_TRUE(owner.StartThreads());
        std::printf("capturing\n");
        std::fflush(stdout);
        bool told = false;
        while (g_signal.load() == 0) {
            if (!told && owner.CapturedFrames() >= 20000) {
                told = true;
                std::printf("well into the burst\n");
                std::fflush(stdout);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // As the program ends on a signal: its capture sheet aborts the capture and waits.
        owner.Abort();
        owner.WaitForThreads();
    }
    std::printf("ended on its signal\n");
    std::fflush(stdout);
    CEventLog::DestroyInstance();
}

}  // namespace
