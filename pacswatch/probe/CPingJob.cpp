#include "pacswatch/probe/CPingJob.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/upperlayer/DcmSocket.h"
#include "core/upperlayer/DcmStopSignal.h"

namespace {

std::mutex g_counterMutex;
uint64_t g_pingCounter = 1;

void PutLE(uint8_t* at, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLE(const uint8_t* at, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

}  // namespace

CPingJob::CPingJob() {
    std::lock_guard<std::mutex> lock(g_counterMutex);
    identifier_ = static_cast<uint16_t>(g_pingCounter & 0xFFFF);
    ++g_pingCounter;
    serial_ = g_pingCounter;
}

CPingJob::~CPingJob() { Join(); }

void CPingJob::Join() {
    if (thread_.joinable()) thread_.join();
}

void CPingJob::Start() {
    running_.store(true);
    thread_ = std::thread([this] { Run(); });
}

void CPingJob::Run() {
    CProbeResult result = Probe();
    if (target) target(std::move(result));
    running_.store(false);
}

uint16_t CPingJob::Checksum(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(bytes[i]) | (static_cast<uint32_t>(bytes[i + 1]) << 8);
    if (size % 2 != 0) sum += bytes[size - 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

std::array<uint8_t, CPingJob::kRequestSize> CPingJob::BuildRequest(uint16_t identifier, uint16_t sequence,
                                                                    uint32_t sendTick, uint64_t serial) {
    std::array<uint8_t, kRequestSize> request{};
    request[0] = 8;
    request[1] = 0;
    PutLE(&request[4], identifier, 2);
    PutLE(&request[6], sequence, 2);
    PutLE(&request[9], sendTick, 4);
    PutLE(&request[13], serial, 8);
    // Summed as little-endian words, so the checksum is stored least significant byte first.
    PutLE(&request[2], Checksum(request.data(), request.size()), 2);
    return request;
}

std::optional<CPingJob::ParsedReply> CPingJob::ParseReply(const uint8_t* data, size_t size, bool withIpHeader) {
    if (data == nullptr) return std::nullopt;
    size_t offset = 0;
    if (withIpHeader) {
        if (size < 20 || (data[0] >> 4) != 4) return std::nullopt;
        offset = static_cast<size_t>(data[0] & 0x0F) * 4;
        if (offset < 20) return std::nullopt;
    }
    if (size < offset + 21) return std::nullopt;
    const uint8_t* icmp = data + offset;
    if (icmp[0] != 0) return std::nullopt;  // only an echo reply answers
    ParsedReply reply;
    reply.sendTick = static_cast<uint32_t>(GetLE(icmp + 9, 4));
    reply.serial = GetLE(icmp + 13, 8);
    return reply;
}

std::string CPingJob::SocketErrorText(const char* call, int error) {
    char text[128];
    std::snprintf(text, sizeof text, "%s - WSAError: %d", call, error);
    return text;
}

int CPingJob::OpenSocket(bool& withIpHeader) const {
    if (socketKind != IcmpSocketKind::Raw) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0 || socketKind == IcmpSocketKind::Datagram) {
            withIpHeader = false;
            return fd;
        }
    }
    withIpHeader = true;
    return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
}

uint32_t CPingJob::Lifetime() const {
    const uint64_t each = static_cast<uint64_t>(std::max(timeout, 0)) * 1000 + static_cast<uint64_t>(std::max(retryInterval, 0));
    return static_cast<uint32_t>(std::min<uint64_t>(each * attempts, UINT32_MAX));
}

CPingJob::Read CPingJob::ReceiveReply(int fd, bool withIpHeader, PingReply& reply, std::string& workingText) const {
    uint8_t datagram[kDatagramLimit];
    ssize_t n;
    do {
        n = ::recvfrom(fd, datagram, sizeof datagram, MSG_DONTWAIT, nullptr, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::Ignored;
        workingText = SocketErrorText("recvfrom()", errno);
        return Read::Failed;
    }
    if (n == 0) {
        workingText = "Connection has been gracefully closed";
        return Read::Failed;
    }
    const std::optional<ParsedReply> parsed = ParseReply(datagram, static_cast<size_t>(n), withIpHeader);
    if (!parsed) return Read::Ignored;
    reply.serial = parsed->serial;
    reply.sendTick = parsed->sendTick;
    reply.receiveTick = ProbeTick();
    reply.lifetime = Lifetime();
    if (reply.serial == serial_) return Read::Own;
    CReplyStash::Instance().Add(reply, reply.receiveTick);
    return Read::Other;
}

CProbeResult CPingJob::Probe() {
    CProbeResult result;
    result.entityGuid = entityGuid;
    std::string workingText;
    std::vector<PingReply> collected;
    CReplyStash& stash = CReplyStash::Instance();

    bool withIpHeader = false;
    const int fd = OpenSocket(withIpHeader);
    if (fd < 0) {
        result.errorText = SocketErrorText("socket()", errno);
        return result;
    }
    sockaddr_in destination{};
    bool resolved = false;
    for (const DcmSocket::Address& address : DcmSocket::ResolveHost(host.c_str())) {
        if (address.storage.ss_family != AF_INET) continue;
        std::memcpy(&destination, &address.storage, sizeof destination);
        destination.sin_port = 0;
        resolved = true;
        break;
    }
    if (!resolved) {
        result.errorText = "Host not found: " + host;
        ::close(fd);
        return result;
    }
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &destination.sin_addr, dotted, sizeof dotted);
    char pinging[300];
    std::snprintf(pinging, sizeof pinging, "Pinging %s [%s] with %d bytes of data:", host.c_str(), dotted, 32);
    workingText = pinging;

    const int stopFd = DcmStopSignal::Descriptor();
    bool stopped = false;
    for (uint32_t attempt = 0; attempt < attempts && !stopped; ++attempt) {
        ++sequence_;
        const uint32_t sendTick = ProbeTick();
        const auto request = BuildRequest(identifier_, sequence_, sendTick, serial_);
        ++result.sent;
        if (::sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&destination),
                     sizeof destination) < 0) {
            // Nothing went out (no route, for one): no reply can come, so there is nothing to
            // wait for, and the send's error stays the one shown.
            result.errorText = SocketErrorText("sendto()", errno);
            continue;
        }

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(timeout, 0));
        bool failedWait = false;
        for (;;) {
            if (DcmStopSignal::IsRaised()) {
                stopped = true;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            const int64_t left = now < end ? std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1 : 0;
            pollfd entries[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            const int ready = ::poll(entries, stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
            if (ready < 0) {
                if (errno == EINTR) continue;
                result.errorText = SocketErrorText("select()", errno);
                failedWait = true;
                break;
            }
            if (ready > 0 && stopFd >= 0 && (entries[1].revents & POLLIN) != 0) {
                stopped = true;
                break;
            }
            if (ready == 0) {
                if (std::chrono::steady_clock::now() < end) continue;
                if (!stash.Take(serial_, collected, ProbeTick())) {
                    workingText = "Request Timed Out";
                    result.errorText = workingText;
                }
                break;
            }
            PingReply reply;
            const Read read = ReceiveReply(fd, withIpHeader, reply, workingText);
            // Not an echo reply, or another job's (stashed for it): keep waiting for ours. With
            // raw sockets every job sees every reply; ending the attempt on each would leave
            // a busy job's own replies unread once its attempts ran out.
            if (read == Read::Ignored || read == Read::Other) continue;
            if (read == Read::Own) {
                result.AddTime(reply.receiveTick - reply.sendTick);
                if (retryInterval > 0) DcmStopSignal::Sleep(static_cast<uint32_t>(retryInterval));
                break;
            }
            stash.Take(serial_, collected, ProbeTick());
            if (!workingText.empty()) result.errorText = workingText;
            break;
        }
        if (failedWait) break;
    }

    if (result.received < attempts && !stopped) {
        if (retryInterval > 0) DcmStopSignal::Sleep(static_cast<uint32_t>(retryInterval));
        stash.Take(serial_, collected, ProbeTick());
    }
    for (const PingReply& reply : collected) {
        if (result.received >= attempts) break;
        result.AddTime(reply.receiveTick - reply.sendTick);
    }
    result.Finish();
    if (::close(fd) != 0) result.errorText = SocketErrorText("closesocket()", errno);
    return result;
}
