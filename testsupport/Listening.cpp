/*
 * Picks free loopback ports and reads from /proc whether somebody listens on them. OnFreePort
 * hands each candidate from FreeLoopbackPort to a callback, which can block in WaitUntilListening
 * while that polls Listening. A candidate is released before the callback binds it, so losing it
 * to another process costs one try; RefusingPort keeps its socket bound instead.
 */
#include "testsupport/Listening.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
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

// A socket bound to a loopback port the system chose; -1 when that fails.
int BindAnyLoopbackPort(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Port 0 lets the kernel choose; getsockname then overwrites the address with the port it
    // chose.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The socket inodes a process holds ("socket:[N]" links in its fd folder).
std::set<std::string> SocketInodes(pid_t pid) {
    std::set<std::string> inodes;
    // The process may end while its folder is read: every step takes an error code, so a
    // vanished folder ends the walk instead of throwing.
    std::error_code error;
    std::filesystem::directory_iterator at("/proc/" + std::to_string(pid) + "/fd", error);
    for (; !error && at != std::filesystem::directory_iterator(); at.increment(error)) {
        // Its own error code, so a descriptor closed during the walk skips one entry and does not
        // end the loop. For "socket:[12345]", 14 characters long, dropping 8 in front and 1 behind
        // leaves "12345".
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(at->path(), linkError).string();
        if (!linkError && target.starts_with("socket:[") && target.ends_with("]"))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

}  // namespace

uint16_t FreeLoopbackPort() {
    uint16_t port = 0;
    const int fd = BindAnyLoopbackPort(port);
    if (fd >= 0) ::close(fd);
    return port;
}

bool Listening(uint16_t port, pid_t owner) {
    char local[8];
    // The tables write ports as four hex digits after a colon, so 8080 is looked for as ":1F90".
    std::snprintf(local, sizeof local, ":%04X", port);
    // The inodes are read before the tables, so a socket the owner opens in between is missed by
    // this call and found by the next.
    const std::set<std::string> inodes = owner > 0 ? SocketInodes(owner) : std::set<std::string>{};
    for (const char* table : {"/proc/thread-self/net/tcp", "/proc/thread-self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // State 0A is LISTEN. Only the end of the address is compared, so a listener on any
            // local address counts.
            if (state != "0A" || !address.ends_with(local)) continue;
            if (owner <= 0 || inodes.count(inode) != 0) return true;
        }
    }
    return false;
}

bool WaitUntilListening(uint16_t port, pid_t owner, const std::function<bool()>& alive,
                        std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (Listening(port, owner)) return true;
        // Looks once more, since the listener may have started after the check above and before
        // the time ran out.
        if ((alive && !alive()) || std::chrono::steady_clock::now() >= end) return Listening(port, owner);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

uint16_t OnFreePort(const std::function<bool(uint16_t port)>& listen, int tries) {
    for (int i = 0; i < tries; ++i) {
        const uint16_t port = FreeLoopbackPort();
        // Port 0 means no socket could be bound; that uses up a try as well.
        if (port != 0 && listen(port)) return port;
    }
    return 0;
}

// When binding fails, fd_ is -1 and port_ stays 0.
RefusingPort::RefusingPort() { fd_ = BindAnyLoopbackPort(port_); }

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace testsupport
