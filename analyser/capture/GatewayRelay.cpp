// The gateway side of CMainThread: one client relayed to the SCP, one direction at a time,
// every burst recorded in a file named after the peer that receives it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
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
    // The SCP time-out bounds the connect; a dropped SYN is sent again after 1 s, so the wait
    // is 3 s at the least.
    const int64_t connectMicroseconds = std::max<int64_t>(scpTimeout_, 3'000'000);
    const int remote = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int error = remote < 0 ? errno
                                 : capture::ConnectUnlessWoken(remote, remoteAddress_, static_cast<uint16_t>(remotePort_),
                                                               WakeFd(), connectMicroseconds);
    if (error == 0) return remote;
    if (remote >= 0) ::close(remote);
    statusText_ = FormatText("Could not connect to IP %s, Port: %d : %s", FormatIpAddress(remoteAddress_).c_str(),
                         static_cast<int>(ntohs(static_cast<uint16_t>(remotePort_))),
                         capture::SystemText(error).c_str());
    if (!Stopping()) PostNotice(statusText_);
    Error("SCUThread - " + statusText_);
    return -1;
}

void CMainThread::RefuseWaitingClients() {
    if (listener_ < 0) return;
    for (;;) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 0) != 1) return;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int other = ::accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (other < 0) return;
        ::close(other);
        const std::string text = FormatText("Refused %s(%d): one association is relayed per Start",
                                            FormatIpAddress(address.sin_addr.s_addr).c_str(),
                                            static_cast<int>(ntohs(address.sin_port)));
        Error("MainThread - " + text);
        ShowGatewayStatus(text);
    }
}

void CMainThread::WaitForTraffic(int client, int remote) {
    for (;;) {
        pollfd entries[4] = {{client, POLLIN, 0}, {remote, POLLIN, 0}, {WakeFd(), POLLIN, 0}, {listener_, POLLIN, 0}};
        const nfds_t count = listener_ >= 0 ? 4 : 3;
        const int ready = ::poll(entries, count, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || Stopping()) return;
        if (count == 4 && (entries[3].revents & POLLIN) != 0) RefuseWaitingClients();
        if ((entries[0].revents | entries[1].revents | entries[2].revents) != 0) return;
    }
}

bool CMainThread::Relay(int client, uint32_t clientAddress, uint16_t clientPort) {
    const int remote = ConnectRemote();
    if (remote < 0) {
        ::close(client);
        return false;
    }
    remoteSocket_ = remote;
    // Sends that cannot go on at once wait for room or for a stop request; bytes are passed on
    // as they come, without waiting to fill a segment.
    (void)capture::SetNonBlocking(client);
    const int noDelay = 1;
    (void)::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    (void)::setsockopt(remote, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    int32_t burstCounter = 1;
    int32_t step = 1;
    int64_t fromClient = 0;
    const uint16_t remotePort = ntohs(static_cast<uint16_t>(remotePort_));
    clientWatch_.Reset();
    remoteWatch_.Reset();
    clientReadDone_ = false;
    remoteReadDone_ = false;
    bursts_[0].clear();
    bursts_[1].clear();
    bool reset = false;
    // Each direction is relayed until its sender closes it; a close (FIN) is passed on as a
    // close of the same direction, and the other direction goes on until it closes too. A reset
    // on either side ends both.
    while (!(clientReadDone_ && remoteReadDone_)) {
        RefuseWaitingClients();
        RelayEnd end = RelayEnd::Open;
        int32_t asked = 0;
        if (!clientReadDone_) {
            asked = RelayBurst(client, remote, end, burstCounter, remoteAddress_, remotePort, clientAddress, clientPort, step);
            fromClient += asked;
            ++step;
            // A connect without a byte, closed or reset (a port scan's handshake): no association.
            if ((end == RelayEnd::Closed || end == RelayEnd::ReadReset) && fromClient == 0) break;
            if (end == RelayEnd::Closed) {
                clientReadDone_ = true;
                (void)::shutdown(remote, SHUT_WR);
                Information("MainThread - the client closed its sending side: passed on to the SCP");
            } else if (end != RelayEnd::Open) {
                ReportReset(end == RelayEnd::ReadReset, client, remote, clientAddress, clientPort);
                reset = true;
                break;
            }
        }
        if (Stopping()) break;
        int32_t answered = 0;
        if (!remoteReadDone_) {
            end = RelayEnd::Open;
            answered = RelayBurst(remote, client, end, burstCounter, clientAddress, clientPort, remoteAddress_, remotePort, step);
            ++step;
            if (end == RelayEnd::Closed) {
                remoteReadDone_ = true;
                (void)::shutdown(client, SHUT_WR);
                Information("MainThread - the SCP closed its sending side: passed on to the client");
            } else if (end != RelayEnd::Open) {
                ReportReset(end == RelayEnd::SendFailed, client, remote, clientAddress, clientPort);
                reset = true;
                break;
            }
        }
        if (Stopping() || (clientReadDone_ && remoteReadDone_)) break;
        // Neither side had anything: wait for one of them instead of polling by the time-out.
        if (asked == 0 && answered == 0) WaitForTraffic(clientReadDone_ ? -1 : client, remoteReadDone_ ? -1 : remote);
    }
    // A stop while a side had not taken everything relayed to it: the recording holds bytes that
    // side may never have received.
    if (!reset && Stopping()) ReportUndelivered(client, remote, clientAddress, clientPort);
    if (reset) {
        capture::CloseWithReset(remote);
        capture::CloseWithReset(client);
    } else {
        ::close(remote);
        ::close(client);
    }
    remoteSocket_ = -1;
    return fromClient > 0;
}

std::string CMainThread::DeliveryText(bool towardsClient, int socket, int64_t& relayed, int64_t& acknowledged) const {
    const std::vector<BurstRecord>& bursts = bursts_[towardsClient ? 0 : 1];
    relayed = 0;
    for (const BurstRecord& b : bursts) relayed += b.bytes;
    acknowledged = capture::AcknowledgedBytes(socket);
    if (acknowledged < 0)
        return FormatText("%" PRId64 " byte(s) had been relayed to it, how many of them it received is not known", relayed);
    if (acknowledged >= relayed) return FormatText("it had received all %" PRId64 " byte(s) relayed to it", relayed);
    // The burst file that holds the first byte it did not acknowledge.
    int64_t before = 0;
    size_t k = 0;
    while (k + 1 < bursts.size() && before + bursts[k].bytes <= acknowledged) before += bursts[k++].bytes;
    const std::string file = bursts.empty() ? std::string() : bursts[k].file.substr(prefix_.size());
    return FormatText("delivery to it stopped after %" PRId64 " of the %" PRId64 " byte(s) relayed to it, in burst file "
                      "%s after %" PRId64 " of its %" PRId64 " byte(s)",
                      acknowledged, relayed, file.c_str(), acknowledged - before,
                      bursts.empty() ? int64_t{0} : bursts[k].bytes);
}

std::string CMainThread::SideText(bool client, uint32_t clientAddress, uint16_t clientPort) const {
    return client ? FormatText("client %s(%d)", FormatIpAddress(clientAddress).c_str(), static_cast<int>(clientPort))
                  : FormatText("SCP %s(%d)", FormatIpAddress(remoteAddress_).c_str(),
                               static_cast<int>(ntohs(static_cast<uint16_t>(remotePort_))));
}

void CMainThread::ReportReset(bool clientReset, int client, int remote, uint32_t clientAddress, uint16_t clientPort) {
    int64_t relayed = 0;
    int64_t acknowledged = 0;
    const std::string where = DeliveryText(clientReset, clientReset ? client : remote, relayed, acknowledged);
    MarkIncomplete(FormatText("The %s reset the connection: %s. The recording is incomplete.",
                              SideText(clientReset, clientAddress, clientPort).c_str(), where.c_str()),
                   true);
}

void CMainThread::ReportUndelivered(int client, int remote, uint32_t clientAddress, uint16_t clientPort) {
    for (const bool towardsClient : {true, false}) {
        int64_t relayed = 0;
        int64_t acknowledged = 0;
        const std::string where = DeliveryText(towardsClient, towardsClient ? client : remote, relayed, acknowledged);
        if (acknowledged < 0 || acknowledged >= relayed) continue;
        MarkIncomplete(FormatText("Stopped while the %s had not received everything relayed to it: %s. The recording "
                                  "is incomplete.",
                                  SideText(towardsClient, clientAddress, clientPort).c_str(), where.c_str()),
                       false);
        return;
    }
}

void CMainThread::MarkIncomplete(const std::string& text, bool notice) {
    recordingComplete_ = false;
    {
        std::lock_guard lock(reasonMutex_);
        incompleteReason_ = text;
    }
    Error("MainThread - " + text);
    // Beside the burst files, so whoever reads the recording finds where it stops holding what
    // was delivered.
    capture::AppendFile note;
    const std::string notePath = prefix_ + kDeliveryNoteName;
    const std::string line = text + "\n";
    if (!note.Open(notePath) || !note.Write(reinterpret_cast<const uint8_t*>(line.data()), line.size()) || !note.Close())
        Error("MainThread - could not write file: " + notePath + ": " + capture::SystemText(errno));
    if (notice) PostNotice(text);
}

int32_t CMainThread::RelayBurst(int from, int to, RelayEnd& end, int32_t& burstCounter, uint32_t fileAddress,
                                uint16_t filePort, uint32_t statusAddress, uint16_t statusPort, int32_t step) {
    if (Stopping()) return 0;
    std::vector<uint8_t>& buffer = relayBuffer_;
    buffer.resize(kChunk * kChunksPerRead);
    int32_t total = 0;
    capture::AppendFile file;
    std::string fileName;
    bool full = false;  // the last read ended on a whole chunk: more may be there already
    const bool towardsRemote = to == remoteSocket_;
    capture::ReplayPduWatch& watch = from == remoteSocket_ ? remoteWatch_ : clientWatch_;
    BurstRecord* record = nullptr;
    for (;;) {
        if (!full) {
            const capture::WaitResult waited = capture::WaitReadable(from, WakeFd(), receiveTimeout_);
            if (waited != capture::WaitResult::Readable) {
                if (waited != capture::WaitResult::TimedOut || total == 0 || !watch.InsidePdu() ||
                    !WaitEitherSide(from, to))
                    break;
                continue;
            }
        }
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
            end = n == 0 ? RelayEnd::Closed : RelayEnd::ReadReset;
            Error("ChildThread - SendOutput: socket closed by the other peer");
            break;
        }
        if (n < 0) break;
        total += static_cast<int32_t>(n);
        watch.Feed(buffer.data(), static_cast<size_t>(n));
        if (record == nullptr) {
            fileName = prefix_ + FormatText("%010" PRId64 "_%s_%u", int64_t{burstCounter} * 1000,
                                        FormatIpAddress(fileAddress).c_str(), static_cast<unsigned>(filePort));
            if (file.Open(fileName)) {
                ++burstCounter;
            } else {
                Error("MainThread - could not open input file: " + fileName);
                recordingComplete_ = false;
            }
            bursts_[towardsRemote ? 1 : 0].push_back(BurstRecord{fileName, 0});
            record = &bursts_[towardsRemote ? 1 : 0].back();
        }
        record->bytes += n;
        if (file.IsOpen() && !file.Write(buffer.data(), static_cast<size_t>(n))) {
            Error("MainThread - could not write file: " + fileName + ": " + capture::SystemText(errno));
            recordingComplete_ = false;
            (void)file.Close();
        }
        bool failed = false;
        const int32_t sent = SendBuffer(to, failed, buffer.data(), static_cast<int32_t>(n));
        if (sent < n || failed) {
            if (failed) end = RelayEnd::SendFailed;
            else end = RelayEnd::Open;  // a stop request cut the send short
            break;
        }
        if (n % kChunk != 0) {
            // A PDU that is not complete yet stays in this burst, however slowly its bytes
            // come, unless the other side speaks meanwhile.
            if (!watch.InsidePdu() || !WaitEitherSide(from, to)) break;
            continue;
        }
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

bool CMainThread::WaitEitherSide(int from, int to) {
    // A side whose sending side is closed has nothing more to say: only its end would wake the
    // wait, at once and again.
    const bool toDone = to == remoteSocket_ ? remoteReadDone_ : clientReadDone_;
    for (;;) {
        pollfd entries[3] = {{from, POLLIN, 0}, {toDone ? -1 : to, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
        const int ready = ::poll(entries, 3, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || Stopping()) return false;
        if (entries[1].revents != 0 || entries[2].revents != 0) return false;
        return entries[0].revents != 0;
    }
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
