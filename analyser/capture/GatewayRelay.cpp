// The gateway side of CMainThread: one client relayed to the SCP, one direction at a time,
// every burst recorded in a file named after the peer that receives it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "analyser/capture/AppendFile.h"
#include "analyser/capture/CMainThread.h"
#include "analyser/capture/CWpcapLibrary.h"  // FormatIpAddress
#include "analyser/capture/MainThreadLog.h"
#include "core/CEventLog.h"
#include "core/TextFormat.h"

namespace {

using namespace capture::mainthreadlog;

// A burst is read as chunks of 2048 bytes and ends with the first chunk that comes short.
// Reading many chunks' worth at once ends it at the same place: a read whose length is not a
// multiple of the chunk held a short chunk last, one that is a multiple is followed by a wait
// for more. The larger read saves most of the system calls of a large transfer.
constexpr int32_t kChunk = 2048;
constexpr int32_t kChunksPerRead = 64;

}  // namespace

int CMainThread::ConnectRemote() {
    const int remote = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int error = remote < 0 ? errno : capture::ConnectUnlessWoken(remote, remoteAddress_,
                                                                        static_cast<uint16_t>(remotePort_), WakeFd());
    if (error == 0) return remote;
    if (remote >= 0) ::close(remote);
    statusText_ = FormatText("Could not connect to IP %s, Port: %d : %s", FormatIpAddress(remoteAddress_).c_str(),
                         static_cast<int>(ntohs(static_cast<uint16_t>(remotePort_))),
                         capture::SystemText(error).c_str());
    if (!Stopping()) PostNotice(statusText_);
    Error("SCUThread - " + statusText_);
    return -1;
}

void CMainThread::Relay(int client, uint32_t clientAddress, uint16_t clientPort) {
    const int remote = ConnectRemote();
    if (remote < 0) {
        ::close(client);
        return;
    }
    // Sends that cannot go on at once wait for room or for a stop request; bytes are passed on
    // as they come, without waiting to fill a segment.
    (void)capture::SetNonBlocking(client);
    const int noDelay = 1;
    (void)::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    (void)::setsockopt(remote, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    int32_t burstCounter = 1;
    bool peerClosed = false;
    int32_t step = 1;
    const uint16_t remotePort = ntohs(static_cast<uint16_t>(remotePort_));
    for (;;) {
        RelayBurst(client, remote, peerClosed, burstCounter, remoteAddress_, remotePort, clientAddress, clientPort,
                   step);
        ++step;
        if (peerClosed || Stopping()) break;
        RelayBurst(remote, client, peerClosed, burstCounter, clientAddress, clientPort, remoteAddress_, remotePort,
                   step);
        ++step;
        if (peerClosed || Stopping()) break;
    }
    ::close(remote);
    ::close(client);
}

int32_t CMainThread::RelayBurst(int from, int to, bool& peerClosed, int32_t& burstCounter, uint32_t fileAddress,
                                uint16_t filePort, uint32_t statusAddress, uint16_t statusPort, int32_t step) {
    if (Stopping()) return 0;
    std::vector<uint8_t>& buffer = relayBuffer_;
    buffer.resize(kChunk * kChunksPerRead);
    int32_t total = 0;
    capture::AppendFile file;
    std::string fileName;
    bool full = false;  // the last read ended on a whole chunk: more may be there already
    for (;;) {
        if (!full && capture::WaitReadable(from, WakeFd(), receiveTimeout_) != capture::WaitResult::Readable) break;
        if (Stopping()) break;
        ssize_t n;
        do {
            n = ::recv(from, buffer.data(), buffer.size(), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && full) {
            full = false;  // nothing yet: wait for it as after any whole chunk
            continue;
        }
        if (n == 0 || (n < 0 && (errno == ECONNABORTED || errno == ECONNRESET))) {
            peerClosed = true;
            Error("ChildThread - SendOutput: socket closed by the other peer");
            break;
        }
        if (n < 0) break;
        total += static_cast<int32_t>(n);
        if (!file.IsOpen()) {
            fileName = prefix_ + FormatText("%010" PRId64 "_%s_%u", int64_t{burstCounter} * 1000,
                                        FormatIpAddress(fileAddress).c_str(), static_cast<unsigned>(filePort));
            if (file.Open(fileName)) {
                ++burstCounter;
            } else {
                Error("MainThread - could not open input file: " + fileName);
                recordingComplete_ = false;
            }
        }
        if (file.IsOpen() && !file.Write(buffer.data(), static_cast<size_t>(n))) {
            Error("MainThread - could not write file: " + fileName + ": " + capture::SystemText(errno));
            recordingComplete_ = false;
            (void)file.Close();
        }
        bool failed = false;
        const int32_t sent = SendBuffer(to, failed, buffer.data(), static_cast<int32_t>(n));
        if (sent < n || failed) {
            peerClosed = true;
            break;
        }
        if (n % kChunk != 0) break;
        full = true;
    }
    if (file.IsOpen() && !file.Close()) {
        Error("MainThread - could not write file: " + fileName + ": " + capture::SystemText(errno));
        recordingComplete_ = false;
    }
    if (total > 0)
        ShowGatewayStatus(FormatText("%d: captured %d byte(s) from %s(%d)", step, total,
                                 FormatIpAddress(statusAddress).c_str(), static_cast<int>(statusPort)));
    else
        ShowGatewayStatus(FormatText("%d: working", step));
    return total;
}

int32_t CMainThread::SendBuffer(int socket, bool& failed, const uint8_t* bytes, int32_t length) {
    const bool debug = DebugOn();
    if (debug) Debug("ChildThread - SendOutput: ready to send a packet");
    int32_t sent = 0;
    while (sent < length && !Stopping()) {
        if (debug)
            Debug(FormatText("ChildThread - SendOutput: already sent %d byte(s), total %d byte(s), begin sending", sent,
                         length));
        const ssize_t n = ::send(socket, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (Stopping()) break;
        if (n > 0) {
            if (debug) Debug(FormatText("ChildThread - SendOutput: sent %d byte(s)", static_cast<int>(n)));
            sent += static_cast<int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (debug)
                Debug("ChildThread - SendOutput: A non-blocking socket operation could not be completed immediately, "
                      "to sleep 2ms");
            // Room to send, a stop request or 2 ms, whichever comes first.
            (void)capture::WaitWritable(socket, WakeFd(), 2000);
            continue;
        }
        Error("ChildThread - SendOutput: " + capture::SystemText(n < 0 ? errno : EPIPE));
        failed = true;
        break;
    }
    return sent;
}
