/*
 * Replays captured TCP connections against a live peer on a worker thread: the captured bytes of
 * one side are sent again and the peer's answers are awaited and compared with the captured ones.
 * DoWork walks the linked records, Connect opens the socket and clears what the last connection
 * left, and Interaction alternates SendOutput and GetInput by burst index. These share the stream
 * watchers, the answer reader and the lists of unanswered and differing bursts, so Connect has to
 * come before a connection's first burst. Stop raises flags and signals a wake descriptor that the
 * socket waits also watch. Results reach the user through the notices receiver, which may be null,
 * and through statusText_.
 */
#include "analyser/capture/CChildThread.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "analyser/capture/AppendFile.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/ReplayBursts.h"
#include "analyser/capture/ReplaySockets.h"
#include "core/CEventLog.h"

namespace {

constexpr const char* kSource = "SCPChildThread";

bool DebugOn() { return (g_eventLogLevel.load() & EventLogDebug) != 0; }

void Debug(const std::string& text) {
    // The line number logged is this helper's own, so the text itself has to name the step it
    // comes from.
    if (DebugOn()) CEventLog::Log(EventLogDebug, kSource, __LINE__, text);
}

void Error(const std::string& text) { CEventLog::Log(EventLogError, kSource, __LINE__, text); }

void Information(const std::string& text) { CEventLog::Log(EventLogInformation, kSource, __LINE__, text); }

std::string N(int64_t value) { return std::to_string(value); }

// Of the socket errors, SendOutput and GetInput report just these through peerClosed, which makes
// Interaction end the connection.
bool PeerClosedError(int error) { return error == ECONNABORTED || error == ECONNRESET || error == EPIPE; }

// The log of the bytes one burst sent or received. A log that cannot be opened or written is
// logged once and left; the replay goes on without it.
class BurstLog {
public:
    // With open false (a stop is in force) or an empty path no file is opened, and Append and
    // Close then do nothing; callers need no test of their own.
    BurstLog(const std::string& path, bool open) : path_(path) {
        if (!open || path.empty()) return;
        if (!file_.Open(path)) Error("ChildThread - could not open input file: " + path);
    }
    ~BurstLog() { Close(); }
    BurstLog(const BurstLog&) = delete;
    BurstLog& operator=(const BurstLog&) = delete;

    void Append(const uint8_t* data, size_t size) {
        if (!file_.IsOpen() || size == 0) return;
        if (!file_.Write(data, size)) {
            // Closing after the first failed write makes later Append calls return at once, so one
            // full disk does not fill the event log. The text uses errno before Close can change
            // it.
            Error("ChildThread - could not write file: " + path_ + ": " + capture::SystemText(errno));
            (void)file_.Close();
        }
    }
    // May be called more than once: the burst methods close the log themselves and the destructor
    // then finds nothing open. The destructor covers the early returns.
    void Close() {
        if (file_.IsOpen() && !file_.Close()) Error("ChildThread - could not write file: " + path_);
    }

private:
    std::string path_;
    capture::AppendFile file_;
};

}  // namespace

CChildThread::CChildThread() = default;

// The thread uses the members of this object, so it must have ended before they are destroyed.
// Stop comes first, as otherwise the wait could last until the whole replay has been played.
CChildThread::~CChildThread() {
    Stop();
    StopAndWait();
}

// The record is kept by pointer and has to outlive the run. first_ stays put so that a new run
// begins at the same record, while current_ moves on; call this before Start, not during a run.
void CChildThread::SetConnections(ReplayConnection* record) {
    first_ = record;
    current_ = record;
}

// Refuses a second start while a run is active. The flags must be cleared before the thread
// begins, because a finished run leaves both set and the new one would end at once. Drain takes
// away a wake signal left by an earlier Stop, which would cut short the first wait.
bool CChildThread::Start(capture::ReplayWindow window) {
    if (runningFlag.load()) return false;
    window_ = window;
    stop_->store(0);
    continue_.store(0);
    wake_.Drain();
    return CBaseThread::Start();
}

// Only asks for the end and does not wait for it. The flags are set before the wake signal, so a
// thread roused from a socket wait finds the request already there.
void CChildThread::Stop() {
    stop_->store(1);
    continue_.store(1);
    RequestStop();
    Wake();
}

// Sets a flag without waking the thread: a wait in progress runs out first, and GetInput takes the
// request at the start of its next cycle, from the third cycle on.
void CChildThread::Continue() { continue_.store(1); }

void CChildThread::Wake() { wake_.Signal(); }

void CChildThread::PostNotice(const std::string& text) {
    if (notices_ != nullptr) notices_->Notice(window_, text);
}

// DoWork reports its own end, so a normal return needs nothing more. The code after the handlers
// does the same closing steps for a run that ended in an exception; a thrown C string keeps its
// text, and other types get the general one.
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
    // The notice goes out before the stop flag is raised, since notices are withheld once a stop
    // is in force.
    if (!Stopping()) PostNotice(statusText_);
    stop_->store(1);
    continue_.store(1);
}

// Plays the records from first_ to the end of the list. A record that cannot be connected does not
// end the run: Connect has already posted the reason, and the next record is tried. The result is
// 1 whether or not connections were cut short; the outcome is in statusText_.
int32_t CChildThread::DoWork() {
    runningFlag = true;
    current_ = first_;
    // Connections cut short, each with how far it got and why; the run's end says so instead
    // of "ThreadFinished".
    std::vector<std::pair<int32_t, std::string>> cutShort;
    int32_t number = 0;
    while (current_ != nullptr) {
        ++number;
        Debug("ChildThread - DoWork: connect socket");
        if (Stopping()) break;
        int fd = -1;
        if (!Connect(fd)) {
            Debug("ChildThread - DoWork: cound not connect socket");
        } else {
            Debug("ChildThread - DoWork: Interaction");
            // Holds the socket for this block, so it is released before the next record is
            // connected, also when Interaction throws.
            const capture::SocketCloser closer{fd};
            std::string ended = Interaction(fd);
            if (!ended.empty() && !Stopping()) cutShort.emplace_back(number, std::move(ended));
        }
        if (current_ == nullptr) break;
        current_ = capture::ReadNextConnection(current_);
    }
    runningFlag = false;
    statusText_ = "ThreadFinished";
    if (!cutShort.empty()) {
        statusText_.clear();
        // The connection number is given when more than one record was visited. With three records
        // and the second cut short the text is "connection 2: played 1 of 4 bursts: ..."; with a
        // single record it starts at "played".
        for (const auto& [connection, text] : cutShort) {
            if (!statusText_.empty()) statusText_ += "; ";
            statusText_ += number > 1 ? "connection " + N(connection) + ": " + text : text;
        }
    }
    if (!Stopping()) {
        Debug("ChildThread - DoWork: post message" + statusText_);
        PostNotice(statusText_);
    }
    stop_->store(1);
    continue_.store(1);
    Debug("ChildThread - DoWork: finished");
    return 1;
}

// A null host or a zero port is filled in from the current record; a caller that gives both needs
// no record. On success the open non-blocking socket is in fd and belongs to the caller. On
// failure fd is -1, and for a failed lookup or connect the reason is in statusText_ and was posted
// unless a stop is in force.
bool CChildThread::Connect(int& fd, const char* host, int32_t port) {
    fd = -1;
    std::string hostText = host != nullptr ? host : "";
    if (host == nullptr || port == 0) {
        if (current_ == nullptr) return false;
        // The record is held just while host and port are copied; the name lookup and the connect
        // below can take long and run without it.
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
        // EAI_SYSTEM means that the real reason is in errno, so it is read here before another
        // call can overwrite it.
        statusText_ = resolved == EAI_SYSTEM ? capture::SystemText(errno) : gai_strerror(resolved);
        Error("SCUThread - could not resolv IP address:" + statusText_);
        statusText_ = "Could not resolv IP address: " + statusText_;
        if (!Stopping()) PostNotice(statusText_);
        if (found != nullptr) freeaddrinfo(found);
        return false;
    }
    sockaddr_in address{};
    // The hints ask for AF_INET, so the first result is an IPv4 address and has the size of
    // sockaddr_in.
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);

    // Takes the error as a value, since the notice, the log and close may change errno before it
    // is used. It also serves failures from before the socket exists, hence the test of fd.
    // Returning false lets callers write "return failed(...)".
    auto failed = [&](int error) {
        statusText_ = "Could not connect to IP " + hostText + ", Port: " + N(port) + " : " + capture::SystemText(error);
        if (!Stopping()) PostNotice(statusText_);
        Error("SCUThread - " + statusText_);
        if (fd >= 0) close(fd);
        fd = -1;
        return false;
    };
    // A port the peer cannot listen on is refused here rather than cut to 16 bits.
    if (port <= 0 || port > 65535) return failed(EINVAL);
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed(errno);
    // The wake descriptor is watched along with the socket, so Stop can end a connect to a host
    // that does not respond.
    const int error = capture::ConnectUnlessWoken(fd, address.sin_addr.s_addr, htons(static_cast<uint16_t>(port)), wake_.fd());
    if (error != 0) return failed(error);
    // All state that describes one connection starts afresh here. Left over, a half-read PDU, an
    // end reason or a burst number of the previous connection would be reported for this one. The
    // empty pduWarning_ also allows the warning to be given again.
    watch_.Reset();
    peerError_ = 0;
    stalledMs_ = 0;
    sentWatch_.Reset();
    associating_ = false;
    pduWarning_.clear();
    unanswered_.clear();
    answers_ = capture::ReplayMessageReader{};
    differing_.clear();
    return true;
}

// How long a peer may take no data before it counts as gone. The receive timeout is in
// microseconds and the wait in milliseconds: 500000 and 200 make 700 ms, times kReceiveCycles.
// Negative settings count as 0, and the result is never below 1000 ms, so zero settings do not cut
// off a peer that is briefly busy. The product is made in 64 bits to avoid overflow.
int64_t CChildThread::SendStallLimitMs() const {
    const int64_t timeoutMs = std::max<int32_t>(receiveTimeout_.load(), 0) / 1000;
    const int64_t waitMs = std::max<int32_t>(sendWaitTime_.load(), 0);
    return std::max<int64_t>(1000, int64_t{kReceiveCycles} * (timeoutMs + waitMs));
}

// The order goes from the most telling cause to the least: a peer that sends an abort and then
// resets the socket is reported by its abort. A peerError_ of 0 stands for an orderly close, which
// is the last case.
std::string CChildThread::EndReason() const {
    if (stalledMs_ > 0) return "the peer took no data for " + N(stalledMs_) + " ms";
    if (std::string error = watch_.ProtocolError(); !error.empty()) return error;
    if (std::string ended = watch_.PeerEnded(); !ended.empty()) return ended;
    if (peerError_ == ECONNRESET) return "the peer reset the connection";
    if (peerError_ != 0) return "the connection failed: " + capture::SystemText(peerError_);
    return "the peer closed the connection";
}

// Plays one connected record: send burst i, then await answer i. Returns an empty text when all
// bursts were played and answered as captured, or when a stop was requested; otherwise the text
// that DoWork puts into the run's end.
std::string CChildThread::Interaction(int fd) {
    int32_t sendCount = 0;
    int32_t receiveCount = 0;
    GetBurstCounts(sendCount, receiveCount);
    const int32_t count = sendCount < 0 ? 0 : sendCount;
    int32_t peerClosed = 0;
    int32_t played = 0;
    // The bursts whose answer did not come, and those whose answer differs from the captured
    // one, after what else is said.
    const auto unanswered = [&] {
        // Builds for example "bursts not answered: 2 (0 of 190 byte(s)); answers that differ: 3
        // (...)". Either half may be absent, and the text is empty when both lists are.
        std::string text;
        for (const std::string& burst : unanswered_) text += (text.empty() ? "" : ", ") + burst;
        if (!text.empty()) text = "bursts not answered: " + text;
        std::string differ;
        for (const std::string& burst : differing_) differ += (differ.empty() ? "" : ", ") + burst;
        if (!differ.empty()) text += (text.empty() ? "" : "; ") + std::string("answers that differ: ") + differ;
        return text;
    };
    // Gives an empty text once all bursts have gone out, so a peer that closes after the last one
    // is not reported as having cut the replay short. If it closes while the third of four bursts
    // is being sent, played is still 2 and the text begins "played 2 of 4 bursts".
    const auto cutShort = [&](std::string reason) {
        if (Stopping() || played >= count) return std::string();
        std::string text = "played " + N(played) + " of " + N(count) + " bursts: " + reason;
        if (!pduWarning_.empty()) text += " (" + pduWarning_ + ")";
        if (const std::string missing = unanswered(); !missing.empty()) text += "; " + missing;
        Error("ChildThread - " + text);
        if (notices_ != nullptr && current_ != nullptr) {
            capture::ReplayWindow frame = nullptr;
            {
                // The frame is copied in this small scope so that the notices receiver is not
                // called while the record is held.
                CGuardedPtrList::Access record(ConnectionDataList(), current_);
                frame = current_->connectionFrame;
            }
            notices_->Progress(window_, frame, 2 * count, 2 * played, text);
        }
        return text;
    };
    for (int32_t i = 0; i < count && current_ != nullptr; ++i) {
        Debug("ChildThread - Interaction: data " + N(i) + ", count " + N(count));
        if (Stopping()) return {};
        const int32_t sent = SendOutput(fd, i, peerClosed, count);
        Debug("ChildThread - Interaction: sent out " + N(sent) + " byte(s)");
        if (peerClosed != 0 || Stopping()) return cutShort(EndReason());
        // Counts bursts that were sent, answered or not, and so is raised before the answer is
        // awaited.
        played = i + 1;
        const int32_t received = GetInput(fd, i, peerClosed, count);
        Debug("ChildThread - Interaction: received " + N(received) + " byte(s)");
        if (peerClosed != 0 || Stopping()) return cutShort(EndReason());
        // A peer that rejected or aborted the association, accepted none of its contexts or
        // answered it with another PDU takes no further burst.
        if (!watch_.PeerEnded().empty() || !watch_.ProtocolError().empty()) return cutShort(EndReason());
        // Nothing is sent on an association that was never accepted.
        if (i == 0 && associating_ && !watch_.Accepted() && i + 1 < count) {
            // The reason below already tells of the missing answer; left in place, the lists would
            // make cutShort say it a second time.
            unanswered_.clear();
            differing_.clear();
            return cutShort("the association was not accepted within the wait (" + N(AnswerWaitMs()) +
                            " ms), nothing more was sent");
        }
    }
    if (Stopping()) return {};
    // Reached when no burst was cut off, yet some answers were missing or different. The
    // connection is then still reported, as in "played 4 of 4 bursts; bursts not answered: 2
    // (...)".
    if (const std::string missing = unanswered(); !missing.empty()) {
        std::string text = "played " + N(played) + " of " + N(count) + " bursts; " + missing;
        if (!pduWarning_.empty()) text += " (" + pduWarning_ + ")";
        Error("ChildThread - " + text);
        return text;
    }
    return {};
}

// The longest wait for a silent peer: one receive timeout and one sleep per cycle. It serves the
// texts shown to the user; GetInput counts cycles and does not measure against it, so data that
// keeps arriving can make the real time longer.
int64_t CChildThread::AnswerWaitMs() const {
    return int64_t{kReceiveCycles} *
           (std::max<int32_t>(receiveTimeout_.load(), 0) / 1000 + std::max<int32_t>(sendWaitTime_.load(), 0));
}

// Sends one captured burst segment by segment, finishing a segment before copying the next.
// peerClosed is set when the peer is gone or has stalled too long. Without a record, or with an
// index outside the send bursts, it returns 0 and leaves peerClosed alone.
int32_t CChildThread::SendOutput(int fd, int32_t index, int32_t& peerClosed, int32_t count) {
    if (current_ == nullptr) return 0;
    const capture::BurstCounts counts = capture::ReadBurstCounts(current_);
    if (index < 0 || index >= counts.send) return 0;
    const capture::BurstSpan burst = capture::ReadBurstSpan(current_, index, true);
    std::string logPath;
    capture::ReplayWindow frame = nullptr;
    {
        CGuardedPtrList::Access record(ConnectionDataList(), current_);
        logPath = current_->sentLogPath;
        frame = current_->connectionFrame;
    }

    BurstLog log(logPath, !Stopping());
    int64_t total = 0;
    for (TcpSegment* segment = burst.first; segment != nullptr && segment != burst.end && !Stopping();) {
        Debug("ChildThread - SendOutput: ready to send a packet");
        // Refills sendBuffer_ and returns the segment to go on with, which is why the loop header
        // has no step of its own.
        segment = capture::CopySegmentPayload(burst, segment, sendBuffer_);
        const size_t length = sendBuffer_.size();
        // Must be tested before the Feed below, as LastType shows whether anything of this
        // connection has been seen yet. Interaction later uses associating_ to hold back the
        // second burst until the peer has accepted.
        if (index == 0 && sentWatch_.LastType() == 0 && length > 0) {
            // A replay that opens with an association request (type 1, a zero reserved byte,
            // protocol version 1) expects it answered first.
            associating_ = length >= 8 && sendBuffer_[0] == 0x01 && sendBuffer_[1] == 0 && sendBuffer_[6] == 0 &&
                           sendBuffer_[7] == 1;
            if (associating_) watch_.ExpectAssociateAnswer();
        }
        // The watcher sees the whole segment before any of it is sent, so that the warning about
        // large PDUs can come ahead of the bytes it concerns.
        sentWatch_.Feed(sendBuffer_.data(), length);
        WarnOfLargePdus(frame);
        size_t sent = 0;
        auto lastProgress = std::chrono::steady_clock::now();
        while (sent < length && !Stopping()) {
            // Debug tests the level too, but after its argument has been built; the test here
            // spares that work on each pass of the loop.
            if (DebugOn())
                Debug("ChildThread - SendOutput: already sent " + N(static_cast<int64_t>(sent)) + " byte(s), total " +
                      N(static_cast<int64_t>(length)) + " byte(s), begin sending");
            // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE
            // that would end the process. The call may take part of the data: of 1460 bytes it may
            // accept 1000, and the next pass sends the other 460.
            const ssize_t n = send(fd, sendBuffer_.data() + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                Debug("ChildThread - SendOutput: sent " + N(n) + " byte(s)");
                if (!Stopping()) log.Append(sendBuffer_.data() + sent, static_cast<size_t>(n));
                sent += static_cast<size_t>(n);
                // The stall time restarts whenever bytes are taken, so a slow peer is kept however
                // long the burst lasts; it is silence that is measured.
                lastProgress = std::chrono::steady_clock::now();
                continue;
            }
            // A result of 0 leaves errno unset, so it is given an error of its own instead of a
            // stale one.
            const int error = n < 0 ? errno : EIO;
            if (error == EINTR) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                Debug("ChildThread - SendOutput: A non-blocking socket operation could not be completed "
                      "immediately, to sleep 2ms");
                // The peer reads again as soon as it can: wait for that, 2 ms at most. A peer that
                // takes nothing for the stall limit is treated as gone.
                const int64_t stalled = std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - lastProgress).count();
                if (stalled >= SendStallLimitMs()) {
                    stalledMs_ = stalled;
                    Error("ChildThread - SendOutput: the peer took no data for " + N(stalled) + " ms");
                    peerClosed = 1;
                    break;
                }
                (void)capture::WaitWritable(fd, wake_.fd(), 2000);
                continue;
            }
            Error("ChildThread - SendOutput: " + capture::SystemText(error));
            if (PeerClosedError(error)) {
                peerClosed = 1;
                // EPIPE is stored as 0 so that EndReason says the peer closed the connection and
                // not that it failed.
                peerError_ = error == EPIPE ? 0 : error;
            }
            break;
        }
        // Leaves before the addition, so the result does not include the part of a segment sent
        // before a stop or a close.
        if (Stopping() || peerClosed != 0) break;
        total += static_cast<int64_t>(sent);
    }
    log.Close();
    const int32_t result = static_cast<int32_t>(total);
    // Progress counts two steps per burst, sending and receiving. With three bursts the scale is
    // 6: sending the second (index 1) reports 3, its answer 4.
    if (count > 0 && !Stopping()) {
        if (notices_ != nullptr)
            notices_->Progress(window_, frame, 2 * count, 2 * index + 1, "Sent data " + N(result) + " byte(s)");
        Debug("ChildThread - Sent data " + N(result) + " byte(s)");
    }
    return result;
}

// Awaits the answer to one burst, in up to kReceiveCycles cycles of polling and sleeping. The
// captured size says when enough has come, not how much may be read. Returns the bytes received,
// or 0 without waiting when nothing was captured for this index.
int32_t CChildThread::GetInput(int fd, int32_t index, int32_t& peerClosed, int32_t count) {
    if (current_ == nullptr) return 0;
    const capture::BurstCounts counts = capture::ReadBurstCounts(current_);
    if (index < 0 || index >= counts.receive) return 0;
    const capture::BurstSpan burst = capture::ReadBurstSpan(current_, index, false);
    std::string logPath;
    capture::ReplayWindow frame = nullptr;
    {
        CGuardedPtrList::Access record(ConnectionDataList(), current_);
        logPath = current_->receivedLogPath;
        frame = current_->connectionFrame;
    }

    BurstLog log(logPath, !Stopping());
    // The size is summed over the captured segments and the callback lets a stop end that early.
    // The sum may then be too small, so the stop is tested before it is used.
    const int64_t required = capture::BurstPayloadSize(burst, [this] { return !Stopping(); });
    if (Stopping()) return 0;
    Debug("ChildThread - GetInput: Required Size is " + N(required) + " byte(s)");
    if (required == 0) return 0;

    uint8_t buffer[kReceiveChunk];
    int64_t total = 0;
    for (int32_t cycle = 0; cycle < kReceiveCycles && total < required && !Stopping(); ++cycle) {
        Debug("ChildThread - GetInput: cycle " + N(cycle) + ", total received " + N(total) + " byte(s)");
        // Continue requests are taken from the third cycle on, after the notice that offers them.
        // Both the record's flag and the thread's are exchanged for 0, so one request ends the
        // wait for one burst and does not carry over to the next.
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
        const int32_t timeout = receiveTimeout_.load() < 0 ? 0 : receiveTimeout_.load();
        while (capture::WaitReadable(fd, wake_.fd(), timeout) == capture::WaitResult::Readable) {
            if (Stopping()) break;
            Debug("ChildThread - GetInput: Socket selected");
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && PeerClosedError(errno))) {
                peerClosed = 1;
                // A receive of 0 bytes is an orderly close and is kept as 0, which EndReason words
                // differently from a reset.
                peerError_ = n < 0 ? errno : 0;
                Error("ChildThread - SendOutput: socket closed by the other peer");
                break;
            }
            if (n < 0) {
                // The socket was reported readable but gave nothing; this is no failure, and the
                // wait is simply taken up again.
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                break;
            }
            Debug("ChildThread - GetInput: received " + N(n) + " byte(s)");
            if (!Stopping()) log.Append(buffer, static_cast<size_t>(n));
            // Both readers need the stream whole and in order: watch_ follows the state of the
            // association, answers_ collects the messages compared below.
            watch_.Feed(buffer, static_cast<size_t>(n));
            answers_.Feed(buffer, static_cast<size_t>(n));
            total += n;
        }
        if (Stopping() || peerClosed != 0) break;
        // A peer that ended the association, or broke the protocol, sends nothing more to wait for.
        if (!watch_.PeerEnded().empty() || !watch_.ProtocolError().empty()) break;
        if (cycle == 1 && total < required) {
            // Two cycles and the answer is still short of the captured one: the page and the
            // log say what is awaited.
            const int64_t waitMs = AnswerWaitMs();
            const std::string text = "Waiting for the answer to burst " + N(index + 1) + ": " + N(total) + " of " +
                                     N(required) + " byte(s) came; the wait ends within " + N(waitMs) +
                                     " ms, Continue goes on";
            Information("ChildThread - " + text);
            if (notices_ != nullptr) notices_->Waiting(window_, frame, false, text);
        }
        if (total < required) {
            Debug("ChildThread - GetInput: to sleep " + N(sendWaitTime_.load()) + " ms");
            // Sleeps on the wake descriptor, so a stop does not have to wait out the pause.
            if (sendWaitTime_.load() > 0) (void)capture::SleepUnlessWoken(wake_.fd(), sendWaitTime_.load());
        }
    }
    log.Close();
    // The answer came when the captured amount came, or when what came ends with a whole PDU
    // (a peer may answer in other lengths than the captured one).
    const bool missing = total < required && (total == 0 || watch_.InsidePdu());
    const bool ended = !watch_.PeerEnded().empty() || !watch_.ProtocolError().empty();  // said otherwise
    if (!Stopping() && peerClosed == 0 && missing && !ended)
        unanswered_.push_back(N(index + 1) + " (" + N(total) + " of " + N(required) + " byte(s))");
    // An answer that came is compared with the captured one, message by message (PDU type, DIMSE
    // command and status), when both are PDUs.
    const std::vector<capture::ReplayMessage> came = answers_.TakeMessages();
    // The messages were taken from the reader above whatever the outcome, so those of this burst
    // cannot be counted as part of the next answer.
    if (!Stopping() && !missing && !ended && total > 0 && answers_.Fault().empty()) {
        const capture::BurstMessages captured = capture::ReadBurstMessages(current_, index, false);
        // The counts are compared first, which keeps the index k within both lists in the loop
        // that follows.
        bool same = captured.messages.size() == came.size();
        for (size_t k = 0; same && k < came.size(); ++k) same = capture::SameAnswer(captured.messages[k], came[k]);
        if (captured.pdusOnly && !same) {
            differing_.push_back(N(index + 1) + " (came " + capture::MessagesText(came) + "; captured " +
                                 capture::MessagesText(captured.messages) + ")");
            Error("ChildThread - answer " + differing_.back());
        }
    }
    const int32_t result = static_cast<int32_t>(total);
    if (count > 0 && !Stopping()) {
        if (notices_ != nullptr)
            notices_->Progress(window_, frame, 2 * count, 2 * index + 2, "Received data " + N(result) + " byte(s)");
        Debug("ChildThread - Received data " + N(result) + " byte(s)");
    }
    return result;
}

// Warns once per connection when a captured P-DATA-TF is larger than the peer accepts: with 16384
// announced and 32768 captured it speaks, with equal sizes it does not. A maximum of 0 means no
// limit is known and is skipped. Sending goes on; the text is kept so that Interaction can add it
// to a later failure.
void CChildThread::WarnOfLargePdus(capture::ReplayWindow frame) {
    const uint32_t peerMax = watch_.PeerMaxPdu();
    if (!pduWarning_.empty() || peerMax == 0 || sentWatch_.LargestPData() <= peerMax) return;
    pduWarning_ = "the captured PDUs (P-DATA-TF of up to " + N(static_cast<int64_t>(sentWatch_.LargestPData())) +
                  " byte(s)) exceed the peer's maximum PDU length of " + N(peerMax) + " byte(s)";
    // Said before the PDU goes out: the peer may well abort on it.
    const std::string text = "Warning: " + pduWarning_;
    Error("ChildThread - " + text);
    if (notices_ != nullptr && !Stopping()) notices_->Waiting(window_, frame, false, text);
}

// Both counts are -1 without a current record, which tells that case from a record that has no
// bursts.
void CChildThread::GetBurstCounts(int32_t& sendCount, int32_t& receiveCount) {
    sendCount = -1;
    receiveCount = -1;
    if (current_ == nullptr) return;
    const capture::BurstCounts counts = capture::ReadBurstCounts(current_);
    sendCount = counts.send;
    receiveCount = counts.receive;
}

double CChildThread::GetBurstKey(int32_t index, bool sendSide) {
    if (current_ == nullptr) return -1.0;
    return capture::ReadBurstKey(current_, index, sendSide);
}

// Moves current_ past the record it stands on to the next one that has bursts, skipping empty
// ones. The flags tell what that record lacks: with 0 send and 2 receive bursts noSend is 1 and
// noReceive 0. At the end of the list both are 1, the result is null and current_ stays null.
ReplayConnection* CChildThread::NextConnection(int32_t& noSend, int32_t& noReceive) {
    unanswered_.clear();
    differing_.clear();  // of the record left behind (the SCP thread plays the steps itself)
    while (current_ != nullptr) {
        current_ = capture::ReadNextConnection(current_);
        if (current_ == nullptr) break;
        const capture::BurstCounts counts = capture::ReadBurstCounts(current_);
        if (counts.send > 0 || counts.receive > 0) {
            noSend = counts.send > 0 ? 0 : 1;
            noReceive = counts.receive > 0 ? 0 : 1;
            return current_;
        }
    }
    noSend = 1;
    noReceive = 1;
    return nullptr;
}
