#include "analyser/capture/CMainThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <vector>
#include <stop_token>

#include "analyser/capture/AppendFile.h"
#include "analyser/capture/CChildThread.h"
#include "analyser/capture/ReplayBursts.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/CWpcapLibrary.h"  // FormatIpAddress
#include "analyser/capture/MainThreadLog.h"
#include "analyser/capture/ReplaySockets.h"
#include "core/CEventLog.h"
#include "core/TextFormat.h"

using namespace capture::mainthreadlog;

CMainThread::CMainThread() = default;

CMainThread::~CMainThread() {
    RequestStop();
    StopAndWait();
}

void CMainThread::SetConnections(ReplayConnection* first) {
    firstConnection_ = first;
    currentConnection_ = first;
}

void CMainThread::SetGateway(uint16_t remotePort, uint32_t remoteAddress, int32_t scpTimeout, std::string prefix) {
    gateway_ = true;
    remotePort_ = htons(remotePort);
    remoteAddress_ = htonl(remoteAddress);
    scpTimeout_ = scpTimeout;
    prefix_ = std::move(prefix);
}

bool CMainThread::Start(capture::ReplayWindow window, uint32_t stackSize, const void* securityAttributes) {
    window_ = window;
    if (portText_.empty()) {
        Error("MainThread - Port not valid");
        return false;
    }
    if (!CBaseThread::Start(stackSize, securityAttributes)) {
        Error("MainThread - Main thread not created");
        return false;
    }
    Information("MainThread - Main thread created");
    Debug("MainThread - Main thread created");
    return true;
}

void CMainThread::RequestStop() {
    {
        std::lock_guard<std::mutex> guard(embeddedMutex_);
        if (embedded_ != nullptr) embedded_->Stop();
    }
    CBaseThread::RequestStop();  // the run's stop callback signals the wake descriptor
    wake_.Signal();
}

bool CMainThread::Shutdown() {
    const bool running = IsRunning();
    RequestStop();
    if (!running) {
        Error("MainThread - Shutdown could not connect socket");
        return false;
    }
    Information("MainThread - MainThread is shut down");
    return true;
}

void CMainThread::PostNotice(const std::string& text, bool always) {
    statusText_ = text;
    if ((always || !Stopping()) && notices_ != nullptr) notices_->Notice(window_, statusText_);
}

void CMainThread::ShowGatewayStatus(const std::string& text) {
    if (notices_ != nullptr) notices_->GatewayStatus(window_, text);
}

void CMainThread::Execute() {
    // Every stop request of this run wakes the waits; a signal left from an earlier run is
    // cleared first.
    wake_.Drain();
    std::stop_callback wakeOnStop(StopToken(), [this] { wake_.Signal(); });
    statusText_.clear();
    recordingComplete_ = true;
    {
        std::lock_guard lock(reasonMutex_);
        incompleteReason_.clear();
    }
    currentConnection_ = firstConnection_;

    const capture::PortLookup port = capture::ResolvePortText(portText_);
    if (port.port == 0) {
        Error("MainThread - could not resolv port:" + port.error);
        PostNotice("Could not resolv port: " + port.error);
        return;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        const std::string text = capture::SystemText(errno);
        Error("MainThread - could not create socket:" + text);
        PostNotice("Could not create socket: " + text, true);
        return;
    }
    // A port left in TIME_WAIT by an earlier run can be listened on again at once; a port that
    // another socket listens on is still refused.
    const int reuse = 1;
    (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(bindAddress_);
    local.sin_port = htons(port.port);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const std::string text = capture::SystemText(errno);
        ::close(listener);
        Error("MainThread - could not bind socket:" + text);
        PostNotice("Could not bind socket: " + text);
        return;
    }
    if (::listen(listener, 5) != 0) {
        const std::string text = capture::SystemText(errno);
        ::close(listener);
        Error("MainThread - could not listen socket: " + text);
        PostNotice("Could not listen socket: " + text);
        return;
    }
    Debug("MainThread - the certain local IP port listened ");

    try {
        ServeClients(listener);
    } catch (const char* text) {
        // A record, burst array or segment its owner unregistered: the run ends and the page
        // hears why.
        ::close(listener);
        Error(text);
        PostNotice(text);
        return;
    }

    Debug("MainThread - MainThread terminated");
    Information("MainThread - MainThread terminated");
    ::close(listener);
}

// The next client, or -1 when the wait fails or a stop request wakes it; its address as accept
// gave it (a client that reset at once has none any more for getpeername).
int CMainThread::AcceptClient(int listener, sockaddr_in* address) {
    for (;;) {
        const capture::WaitResult waited = capture::WaitReadable(listener, WakeFd(), -1);
        if (waited != capture::WaitResult::Readable) return -1;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int client = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (client >= 0 && address != nullptr) *address = peer;
        if (client >= 0) return client;
        // A client that went away before it was taken: wait for the next one.
        if (errno != ECONNABORTED && errno != EINTR && errno != EAGAIN) return -1;
    }
}

void CMainThread::ServeClients(int listener) {
    if (gateway_) {
        // One association per run; a client that connects and leaves without a byte (a port
        // scan) is recorded and the gateway waits for the next.
        listener_ = listener;
        for (;;) {
            sockaddr_in address{};
            const int client = AcceptClient(listener, &address);
            if (client < 0) break;
            if (Stopping()) {
                ::close(client);
                break;
            }
            const bool relayed = Relay(client, address.sin_addr.s_addr, ntohs(address.sin_port));
            if (relayed || Stopping() || !statusText_.empty()) {
                RefuseWaitingClients();
                if (!Stopping() && statusText_.empty()) PostNotice("CycleFinished");
                break;
            }
            const std::string text = FormatText("%s(%d) connected and left without a byte: not an association",
                                                FormatIpAddress(address.sin_addr.s_addr).c_str(),
                                                static_cast<int>(ntohs(address.sin_port)));
            Error("MainThread - " + text);
            ShowGatewayStatus(text);
        }
        listener_ = -1;
        return;
    }
    currentConnection_ = firstConnection_;
    for (;;) {
        const int client = AcceptClient(listener);
        if (client < 0) return;
        if (Stopping()) {
            ::close(client);
            return;
        }
        scpClient_ = ScpClient{};
        {
            const capture::SocketCloser guard{client};  // also when a record was unregistered under the replay
            ReplayClient(client);
        }
        if (Stopping()) return;
        if (!scpClient_.reason.empty()) {
            // A client that did not play the record to its end: the page hears how far it got and
            // why, and the next client gets the same record.
            PostNotice(ClientEndText());
            continue;
        }
        ReplayConnection* next = nullptr;
        {
            CGuardedPtrList::Access access(ConnectionDataList(), currentConnection_);
            next = currentConnection_->next;
        }
        if (next != nullptr) {
            currentConnection_ = next;
        } else {
            currentConnection_ = firstConnection_;
            PostNotice("CycleFinished");
        }
    }
}

int64_t CMainThread::RequestBound(int64_t captured) { return 2 * captured + kRequestSlack; }

int64_t CMainThread::AnswerWaitMs() const {
    return int64_t{200} * (std::max<int32_t>(receiveTimeout_, 0) / 1000 + std::max<int32_t>(sendWaitTime_, 0));
}

capture::ReplayWindow CMainThread::ConnectionFrame() {
    CGuardedPtrList::Access access(ConnectionDataList(), currentConnection_);
    return currentConnection_->connectionFrame;
}

void CMainThread::ShowProgress(int32_t total, int32_t position, const std::string& text) {
    if (notices_ == nullptr) return;
    capture::ReplayWindow frame = nullptr;
    {
        CGuardedPtrList::Access access(ConnectionDataList(), currentConnection_);
        frame = currentConnection_->connectionFrame;
    }
    notices_->ScpProgress(window_, frame, total, position, text);
}

double CMainThread::GetBurstKey(int32_t index, bool sendSide) {
    if (currentConnection_ == nullptr) return -1.0;
    return capture::ReadBurstKey(currentConnection_, index, sendSide);
}

void CMainThread::ReplayClient(int client) {
    (void)capture::SetNonBlocking(client);  // sends that cannot go on at once wait for room or a stop
    int32_t runMode = 1;
    capture::ReplayWindow related = nullptr;
    {
        CGuardedPtrList::Access access(ConnectionDataList(), currentConnection_);
        runMode = currentConnection_->runMode;
        related = currentConnection_->relatedFrame;
    }
    if (related == nullptr || runMode != 0) {
        Interaction(client);
        if (related != nullptr && notices_ != nullptr) (void)notices_->StartSynchronized(related, 1);
        return;
    }
    ReplayConnection* scuHead = notices_ != nullptr ? notices_->StartSynchronized(related, 0) : nullptr;
    if (scuHead == nullptr)
        Interaction(client);
    else
        SynchronizedReplay(client, scuHead);
}

void CMainThread::Interaction(int client) {
    const capture::BurstCounts counts = capture::ReadBurstCounts(currentConnection_);
    const int32_t count = counts.send;
    bool peerClosed = false;
    int32_t i = 0;
    for (; i < count && !Stopping(); ++i) {
        (void)GetInput(client, i, peerClosed, count);
        if (Stopping() || peerClosed) break;
        (void)SendOutput(client, i, peerClosed, count);
        if (Stopping() || peerClosed) break;
    }
    // A client that closed or was dropped gives nothing more: its last burst is not waited for.
    if (i < counts.receive && !peerClosed && !Stopping()) {
        const int64_t received = GetInput(client, i, peerClosed, count);
        Debug(FormatText("CMainThread - Received data %lld byte(s)", static_cast<long long>(received)));
    }
}

void CMainThread::EndClient(int client, int32_t index, std::string reason, uint8_t abortReason) {
    if (!scpClient_.reason.empty()) return;
    scpClient_.reason = std::move(reason);
    scpClient_.missingFrom = index;
    if (abortReason != kNoAbort) {
        // Source 2 (the service provider) and the reason; a client that is gone does not get it.
        const uint8_t abort[10] = {0x07, 0, 0, 0, 0, 4, 0, 0, 2, abortReason};
        (void)::send(client, abort, sizeof abort, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    Error("MainThread - " + scpClient_.reason);
}

std::string CMainThread::ClientEndText() {
    const capture::BurstCounts counts = capture::ReadBurstCounts(currentConnection_);
    std::string missing;
    for (int32_t k = std::max(scpClient_.missingFrom, 0); k < counts.receive && !Stopping(); ++k) {
        const capture::BurstMessages request = capture::ReadBurstMessages(currentConnection_, k, false);
        const std::string what = request.pdusOnly && !request.messages.empty()
                                     ? request.messages.front().Text()
                                     : FormatText("%lld byte(s)", static_cast<long long>(request.bytes));
        missing += (missing.empty() ? "" : ", ") + std::to_string(k + 1) + " (" + what + ")";
    }
    std::string text = FormatText("played %d of %d bursts: ", scpClient_.answersSent, std::max(counts.send, 0)) +
                       scpClient_.reason;
    if (!missing.empty()) text += "; requests not received: " + missing;
    return text;
}

// The same words whichever limit of the wait ended it (its cycles, Continue, or the drop of a
// client that dribbles), so the notice does not depend on how fast the machine ran.
std::string CMainThread::NotCameText(const std::string& request, int64_t total, int64_t required) {
    return FormatText("%s did not come within the wait: %lld of %lld byte(s) came", request.c_str(),
                      static_cast<long long>(total), static_cast<long long>(required));
}

int64_t CMainThread::GetInput(int client, int32_t index, bool& peerClosed, int32_t count) {
    const capture::BurstSpan span = capture::ReadBurstSpan(currentConnection_, index, false);
    if (span.first == nullptr) return 0;
    capture::AppendFile log;
    std::string logPath;
    {
        CGuardedPtrList::Access access(ConnectionDataList(), currentConnection_);
        logPath = currentConnection_->receivedLogPath;
    }
    if (!logPath.empty() && !Stopping() && !log.Open(logPath)) Error("MainThread - could not open input file: " + logPath);
    // What the client must send: the captured request, read as PDUs. The first request is an
    // A-ASSOCIATE-RQ whatever was captured; a captured request that is not PDUs is taken by its
    // length.
    const capture::BurstMessages captured = capture::ReadBurstMessages(currentConnection_, index, false);
    if (Stopping() || captured.bytes == 0) return 0;
    const int64_t required = captured.bytes;
    const bool byPdus = index == 0 || captured.pdusOnly;
    const capture::ReplayMessage expected =
        index == 0 ? capture::ReplayMessage{0x01, 0, -1}
                   : (captured.messages.empty() ? capture::ReplayMessage{} : captured.messages.front());
    const int64_t bound = RequestBound(required);
    capture::ReplayMessageReader came(static_cast<uint64_t>(bound));
    const std::string requestName = FormatText("request %d", index + 1);

    std::vector<uint8_t>& buffer = receiveBuffer_;
    buffer.resize(kReceiveChunk);
    int64_t total = 0;
    // Whether what came is the captured request: its first message has the captured key.
    bool matched = false;
    // Whether what came is the whole request: whole PDUs, as many bytes or PDUs as captured.
    const auto whole = [&] {
        if (!byPdus) return total >= required;
        return matched && came.AtBoundary() &&
               (total >= required || came.WholePdus() >= std::max<uint64_t>(captured.pdus, 1));
    };
    // A client whose first message is not the captured one, or that sends what is not PDUs, is
    // ended at once.
    const auto judge = [&] {
        if (!byPdus) return true;
        if (!came.Fault().empty()) {
            EndClient(client, index,
                      FormatText("the client sent %s where %s was expected", came.Fault().c_str(),
                                 index == 0 ? "an A-ASSOCIATE-RQ" : ("request " + std::to_string(index + 1)).c_str()),
                      kAbortUnrecognized);
            return false;
        }
        if (index == 0 && came.FirstType() != 0 && came.FirstType() != 0x01) {
            EndClient(client, index,
                      "the client's first PDU was " + capture::ReplayPduWatch::TypeName(came.FirstType()) +
                          ", not A-ASSOCIATE-RQ; nothing captured was sent",
                      kAbortUnexpected);
            return false;
        }
        if (!matched && !came.Messages().empty()) {
            if (!capture::SameRequest(expected, came.Messages().front())) {
                EndClient(client, index,
                          "the client sent " + came.Messages().front().Text() + " where " + requestName + " was " +
                              expected.Text(),
                          kAbortUnexpected);
                return false;
            }
            matched = true;
        }
        if (total > bound) {
            EndClient(client, index,
                      FormatText("the client sent more than %lld byte(s) for %s (captured: %lld byte(s))",
                                 static_cast<long long>(bound), requestName.c_str(), static_cast<long long>(required)),
                      kAbortUnexpected);
            return false;
        }
        return true;
    };

    // A silent client costs the 200 cycles of a wait; one that dribbles its bytes just often
    // enough to keep every wait short of its time-out could stretch them without end, so the
    // client is dropped when the wait has lasted twice what 200 idle cycles take.
    const int64_t waitMs = AnswerWaitMs();
    const int64_t dropMs = 2 * std::max<int64_t>(waitMs, 1000);
    const auto dropAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(dropMs);
    bool dropped = false;
    bool ended = false;
    for (int32_t cycle = 0; cycle < 200 && !whole() && !Stopping() && !ended; ++cycle) {
        if (cycle > 1 && interruptFlag.exchange(false)) break;
        if (cycle == 2 && count > 0) {
            const std::string text = FormatText("Waiting for the client's burst %d: %lld of %lld byte(s) came; the wait "
                                                "ends within %lld ms, Continue goes on",
                                                index + 1, static_cast<long long>(total),
                                                static_cast<long long>(required), static_cast<long long>(waitMs));
            Information("MainThread - " + text);
            if (notices_ != nullptr) notices_->Waiting(window_, ConnectionFrame(), true, text);
        }
        while (!whole()) {
            if (std::chrono::steady_clock::now() >= dropAt) {
                dropped = true;
                break;
            }
            if (capture::WaitReadable(client, WakeFd(), receiveTimeout_) != capture::WaitResult::Readable) break;
            if (Stopping()) break;
            // Never past the end of the PDU in hand (or of the captured length), so the next
            // request stays on the socket.
            const uint64_t want = byPdus ? came.ToBoundary() : static_cast<uint64_t>(required - total);
            ssize_t n;
            do {
                n = ::recv(client, buffer.data(), static_cast<size_t>(std::min<uint64_t>(want, buffer.size())), 0);
            } while (n < 0 && errno == EINTR);
            if (n == 0 || (n < 0 && (errno == ECONNABORTED || errno == ECONNRESET))) {
                peerClosed = true;
                Error("ChildThread - SendOutput: socket closed by the other peer");
                EndClient(client, index,
                          n == 0 ? "the client closed the connection" : "the client reset the connection", kNoAbort);
                break;
            }
            if (n < 0) break;
            if (log.IsOpen() && !Stopping() && !log.Write(buffer.data(), static_cast<size_t>(n))) {
                Error("MainThread - could not write file: " + logPath + ": " + capture::SystemText(errno));
                (void)log.Close();
            }
            total += n;
            came.Feed(buffer.data(), static_cast<size_t>(n));
            if (!judge()) {
                ended = true;
                break;
            }
        }
        if (dropped && !Stopping() && !ended) {
            const std::string text = FormatText("Dropped the client: %lld of %lld byte(s) of its burst %d came in %lld ms",
                                                static_cast<long long>(total), static_cast<long long>(required),
                                                index + 1, static_cast<long long>(dropMs));
            Error("MainThread - " + text);
            if (notices_ != nullptr) notices_->Waiting(window_, ConnectionFrame(), true, text);
            EndClient(client, index, NotCameText(requestName, total, required), kAbortNotSpecified);
            ended = true;
        }
        if (Stopping() || peerClosed || ended) break;
        if (!whole()) (void)capture::SleepUnlessWoken(WakeFd(), sendWaitTime_);
    }
    if (log.IsOpen() && !log.Close()) Error("MainThread - could not write file: " + logPath);
    // The wait ended (its cycles or Continue): a request that came as captured in whole PDUs,
    // though shorter, is answered; anything else ends the client.
    const bool came_as_captured = whole() || (byPdus && matched && came.AtBoundary());
    if (!Stopping() && !peerClosed && !ended && !came_as_captured) {
        EndClient(client, index, NotCameText(requestName, total, required), kAbortNotSpecified);
        ended = true;
    }
    if (ended) peerClosed = true;
    if (!Stopping() && !peerClosed) scpClient_.requestsCame = index + 1;
    if (count > 0 && !Stopping()) {
        ShowProgress(2 * count, 2 * index + 1, FormatText("Received data %lld byte(s)", static_cast<long long>(total)));
        Debug(FormatText("CMainThread - Received data %lld byte(s)", static_cast<long long>(total)));
    }
    return total;
}

int64_t CMainThread::SendOutput(int client, int32_t index, bool& peerClosed, int32_t count) {
    const capture::BurstSpan span = capture::ReadBurstSpan(currentConnection_, index, true);
    if (span.first == nullptr) return 0;
    // An answer goes out only after its request came as captured; answers captured after the
    // last request (no request of their own) follow once every request came.
    const int32_t requests = std::max(capture::ReadBurstCounts(currentConnection_).receive, 0);
    if (requests == 0 || scpClient_.requestsCame < std::min(index, requests - 1) + 1) {
        if (!Stopping())
            EndClient(client, index,
                      FormatText("answer %d was captured before request %d came; nothing more was sent", index + 1,
                                 index + 1),
                      kAbortUnexpected);
        peerClosed = true;
        return 0;
    }
    capture::AppendFile log;
    std::string logPath;
    {
        CGuardedPtrList::Access access(ConnectionDataList(), currentConnection_);
        logPath = currentConnection_->sentLogPath;
    }
    if (!logPath.empty() && !Stopping() && !log.Open(logPath)) Error("MainThread - could not open input file: " + logPath);

    std::vector<uint8_t> bytes;
    int64_t total = 0;
    for (TcpSegment* segment = span.first; segment != nullptr && segment != span.end && !Stopping();) {
        TcpSegment* const next = capture::CopySegmentPayload(span, segment, bytes);
        size_t sent = 0;
        auto lastProgress = std::chrono::steady_clock::now();
        while (sent < bytes.size() && !Stopping()) {
            const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                lastProgress = std::chrono::steady_clock::now();
                if (log.IsOpen() && !Stopping() && !log.Write(bytes.data() + sent, static_cast<size_t>(n))) {
                    Error("MainThread - could not write file: " + logPath + ": " + capture::SystemText(errno));
                    (void)log.Close();
                }
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A client that takes nothing for as long as a wait for its data may last is
                // dropped, so it cannot hold the simulator.
                const auto stalled = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - lastProgress).count();
                if (stalled >= std::max<int64_t>(AnswerWaitMs(), 1000)) {
                    Error(FormatText("MainThread - Dropped the client: it took no data for %lld ms",
                                     static_cast<long long>(stalled)));
                    peerClosed = true;
                    break;
                }
                (void)capture::WaitWritable(client, WakeFd(), 2000);
                continue;
            }
            // The rest of the segment is abandoned; a peer that is gone ends the connection.
            if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ECONNABORTED)) peerClosed = true;
            break;
        }
        if (Stopping() || peerClosed) break;
        total += static_cast<int64_t>(sent);
        segment = next;
    }
    if (log.IsOpen() && !log.Close()) Error("MainThread - could not write file: " + logPath);
    if (!Stopping() && !peerClosed) scpClient_.answersSent = index + 1;
    if (peerClosed && !Stopping()) EndClient(client, index + 1, "the client took no more data or went away", kNoAbort);
    if (count > 0 && !Stopping()) {
        ShowProgress(2 * count, 2 * index + 2, FormatText("Sent data %lld byte(s)", static_cast<long long>(total)));
        Debug(FormatText("CMainThread - Sent data %lld byte(s)", static_cast<long long>(total)));
    }
    return total;
}

// The acceptor's connection and the SCU connections of the related frame's chain, played on
// this thread in the capture order of their bursts: each step plays the burst whose first
// segment has the smallest frame key (on equal keys: SCP send, SCP receive, SCU send, SCU
// receive).
void CMainThread::SynchronizedReplay(int client, ReplayConnection* scuHead) {
    CChildThread scu;
    scu.SetNotices(notices_);
    scu.SetReceiveTimeout(receiveTimeout_);
    scu.SetSendWaitTime(sendWaitTime_);
    scu.SetConnections(scuHead);
    scu.SetWindow(window_);
    {
        std::lock_guard<std::mutex> guard(embeddedMutex_);
        embedded_ = &scu;
    }
    if (Stopping()) scu.Stop();  // a stop that came before the instance was listed
    struct Unlist {
        CMainThread& self;
        int& scuFd;
        ~Unlist() {
            if (scuFd >= 0) ::close(scuFd);
            std::lock_guard<std::mutex> guard(self.embeddedMutex_);
            self.embedded_ = nullptr;
        }
    };
    int scuFd = -1;
    const Unlist unlist{*this, scuFd};

    enum Stream { kScpSend, kScpReceive, kScuSend, kScuReceive, kStreams };
    int32_t index[kStreams] = {0, 0, 0, 0};
    bool done[kStreams] = {false, false, false, false};
    const capture::BurstCounts scp = capture::ReadBurstCounts(currentConnection_);
    const int32_t scpSendCount = scp.send;
    int32_t scuSendCount = -1;
    int32_t scuReceiveCount = -1;
    bool scuCountsDue = true;
    bool scuConnected = false;
    int32_t scuPeerClosed = 0;
    bool scpPeerClosed = false;

    // The SCU record is left: its connection closed, the next record with bursts made current.
    auto leaveScuRecord = [&] {
        if (scuFd >= 0) ::close(scuFd);
        scuFd = -1;
        scuConnected = false;
        scuPeerClosed = 0;
        int32_t noSend = 1;
        int32_t noReceive = 1;
        (void)scu.NextConnection(noSend, noReceive);
        done[kScuSend] = noSend != 0;
        done[kScuReceive] = noReceive != 0;
        index[kScuSend] = index[kScuReceive] = 0;
        scuCountsDue = true;
    };

    while (!Stopping()) {
        if (scuCountsDue) {
            scu.GetBurstCounts(scuSendCount, scuReceiveCount);
            scuCountsDue = false;
        }
        const int32_t counts[kStreams] = {scpSendCount, scp.receive, scuSendCount, scuReceiveCount};
        for (int s = 0; s < kStreams; ++s)
            if (counts[s] <= 0) done[s] = true;
        if (done[kScpSend] && done[kScpReceive] && done[kScuSend] && done[kScuReceive]) break;

        double key[kStreams] = {-1.0, -1.0, -1.0, -1.0};
        if (!done[kScpSend]) key[kScpSend] = GetBurstKey(index[kScpSend], true);
        if (!done[kScpReceive]) key[kScpReceive] = GetBurstKey(index[kScpReceive], false);
        if (!done[kScuSend]) key[kScuSend] = scu.GetBurstKey(index[kScuSend], true);
        if (!done[kScuReceive]) key[kScuReceive] = scu.GetBurstKey(index[kScuReceive], false);
        int chosen = -1;
        double smallest = 2147483647.0;
        for (int s = 0; s < kStreams; ++s) {
            if (key[s] != -1.0 && key[s] < smallest) {
                smallest = key[s];
                chosen = s;
            }
        }
        if (chosen < 0) break;

        switch (chosen) {
        case kScpSend:
            (void)SendOutput(client, index[kScpSend], scpPeerClosed, scpSendCount);
            if (++index[kScpSend] >= scpSendCount) done[kScpSend] = true;
            break;
        case kScpReceive:
            (void)GetInput(client, index[kScpReceive], scpPeerClosed, scpSendCount);
            if (++index[kScpReceive] >= scp.receive) done[kScpReceive] = true;
            break;
        case kScuSend:
            if (!scuConnected) {
                if (!scu.Connect(scuFd)) {
                    scuFd = -1;
                    leaveScuRecord();
                    break;
                }
                scuConnected = true;
            }
            if (scuPeerClosed == 0) (void)scu.SendOutput(scuFd, index[kScuSend], scuPeerClosed, scuSendCount);
            if (scuPeerClosed != 0) {
                leaveScuRecord();
            } else if (++index[kScuSend] >= scuSendCount) {
                if (index[kScuReceive] < scuReceiveCount)
                    done[kScuSend] = true;
                else
                    leaveScuRecord();
            }
            break;
        case kScuReceive:
            if (!scuConnected) {
                leaveScuRecord();
                break;
            }
            if (scuPeerClosed == 0) (void)scu.GetInput(scuFd, index[kScuReceive], scuPeerClosed, scuSendCount);
            if (scuPeerClosed != 0) {
                leaveScuRecord();
            } else if (++index[kScuReceive] >= scuReceiveCount) {
                if (index[kScuSend] < scuSendCount)
                    done[kScuReceive] = true;
                else
                    leaveScuRecord();
            }
            break;
        default:
            break;
        }
        if (Stopping() || scpPeerClosed) break;
    }
}
