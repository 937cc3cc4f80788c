// The listening side of the replay. It listens on a TCP port and, as a simulator, answers every
// client with the acceptor side of a captured association, one ReplayConnection of its chain
// per client, starting over after the last with the notice "CycleFinished". A record may name
// a related connection frame whose SCU connections run along: interleaved with this one in
// capture order (run mode 0) or started on their page once this one is played (run mode 1).
// As a gateway it relays one association per run to a real SCP and records every burst it
// forwards in a burst file; clients that come meanwhile, and connects without a byte, are
// recorded in the status and the log.
//
// The page's window thread calls the setters, Start, Continue, RequestStop, Shutdown and the
// destructor; the work runs on the thread. Waits for a client or for data also watch a wake
// descriptor, so any stop request (RequestStop, Shutdown, the destructor) ends them at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "analyser/capture/CBaseThread.h"
#include "analyser/capture/ReplayConnection.h"
#include "analyser/capture/ReplayNotices.h"
#include "analyser/capture/ReplayPduWatch.h"
#include "analyser/capture/ReplaySockets.h"

class CChildThread;
struct sockaddr_in;

class CMainThread : public CBaseThread {
public:
    CMainThread();
    // Stops the thread, wakes whatever it waits on and joins it.
    ~CMainThread() override;

    // Where notices, progress and gateway status go (none when null). Set before Start; it
    // must outlive the thread.
    void SetNotices(capture::ReplayNotices* notices) { notices_ = notices; }

    // The listening port: a decimal number or a service name.
    void SetPort(std::string portText) { portText_ = std::move(portText); }
    // The local IPv4 address listened on (host order); the loopback address unless set.
    void SetBindAddress(uint32_t address) { bindAddress_ = address; }
    uint32_t BindAddress() const { return bindAddress_; }

    // The most bytes a client may send for one captured request of the given length before it is
    // ended: twice the captured length and 64 KiB (a client may cut its PDUs otherwise).
    static constexpr int64_t kRequestSlack = 64 * 1024;
    static int64_t RequestBound(int64_t captured);
    // The head of the chain to serve (listed in "ConnectionData").
    void SetConnections(ReplayConnection* first);
    void SetSendWaitTime(int32_t milliseconds) { sendWaitTime_ = milliseconds; }
    // The microsecond part of every wait for data.
    void SetReceiveTimeout(int32_t value) { receiveTimeout_ = value; }

    // Gateway mode: the SCP's port and IPv4 address (host order), its time-out (microseconds,
    // like the receive time-out; it bounds the connect to the SCP, 3 s at the least) and the
    // folder the burst files go to, ending in "/".
    void SetGateway(uint16_t remotePort, uint32_t remoteAddress, int32_t scpTimeout, std::string prefix);

    // Stores the window that notices name and starts the thread. False without a port text
    // ("MainThread - Port not valid" logged) or when no thread can be made.
    [[nodiscard]] bool Start(capture::ReplayWindow window, uint32_t stackSize = 0,
                             const void* securityAttributes = nullptr);

    // The continue request: the current wait for the client's data ends from its third cycle.
    void Continue() { interruptFlag = true; }
    // Sets the stop and continue requests (the embedded SCU replay's stop too) and wakes any
    // wait. Returns at once.
    void RequestStop();
    // The same, for the page's Stop: true when a running thread was woken ("MainThread -
    // MainThread is shut down" logged), false when none ran ("MainThread - Shutdown could not
    // connect socket").
    bool Shutdown();

    // Gateway mode: false when a burst file of the last run could not be opened or written
    // completely (its bytes were still forwarded), or when a side reset the relayed association
    // (the bursts then hold bytes the other side may never have received), so the recording is
    // incomplete.
    bool RecordingComplete() const { return recordingComplete_.load(); }
    // Gateway mode: why the recording of the last run is incomplete, when a side reset the
    // association (which side, and where delivery stopped); empty otherwise. Read after the
    // thread's notice.
    std::string IncompleteReason() const {
        std::lock_guard lock(reasonMutex_);
        return incompleteReason_;
    }
    // The file beside the burst files that says where delivery stopped when a side reset the
    // relayed association (a name Import Data does not take for a burst).
    static constexpr const char* kDeliveryNoteName = "delivery_stopped.txt";

    // The frame key of the first segment of burst index of the current record's send array
    // (send side) or receive array; -1.0 when there is none.
    double GetBurstKey(int32_t index, bool sendSide);

protected:
    void Execute() override;

private:
    // Set-up and serving, as the run goes.
    void ServeClients(int listener);
    int AcceptClient(int listener, sockaddr_in* address = nullptr);
    void ReplayClient(int client);
    void Interaction(int client);
    void SynchronizedReplay(int client, ReplayConnection* scuHead);

    // The acceptor side of one burst of the current record. GetInput reads the client's request
    // as PDUs and ends the client (peerClosed) unless it came as captured; SendOutput sends the
    // captured answer only after its request came.
    int64_t GetInput(int client, int32_t index, bool& peerClosed, int32_t count);
    int64_t SendOutput(int client, int32_t index, bool& peerClosed, int32_t count);
    // Ends the client in hand early: the reason is kept for its notice, the requests from index on
    // count as not received, and an A-ABORT with the given reason goes out first (kNoAbort: none,
    // the client is gone).
    static constexpr uint8_t kNoAbort = 0xFF;
    static constexpr uint8_t kAbortNotSpecified = 0;
    static constexpr uint8_t kAbortUnrecognized = 1;
    static constexpr uint8_t kAbortUnexpected = 2;
    void EndClient(int client, int32_t index, std::string reason, uint8_t abortReason);
    // "played k of n bursts: <reason>; requests not received: 2 (C-STORE-RQ), 3 (A-RELEASE-RQ)".
    std::string ClientEndText();
    static std::string NotCameText(const std::string& request, int64_t total, int64_t required);

    // Gateway relay. Relay answers whether the client sent anything (an association, not a
    // connect alone).
    bool Relay(int client, uint32_t clientAddress, uint16_t clientPort);
    int ConnectRemote();
    // How a relayed burst left the connection it read from: still open, closed by its peer's
    // FIN (its sending side; the other direction goes on), reset by its peer, or a send to the
    // other side failed (that side reset or went away).
    enum class RelayEnd { Open, Closed, ReadReset, SendFailed };
    int32_t RelayBurst(int from, int to, RelayEnd& end, int32_t& burstCounter, uint32_t fileAddress,
                       uint16_t filePort, uint32_t statusAddress, uint16_t statusPort, int32_t step);
    // A side reset the relayed association: the other side is reset too, the recording is
    // marked incomplete, and the notice, the log and the delivery note say which side it was and
    // where delivery to it stopped.
    void ReportReset(bool clientReset, int client, int remote, uint32_t clientAddress, uint16_t clientPort);
    // A stop came while a side had not acknowledged every byte relayed to it: the recording is
    // marked incomplete, with the side and where delivery stopped (no notice: the page stopped it).
    void ReportUndelivered(int client, int remote, uint32_t clientAddress, uint16_t clientPort);
    // Where delivery to a side stopped ("delivery to it stopped after A of the B byte(s) ..."),
    // from what its socket acknowledged of the bytes relayed towards it.
    std::string DeliveryText(bool towardsClient, int socket, int64_t& relayed, int64_t& acknowledged) const;
    std::string SideText(bool client, uint32_t clientAddress, uint16_t clientPort) const;
    // Marks the recording incomplete with the reason: kept, logged, written to the delivery note
    // and, when notice is set, posted.
    void MarkIncomplete(const std::string& text, bool notice);
    // Clients waiting at the listener while one association is relayed: each is accepted,
    // recorded in the status and the log, and closed.
    void RefuseWaitingClients();
    // Both directions idle: waits until either side or a new client has something, or a stop.
    // A side whose sending side is closed (-1 here) is not waited on.
    void WaitForTraffic(int client, int remote);
    // In the middle of a PDU: waits until from has more (true) or to speaks or a stop (false).
    bool WaitEitherSide(int from, int to);
    int32_t SendBuffer(int socket, bool& failed, const uint8_t* bytes, int32_t length);

    // Status and notices. PostNotice sets the status text and posts it unless the stop flag
    // is set (always when `always`).
    void PostNotice(const std::string& text, bool always = false);
    void ShowProgress(int32_t total, int32_t position, const std::string& text);
    void ShowGatewayStatus(const std::string& text);
    // How long 200 idle receive cycles take: 200 x (receive time-out + send wait time), in ms.
    int64_t AnswerWaitMs() const;
    // The current record's connection frame.
    capture::ReplayWindow ConnectionFrame();

    bool Stopping() const { return StopRequested(); }
    int WakeFd() const { return wake_.fd(); }

    capture::ReplayNotices* notices_ = nullptr;
    capture::ReplayWindow window_ = nullptr;
    std::string portText_;
    std::string statusText_;  // the last notice's text (worker only)
    ReplayConnection* firstConnection_ = nullptr;
    ReplayConnection* currentConnection_ = nullptr;
    int32_t sendWaitTime_ = 0;
    int32_t receiveTimeout_ = 0;
    uint32_t bindAddress_ = 0x7F000001;  // 127.0.0.1
    static constexpr size_t kReceiveChunk = 16 * 1024;
    std::vector<uint8_t> receiveBuffer_;
    // The client in hand (listening replay): the requests that came as captured, the answers
    // sent, and, when it was ended early, why and from which request on nothing came.
    struct ScpClient {
        int32_t requestsCame = 0;
        int32_t answersSent = 0;
        int32_t missingFrom = -1;
        std::string reason;
    };
    ScpClient scpClient_;


    bool gateway_ = false;
    int listener_ = -1;  // gateway: the listening socket while a run serves
    int remoteSocket_ = -1;
    // The PDUs each side of the relayed association sends, so a burst ends only between PDUs.
    capture::ReplayPduWatch clientWatch_;
    capture::ReplayPduWatch remoteWatch_;
    uint32_t remotePort_ = 0;     // network byte order
    uint32_t remoteAddress_ = 0;  // network byte order
    int32_t scpTimeout_ = 0;
    std::string prefix_;
    std::atomic<bool> recordingComplete_{true};
    mutable std::mutex reasonMutex_;
    std::string incompleteReason_;
    // The relayed association's two streams: the sockets whose sending side is closed (their
    // readers are not waited on any more), and every burst file with the bytes it holds, in
    // order, towards the client (index 0) and towards the SCP (1).
    bool clientReadDone_ = false;
    bool remoteReadDone_ = false;
    struct BurstRecord {
        std::string file;
        int64_t bytes = 0;
    };
    std::vector<BurstRecord> bursts_[2];
    std::vector<uint8_t> relayBuffer_;  // the relay's receive, file and send buffer

    // The SCU replay played on this thread during a synchronised replay (null otherwise);
    // RequestStop reaches it under the lock.
    std::mutex embeddedMutex_;
    CChildThread* embedded_ = nullptr;

    capture::WakeDescriptor wake_;
};
