/*
 * Port lookup, wakeable waits, and the connect and close steps for sockets, all on plain
 * descriptors. The socket waits run through WaitFor into PollBoth, which polls the socket beside
 * an optional wake descriptor; the connect builds on the writable wait, and the sleep polls the
 * wake descriptor alone. A signal stays pending until Drain reads it, so waits keep ending as
 * Woken until then. Failures come back as values: an errno number, false, -1 or an error text.
 */
#include "analyser/capture/ReplaySockets.h"

#include <netdb.h>
#include <linux/tcp.h>  // tcp_info with the acknowledged byte count
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace capture {

PortLookup ResolvePortText(const std::string& text) {
    PortLookup result;
    // The number as atoi reads it: blanks, a sign, digits; saturated so a long text cannot wrap.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    // Digits stop at the first other character, so "104x" gives 104. The cap keeps the next step,
    // at most 10,000,000,009, well inside int64_t.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), 1'000'000'000);
    if (negative) value = -value;
    // Zero means either no digits, as in "http", or a literal 0; both go on to the service lookup.
    // "-5" and "70000" are refused here.
    if (value != 0) {
        if (value < 1 || value > 65535) {
            result.error = "port " + text + " is outside the range 1 to 65535";
            return result;
        }
        result.port = static_cast<uint16_t>(value);
        return result;
    }
    if (const servent* service = ::getservbyname(text.c_str(), nullptr); service != nullptr) {
        // s_port holds the port in network byte order, while PortLookup carries host order.
        result.port = ntohs(static_cast<uint16_t>(service->s_port));
        if (result.port != 0) return result;
    }
    result.port = 0;
    result.error = ::gai_strerror(EAI_SERVICE);
    return result;
}

WakeDescriptor::WakeDescriptor() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeDescriptor::~WakeDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeDescriptor::Signal() const {
    const uint64_t one = 1;
    // Non-blocking, so a signaller is never held up.
    if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);  // a full counter is still readable
}

void WakeDescriptor::Drain() const {
    uint64_t value = 0;
    // One read sets the counter back to zero however many signals were added; with none pending it
    // returns at once.
    if (fd_ >= 0) (void)!::read(fd_, &value, sizeof value);
}

namespace {

// Waits on the descriptors; the timeout in microseconds, negative for none.
int PollBoth(int fd, int wakeFd, int64_t timeoutMicroseconds, pollfd (&fds)[2], short events = POLLIN) {
    fds[0] = pollfd{fd, events, 0};
    fds[1] = pollfd{wakeFd, POLLIN, 0};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    timespec limit{};
    timespec* limitPointer = nullptr;
    // Zero polls once without waiting; a negative value leaves the pointer null, which ppoll takes
    // as no limit.
    if (timeoutMicroseconds >= 0) {
        limit.tv_sec = static_cast<time_t>(timeoutMicroseconds / 1'000'000);
        // 2,500,000 microseconds become 2 s and 500,000,000 ns; the remainder keeps tv_nsec below
        // a full second, as ppoll requires.
        limit.tv_nsec = static_cast<decltype(limit.tv_nsec)>((timeoutMicroseconds % 1'000'000) * 1000);
        limitPointer = &limit;
    }
    int n;
    do {
        n = ::ppoll(fds, count, limitPointer, nullptr);
    } while (n < 0 && errno == EINTR);
    return n;
}

WaitResult WaitFor(int fd, int wakeFd, int64_t timeoutMicroseconds, short events) {
    pollfd fds[2];
    const int n = PollBoth(fd, wakeFd, timeoutMicroseconds, fds, events);
    if (n < 0) return WaitResult::Failed;
    if (n == 0) return WaitResult::TimedOut;
    // Checked first, so a wake wins when the socket is ready too.
    if (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) return WaitResult::Woken;
    // An error or hang-up on the socket is left to the receive, which reports it.
    return WaitResult::Readable;
}

}  // namespace

WaitResult WaitReadable(int fd, int wakeFd, int64_t timeoutMicroseconds) {
    return WaitFor(fd, wakeFd, timeoutMicroseconds, POLLIN);
}

WaitResult WaitWritable(int fd, int wakeFd, int64_t timeoutMicroseconds) {
    return WaitFor(fd, wakeFd, timeoutMicroseconds, POLLOUT);
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // The flags read first are kept; F_SETFL alone would replace them.
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The descriptor stays open and non-blocking on every return, so closing it is left to the caller.
int ConnectUnlessWoken(int fd, uint32_t address, uint16_t port, int wakeFd, int64_t timeoutMicroseconds) {
    if (!SetNonBlocking(fd)) return errno;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = address;
    remote.sin_port = port;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    for (;;) {
        const WaitResult waited = WaitWritable(fd, wakeFd, timeoutMicroseconds);
        if (waited == WaitResult::Woken) return ECANCELED;
        if (waited == WaitResult::TimedOut) return ETIMEDOUT;
        if (waited == WaitResult::Failed) return errno;
        if (waited == WaitResult::Readable) break;  // writable: made or failed
    }
    // Writable only says the attempt has ended; SO_ERROR tells how, 0 for connected or a value
    // such as ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

bool SleepUnlessWoken(int wakeFd, int32_t milliseconds) {
    if (milliseconds <= 0) return false;
    if (wakeFd < 0) {
        timespec pause{};
        pause.tv_sec = milliseconds / 1000;
        pause.tv_nsec = static_cast<decltype(pause.tv_nsec)>(milliseconds % 1000) * 1'000'000;
        // nanosleep writes the time left back into pause, so an interrupted sleep resumes with the
        // remainder.
        while (::nanosleep(&pause, &pause) < 0 && errno == EINTR) {
        }
        return false;
    }
    pollfd fds[2];
    // The wake descriptor takes the socket's place here, so any ready result means woken; timeout
    // and failure both give false.
    const int n = PollBoth(wakeFd, -1, int64_t{milliseconds} * 1000, fds);
    return n > 0;
}

std::string SystemText(int error) {
    char buffer[256];
    // The GNU variant returns the text, which may or may not be the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

int64_t AcknowledgedBytes(int fd) {
    tcp_info info{};
    // Goes in as the room offered and comes back as the bytes the kernel filled, which the check
    // below relies on.
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
    // A kernel older than the field gives a shorter structure.
    if (length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return -1;
    return static_cast<int64_t>(info.tcpi_bytes_acked);
}

void CloseWithReset(int fd) {
    if (fd < 0) return;
    // Linger on with zero seconds makes close drop unsent data and send a reset.
    const linger abort{1, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

SocketCloser::~SocketCloser() {
    // A negative fd is skipped, so setting it to -1 keeps the socket open past the scope.
    if (fd >= 0) ::close(fd);
}

}  // namespace capture
