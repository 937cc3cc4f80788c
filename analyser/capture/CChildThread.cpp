#include "analyser/capture/CChildThread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "analyser/capture/CGuardedPtrList.h"
#include "core/CEventLog.h"

namespace {

constexpr const char* kSource = "SCPChildThread";

bool DebugOn() { return (g_eventLogLevel.load() & EventLogDebug) != 0; }

void Debug(const std::string& text) {
    if (DebugOn()) CEventLog::Log(EventLogDebug, kSource, __LINE__, text);
}

void Error(const std::string& text) { CEventLog::Log(EventLogError, kSource, __LINE__, text); }

std::string N(int64_t value) { return std::to_string(value); }

bool PeerClosedError(int error) { return error == ECONNABORTED || error == ECONNRESET || error == EPIPE; }

// One burst of a record's array: its first segment and the segment after its last (null at
// the end of the chain); first is null when the array has no such burst.
struct BurstRange {
    const TcpSegment* first = nullptr;
    const TcpSegment* end = nullptr;
    int32_t count = 0;  // the array's number of bursts
};

// Reads burst index of an array listed in "PearData"; the caller holds "ConnectionData".
BurstRange ReadBurst(const TcpBurstArray* bursts, int32_t index) {
    BurstRange range;
    if (bursts == nullptr) return range;
    CGuardedPtrList::Access pear(PearDataList(), bursts);
    range.count = static_cast<int32_t>(bursts->size());
    if (index < 0 || index >= range.count) return range;
    range.first = (*bursts)[static_cast<size_t>(index)];
    if (index + 1 < range.count) range.end = (*bursts)[static_cast<size_t>(index) + 1];
    return range;
}

int32_t BurstCount(const TcpBurstArray* bursts) {
    if (bursts == nullptr) return 0;
    CGuardedPtrList::Access pear(PearDataList(), bursts);
    return static_cast<int32_t>(bursts->size());
}

// An append-only log of the bytes one burst sent or received. Every write is checked: a
// failed one is logged and ends the log for this burst; the replay goes on.
class BurstLog {
public:
    BurstLog(const std::string& path, bool open) : path_(path) {
        if (!open || path.empty()) return;
        file_ = std::fopen(path.c_str(), "a+b");
        if (file_ == nullptr) Error("ChildThread - could not open input file: " + path);
    }
    ~BurstLog() { Close(); }
    BurstLog(const BurstLog&) = delete;
    BurstLog& operator=(const BurstLog&) = delete;

    void Append(const uint8_t* data, size_t size) {
        if (file_ == nullptr || size == 0) return;
        if (std::fwrite(data, 1, size, file_) != size) Fail();
    }
    void Close() {
        if (file_ == nullptr) return;
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!ok) Error("ChildThread - could not write file: " + path_);
    }

private:
    void Fail() {
        Error("ChildThread - could not write file: " + path_);
        std::fclose(file_);
        file_ = nullptr;
    }
    std::string path_;
    std::FILE* file_ = nullptr;
};

// Closes a connected socket however its interaction ends.
struct SocketCloser {
    int fd;
    ~SocketCloser() { close(fd); }
};

}  // namespace

CChildThread::CChildThread() { wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

CChildThread::~CChildThread() {
    Stop();
    StopAndWait();
    if (wakeFd_ >= 0) close(wakeFd_);
}

void CChildThread::SetConnections(ReplayConnection* record) {
    first_ = record;
    current_ = record;
}

bool CChildThread::Start(capture::ReplayWindow window) {
    if (runningFlag.load()) return false;
    window_ = window;
    stop_->store(0);
    continue_.store(0);
    DrainWake();
    return CBaseThread::Start();
}

void CChildThread::Stop() {
    stop_->store(1);
    continue_.store(1);
    RequestStop();
    Wake();
}

void CChildThread::Continue() {
    continue_.store(1);
    Wake();
}

void CChildThread::Wake() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void CChildThread::DrainWake() {
    if (wakeFd_ < 0) return;
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = read(wakeFd_, &value, sizeof value);
}

int CChildThread::WaitFor(int fd, short events, int64_t microseconds) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
    timespec limit{};
    timespec* limitPointer = nullptr;
    if (microseconds >= 0) {
        limit.tv_sec = static_cast<time_t>(microseconds / 1000000);
        limit.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
        limitPointer = &limit;
    }
    int n = 0;
    do {
        n = ppoll(fds, 2, limitPointer, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    if ((fds[1].revents & POLLIN) != 0) {
        DrainWake();
        return 0;
    }
    return 1;
}

void CChildThread::SleepMs(int32_t milliseconds) {
    if (milliseconds <= 0 || Stopping()) return;
    pollfd wake{wakeFd_, POLLIN, 0};
    const timespec limit{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    if (ppoll(&wake, 1, &limit, nullptr) > 0) DrainWake();
}

void CChildThread::PostNotice(const std::string& text) {
    if (notices_ != nullptr) notices_->Notice(window_, text);
}

void CChildThread::Execute() {
    try {
        DoWork();
        return;
    } catch (const char* text) {
        statusText_ = text != nullptr ? text : "";
        Error(statusText_);
    } catch (...) {
        statusText_ = "ChildThread - Unknown exception catched";
        Error(statusText_);
    }
    // The page hears of the end of its run, and the thread is no longer busy.
    runningFlag = false;
    if (!Stopping()) PostNotice(statusText_);
    stop_->store(1);
    continue_.store(1);
}

int32_t CChildThread::DoWork() {
    runningFlag = true;
    current_ = first_;
    while (current_ != nullptr) {
        Debug("ChildThread - DoWork: connect socket");
        if (Stopping()) break;
        int fd = -1;
        if (!Connect(fd)) {
            Debug("ChildThread - DoWork: cound not connect socket");
        } else {
            Debug("ChildThread - DoWork: Interaction");
            const SocketCloser closer{fd};
            Interaction(fd);
        }
        if (current_ == nullptr) break;
        CGuardedPtrList::Access record(ConnectionDataList(), current_);
        current_ = current_->next;
    }
    runningFlag = false;
    statusText_ = "ThreadFinished";
    if (!Stopping()) {
        Debug("ChildThread - DoWork: post message" + statusText_);
        PostNotice(statusText_);
    }
    stop_->store(1);
    continue_.store(1);
    Debug("ChildThread - DoWork: finished");
    return 1;
}

bool CChildThread::Connect(int& fd, const char* host, int32_t port) {
    fd = -1;
    std::string hostText = host != nullptr ? host : "";
    if (host == nullptr || port == 0) {
        if (current_ == nullptr) return false;
        CGuardedPtrList::Access record(ConnectionDataList(), current_);
        if (host == nullptr) hostText = current_->peerHost;
        if (port == 0) port = current_->peerPort;
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(hostText.c_str(), nullptr, &hints, &found);
    if (resolved != 0 || found == nullptr) {
        statusText_ = resolved == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(resolved);
        Error("SCUThread - could not resolv IP address:" + statusText_);
        statusText_ = "Could not resolv IP address: " + statusText_;
        if (!Stopping()) PostNotice(statusText_);
        if (found != nullptr) freeaddrinfo(found);
        return false;
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);

    auto failed = [&](int error) {
        statusText_ = "Could not connect to IP " + hostText + ", Port: " + N(port) + " : " + std::strerror(error);
        if (!Stopping()) PostNotice(statusText_);
        Error("SCUThread - " + statusText_);
        if (fd >= 0) close(fd);
        fd = -1;
        return false;
    };
    // A port the peer cannot listen on is refused here rather than cut to 16 bits.
    if (port <= 0 || port > 65535) return failed(EINVAL);
    address.sin_port = htons(static_cast<uint16_t>(port));
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(errno);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return failed(errno);
        // Waits for the handshake; a stop ends the wait.
        while (WaitFor(fd, POLLOUT, -1) == 0)
            if (Stopping()) return failed(EINTR);
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error != 0) return failed(error);
    }
    return true;
}

void CChildThread::Interaction(int fd) {
    int32_t sendCount = 0;
    int32_t receiveCount = 0;
    GetBurstCounts(sendCount, receiveCount);
    const int32_t count = sendCount < 0 ? 0 : sendCount;
    int32_t peerClosed = 0;
    for (int32_t i = 0; i < count && current_ != nullptr; ++i) {
        Debug("ChildThread - Interaction: data " + N(i) + ", count " + N(count));
        if (Stopping()) return;
        const int32_t sent = SendOutput(fd, i, peerClosed, count);
        Debug("ChildThread - Interaction: sent out " + N(sent) + " byte(s)");
        if (peerClosed != 0 || Stopping()) return;
        const int32_t received = GetInput(fd, i, peerClosed, count);
        Debug("ChildThread - Interaction: received " + N(received) + " byte(s)");
        if (peerClosed != 0 || Stopping()) return;
    }
}

int32_t CChildThread::SendOutput(int fd, int32_t index, int32_t& peerClosed, int32_t count) {
    if (current_ == nullptr) return 0;
    BurstRange burst;
    std::string logPath;
    capture::ReplayWindow frame = nullptr;
    {
        CGuardedPtrList::Access record(ConnectionDataList(), current_);
        burst = ReadBurst(current_->sendBursts, index);
        logPath = current_->sentLogPath;
        frame = current_->connectionFrame;
    }
    if (index < 0 || index >= burst.count) return 0;

    BurstLog log(logPath, !Stopping());
    int64_t total = 0;
    for (const TcpSegment* segment = burst.first; segment != nullptr && segment != burst.end && !Stopping();) {
        Debug("ChildThread - SendOutput: ready to send a packet");
        size_t length = 0;
        {
            CGuardedPtrList::Access pack(PackDataList(), segment);
            length = segment->capturedLength > 0 && segment->payload != nullptr
                         ? static_cast<size_t>(segment->capturedLength) : 0;
            if (sendBuffer_.size() < length) sendBuffer_.resize(length);
            if (length > 0) std::memcpy(sendBuffer_.data(), segment->payload, length);
            segment = segment->next;
        }
        size_t sent = 0;
        while (sent < length && !Stopping()) {
            if (DebugOn())
                Debug("ChildThread - SendOutput: already sent " + N(static_cast<int64_t>(sent)) + " byte(s), total " +
                      N(static_cast<int64_t>(length)) + " byte(s), begin sending");
            const ssize_t n = send(fd, sendBuffer_.data() + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                Debug("ChildThread - SendOutput: sent " + N(n) + " byte(s)");
                if (!Stopping()) log.Append(sendBuffer_.data() + sent, static_cast<size_t>(n));
                sent += static_cast<size_t>(n);
                continue;
            }
            const int error = n < 0 ? errno : EIO;
            if (error == EINTR) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                Debug("ChildThread - SendOutput: A non-blocking socket operation could not be completed "
                      "immediately, to sleep 2ms");
                // The peer reads again as soon as it can: wait for that, 2 ms at most.
                WaitFor(fd, POLLOUT, 2000);
                continue;
            }
            Error(std::string("ChildThread - SendOutput: ") + std::strerror(error));
            if (PeerClosedError(error)) peerClosed = 1;
            break;
        }
        if (Stopping() || peerClosed != 0) break;
        total += static_cast<int64_t>(sent);
    }
    log.Close();
    const int32_t result = static_cast<int32_t>(total);
    if (count > 0 && !Stopping()) {
        if (notices_ != nullptr)
            notices_->Progress(window_, frame, 2 * count, 2 * index + 1, "Sent data " + N(result) + " byte(s)");
        Debug("ChildThread - Sent data " + N(result) + " byte(s)");
    }
    return result;
}

int32_t CChildThread::GetInput(int fd, int32_t index, int32_t& peerClosed, int32_t count) {
    if (current_ == nullptr) return 0;
    BurstRange burst;
    std::string logPath;
    capture::ReplayWindow frame = nullptr;
    {
        CGuardedPtrList::Access record(ConnectionDataList(), current_);
        burst = ReadBurst(current_->receiveBursts, index);
        logPath = current_->receivedLogPath;
        frame = current_->connectionFrame;
    }
    if (index < 0 || index >= burst.count) return 0;

    BurstLog log(logPath, !Stopping());
    int64_t required = 0;
    for (const TcpSegment* segment = burst.first; segment != nullptr && segment != burst.end && !Stopping();) {
        CGuardedPtrList::Access pack(PackDataList(), segment);
        if (segment->capturedLength > 0) required += segment->capturedLength;
        segment = segment->next;
    }
    if (Stopping()) return 0;
    Debug("ChildThread - GetInput: Required Size is " + N(required) + " byte(s)");
    if (required == 0) return 0;

    uint8_t buffer[kReceiveChunk];
    int64_t total = 0;
    for (int32_t cycle = 0; cycle < kReceiveCycles && total < required && !Stopping(); ++cycle) {
        Debug("ChildThread - GetInput: cycle " + N(cycle) + ", total received " + N(total) + " byte(s)");
        if (cycle > 1) {
            bool requested = false;
            {
                CGuardedPtrList::Access record(ConnectionDataList(), current_);
                requested = current_->continueRequest.exchange(0) != 0;
            }
            if (continue_.exchange(0) != 0) requested = true;
            if (requested) {
                Debug("ChildThread - GetInput: continue thread");
                break;
            }
        }
        // Everything the peer sends while the data keeps coming is taken, also beyond the
        // required size; the poll ends when a wait times out.
        while (WaitFor(fd, POLLIN, receiveTimeout_.load() < 0 ? 0 : receiveTimeout_.load()) > 0) {
            if (Stopping()) break;
            Debug("ChildThread - GetInput: Socket selected");
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && PeerClosedError(errno))) {
                peerClosed = 1;
                Error("ChildThread - SendOutput: socket closed by the other peer");
                break;
            }
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                break;
            }
            Debug("ChildThread - GetInput: received " + N(n) + " byte(s)");
            if (!Stopping()) log.Append(buffer, static_cast<size_t>(n));
            total += n;
        }
        if (Stopping() || peerClosed != 0) break;
        if (total < required) {
            Debug("ChildThread - GetInput: to sleep " + N(sendWaitTime_.load()) + " ms");
            SleepMs(sendWaitTime_.load());
        }
    }
    log.Close();
    const int32_t result = static_cast<int32_t>(total);
    if (count > 0 && !Stopping()) {
        if (notices_ != nullptr)
            notices_->Progress(window_, frame, 2 * count, 2 * index + 2, "Received data " + N(result) + " byte(s)");
        Debug("ChildThread - Received data " + N(result) + " byte(s)");
    }
    return result;
}

void CChildThread::GetBurstCounts(int32_t& sendCount, int32_t& receiveCount) {
    sendCount = -1;
    receiveCount = -1;
    if (current_ == nullptr) return;
    CGuardedPtrList::Access record(ConnectionDataList(), current_);
    if (current_->receiveBursts != nullptr) receiveCount = BurstCount(current_->receiveBursts);
    if (current_->sendBursts != nullptr) sendCount = BurstCount(current_->sendBursts);
}

double CChildThread::GetBurstKey(int32_t index, bool sendSide) {
    if (current_ == nullptr) return -1.0;
    const TcpSegment* first = nullptr;
    {
        CGuardedPtrList::Access record(ConnectionDataList(), current_);
        first = ReadBurst(sendSide ? current_->sendBursts : current_->receiveBursts, index).first;
    }
    if (first == nullptr) return -1.0;
    CGuardedPtrList::Access pack(PackDataList(), first);
    return first->frameKey;
}

ReplayConnection* CChildThread::NextConnection(int32_t& noSend, int32_t& noReceive) {
    while (current_ != nullptr) {
        {
            CGuardedPtrList::Access record(ConnectionDataList(), current_);
            current_ = current_->next;
        }
        if (current_ == nullptr) break;
        int32_t sendCount = 0;
        int32_t receiveCount = 0;
        {
            CGuardedPtrList::Access record(ConnectionDataList(), current_);
            sendCount = BurstCount(current_->sendBursts);
            receiveCount = BurstCount(current_->receiveBursts);
        }
        if (sendCount > 0 || receiveCount > 0) {
            noSend = sendCount > 0 ? 0 : 1;
            noReceive = receiveCount > 0 ? 0 : 1;
            return current_;
        }
    }
    noSend = 1;
    noReceive = 1;
    return nullptr;
}
