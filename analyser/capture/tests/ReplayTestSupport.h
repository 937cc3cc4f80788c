// Shared by the replay and gateway tests: a notice sink that keeps every call, the scripted
// python3 peer as a child process, connections made by hand, the CMainThread fixture and a
// private network namespace.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analyser/capture/CMainThread.h"
#include "analyser/capture/ReplayNotices.h"
#include "core/CEventLog.h"
#include "testsupport/ByteBuilder.h"
#include "testsupport/Listening.h"
#include "testsupport/Oracle.h"

extern char** environ;

namespace replaytest {

// PDUs for hand-built associations, as byte strings.
inline std::string Bytes(const testsupport::ByteBuilder& b) { return std::string(b.data().begin(), b.data().end()); }
// A PDU of the given type and total length (at least 6), its body filled with `fill`.
inline std::string Pdu(uint8_t type, uint32_t total, uint8_t fill = 0) {
    testsupport::WireBytes pdu;
    pdu.U8(type).U8(0).U32(total - 6).Fill(total - 6, fill);
    return Bytes(pdu);
}
// A P-DATA-TF holding one whole command set on context 1: its command field and, for a
// response, its status (-1: none).
inline std::string DimsePdu(uint16_t command, int32_t status = -1) {
    testsupport::ByteBuilder set(testsupport::ByteOrder::Little);
    set.U16(0).U16(0x0100).U32(2).U16(command).U16(0).U16(0x0800).U32(2).U16(0x0101);
    if (status >= 0) set.U16(0).U16(0x0900).U32(2).U16(static_cast<uint32_t>(status));
    testsupport::WireBytes pdu;
    const uint32_t pdv = static_cast<uint32_t>(set.data().size()) + 2;
    pdu.U8(4).U8(0).U32(pdv + 4).U32(pdv).U8(1).U8(0x03).Raw(set.data());
    return Bytes(pdu);
}
// A P-DATA-TF of `total` bytes holding one data PDV (no command) on context 1.
inline std::string DataPdu(uint32_t total) {
    testsupport::WireBytes pdu;
    pdu.U8(4).U8(0).U32(total - 6).U32(total - 10).U8(1).U8(0x00).Fill(total - 12, 0x33);
    return Bytes(pdu);
}
inline std::string Abort(uint8_t reason) { return std::string("\x07\x00\x00\x00\x00\x04\x00\x00\x02", 9) + char(reason); }

// Every call of the replay threads, in arrival order.
class RecordingNotices : public capture::ReplayNotices {
public:
    struct ProgressCall {
        capture::ReplayWindow window;
        capture::ReplayWindow frame;
        int32_t total;
        int32_t position;
        std::string text;
        bool scp;
    };

    void Notice(capture::ReplayWindow window, std::string text) override {
        std::lock_guard<std::mutex> g(m_);
        noticeWindows.push_back(window);
        notices.push_back(std::move(text));
        changed_.notify_all();
    }
    void Progress(capture::ReplayWindow window, capture::ReplayWindow frame, int32_t total, int32_t position,
                  std::string text) override {
        std::lock_guard<std::mutex> g(m_);
        progress.push_back({window, frame, total, position, std::move(text), false});
        changed_.notify_all();
    }
    void ScpProgress(capture::ReplayWindow window, capture::ReplayWindow frame, int32_t total, int32_t position,
                     std::string text) override {
        std::lock_guard<std::mutex> g(m_);
        progress.push_back({window, frame, total, position, std::move(text), true});
        changed_.notify_all();
    }
    void GatewayStatus(capture::ReplayWindow window, std::string text) override {
        std::lock_guard<std::mutex> g(m_);
        (void)window;
        statuses.push_back(std::move(text));
        changed_.notify_all();
    }
    ReplayConnection* StartSynchronized(capture::ReplayWindow frame, int32_t mode) override {
        std::lock_guard<std::mutex> g(m_);
        syncCalls.emplace_back(frame, mode);
        return mode == 0 ? syncHead : nullptr;
    }

    // Waits (at most 10 s) until the condition on this object holds; answers it.
    template <class Pred>
    bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_);
        return changed_.wait_for(lock, limit, [&] { return pred(*this); });
    }
    std::vector<std::string> Notices() {
        std::lock_guard<std::mutex> g(m_);
        return notices;
    }
    std::vector<std::string> Statuses() {
        std::lock_guard<std::mutex> g(m_);
        return statuses;
    }
    std::vector<ProgressCall> ProgressCalls() {
        std::lock_guard<std::mutex> g(m_);
        return progress;
    }
    size_t NoticeCount() {
        std::lock_guard<std::mutex> g(m_);
        return notices.size();
    }
    // Forgets the notices from the nth on (those of a start that is tried again).
    void ForgetNoticesFrom(size_t n) {
        std::lock_guard<std::mutex> g(m_);
        if (n < notices.size()) {
            notices.resize(n);
            noticeWindows.resize(std::min(n, noticeWindows.size()));
        }
    }

    // Read under the lock through the accessors above, or in WaitUntil's predicate.
    std::vector<std::string> notices;
    std::vector<capture::ReplayWindow> noticeWindows;
    std::vector<std::string> statuses;
    std::vector<ProgressCall> progress;
    std::vector<std::pair<capture::ReplayWindow, int32_t>> syncCalls;
    ReplayConnection* syncHead = nullptr;  // answered to StartSynchronized in mode 0

private:
    std::mutex m_;
    std::condition_variable changed_;
};

// A child process whose standard output the test reads line by line.
class Process {
public:
    explicit Process(const std::vector<std::string>& argv) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The next line of output (without its line feed); empty after the limit or at the end.
    std::string ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    pid_t pid() const { return pid_; }
    // Whether it runs still.
    bool Running() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    // Asks it to end (SIGINT).
    void Interrupt() {
        if (pid_ > 0) ::kill(pid_, SIGINT);
    }
    // Waits (bounded) for the end; the exit status, or -1.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// tcpdump recording into a file on the loopback interface: started, it returns once tcpdump
// says it listens (a fixed pause missed the first frames on a busy machine); Stop() ends it once
// the file has stopped growing, so that the last frames are written too.
class LoopbackRecording {
public:
    LoopbackRecording(const std::filesystem::path& file, const std::string& filter, const std::string& buffer = "65536")
        : file_(file),
          tcpdump_({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", testsupport::FindTool("tcpdump"), "-i", "lo", "-B", buffer,
                    "--immediate-mode", "-U", "-w", file.string(), filter}) {
        for (std::string line = tcpdump_.ReadLine(); !line.empty(); line = tcpdump_.ReadLine()) {
            if (line.find("listening on") != std::string::npos) {
                listening_ = true;
                break;
            }
        }
    }
    bool Listening() const { return listening_; }
    // The exit status of tcpdump, or -1.
    int Stop() {
        std::uintmax_t last = 0;
        for (int steady = 0, rounds = 0; steady < 10 && rounds < 400; ++rounds) {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(file_, error);
            steady = size == last ? steady + 1 : 0;
            last = size;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        tcpdump_.Interrupt();
        return tcpdump_.Wait();
    }

private:
    std::filesystem::path file_;
    Process tcpdump_;
    bool listening_ = false;
};

inline std::string SystemPython() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

inline std::string PeerScript() {
    return (testsupport::SourceDir() / "analyser/capture/tests/scripted_peer.py").string();
}

// The python3 peer: listening (its port read from its first line) or connecting.
inline std::vector<std::string> PeerArgs(const std::string& mode, const std::vector<std::string>& steps) {
    // The system interpreter: a version manager's shim on PATH costs a dozen processes per start.
    std::vector<std::string> argv{SystemPython(), PeerScript(), mode};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return argv;
}

// A client socket connected to 127.0.0.1:port, or -1.
inline int ConnectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const int one = 1;
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    return -1;
}

// Starts the thread listening on a free port and waits until it listens; a port someone else
// took before the thread could bind it is replaced by another (the failed start's notice is
// forgotten). The port, or 0 when no start listened.
inline uint16_t ListenOnFreePort(CMainThread& thread, capture::ReplayWindow window, RecordingNotices* notices) {
    return testsupport::OnFreePort([&](uint16_t port) {
        const size_t before = notices != nullptr ? notices->NoticeCount() : 0;
        thread.SetPort(std::to_string(port));
        if (!thread.Start(window)) return false;
        if (testsupport::WaitUntilListening(port, ::getpid(), [&] { return thread.IsRunning(); })) return true;
        thread.RequestStop();
        thread.StopAndWait();
        if (notices != nullptr) notices->ForgetNoticesFrom(before);
        return false;
    });
}

// Every regular file of a folder by name, with its bytes.
inline std::map<std::string, std::string> FilesIn(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file()) files[e.path().filename().string()] = testsupport::ReadFile(e.path());
    return files;
}

// Moves the whole test process into a network namespace of its own with its loopback up, so
// nobody else's traffic reaches its peers or its captures. False when that fails (needs root).
inline bool EnterPrivateNetwork() {
    return ::unshare(CLONE_NEWNET) == 0 && testsupport::Run({"ip", "link", "set", "lo", "up"}).exitCode == 0;
}

// A CMainThread with its notices recorded and the event log, at the given level, in a folder
// of the test's own; shut down and waited for after each test.
class MainThreadFixture : public ::testing::Test {
protected:
    explicit MainThreadFixture(uint32_t logLevel = 0x1F) : logLevel_(logLevel) {}
    void SetUp() override {
        CEventLog::CreateInstance();
        CEventLog::GetInstance()->Configure((log_.path() / "events.log").string(), "", logLevel_, 0);
        thread_.SetNotices(&notices_);
    }
    void TearDown() override {
        (void)thread_.Shutdown();
        thread_.StopAndWait();
        CEventLog::DestroyInstance();
    }
    std::string LogText() {
        const auto p = log_.path() / "events.log";
        return std::filesystem::exists(p) ? testsupport::ReadFile(p) : std::string();
    }
    // Waits (bounded) until the thread has ended; whether it has.
    bool WaitIdle(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (thread_.IsRunning() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return !thread_.IsRunning();
    }

    uint32_t logLevel_;
    testsupport::TempDir log_;
    RecordingNotices notices_;
    CMainThread thread_;
};

}  // namespace replaytest
