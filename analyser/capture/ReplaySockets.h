// Socket steps of the listening replay and the gateway: port texts, bounded waits that a
// wake descriptor cuts short, and sends that go on until every byte is out.
#pragma once

#include <cstdint>
#include <string>

namespace capture {

// A listening port from its text: a decimal number (leading blanks and digits, as atoi reads
// it), else the port of the service of that name (any protocol). A number outside 1..65535 is
// refused rather than folded into range. On failure port is 0 and error holds the reason.
struct PortLookup {
    uint16_t port = 0;
    std::string error;
};
PortLookup ResolvePortText(const std::string& text);

// An eventfd that wakes waits from another thread. Signal may be called from any thread at
// any time; Drain clears it for the next run.
class WakeDescriptor {
public:
    WakeDescriptor();
    ~WakeDescriptor();
    WakeDescriptor(const WakeDescriptor&) = delete;
    WakeDescriptor& operator=(const WakeDescriptor&) = delete;

    int fd() const { return fd_; }
    void Signal() const;
    void Drain() const;

private:
    int fd_ = -1;
};

enum class WaitResult { Readable, TimedOut, Woken, Failed };

// Waits until fd is readable, at most timeoutMicroseconds (a negative value: no limit), or
// until the wake descriptor is signalled (-1: none). A million microseconds or more is a wait
// of whole seconds plus the rest.
WaitResult WaitReadable(int fd, int wakeFd, int64_t timeoutMicroseconds);
// The same for room to send.
WaitResult WaitWritable(int fd, int wakeFd, int64_t timeoutMicroseconds);

// Connects a non-blocking TCP socket to an IPv4 address and port (both in network byte
// order), waiting until it is made, refused or the wake descriptor is signalled, and at most
// timeoutMicroseconds (negative: no limit). 0 when connected, else the errno value (ECANCELED
// when woken, ETIMEDOUT when the time ran out).
int ConnectUnlessWoken(int fd, uint32_t address, uint16_t port, int wakeFd, int64_t timeoutMicroseconds = -1);

// Makes a socket non-blocking; false when that fails.
bool SetNonBlocking(int fd);

// The bytes of the connection's outgoing stream the peer has acknowledged (the system's count,
// kept after a reset); -1 when the system does not say.
int64_t AcknowledgedBytes(int fd);
// Closes a TCP socket with a reset rather than an orderly close: the peer learns that the
// connection was cut.
void CloseWithReset(int fd);

// Sleeps the given milliseconds, or less when the wake descriptor is signalled. True when woken.
bool SleepUnlessWoken(int wakeFd, int32_t milliseconds);

// Closes a socket when the scope ends, however its interaction ends.
struct SocketCloser {
    int fd;
    ~SocketCloser();
};

// The system's text for an errno value.
std::string SystemText(int error);

}  // namespace capture
