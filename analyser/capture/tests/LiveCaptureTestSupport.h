// Shared by the live-capture tests that need root: engine owners that keep what they are told, a
// private network namespace (with its own /sys), a veth pair whose far end lives in a second
// namespace, tcpdump capturing beside the engine, and a large DICOM file to send.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analyser/capture/CWinpcapCapture.h"
#include "analyser/capture/tests/TcpTestFrames.h"
#include "testsupport/Oracle.h"

extern char** environ;

namespace livetest {

namespace fs = std::filesystem;

class Owner : public CWinpcapCapture {
public:
    ~Owner() override {
        Stop();
        WaitForThreads();
    }
    void OnCaptureStateChanged(int32_t) override {}
    void OnFilterApplied() override {}
    void ShowInterfaceInfo() override {}
    void OnCaptureStatus(uint32_t, std::string) override {}
};

// An owner that keeps every status line, capture and parse alike.
class StatusOwner : public Owner {
public:
    void OnCaptureStatus(uint32_t, std::string text) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(text));
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Loads the device list and selects `device`.
inline void Select(Owner& owner, const std::string& device) {
    ASSERT_TRUE(owner.IsLibraryLoaded()) << "libpcap is not installed";
    owner.LoadDeviceList();
    owner.interfaceName = device;
    owner.ExchangeInterface(false);
    ASSERT_GE(owner.interfaceSelection, 0) << device;
}

// Moves the test process into a network namespace of its own with its loopback up, and into a
// private mount namespace whose /sys shows that network namespace's interfaces. False when that
// fails (needs root).
inline bool EnterPrivateNetworkWithSys() {
    return ::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 && ::mount("", "/", nullptr, MS_PRIVATE | MS_REC, nullptr) == 0 &&
           ::mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0 &&
           testsupport::Run({"ip", "link", "set", "lo", "up"}).exitCode == 0;
}

// A fixture whose tests run in a private network namespace (its own loopback, up, with nobody
// else's traffic, and its own /sys), entered once by the thread that starts the capture threads,
// with a temporary folder per test. Skips without root.
class PrivateNetworkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (testsupport::IsRoot()) namespaced_ = EnterPrivateNetworkWithSys();
    }
    void SetUp() override {
        if (!testsupport::IsRoot()) GTEST_SKIP() << "live capture needs root (a private network namespace and capture rights)";
        ASSERT_TRUE(namespaced_) << "could not make a private network namespace";
    }
    static inline bool namespaced_ = false;
    testsupport::TempDir dir_;
};

// A veth pair: `near` in the current network namespace as 10.78.0.1/24, its peer in a namespace
// of its own as 10.78.0.2/24; both removed again at the end. `oneSegmentFrames` keeps the TCP
// stacks from handing the pair frames of many segments (every frame then carries at most one
// MSS, as on a wire).
class VethPeer {
public:
    explicit VethPeer(std::string near, bool oneSegmentFrames = false)
        : near_(std::move(near)), namespace_("sondrel-live-" + std::to_string(::getpid())) {
        const std::string far = near_ + "p";
        ok_ = Ip({"netns", "add", namespace_}) && Ip({"link", "add", near_, "type", "veth", "peer", "name", far, "netns", namespace_}) &&
              Ip({"addr", "add", "10.78.0.1/24", "dev", near_}) && Ip({"link", "set", near_, "up"}) &&
              Ip({"-n", namespace_, "addr", "add", "10.78.0.2/24", "dev", far}) && Ip({"-n", namespace_, "link", "set", far, "up"}) &&
              Ip({"-n", namespace_, "link", "set", "lo", "up"});
        if (ok_ && oneSegmentFrames)
            ok_ = Ip({"link", "set", near_, "gso_max_segs", "1"}) && Ip({"-n", namespace_, "link", "set", far, "gso_max_segs", "1"});
    }
    ~VethPeer() {
        if (!removed_) (void)Ip({"link", "del", near_});
        (void)Ip({"netns", "del", namespace_});
    }
    // Deletes the pair now, as when an adapter goes away.
    bool Remove() {
        removed_ = Ip({"link", "del", near_});
        return removed_;
    }
    VethPeer(const VethPeer&) = delete;
    VethPeer& operator=(const VethPeer&) = delete;

    bool ok() const { return ok_; }
    const std::string& device() const { return near_; }
    static std::string NearAddress() { return "10.78.0.1"; }
    // Runs a program in the far namespace.
    testsupport::CommandResult Run(const std::vector<std::string>& argv) const { return testsupport::Run(Far(argv)); }
    // The command line that runs argv in the far namespace (for a child process).
    std::vector<std::string> Far(const std::vector<std::string>& argv) const {
        std::vector<std::string> all{"ip", "netns", "exec", namespace_};
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }

private:
    static bool Ip(std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        const auto r = testsupport::Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.exitCode == 0;
    }
    std::string near_;
    std::string namespace_;
    bool ok_ = false;
    bool removed_ = false;
};

// Keeps the calling thread, and the threads and processes it starts from then on, on one
// processor while it lives; gives the calling thread back its processors at the end. Frames
// handled at the same moment on two processors may reach two captures in either order; on one
// processor the peers' frames pass the interface one after another and every capture numbers
// them alike.
class OneProcessor {
public:
    OneProcessor() {
        CPU_ZERO(&allowed_);
        if (::sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed_)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            ok_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
            return;
        }
    }
    ~OneProcessor() {
        if (ok_) (void)::sched_setaffinity(0, sizeof allowed_, &allowed_);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;
    bool ok() const { return ok_; }

private:
    cpu_set_t allowed_;
    bool ok_ = false;
};

// A copy of the sample enlarged to a rows x columns 16-bit image (the default: 3 MB of pixel data).
inline fs::path LargeDicom(const fs::path& dir, uint32_t rows = 1024, uint32_t columns = 1536) {
    const fs::path file = dir / "large.dcm", pixels = dir / "pixels.raw";
    std::string raw(static_cast<size_t>(rows) * columns * 2, '\0');
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 7) % 251);
    testsupport::WriteFile(pixels, raw);
    fs::copy_file(testsupport::SourceDir() / "samples/sample.dcm", file);
    const auto r = testsupport::Run({"dcmodify", "-nb", "-m", "(0028,0010)=" + std::to_string(rows), "-m",
                                     "(0028,0011)=" + std::to_string(columns), "-mf", "(7fe0,0010)=" + pixels.string(),
                                     file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    fs::remove(pixels);
    return file;
}

// tcpdump on an interface until Stop; waits until it listens. Not in immediate mode: that gives
// every frame a slot of the whole snapshot length, and a burst on a veth pair would overrun
// the ring. Frames reach the file within a second.
class Tcpdump {
public:
    Tcpdump(const std::string& device, const std::string& filter, const fs::path& out, const fs::path& log) {
        const std::string path = testsupport::FindTool("tcpdump");
        std::vector<std::string> args = {path, "-i", device, "-B", "65536", "-U", "-w", out.string(), filter};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Bounded, and over as soon as tcpdump ends (a filter or device it refused).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (pid_ > 0 && !listening_ && std::chrono::steady_clock::now() < end) {
            listening_ = fs::exists(log) && testsupport::ReadFile(log).find("listening on") != std::string::npos;
            if (listening_) break;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Tcpdump() { Stop(); }
    Tcpdump(const Tcpdump&) = delete;
    Tcpdump& operator=(const Tcpdump&) = delete;
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // Whether it runs and said it listens.
    bool running() const { return pid_ > 0 && listening_; }

private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

// The frames of a capture file as far as whole records are written.
inline uint64_t PcapFrames(const fs::path& capture) { return tcptest::ReadPcapFrames(capture.string()).size(); }

// Waits until `capture` holds at least `connections` TCP connections, each ended on both sides
// with its last FIN acknowledged: the traffic is over and its last frame is in the file.
// False, with the faults seen last, when that takes longer than `limit`.
inline ::testing::AssertionResult WaitUntilClosed(const fs::path& capture, int connections,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const std::string script = (testsupport::SourceDir() / "testsupport/pcap_whole.py").string();
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto r = testsupport::Run({"python3", script, "--ended", capture.string(), std::to_string(connections)});
        if (r.exitCode == 0) return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= end)
            return ::testing::AssertionFailure() << "the traffic in " << capture << " did not end whole: " << r.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Waits until `capture` has read at least `frames` frames. False when that takes longer than
// `limit`.
inline ::testing::AssertionResult WaitUntilRead(const CWinpcapCapture& capture, uint64_t frames,
                                                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (capture.CapturedFrames() < frames) {
        if (std::chrono::steady_clock::now() >= end)
            return ::testing::AssertionFailure() << "read " << capture.CapturedFrames() << " of " << frames << " frames";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionSuccess();
}

// One line per frame: length, source address and port, sequence number, payload length.
inline std::string Fields(const fs::path& capture) {
    auto r = testsupport::Run({"tshark", "-r", capture.string(), "-T", "fields", "-e", "frame.len", "-e", "ip.src", "-e",
                               "tcp.srcport", "-e", "tcp.seq", "-e", "tcp.len"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

}  // namespace livetest
