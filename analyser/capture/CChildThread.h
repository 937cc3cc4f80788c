// Plays back the requestor side of captured associations against a live peer. For each
// record of a chain it connects to the record's host and port, sends the captured bytes burst
// by burst as they were captured, and after each burst waits until the peer has sent as many
// bytes as the acceptor sent in the matching captured burst. The bytes are not looked into;
// the peer's answers are counted and logged. Everything sent and received is appended to the
// record's log files, progress and the end of the run go to the page through ReplayNotices.
//
// The SCU page owns one and starts it; the SCP thread embeds one and calls its steps (Connect,
// SendOutput, GetInput, GetBurstCounts, GetBurstKey, NextConnection) from its own thread.
//
// Every record, burst array and segment is read through its registry's validated access
// ("ConnectionData", then "PearData"; "PackData" alone); no registry lock is held while the
// thread connects, sends, receives, sleeps or reports. Every wait is woken by Stop, which
// also lets the destructor join the thread at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/capture/CBaseThread.h"
#include "analyser/capture/ReplayConnection.h"
#include "analyser/capture/ReplayMessages.h"
#include "analyser/capture/ReplayNotices.h"
#include "analyser/capture/ReplayPduWatch.h"
#include "analyser/capture/ReplaySockets.h"

class CChildThread : public CBaseThread {
public:
    // The most bytes one receive reads.
    static constexpr int32_t kReceiveChunk = 2048;
    // Receive cycles for one answer before the next burst is sent all the same.
    static constexpr int32_t kReceiveCycles = 200;

    CChildThread();
    // Stops the thread, wakes whatever it waits for and joins it.
    ~CChildThread() override;

    // Where notices and progress go (none when null). Set before Start; it must outlive the
    // thread (see ReplayNotices.h).
    void SetNotices(capture::ReplayNotices* notices) { notices_ = notices; }

    // The first and the current connection become the record (the head of the page's chain).
    void SetConnections(ReplayConnection* record);
    // The microsecond part of every wait for the peer's data (1,000,000 or more: whole seconds).
    void SetReceiveTimeout(int32_t microseconds) { receiveTimeout_ = microseconds; }
    // The pause between two receive cycles.
    void SetSendWaitTime(int32_t milliseconds) { sendWaitTime_ = milliseconds; }
    // The window that receives notices, without starting a thread (the embedded instance).
    void SetWindow(capture::ReplayWindow window) { window_ = window; }
    // Makes the steps test (and Stop set) the given flag instead of the object's own: the SCP
    // thread shares its stop flag with the instance it embeds. Null: the own flag again.
    void ShareStopFlag(std::atomic<int32_t>* flag) { stop_ = flag != nullptr ? flag : &ownStop_; }

    // Stores the window and starts the thread on DoWork; false when no thread could be made
    // or one still runs. Clears the stop and continue flags.
    [[nodiscard]] bool Start(capture::ReplayWindow window);
    // 1 while the thread plays its chain.
    int32_t IsRunning() const { return runningFlag.load() ? 1 : 0; }
    // Sets the stop and continue flags and wakes the thread's wait; returns at once.
    void Stop();
    // Sets the continue flag: the wait for the peer's answer ends in its third cycle or the
    // first one after.
    void Continue();
    // Wakes a wait of the steps without setting a flag (the SCP thread, after setting the
    // shared stop flag).
    void Wake();

    // The steps, each on the current connection.
    // Connects to host and port (the current record's when host is null or port is 0);
    // true with the connected socket in fd.
    bool Connect(int& fd, const char* host = nullptr, int32_t port = 0);
    // Sends burst index of the current record; the bytes sent.
    int32_t SendOutput(int fd, int32_t index, int32_t& peerClosed, int32_t count);
    // Receives the answer to burst index; the bytes received.
    int32_t GetInput(int fd, int32_t index, int32_t& peerClosed, int32_t count);
    // The current record's numbers of send and receive bursts; -1 for a missing one.
    void GetBurstCounts(int32_t& sendCount, int32_t& receiveCount);
    // The frame key of the first segment of the burst; -1.0 when there is none.
    double GetBurstKey(int32_t index, bool sendSide);
    // Moves to the next record of the chain that has bursts to play; null at the end.
    ReplayConnection* NextConnection(int32_t& noSend, int32_t& noReceive);

    ReplayConnection* CurrentConnection() const { return current_; }
    // The last notice or status text (the worker's own; notices carry copies).
    const std::string& StatusText() const { return statusText_; }

    // How long a send may find no room before the peer counts as gone: as long as the wait
    // for an answer may last, kReceiveCycles x (receive time-out + send wait time), 1 s at least.
    int64_t SendStallLimitMs() const;

protected:
    void Execute() override;

private:
    int32_t DoWork();
    // Plays the current record on the connection; empty when every burst was played and
    // answered, else "played N of M bursts: " and why the connection ended early, or the
    // bursts whose answer did not come ("bursts not answered: 2 (0 of 138 byte(s))").
    std::string Interaction(int fd);
    // Why the connection ended before its last burst, from what the steps saw.
    std::string EndReason() const;
    // How long the wait for one answer may last: kReceiveCycles x (receive time-out + send
    // wait time), in ms.
    int64_t AnswerWaitMs() const;
    // Warns once (log and status line) when the captured P-DATA-TF PDUs sent so far exceed the
    // maximum PDU length the peer's A-ASSOCIATE-AC announced.
    void WarnOfLargePdus(capture::ReplayWindow frame);
    bool Stopping() const { return stop_->load() != 0; }
    void PostNotice(const std::string& text);

    capture::ReplayNotices* notices_ = nullptr;
    capture::ReplayWindow window_ = nullptr;
    ReplayConnection* first_ = nullptr;
    ReplayConnection* current_ = nullptr;
    std::atomic<int32_t> receiveTimeout_{0};
    std::atomic<int32_t> sendWaitTime_{0};
    std::atomic<int32_t> ownStop_{0};
    std::atomic<int32_t>* stop_ = &ownStop_;
    std::atomic<int32_t> continue_{0};
    std::string statusText_;
    capture::WakeDescriptor wake_;  // signalled by Stop and Wake
    std::vector<uint8_t> sendBuffer_;
    // Of the connection in hand: what the peer sent, how its socket failed (0: closed in
    // order), and whether a send found no room for the stall limit.
    capture::ReplayPduWatch watch_;
    int32_t peerError_ = 0;
    int64_t stalledMs_ = 0;
    // What was sent on it (the largest P-DATA-TF), whether its first burst was an
    // A-ASSOCIATE-RQ, the warning that the captured PDUs exceed the peer's maximum (once), and
    // the bursts whose answer did not come in full, with what came of it.
    capture::ReplayPduWatch sentWatch_;
    bool associating_ = false;
    std::string pduWarning_;
    std::vector<std::string> unanswered_;
    // The peer's messages on the connection in hand, and the answers whose messages differ from
    // the captured ones ("2 (came C-STORE-RSP A700H; captured C-STORE-RSP 0000H)").
    capture::ReplayMessageReader answers_;
    std::vector<std::string> differing_;
};
