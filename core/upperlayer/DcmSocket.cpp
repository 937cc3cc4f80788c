/*
 * Runs one TCP connection over a non-blocking descriptor, leaving all blocking to poll. Connect
 * closes the old connection, resolves the port and then the host, and hands the addresses to
 * ConnectTo one by one. ConnectTo, Send and Receive wait through WaitFor, which combines the
 * time-out, the deadline and the process-wide stop. WaitFor stores an error only when it returns
 * -1; on 0 the caller decides what to record.
 */
#include "core/upperlayer/DcmSocket.h"

#include "core/upperlayer/DcmStopSignal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Relaxed ordering is enough because the counter is only a number and publishes no other data
// between threads.
std::atomic<uint16_t> g_instanceCount{0};

constexpr size_t kMaxHostText = 127;

}  // namespace

DcmSocket::DcmSocket() { g_instanceCount.fetch_add(1, std::memory_order_relaxed); }

DcmSocket::~DcmSocket() {
    Close();
    g_instanceCount.fetch_sub(1, std::memory_order_relaxed);
}

uint16_t DcmSocket::GetInstanceCount() { return g_instanceCount.load(std::memory_order_relaxed); }

int DcmSocket::Close() {
    // A repeated call finds -1 and closes nothing, so a descriptor number that the system has
    // since reused is not closed by mistake.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    connected_ = false;
    return 1;
}

std::optional<uint16_t> DcmSocket::ResolveService(const char* port) {
    if (port == nullptr || *port == '\0') return std::nullopt;
    const size_t length = std::strlen(port);
    if (std::all_of(port, port + length, [](char c) { return c >= '0' && c <= '9'; })) {
        // Five digits give at most 99999, so the sum below cannot overflow. Leading zeros count as
        // well: "00104" is port 104, while "000104" is refused.
        if (length > 5) return std::nullopt;
        uint32_t value = 0;
        for (size_t i = 0; i < length; ++i) value = value * 10 + static_cast<uint32_t>(port[i] - '0');
        if (value < 1 || value > 65535) return std::nullopt;
        return static_cast<uint16_t>(value);
    }
    // A service name: the system's service table for TCP.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // The host is a numeric literal, so only the service name needs a lookup.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    if (::getaddrinfo("127.0.0.1", port, &hints, &result) != 0 || result == nullptr) return std::nullopt;
    uint16_t found = 0;
    if (result->ai_family == AF_INET) {
        // The port is returned in host byte order; Connect converts it back with htons.
        found = ntohs(reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_port);
    }
    ::freeaddrinfo(result);
    if (found == 0) return std::nullopt;
    return found;
}

std::vector<DcmSocket::Address> DcmSocket::ResolveHost(const char* host) {
    std::vector<Address> addresses;
    if (host == nullptr || *host == '\0' || std::strlen(host) > kMaxHostText) return addresses;

    // A literal leaves its port at zero here, as resolved addresses do; Connect fills it in before
    // use.
    Address literal;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&literal.storage);
    if (::inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        literal.length = sizeof(sockaddr_in);
        addresses.push_back(literal);
        return addresses;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&literal.storage);
    if (::inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        literal.length = sizeof(sockaddr_in6);
        addresses.push_back(literal);
        return addresses;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &result) != 0) return addresses;
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        // The entry is copied by its own length, so one larger than the storage must not get
        // through.
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        Address address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(result);
    return addresses;
}

int DcmSocket::WaitFor(int16_t events, uint32_t timeoutSeconds) {
    if (fd_ < 0) return -1;
    const auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::seconds(timeoutSeconds);
    // The earlier limit wins: with a time-out of 300 seconds and a deadline 20 seconds away, the
    // wait ends after 20. If the deadline has passed, waitMs stays 0 and poll still looks once, so
    // data that is already there is still reported.
    if (deadline_ && *deadline_ < end) end = *deadline_;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        int64_t waitMs = 0;
        if (end > now) {
            waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
            // Round up so that a wait of less than a millisecond still waits.
            if (waitMs == 0) waitMs = 1;
        }
        if (DcmStopSignal::IsRaised()) {
            lastError_ = ECANCELED;
            return -1;
        }
        // The second entry lets a stop raised by another thread wake this poll. Without a stop
        // descriptor only the socket is polled, and the flag is seen at the next pass of the loop.
        pollfd entries[2] = {{fd_, events, 0}, {DcmStopSignal::Descriptor(), POLLIN, 0}};
        const nfds_t count = entries[1].fd >= 0 ? 2 : 1;
        const int ready = ::poll(entries, count, static_cast<int>(std::min<int64_t>(waitMs, INT_MAX)));
        // Tested before the socket, so a stop wins even when data is ready too.
        if (ready > 0 && count == 2 && (entries[1].revents & POLLIN) != 0) {
            lastError_ = ECANCELED;
            return -1;
        }
        // poll also returns for an error or hang-up on the socket. A result of 1 therefore means
        // that the next call will not have to wait, not that it will succeed; the callers learn
        // that from recv, send or SO_ERROR.
        if (ready > 0) return 1;
        if (ready == 0) {
            // The wait was cut to whole milliseconds and to INT_MAX, so poll can return before the
            // end; only the clock decides that the time is up.
            if (std::chrono::steady_clock::now() >= end) return 0;
            continue;
        }
        if (errno != EINTR) {
            lastError_ = errno;
            return -1;
        }
    }
}

void DcmSocket::AppendLog(const std::string& path, const uint8_t* bytes, uint32_t count) {
    if (path.empty() || count == 0) return;
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return;
    std::fwrite(bytes, 1, count, file);
    std::fclose(file);
}

int32_t DcmSocket::Send(const uint8_t* bytes, uint32_t count) {
    if (!connected_) return 0;
    // Written before the first send, so the log also holds bytes of a transfer that then fails.
    AppendLog(sendLogPath, bytes, count);
    uint32_t sent = 0;
    while (sent < count) {
        const ssize_t n = ::send(fd_, bytes + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each wait starts with the full time-out again, so a slow peer that keeps taking
            // bytes can stretch the whole call well beyond it. Only a deadline bounds the total.
            const int waited = WaitFor(POLLOUT, receiveTimeout_);
            if (waited == 1) continue;
            if (waited == 0) lastError_ = ETIMEDOUT;
            return -1;
        }
        lastError_ = n < 0 ? errno : EPIPE;
        return -1;
    }
    return 1;
}

int32_t DcmSocket::Receive(uint8_t* destination, uint32_t size) {
    if (!connected_) return 0;
    if (destination == nullptr || size == 0) return -1;
    if (const int waited = WaitFor(POLLIN, receiveTimeout_); waited != 1) {
        if (waited == 0) lastError_ = ETIMEDOUT;
        return -1;
    }
    ssize_t n;
    do {
        n = ::recv(fd_, destination, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // A result of 0 is the peer's orderly close, for which errno says nothing, so only a
        // negative result is stored.
        if (n < 0) lastError_ = errno;
        return -1;
    }
    AppendLog(receiveLogPath, destination, static_cast<uint32_t>(n));
    return static_cast<int32_t>(n);
}

bool DcmSocket::ConnectTo(const Address& address) {
    const int family = address.storage.ss_family;
    // Non-blocking mode makes connect return EINPROGRESS instead of waiting for as long as the
    // system likes. SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd_ < 0) {
        lastError_ = errno;
        return false;
    }
    int result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    if (result != 0 && errno == EINPROGRESS) {
        // A time-out of 0 means "do not wait for data"; a connect still gets a moment.
        if (WaitFor(POLLOUT, std::max<uint32_t>(receiveTimeout_, 1)) == 1) {
            // Being writable only shows that the attempt has ended; SO_ERROR tells whether it
            // succeeded. The value goes into errno so that the failure branch below handles
            // immediate and delayed failures alike.
            int error = 0;
            socklen_t errorLength = sizeof(error);
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) error = errno;
            result = error == 0 ? 0 : -1;
            errno = error;
        } else {
            errno = ETIMEDOUT;
        }
    }
    if (result != 0) {
        // Saved before close, which may change errno.
        lastError_ = errno;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    lastError_ = 0;
    return true;
}

int DcmSocket::Connect(const char* host, const char* port) {
    Close();
    const std::optional<uint16_t> portNumber = ResolveService(port);
    if (!portNumber) return 0;
    std::vector<Address> addresses = ResolveHost(host);
    if (addresses.empty()) {
        lastError_ = EHOSTUNREACH;
        return 0;
    }
    // Addresses are tried in the resolver's order. Each failed attempt has closed its descriptor
    // and replaced lastError_, so after a complete failure the error is that of the last address.
    for (Address& address : addresses) {
        if (address.storage.ss_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(*portNumber);
        } else {
            reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(*portNumber);
        }
        if (ConnectTo(address)) {
            connected_ = true;
            return 1;
        }
    }
    return 0;
}
