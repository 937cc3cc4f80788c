// The live-capture engine: the capture devices, opening one with its filter, kernel buffer and
// output file, and the worker threads of a capture. The capture thread (CaptureLoop) drains the
// capture library: it reads frames and, without dynamic analysis, writes them to the output file;
// with dynamic analysis it copies them into a bounded hand-off (LiveFrameQueue) and never waits
// for the rest. The feed thread (FeedLoop) takes them from there, writes the output file and feeds
// the TCP reassembly; the parse thread (ParseLoop) turns the connections it finishes into captured
// associations and does with them what the job type says: text dump, statistics, or hand-over to
// the application. A connection is finished when both sides have closed it or either has reset
// it; in a hand-over capture that ends (Stop, the end of the source, a failure) the connections
// still open are handed over too, each with a remark that the capture cut it.
//
// An owner derives from it and implements the virtual operations; they are its only way back to
// the owner. OnCaptureStatus and OnCaptureStateChanged come from the worker threads and must only
// queue a copy for the owner's own thread. Message boxes go through the core's hook, and only when
// the owner says it has a window.
//
// Calling order: construct; set the owner, status ids and settings; LoadDeviceList; on Start
// OpenAdapter and, when it succeeds, StartThreads; on Stop Stop; before destruction
// Stop and WaitForThreads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analyser/capture/CWpcapLibrary.h"
#include "analyser/capture/EngineEvents.h"
#include "analyser/capture/TcpConnection.h"

class CCapturedAssociation;

namespace capture {
class LiveFrameQueue;
class LiveStatistics;
class LiveTextDump;
}  // namespace capture

// What the parse thread does with each finished association.
enum CaptureJobType : int32_t {
    CaptureJobStatisticsAndDump = 0,  // "Statistics and Text Dump"
    CaptureJobStatistics = 1,         // "Statistics"
    CaptureJobTextDump = 2,           // "Text Dump"
    CaptureJobHandOver = 3,           // hand the associations to the application ("Dynamic Analyze")
};

// The snapshot length of a live capture: large enough for loopback and offloaded frames.
inline constexpr int32_t kLiveSnapLength = 262144;
// The hand-off between the capture thread and the feed thread: chunks of 1 MB, at most 256 of
// them (256 MB); 64 are kept touched ahead while the feed thread is idle, so the capture thread
// meets a burst of that size without the page clears of fresh memory.
inline constexpr size_t kHandOffChunkBytes = size_t{1} << 20;
inline constexpr size_t kHandOffChunks = 256;
inline constexpr size_t kHandOffSpareChunks = 64;
// The remark an association handed over at the end of a capture carries (with the number of its
// last captured frame).
inline constexpr const char* kCutRemark =
    "The capture ended while the association was still open: it is shown as captured up to pack number %.0f.\r\n";
// The remark an association carries that the buffer limit ([Winpcap Capture] MaxBufferSize) cut
// (with the limit in MB, the pack number at which it was reached and the association's last
// analysed pack): it is handed over once, as far as it came; its later packets are not analysed.
inline constexpr const char* kBufferLimitRemark =
    "The analysis buffer limit (MaxBufferSize, %d MB) was reached at pack number %.0f while the association was "
    "still open: it is shown as captured up to pack number %.0f; its later packets were not analyzed.\r\n";

// The device at a zero-based position of a list; null for a negative or too large index.
pcap_if_t* PcapDeviceAt(pcap_if_t* list, int32_t index);
// The zero-based position of a node in a list (compared by address), -1 when absent.
int32_t PcapDeviceIndex(const pcap_if_t* list, const pcap_if_t* device);

class CWinpcapCapture {
public:
    CWinpcapCapture();
    virtual ~CWinpcapCapture();
    CWinpcapCapture(const CWinpcapCapture&) = delete;
    CWinpcapCapture& operator=(const CWinpcapCapture&) = delete;

    // ---- What the owner implements ----

    // 1 when no capture runs (start controls enabled), 0 while one runs. From the window thread
    // (StartThreads) or from the capture thread as it ends.
    virtual void OnCaptureStateChanged(int32_t idle) = 0;
    // A filter was compiled and set (window thread, during OpenAdapter).
    virtual void OnFilterApplied() = 0;
    // Show the interface address and the adapter lines (window thread).
    virtual void ShowInterfaceInfo() = 0;
    // Fills the adapter lines of the selected device; the engine's own lines by default.
    virtual void GetAdapterInfo(uint32_t interfaceAddress, std::vector<std::string>& lines, const std::string& guid);
    // A status text for the control `id` (the capture or the parse status id). Any thread: queue
    // the copy.
    virtual void OnCaptureStatus(uint32_t id, std::string text) = 0;
    // The owner's data exchange: towards the engine's fields (true) or the controls (false). Run
    // only when the owner has a window.
    virtual void UpdateData(bool toFields) { (void)toFields; }
    // The count of dropped frames changed (DroppedFrames); from the capture thread while it runs
    // and once as it ends. Any thread: queue the copy.
    virtual void OnDroppedFrames(uint64_t dropped) { (void)dropped; }

    // ---- The binding and the devices ----

    CWpcapLibrary& Library() { return library_; }
    bool IsLibraryLoaded() const { return library_.IsLoaded(); }

    // Reads the device list and fills the interface entries; 1.
    int32_t LoadDeviceList();
    // The entries shown in the interface combo ("%d. name (description)"); number of devices.
    int32_t FillInterfaceCombo();
    const std::vector<std::string>& InterfaceEntries() const { return interfaceEntries_; }
    // The combo selection (-1: none); the owner's combo keeps it in step.
    int32_t interfaceSelection = -1;
    // Between the combo selection and the interface name.
    void ExchangeInterface(bool toFields);
    // The address and adapter lines of the device at the selection.
    void SelectInterface();
    pcap_if_t* DeviceList() const { return devices_; }
    // Appends the devices of `fetched` this list does not have (the rest is freed); the entries
    // are refilled when anything was added. Takes `fetched` in every case.
    bool MergeDevices(pcap_if_t* fetched);
    // Credentials of remote devices, by device name.
    struct RemoteCredentials {
        int32_t type = 0;  // RPCAP_RMTAUTH_PWD with a user name and password
        std::string user;
        std::string password;
    };
    std::map<std::string, RemoteCredentials> credentials;

    // ---- Settings the owner fills before a capture ----

    std::string interfaceName;
    uint32_t interfaceAddress = 0;  // host order
    std::vector<std::string> adapterLines;
    int32_t adapterLineIndex[2] = {0, 1};
    std::string filter;
    std::string outputPath;  // empty: no file
    std::atomic<int32_t> dynamicAnalysis{0};
    int32_t jobType = CaptureJobHandOver;
    int32_t maxWindows = 1;
    int32_t maxBufferMb = 2048;
    int32_t timeFormat = 0;
    bool ownerWindow = false;  // the owner has a window: message boxes and status lines
    uint32_t captureStatusId = 0;
    uint32_t parseStatusId = 0;
    // For the parse thread.
    std::string dumpFolder;
    std::string statisticsHistoryFolder;
    std::string reportPath;
    std::string filterAddress;
    std::string filterPort;
    // The parse results go here (Results with items = the batch's result code); may be null.
    capture::EngineEvents* resultEvents = nullptr;
    // Job type 3: takes the finished associations of one batch, in queue order, under the
    // application's lock. Without one the associations are freed.
    std::function<void(std::vector<CCapturedAssociation*>&&)> handOver;
    // Job types 0 and 2 / 0 and 1. Not owned; must outlive the threads. Null: no dump file can
    // be opened / no statistics settings.
    capture::LiveTextDump* textDump = nullptr;
    void SetLiveStatistics(capture::LiveStatistics* statistics) { statistics_ = statistics; }

    // ---- A capture ----

    // Opens the selected device; 1 when a capture may start, 0 when a box said why.
    int32_t OpenAdapter();
    // Starts the parse thread, then the capture thread; false when neither could be started
    // (the page then stays idle).
    bool StartThreads();
    // Ends the capture. In a hand-over capture the frames already read are still fed and every
    // association, the ones still open included, is handed over before the threads end; in the
    // other job types the parse thread stops at once.
    void Stop();
    // Ends the capture and every thread at once; nothing more is handed over (an owner going
    // away).
    void Abort();
    // Waits for the threads to end (an owner going away calls Abort or Stop first).
    void WaitForThreads();
    bool HasQueuedAssociations();

    bool IsCapturing() const { return capturing_.load() != 0; }
    bool IsParsing() const { return parsing_.load() != 0; }
    int32_t KeepStatus() const { return keepStatus_.load(); }
    uint32_t ParserHealth() const { return health_.load(); }
    uint32_t CountUpHealth() { return health_.fetch_add(1) + 1; }
    // Frames dropped during the current or last capture: those the library reported dropped
    // (pcap_stats, read about twice a second while capturing and as it ends) and those the
    // hand-off had no room for (HandOffDropped).
    uint64_t DroppedFrames() const { return dropped_.load(); }
    uint64_t HandOffDropped() const { return overflow_.load(); }
    // The hand-off's chunks (kHandOffChunkBytes each) the last capture made: its peak backlog
    // plus the chunks kept touched ahead.
    uint64_t HandOffChunks() const { return handOffChunks_.load(); }
    // Associations handed over during the current or last capture.
    uint64_t HandedOver() const { return handedOver_.load(); }
    // Associations the parse thread has gone through during the current or last capture.
    // **Key**: a batch counts only once it is done (its summary report saved, its associations
    // handed over), so whoever sees the count sees what those associations gave. Stop of a
    // statistics or text-dump capture ends the parser between two associations and drops what
    // it had not gone through: wait for this count before stopping when every association must
    // be in the results.
    uint64_t AnalysedAssociations() const { return analysed_.load(); }
    // Frames read during the last capture.
    uint64_t CapturedFrames() const { return captured_.load(); }
    // Frames the output file of the last capture holds (0 without one); once the capture ended,
    // every frame read is in it unless the event log's line at the end says why not.
    uint64_t WrittenFrames() const { return written_.load(); }
    // Signals the parse thread (the owner's watchdog).
    void SignalParser();
    // The owner's parser watchdog, one check (a timer of the window thread). While a capture runs
    // and was not asked to stop, or while the parser runs: a parser with no queued work, or with
    // work and a step done since one of the last three checks, is woken; otherwise it is asked to
    // stop, and once it has ended (the check waits up to waitMs for that) a new parse thread
    // starts; until then each check says so. Nothing is killed. Returns the lines to show, empty
    // when the check did nothing.
    std::vector<std::string> CheckParserHealth(int32_t waitMs = 1000);

    // Used by the parse thread; public for the owner's watchdog lines as well.
    void PostParseStatus(bool show, std::string text);

    // Thread bodies (StartThreads runs them; the capture thread runs the feed thread).
    void CaptureLoop();
    void FeedLoop();
    void ParseLoop();

protected:
    // A message box with the given caption ("Sondrel Error" / "Sondrel Warning"), only when the
    // owner has a window.
    void Box(const char* caption, const std::string& text);

private:
    struct OutputFile;
    // The capture thread's state while the library hands it frames.
    struct DrainState {
        CWinpcapCapture* self = nullptr;
        bool dynamic = false;
        bool statusShown = false;
        uint32_t readCounter = 1;
        uint32_t waitingRead = 0;   // the frame status not shown yet: the read counter and the
        int64_t waitingLength = 0;  // frame's captured length (-1: a time-out)
        std::string failure;
    };
    static void DrainFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes);
    void ShowFrameStatus(DrainState& drain, int64_t length, int64_t now);
    std::string FrameStatus(uint32_t read, int64_t length);
    void PostCaptureStatus(std::string text, bool force);
    void CloseAdapter();
    // The output file is written by one thread (the capture thread, or with dynamic analysis the
    // feed thread) and flushed on time by the capture thread too; outputMutex_ orders the two.
    bool WriteFrame(const pcap_pkthdr* header, const uint8_t* bytes);
    // The capture thread's flush timer: flushes the frames not yet flushed, so that those of
    // traffic that went quiet are on disk a second later whether or not a next frame comes.
    // False when the flush failed (OutputError says why).
    bool FlushOutputOnTimer();
    std::string OutputError() const;  // why the last write failed
    bool OutputWritable() const;      // an output file that has not failed
    bool FinishOutput(bool keepFrames, std::string& error);
    // Why queued connections did not finish: the end of the capture or the buffer limit cut them.
    enum class QueueCut { None, CaptureEnd, BufferLimit };
    struct CutMark {
        QueueCut why = QueueCut::None;
        double atFrame = 0;  // the buffer limit: the pack number at which it was reached
    };
    // Queues finished connections for the parse thread and counts a round; a hand-over capture
    // stops after its last round. cut: why they did not finish (the end of the capture counts
    // no round).
    void QueueFinished(TcpConnectionArray& finished, uint32_t& rounds, QueueCut cut = QueueCut::None, int64_t atFrame = 0);
    // Wakes the capture thread out of the library's read.
    void BreakLoop();
    // Reads the library's drop count into dropped_; tells the owner when it changed.
    void UpdateDropped();
    // The event-log line of a capture that ended.
    void LogCaptureEnd(uint64_t unfinished, bool roundsReached, const std::string& writeError);
    void WaitForParser();
    // Joins an ended parse thread and starts a new one; false when the old one still runs or the
    // capture thread has already taken the parser to end with it.
    bool RestartParser(int32_t waitMs);

    CWpcapLibrary library_;
    pcap_if_t* devices_ = nullptr;
    std::vector<std::string> interfaceEntries_;

    pcap_t* adapter_ = nullptr;
    std::unique_ptr<OutputFile> output_;
    mutable std::mutex outputMutex_;  // the file of output_ while the capture runs
    std::atomic<int32_t> capturing_{0};
    std::atomic<int32_t> parsing_{0};
    std::atomic<int32_t> captureStop_{0};
    std::atomic<int32_t> parseStop_{0};
    std::atomic<int32_t> parseFinish_{0};  // hand over what is queued, then end
    std::atomic<int32_t> keepStatus_{0};
    std::atomic<uint32_t> health_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> kernelDropped_{0};
    std::atomic<uint64_t> overflow_{0};
    std::atomic<uint64_t> captured_{0};
    std::atomic<uint64_t> written_{0};
    bool writesFile_ = false;  // the capture has an output file (fixed while it runs)
    std::atomic<uint64_t> handedOver_{0};
    std::atomic<uint64_t> analysed_{0};
    std::atomic<uint64_t> handOffChunks_{0};
    // The feed thread stops at once: an abort, the last round, a failed write.
    std::atomic<int32_t> feedStop_{0};
    std::atomic<int32_t> aborted_{0};
    bool roundsReached_ = false;  // the feed thread's, read after it was joined
    std::unique_ptr<capture::LiveFrameQueue> handoff_;
    std::thread captureThread_;
    std::thread parseThread_;
    // Guards parseThread_ between the watchdog's restart (window thread) and the capture thread
    // that joins the parser as it ends; parserTaken_ is set once it has.
    std::mutex parseThreadMutex_;
    bool parserTaken_ = false;
    bool restartPending_ = false;  // the watchdog asked the parser to stop (window thread)
    capture::LiveStatistics* statistics_ = nullptr;

    // The feed thread's reassembly.
    TcpConnectionArray pending_;
    FlagStatsMap flagStats_;
    // Finished connections for the parse thread.
    std::mutex queueMutex_;
    TcpConnectionArray queue_;
    uint32_t queuedCount_ = 0;
    // Queued connections the end of the capture or the buffer limit cut.
    std::map<const TcpConnection*, CutMark> cut_;
    // The parse thread's wake-up: a pending flag, so no signal is lost.
    std::mutex eventMutex_;
    std::condition_variable event_;
    bool eventPending_ = false;
    // Why the parse thread ended the capture (shown last, and kept); guarded by queueMutex_.
    std::string stopReason_;
    // Capture status coalescing.
    std::string lastStatus_;
    int64_t lastStatusMs_ = 0;
    bool statusWaiting_ = false;
};
