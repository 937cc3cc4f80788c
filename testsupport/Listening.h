// Listeners for tests that start servers and peers: nothing connects before the listener
// listens, and a port chosen before its listener binds it is tried again when someone else
// took it in between.
//
//   const uint16_t port = testsupport::OnFreePort([&](uint16_t p) {
//       server.Start(p);
//       if (testsupport::WaitUntilListening(p, ::getpid(), [&] { return server.Running(); })) return true;
//       server.Stop();  // the port was taken: the next one is tried
//       return false;
//   });
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace testsupport {

// A loopback port nobody holds right now (bound to port 0, read, closed): only for listeners
// started through OnFreePort, which tries again when the port is gone by the time they bind it.
uint16_t FreeLoopbackPort();

// Whether a TCP socket listens on the port in this thread's network namespace, read from the
// kernel's tables without connecting (a probe connection would be taken by the listener as a
// client). With `owner` > 0 only a socket of that process counts.
bool Listening(uint16_t port, pid_t owner = 0);

// Waits until `owner` (0: anyone) listens on the port. False when `limit` passes or as soon as
// `alive` (when given) answers false: the listener gave up, for instance on a port taken.
bool WaitUntilListening(uint16_t port, pid_t owner, const std::function<bool()>& alive = {},
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

// Calls `listen` with fresh free loopback ports until it answers true (it starts the listener,
// waits with WaitUntilListening and ends a listener that failed); at most `tries` times.
// The port it listens on, or 0.
uint16_t OnFreePort(const std::function<bool(uint16_t port)>& listen, int tries = 8);

// A loopback port that refuses every connection for as long as the object lives: bound and not
// listening, so no other socket can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace testsupport
