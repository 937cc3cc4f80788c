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


#include "testsupport/StoreScp.h"

namespace probetest {

inline uint16_t FreePort() { return testsupport::FreeLoopbackPort(); }

// storescp with TCP_NODELAY=1 (else DCMTK waits on delayed acknowledgements), its output in log.
class StoreScp : public testsupport::StoreScpProcess {
public:
    StoreScp(const std::filesystem::path& folder, const std::vector<std::string>& extra)
        : StoreScpProcess(Options(folder, extra), folder / "storescp.log", true) {}

private:
    static std::vector<std::string> Options(const std::filesystem::path& folder, const std::vector<std::string>& extra) {
        std::vector<std::string> options = {"-v", "--output-directory", folder.string(), "--aetitle", "STORESCP",
                                            "--acse-timeout", "10", "--dimse-timeout", "10"};
        options.insert(options.end(), extra.begin(), extra.end());
        return options;
    }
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
