#include "testsupport/StoreScp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace testsupport {

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool LoopbackPortAnswers(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

StoreScpProcess::StoreScpProcess(const std::vector<std::string>& options, const std::filesystem::path& log,
                                 bool noDelay)
    : port_(FreeLoopbackPort()) {
    std::vector<std::string> args = {"storescp"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(std::to_string(port_));
    std::vector<std::string> environment;
    if (noDelay) environment.emplace_back("TCP_NODELAY=1");
    process_ = std::make_unique<ChildProcess>(args, log, environment);
    // Bounded wait for the listener.
    for (int i = 0; i < 100 && process_->started() && !ready_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready_ = LoopbackPortAnswers(port_);
    }
}

StoreScpProcess::~StoreScpProcess() = default;

}  // namespace testsupport
