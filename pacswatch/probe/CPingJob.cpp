#include "pacswatch/probe/CPingJob.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include <linux/filter.h>
#include <linux/icmp.h>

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
std::set<uint16_t> g_identifiersInUse;  // of the jobs alive; guarded by g_counterMutex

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
    // Fewer than 65536 jobs are ever alive at once, so a free identifier is always found.
    do {
        identifier_ = static_cast<uint16_t>(g_pingCounter & 0xFFFF);
        ++g_pingCounter;
    } while (!g_identifiersInUse.insert(identifier_).second);
    serial_ = g_pingCounter;
}

CPingJob::~CPingJob() {
    Join();
    std::lock_guard<std::mutex> lock(g_counterMutex);
    g_identifiersInUse.erase(identifier_);
}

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
    reply.identifier = static_cast<uint16_t>(GetLE(icmp + 4, 2));
    reply.sequence = static_cast<uint16_t>(GetLE(icmp + 6, 2));
    reply.sendTick = static_cast<uint32_t>(GetLE(icmp + 9, 4));
    reply.serial = GetLE(icmp + 13, 8);
    return reply;
}

std::string CPingJob::SocketErrorText(const char* call, int error) {
    char text[128];
    std::snprintf(text, sizeof text, "%s - WSAError: %d", call, error);
    return text;
}

bool CPingJob::BelongsTo(const ParsedReply& reply, uint16_t wireIdentifier, uint64_t serial, uint16_t firstSequence,
                         uint16_t lastSequence) {
    if (reply.identifier != wireIdentifier || reply.serial != serial) return false;
    // Sequences wrap: count from the first one sent.
    return static_cast<uint16_t>(reply.sequence - firstSequence) <= static_cast<uint16_t>(lastSequence - firstSequence);
}

bool CPingJob::AttachReplyFilter(int fd, uint16_t identifier) {
    // A raw socket's filter sees the IP header first. The identifier is compared as the
    // request's two bytes read in network order (BuildRequest writes it low byte first).
    const uint32_t onWire = static_cast<uint32_t>(((identifier & 0xFF) << 8) | (identifier >> 8));
    sock_filter code[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                // X = IP header length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                 // ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3),          // an echo reply, else dropped
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                 // identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, onWire, 0, 1),     // ours, else dropped
        BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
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
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return fd;
    // Only echo replies get in at all, then only this job's: a socket that every reply of
    // hundreds of jobs filled would drop its own when full. Without the filter the job still
    // reads only its own (BelongsTo), from a fuller queue.
    icmp_filter types{~(1u << ICMP_ECHOREPLY)};
    (void)::setsockopt(fd, SOL_RAW, ICMP_FILTER, &types, sizeof types);
    if (AttachReplyFilter(fd, identifier_)) {
        // What came in before the filter was there is someone else's: nothing was sent yet.
        uint8_t datagram[kDatagramLimit];
        while (::recv(fd, datagram, sizeof datagram, MSG_DONTWAIT) >= 0) {
        }
    }
    return fd;
}

uint32_t CPingJob::Lifetime() const {
    const uint64_t each = static_cast<uint64_t>(std::max(timeout, 0)) * 1000 + static_cast<uint64_t>(std::max(retryInterval, 0));
    return static_cast<uint32_t>(std::min<uint64_t>(each * attempts, UINT32_MAX));
}

CPingJob::Read CPingJob::ReceiveReply(int fd, bool withIpHeader, uint16_t wireIdentifier, uint16_t firstSequence,
                                      PingReply& reply, uint16_t& sequence, std::string& workingText) const {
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
    reply.sequence = parsed->sequence;
    if (BelongsTo(*parsed, wireIdentifier, serial_, firstSequence, sequence_)) {
        sequence = parsed->sequence;
        return Read::Own;
    }
    // Another process's reply with our identifier, or one a raw socket without its filter
    // let in: another job of this process may own it.
    if (parsed->serial == serial_ || parsed->identifier == wireIdentifier) return Read::Ignored;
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
        // Neither socket kind admitted: say what the system wants, not the bare error number.
        result.errorText = errno == EPERM || errno == EACCES ? std::string(kNoPermissionText) : SocketErrorText("socket()", errno);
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

    // The requests' identifier on the wire: ours on a raw socket; on a datagram socket the one
    // the kernel gave the socket when it first sent.
    uint16_t wireIdentifier = identifier_;
    bool wireIdentifierKnown = withIpHeader;
    const uint16_t firstSequence = static_cast<uint16_t>(sequence_ + 1);
    std::vector<bool> answered(attempts, false);
    // Counts a reply once per request; true when it answered the current one.
    auto count = [&](const PingReply& reply) {
        const size_t index = static_cast<uint16_t>(reply.sequence - firstSequence);
        if (index >= answered.size() || answered[index]) return false;
        answered[index] = true;
        result.AddTime(reply.receiveTick - reply.sendTick);
        return reply.sequence == sequence_;
    };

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
        if (!wireIdentifierKnown) {
            sockaddr_in bound{};
            socklen_t length = sizeof bound;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
                uint8_t bytes[2];
                std::memcpy(bytes, &bound.sin_port, 2);
                wireIdentifier = static_cast<uint16_t>(GetLE(bytes, 2));
                wireIdentifierKnown = true;
            }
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
                bool current = false;
                std::vector<PingReply> found;
                stash.Take(serial_, found, ProbeTick());
                for (const PingReply& reply : found) current = count(reply) || current;
                if (!current) {
                    workingText = "Request Timed Out";
                    result.errorText = workingText;
                }
                break;
            }
            PingReply reply;
            uint16_t sequence = 0;
            const Read read = ReceiveReply(fd, withIpHeader, wireIdentifier, firstSequence, reply, sequence, workingText);
            // Not an echo reply of ours: keep waiting for ours. A reply to an earlier request
            // of this job counts for that one, and the wait for the current one goes on.
            if (read == Read::Ignored || read == Read::Other) continue;
            if (read == Read::Own) {
                if (!count(reply)) continue;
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
    for (const PingReply& reply : collected) count(reply);
    result.Finish();
    if (::close(fd) != 0) result.errorText = SocketErrorText("closesocket()", errno);
    return result;
}
