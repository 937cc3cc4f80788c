/*
 * Plays a list of steps as a small TCP server on its own thread. Serve accepts one connection at a
 * time, puts it in fd_ and calls the steps until one answers false. The static functions only
 * build those steps; each acts later, on the peer passed to it. For shutdown the destructor sets
 * stopping_ and writes to the wake pipe, which the waits poll, and joins the thread before closing
 * descriptors.
 */
#include "testsupport/ScriptedPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {
constexpr int kStepWaitMs = 5000;
}  // namespace

ScriptedPeer::ScriptedPeer(std::vector<Step> steps, int connections) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listen_, 16);
    socklen_t length = sizeof(address);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Without the pipe the waits still end, but only at their own time-outs.
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    // Started last, because Serve uses the listening socket and the pipe. Clients can connect from
    // here on, as the kernel queues them until accept.
    thread_ = std::thread([this, steps = std::move(steps), connections] { Serve(steps, connections); });
}

ScriptedPeer::~ScriptedPeer() {
    // Set before the write, so a thread woken by the pipe sees it. The byte is never read, which
    // keeps the pipe readable for later polls.
    stopping_ = true;
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
    // The thread uses the descriptors and connections_ without a lock, so it must be over before
    // they are closed.
    Join();
    for (int fd : connections_) {
        if (fd >= 0) ::close(fd);
    }
    ::close(listen_);
    for (int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

void ScriptedPeer::Join() {
    if (thread_.joinable()) thread_.join();
}

void ScriptedPeer::Serve(std::vector<Step> steps, int connections) {
    for (int served = 0; connections == kEveryConnection || served < connections; ++served) {
        // A counted peer waits 5 s for each connection; an open-ended one until it is destroyed.
        while (!WaitReadable(listen_, connections == kEveryConnection ? 100 : kStepWaitMs)) {
            if (stopping_ || connections != kEveryConnection) return;
        }
        fd_ = ::accept(listen_, nullptr, nullptr);
        // A failed accept still counts as one of the connections.
        if (fd_ < 0) continue;
        connections_.push_back(fd_);
        ++accepted_;
        for (const Step& step : steps) {
            if (!step(*this)) break;
        }
    }
}

bool ScriptedPeer::WaitReadable(int fd, int timeoutMs) const {
    if (stopping_) return false;
    pollfd entries[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(entries, wake_[0] >= 0 ? 2 : 1, timeoutMs) <= 0) return false;
    // Hang-ups and errors count as readable, so that the recv that follows reports them.
    return !stopping_ && (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool ScriptedPeer::ReadExactly(uint8_t* destination, uint32_t n) {
    uint32_t got = 0;
    while (got < n) {
        // The limit applies to each wait, not to the whole read, so a slow sender can take longer
        // in total.
        if (!WaitReadable(fd_, kStepWaitMs)) return false;
        const ssize_t r = ::recv(fd_, destination + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<uint32_t>(r);
    }
    return true;
}

ScriptedPeer::Step ScriptedPeer::ReadPdu() {
    return [](ScriptedPeer& peer) {
        Bytes header(6);
        if (!peer.ReadExactly(header.data(), 6)) return false;
        // Bytes 2 to 5 hold the length in big-endian order, without the 6 header bytes: 00 00 01
        // 00 means 256 more, 262 in all.
        const uint32_t length =
            (uint32_t{header[2]} << 24) | (uint32_t{header[3]} << 16) | (uint32_t{header[4]} << 8) | header[5];
        // Checked before the resize, so a senseless length cannot cause a huge allocation.
        if (length > (1u << 20)) return false;
        Bytes pdu = header;
        pdu.resize(6 + length);
        if (!peer.ReadExactly(pdu.data() + 6, length)) return false;
        peer.received.push_back(std::move(pdu));
        return true;
    };
}

ScriptedPeer::Step ScriptedPeer::Send(Bytes bytes) {
    return [bytes = std::move(bytes)](ScriptedPeer& peer) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error; SIGPIPE would end the
        // test process. A partial send also ends the script.
        return ::send(peer.fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    };
}

ScriptedPeer::Step ScriptedPeer::Trickle(Bytes bytes, int intervalMs) {
    return [bytes = std::move(bytes), intervalMs](ScriptedPeer& peer) {
        for (const uint8_t byte : bytes) {
            pollfd wake{peer.wake_[0], POLLIN, 0};
            // Polling the wake pipe doubles as the pause between bytes: a time-out means send the
            // next one, a readable pipe means stop.
            if (peer.stopping_ || (wake.fd >= 0 && ::poll(&wake, 1, intervalMs) > 0) || peer.stopping_) return false;
            if (::send(peer.fd_, &byte, 1, MSG_NOSIGNAL) != 1) return false;
        }
        return true;
    };
}

ScriptedPeer::Step ScriptedPeer::Close() {
    return [](ScriptedPeer& peer) {
        // Forgotten here so that the destructor does not close the number again, when it may
        // belong to another descriptor.
        for (int& fd : peer.connections_) {
            if (fd == peer.fd_) fd = -1;
        }
        ::close(peer.fd_);
        peer.fd_ = -1;
        return false;
    };
}

ScriptedPeer::Step ScriptedPeer::Reset() {
    return [](ScriptedPeer& peer) {
        // Lingering on with zero seconds makes close drop unsent data and send a reset.
        const linger abort{1, 0};
        (void)::setsockopt(peer.fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return Close()(peer);
    };
}

ScriptedPeer::Step ScriptedPeer::AwaitClose() {
    return [](ScriptedPeer& peer) {
        while (ReadPdu()(peer)) {
        }
        return false;
    };
}

ScriptedPeer::Step ScriptedPeer::Silence() {
    return [](ScriptedPeer& peer) {
        uint8_t buffer[4096];
        while (!peer.stopping_) {
            // A time-out is not the end; it only leads back to the check of stopping_.
            if (!peer.WaitReadable(peer.fd_, 100)) continue;
            if (::recv(peer.fd_, buffer, sizeof buffer, 0) <= 0) break;
        }
        return false;
    };
}

}  // namespace testsupport
