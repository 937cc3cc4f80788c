// Peers for the probe tests: DCMTK's storescp as a child process on a free loopback port, and
// a TCP listener that accepts and then stays silent (or answers once with given bytes).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace probetest {

inline uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

inline bool PortAnswers(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// storescp with TCP_NODELAY=1 (else DCMTK waits on delayed acknowledgements), its output in log.
class StoreScp {
public:
    StoreScp(const std::filesystem::path& folder, std::vector<std::string> extra) : port_(FreePort()) {
        log_ = folder / "storescp.log";
        std::vector<std::string> args = {"storescp", "-v", "--output-directory", folder.string(), "--aetitle", "STORESCP",
                                         "--acse-timeout", "10", "--dimse-timeout", "10"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(std::to_string(port_));
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText = {"TCP_NODELAY=1"};
        for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
        std::vector<char*> env;
        for (std::string& text : envText) env.push_back(text.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawnp(&pid_, "storescp", &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 100 && pid_ > 0 && !ready_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ready_ = PortAnswers(port_);
        }
    }
    ~StoreScp() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool ready() const { return ready_; }
    int32_t port() const { return port_; }
    const std::filesystem::path& log() const { return log_; }

private:
    pid_t pid_ = -1;
    uint16_t port_;
    bool ready_ = false;
    std::filesystem::path log_;
};

// Accepts connections on 127.0.0.1 and reads what comes; on each connection, after each read,
// sends the next of `replies` (none: stays silent).
class SilentPeer {
public:
    explicit SilentPeer(std::vector<std::vector<uint8_t>> replies = {}) : replies_(std::move(replies)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listen_, 8);
        socklen_t length = sizeof(address);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~SilentPeer() {
        stop_ = true;
        thread_.join();
        for (int fd : connections_) ::close(fd);
        ::close(listen_);
    }
    int32_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    void Serve() {
        while (!stop_) {
            pollfd entry{listen_, POLLIN, 0};
            if (::poll(&entry, 1, 50) == 1) {
                const int fd = ::accept(listen_, nullptr, nullptr);
                if (fd < 0) continue;
                connections_.push_back(fd);
                ++accepted_;
                for (const std::vector<uint8_t>& reply : replies_) {
                    uint8_t buffer[4096];
                    pollfd data{fd, POLLIN, 0};
                    if (::poll(&data, 1, 5000) != 1 || ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
                    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
            }
        }
    }

    int listen_ = -1;
    int32_t port_ = 0;
    std::vector<std::vector<uint8_t>> replies_;
    std::vector<int> connections_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace probetest
