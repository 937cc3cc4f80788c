#include "analyser/capture/CWinpcapCapture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstring>
#include <filesystem>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/LiveFrameQueue.h"
#include "analyser/capture/TcpConnection.h"
#include "core/CEventLog.h"
#include "core/CIniStore.h"
#include "core/DcmMessageBox.h"
#include "core/TextFormat.h"

namespace {

constexpr const char* kErrorCaption = "Sondrel Error";
constexpr const char* kWarningCaption = "Sondrel Warning";
constexpr int64_t kStatusIntervalMs = 100;  // capture status lines: about ten a second
constexpr int64_t kFlushIntervalMs = 1000;  // the output file is flushed and checked this often
constexpr int64_t kDropCheckMs = 500;       // the library's drop count is read this often
constexpr size_t kPcapRecordHeaderSize = 16;  // before each frame in a pcap file

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t ReadIniInt(const char* section, const char* key, int32_t missing) {
    CIniStore* ini = CIniStore::GetInstance();
    if (ini == nullptr) return missing;
    const int32_t saved = CIniStore::SetThreadShowErrors(0);
    int32_t value = 0;
    const int32_t found = ini->ReadInt(section, key, &value);
    CIniStore::SetThreadShowErrors(saved);
    return found != 0 ? value : missing;
}

}  // namespace

// The capture file being written: our own FILE under a temporary name in the target folder,
// renamed over the target when the capture ends.
struct CWinpcapCapture::OutputFile {
    std::string path;
    std::string tempPath;
    FILE* file = nullptr;
    pcap_dumper_t* dumper = nullptr;
    off_t goodSize = 0;  // bytes known to be written whole (complete frames)
    uint64_t frames = 0;      // frames handed to the file
    uint64_t goodFrames = 0;  // the frames of goodSize
    off_t end = 0;  // where the frames handed over end in the file
    // Where each frame handed over since the last good flush ends in the file: after a failed
    // write, every one of them that the disk holds whole is kept.
    std::vector<off_t> frameEnds;
    int64_t lastFlushMs = 0;
    bool failed = false;
    std::string error;
};

pcap_if_t* PcapDeviceAt(pcap_if_t* list, int32_t index) {
    if (index < 0) return nullptr;
    for (pcap_if_t* d = list; d != nullptr; d = d->next, --index) {
        if (index == 0) return d;
    }
    return nullptr;
}

int32_t PcapDeviceIndex(const pcap_if_t* list, const pcap_if_t* device) {
    int32_t index = 0;
    for (const pcap_if_t* d = list; d != nullptr; d = d->next, ++index) {
        if (d == device) return index;
    }
    return -1;
}

CWinpcapCapture::CWinpcapCapture() { library_.Load(); }

CWinpcapCapture::~CWinpcapCapture() {
    // The owner waited for the threads; this only guards against an owner that did not.
    if (captureThread_.joinable() || parseThread_.joinable()) Abort();
    WaitForThreads();
    FreeConnections(&pending_);
    FreeConnections(&queue_);
    if (devices_ != nullptr && library_.pcap_freealldevs != nullptr) library_.pcap_freealldevs(devices_);
    devices_ = nullptr;
    library_.Free();
}

void CWinpcapCapture::Box(const char* caption, const std::string& text) {
    if (ownerWindow) DcmMessageBox(caption, text, DcmMbOk | (std::strcmp(caption, kErrorCaption) == 0 ? DcmMbIconError : DcmMbIconWarning));
}

// ---- Devices ----

int32_t CWinpcapCapture::LoadDeviceList() {
    if (!library_.IsLoaded()) return 1;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* list = nullptr;
    if (library_.pcap_findalldevs(&list, error) == -1) {
        Box(kWarningCaption, FormatText("Erro in finding devices: %s", error));
        return 1;
    }
    if (devices_ != nullptr) library_.pcap_freealldevs(devices_);
    devices_ = list;
    // Remote devices fetched at start-up ([RemoteInterface] AutoGet) need the library's remote
    // functions, which this platform's library does not have; nothing is fetched without them.
    if (FillInterfaceCombo() > 0) {
        ExchangeInterface(false);
        if (ownerWindow) UpdateData(false);
        SelectInterface();
    } else {
        Box(kWarningCaption, "No capture device was found. Capturing may need more rights (root or the capture "
                             "capabilities).");
    }
    return 1;
}

int32_t CWinpcapCapture::FillInterfaceCombo() {
    interfaceEntries_.clear();
    int32_t n = 0;
    for (pcap_if_t* d = devices_; d != nullptr; d = d->next) {
        ++n;
        std::string entry = FormatText("%d. ", n) + (d->name != nullptr ? d->name : "No name");
        if (d->description != nullptr) entry += std::string(" (") + d->description + ")";
        interfaceEntries_.push_back(std::move(entry));
    }
    if (interfaceSelection >= n) interfaceSelection = -1;
    return n;
}

void CWinpcapCapture::ExchangeInterface(bool toFields) {
    if (toFields) {
        pcap_if_t* d = PcapDeviceAt(devices_, interfaceSelection);
        interfaceName = d != nullptr && d->name != nullptr ? d->name : "";
        return;
    }
    int32_t index = 0;
    for (pcap_if_t* d = devices_; d != nullptr; d = d->next, ++index) {
        if (d->name != nullptr && strcasecmp(d->name, interfaceName.c_str()) == 0) {
            interfaceSelection = index;
            return;
        }
    }
}

void CWinpcapCapture::SelectInterface() {
    if (interfaceSelection < 0) return;
    pcap_if_t* d = PcapDeviceAt(devices_, interfaceSelection);
    interfaceName.clear();
    interfaceAddress = 0;
    if (d != nullptr) {
        // The first IPv4 address of the device (Linux lists a device's link-layer entry first).
        for (pcap_addr_t* a = d->addresses; a != nullptr; a = a->next) {
            if (a->addr != nullptr && a->addr->sa_family == AF_INET) {
                interfaceAddress = ntohl(reinterpret_cast<const sockaddr_in*>(a->addr)->sin_addr.s_addr);
                break;
            }
        }
        if (d->name != nullptr) interfaceName = d->name;
    }
    // The device name stands for the adapter's identifier.
    GetAdapterInfo(interfaceAddress, adapterLines, interfaceName);
    ShowInterfaceInfo();
}

bool CWinpcapCapture::MergeDevices(pcap_if_t* fetched) {
    if (fetched == nullptr) return false;
    if (devices_ == nullptr) {
        devices_ = fetched;
        FillInterfaceCombo();
        return true;
    }
    library_.MergeDeviceLists(devices_, fetched);
    if (fetched == nullptr) return false;
    FillInterfaceCombo();
    return true;
}

// ---- Opening ----

int32_t CWinpcapCapture::OpenAdapter() {
    if (!library_.IsLoaded()) return 0;
    if (ownerWindow) UpdateData(true);
    if (capturing_.load() != 0 || parsing_.load() != 0 || captureThread_.joinable() || parseThread_.joinable()) {
        if (!capturing_.load() && !parsing_.load()) {
            // Both threads have ended; only their joins are left.
            if (parseThread_.joinable()) parseThread_.join();
            if (captureThread_.joinable()) captureThread_.join();
        } else {
            Box(kErrorCaption, "Please wait, still (dynamic) capturing, close the window may resolve this issue.");
            return 0;
        }
    }
    pcap_if_t* device = PcapDeviceAt(devices_, interfaceSelection);
    if (device == nullptr || device->name == nullptr) {
        Box(kErrorCaption, "No valid interface selected");
        return 0;
    }
    const std::string name = device->name;
    char error[PCAP_ERRBUF_SIZE] = {};
    const std::string notSupported = FormatText("Unable to open the adapter. %s is not supported by WinPcap", name.c_str());

    pcap_t* handle = nullptr;
    const bool remote = name.rfind("rpcap://", 0) == 0;
    if (remote && library_.pcap_open != nullptr) {
        pcap_rmtauth auth{};
        auto found = credentials.find(name);
        if (found != credentials.end()) {
            auth.type = found->second.type;
            auth.username = found->second.user.data();
            auth.password = found->second.password.data();
        }
        handle = library_.pcap_open(name.c_str(), kLiveSnapLength, 1, 1000, found != credentials.end() ? &auth : nullptr, error);
        if (handle == nullptr) {
            Box(kErrorCaption, notSupported + (error[0] != 0 ? std::string("\n") + error : std::string()));
            return 0;
        }
    } else {
        handle = library_.pcap_create(name.c_str(), error);
        if (handle == nullptr) {
            Box(kErrorCaption, notSupported + (error[0] != 0 ? std::string("\n") + error : std::string()));
            return 0;
        }
        // The kernel buffer in MB ([Winpcap Capture] CaptureBuffer, 10 when missing or not
        // positive), as bytes in 64 bits and clamped to what the library takes.
        int64_t megabytes = ReadIniInt("Winpcap Capture", "CaptureBuffer", 10);
        if (megabytes <= 0) megabytes = 10;
        const int64_t bytes = std::min<int64_t>(megabytes * 1048576, INT_MAX);
        library_.pcap_set_snaplen(handle, kLiveSnapLength);
        library_.pcap_set_promisc(handle, 1);
        library_.pcap_set_timeout(handle, 1000);
        library_.pcap_set_buffer_size(handle, static_cast<int>(bytes));
        const int activated = library_.pcap_activate(handle);
        if (activated < 0) {
            const std::string reason = library_.pcap_geterr(handle);
            library_.pcap_close(handle);
            Box(kErrorCaption, notSupported + (reason.empty() ? std::string() : "\n" + reason));
            return 0;
        }
    }
    // The reassembly reads Ethernet II frames only.
    const int linkType = library_.pcap_datalink(handle);
    if (dynamicAnalysis.load() != 0 && linkType != DLT_EN10MB) {
        library_.pcap_close(handle);
        Box(kErrorCaption, FormatText("Dynamic Analyze needs an Ethernet device: %s has link type %d, not Ethernet.",
                                      name.c_str(), linkType));
        return 0;
    }
    if (!filter.empty()) {
        bpf_program program{};
        if (library_.pcap_compile(handle, &program, filter.c_str(), 1, 0xFFFFFF) < 0) {
            // The library's own reason ("illegal port number 99999 > 65535"), read before the
            // handle goes.
            const char* reason = library_.pcap_geterr != nullptr ? library_.pcap_geterr(handle) : nullptr;
            const std::string text = std::string("Error compiling filter: ") +
                                     (reason != nullptr && *reason != '\0' ? reason : "wrong syntax.");
            library_.pcap_close(handle);
            Box(kErrorCaption, text);
            return 0;
        }
        const int set = library_.pcap_setfilter(handle, &program);
        library_.pcap_freecode(&program);
        if (set < 0) {
            library_.pcap_close(handle);
            Box(kErrorCaption, "Error setting the filter");
            return 0;
        }
        OnFilterApplied();
    }
    if (!outputPath.empty()) {
        auto out = std::make_unique<OutputFile>();
        out->path = outputPath;
        const std::filesystem::path target(outputPath);
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
        std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = target.filename().empty() ? -1 : mkstemp(temp.data());
        if (fd >= 0) out->file = fdopen(fd, "wb");
        if (fd >= 0 && out->file == nullptr) close(fd);
        if (out->file != nullptr) out->dumper = library_.pcap_dump_fopen(handle, out->file);
        if (out->dumper == nullptr) {
            if (out->file != nullptr) fclose(out->file);
            if (fd >= 0) unlink(temp.c_str());
            library_.pcap_close(handle);
            Box(kErrorCaption, "Error opening output file");
            return 0;
        }
        out->tempPath = temp;
        out->end = ftello(out->file);  // the file header
        out->goodSize = out->end;
        out->lastFlushMs = NowMs();
        output_ = std::move(out);
        writesFile_ = true;
    } else if (dynamicAnalysis.load() == 0) {
        library_.pcap_close(handle);
        Box(kErrorCaption, "No valid output file");
        return 0;
    } else {
        writesFile_ = false;
    }
    adapter_ = handle;
    keepStatus_ = 0;
    captureStop_ = 0;
    parseStop_ = 0;
    parseFinish_ = 0;
    dropped_ = 0;
    kernelDropped_ = 0;
    overflow_ = 0;
    captured_ = 0;
    written_ = 0;
    handedOver_ = 0;
    analysed_ = 0;
    handOffChunks_ = 0;
    feedStop_ = 0;
    aborted_ = 0;
    roundsReached_ = false;
    capturing_ = 1;
    parsing_ = 1;
    parserTaken_ = false;
    restartPending_ = false;
    return 1;
}

bool CWinpcapCapture::StartThreads() {
    try {
        parseThread_ = std::thread([this] { ParseLoop(); });
    } catch (...) {
        parsing_ = 0;
    }
    try {
        captureThread_ = std::thread([this] { CaptureLoop(); });
    } catch (...) {
        // Without a capture thread nothing feeds the parser: stop it, and close what is open.
        parseStop_ = 1;
        SignalParser();
        if (parseThread_.joinable()) parseThread_.join();
        CloseAdapter();
        std::string ignored;
        FinishOutput(false, ignored);
        capturing_ = 0;
        dynamicAnalysis = 0;
        OnCaptureStateChanged(1);
        return false;
    }
    OnCaptureStateChanged(0);
    return true;
}

void CWinpcapCapture::SignalParser() {
    {
        std::lock_guard lock(eventMutex_);
        eventPending_ = true;
    }
    event_.notify_one();
}

void CWinpcapCapture::BreakLoop() {
    std::lock_guard lock(queueMutex_);
    if (adapter_ != nullptr && library_.pcap_breakloop != nullptr) library_.pcap_breakloop(adapter_);
}

void CWinpcapCapture::Stop() {
    captureStop_ = 1;
    // A hand-over capture hands over what it has read: the parse thread ends once the capture
    // thread says the last connections are queued.
    if (jobType != CaptureJobHandOver) parseStop_ = 1;
    BreakLoop();  // wakes a capture thread waiting in the library
    SignalParser();
}

void CWinpcapCapture::Abort() {
    aborted_ = 1;
    feedStop_ = 1;
    captureStop_ = 1;
    parseStop_ = 1;
    BreakLoop();
    // The frames already handed off still go to the output file (the feed thread writes them
    // without feeding them); without a file they are dropped at once.
    if (!writesFile_) {
        std::lock_guard lock(queueMutex_);
        if (handoff_) handoff_->Cancel();
    }
    SignalParser();
}

void CWinpcapCapture::WaitForThreads() {
    // The capture thread joins the parse thread before it ends; the parse thread is joined here
    // only when no capture thread was started.
    if (captureThread_.joinable()) captureThread_.join();
    else if (parseThread_.joinable()) parseThread_.join();
}

std::vector<std::string> CWinpcapCapture::CheckParserHealth(int32_t waitMs) {
    std::vector<std::string> lines;
    if (!((capturing_.load() != 0 && captureStop_.load() == 0) || parsing_.load() != 0)) return lines;
    lines.emplace_back("Checking parser health");
    if (!restartPending_) {
        if (!HasQueuedAssociations()) {
            lines.emplace_back("No queued accociation(s)");
            return lines;
        }
        if (health_.load() < 3) {
            lines.emplace_back("Parser works");
            SignalParser();
            CountUpHealth();
            return lines;
        }
        lines.emplace_back("Stoping parser");
        restartPending_ = true;
        parseStop_ = 1;
        SignalParser();
    }
    if (!RestartParser(waitMs)) {
        lines.emplace_back(captureStop_.load() != 0 || capturing_.load() == 0 ? "Capture stopped: parser not restarted"
                                                                             : "parser not responding");
        if (captureStop_.load() != 0 || capturing_.load() == 0) restartPending_ = false;
        return lines;
    }
    lines.emplace_back("Creating parser");
    return lines;
}

bool CWinpcapCapture::RestartParser(int32_t waitMs) {
    for (int32_t waited = 0; parsing_.load() != 0 && waited < waitMs; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(parseThreadMutex_);
    if (parsing_.load() != 0 || parserTaken_ || captureStop_.load() != 0) return false;
    if (parseThread_.joinable()) parseThread_.join();  // it has ended: the join does not wait
    restartPending_ = false;
    health_ = 0;
    parseStop_ = 0;
    parsing_ = 1;
    try {
        parseThread_ = std::thread([this] { ParseLoop(); });
    } catch (...) {
        parsing_ = 0;
        return false;
    }
    return true;
}

bool CWinpcapCapture::HasQueuedAssociations() {
    std::lock_guard lock(queueMutex_);
    return !queue_.empty();
}

void CWinpcapCapture::PostParseStatus(bool show, std::string text) {
    if (show && parseStatusId != 0 && ownerWindow) OnCaptureStatus(parseStatusId, std::move(text));
}

void CWinpcapCapture::PostCaptureStatus(std::string text, bool force) {
    if (captureStatusId == 0 || !ownerWindow) return;
    keepStatus_ = 0;
    const int64_t now = NowMs();
    if (!force && now - lastStatusMs_ < kStatusIntervalMs) {
        lastStatus_ = std::move(text);
        statusWaiting_ = true;
        return;
    }
    statusWaiting_ = false;
    lastStatusMs_ = now;
    OnCaptureStatus(captureStatusId, std::move(text));
}

// ---- The capture thread ----

namespace {

// Flushes the library's buffer and the FILE; on success the file is known whole up to here.
bool FlushOutputFile(CWpcapLibrary& library, pcap_dumper_t* dumper, FILE* file, off_t& goodSize, uint64_t& goodFrames,
                     uint64_t frames, std::vector<off_t>& frameEnds, off_t end) {
    if (library.pcap_dump_flush(dumper) != 0 || ferror(file) != 0) return false;
    goodSize = end;
    goodFrames = frames;
    frameEnds.clear();
    return true;
}

}  // namespace

bool CWinpcapCapture::WriteFrame(const pcap_pkthdr* header, const uint8_t* bytes) {
    std::lock_guard lock(outputMutex_);
    OutputFile& out = *output_;
    if (out.failed) return false;
    library_.pcap_dump(reinterpret_cast<u_char*>(out.dumper), header, bytes);
    ++out.frames;
    // Counted, not asked of the FILE: after a short write its position is where the disk ends.
    out.end += static_cast<off_t>(kPcapRecordHeaderSize + header->caplen);
    out.frameEnds.push_back(out.end);
    bool good = ferror(out.file) == 0;
    const int64_t now = NowMs();
    if (good && now - out.lastFlushMs >= kFlushIntervalMs) {
        out.lastFlushMs = now;
        good = FlushOutputFile(library_, out.dumper, out.file, out.goodSize, out.goodFrames, out.frames, out.frameEnds, out.end);
    }
    if (!good) {
        out.failed = true;
        out.error = std::strerror(errno != 0 ? errno : EIO);
    }
    return good;
}

bool CWinpcapCapture::FlushOutputOnTimer() {
    std::lock_guard lock(outputMutex_);
    if (!output_ || output_->failed) return true;
    OutputFile& out = *output_;
    if (out.frames == out.goodFrames) return true;
    out.lastFlushMs = NowMs();
    if (FlushOutputFile(library_, out.dumper, out.file, out.goodSize, out.goodFrames, out.frames, out.frameEnds, out.end)) return true;
    out.failed = true;
    out.error = std::strerror(errno != 0 ? errno : EIO);
    return false;
}

std::string CWinpcapCapture::OutputError() const {
    std::lock_guard lock(outputMutex_);
    return output_ ? output_->error : std::string();
}

bool CWinpcapCapture::OutputWritable() const {
    std::lock_guard lock(outputMutex_);
    return output_ && !output_->failed;
}

bool CWinpcapCapture::FinishOutput(bool keepFrames, std::string& error) {
    std::lock_guard lock(outputMutex_);
    if (!output_) return true;
    OutputFile& out = *output_;
    bool good = !out.failed;
    if (good) {
        good = FlushOutputFile(library_, out.dumper, out.file, out.goodSize, out.goodFrames, out.frames, out.frameEnds, out.end) &&
               fsync(fileno(out.file)) == 0;
        if (!good) out.error = std::strerror(errno != 0 ? errno : EIO);
    }
    // A failed write may leave a frame cut: every frame the disk holds whole stays (the file is
    // written in order, so those are the ones that end within its size), the cut one goes.
    if (!good && keepFrames) {
        fflush(out.file);
        struct stat onDisk {};
        if (fstat(fileno(out.file), &onDisk) == 0) {
            for (const off_t end : out.frameEnds) {
                if (end > onDisk.st_size) break;
                out.goodSize = end;
                ++out.goodFrames;
            }
        }
        if (ftruncate(fileno(out.file), out.goodSize) != 0) keepFrames = false;
    }
    uint64_t kept = keepFrames ? out.goodFrames : 0;
    library_.pcap_dump_close(out.dumper);  // closes the FILE as well
    out.dumper = nullptr;
    out.file = nullptr;
    if (keepFrames) {
        std::error_code ec;
        std::filesystem::rename(out.tempPath, out.path, ec);
        if (ec) {
            if (good) out.error = ec.message();
            good = false;
            kept = 0;
            std::filesystem::remove(out.tempPath, ec);
        }
    } else {
        std::error_code ec;
        std::filesystem::remove(out.tempPath, ec);
    }
    if (!good) error = out.error.empty() ? std::string("the file was not kept") : out.error;
    written_ = kept;
    output_.reset();
    return good;
}

void CWinpcapCapture::UpdateDropped() {
    if (adapter_ != nullptr && library_.pcap_stats != nullptr) {
        pcap_stat stats{};
        if (library_.pcap_stats(adapter_, &stats) == 0) kernelDropped_ = uint64_t{stats.ps_drop} + stats.ps_ifdrop;
    }
    const uint64_t now = kernelDropped_.load() + overflow_.load();
    if (dropped_.exchange(now) != now) OnDroppedFrames(now);
}

void CWinpcapCapture::CloseAdapter() {
    if (adapter_ == nullptr) return;
    UpdateDropped();  // the capture thread's: it alone closes the adapter
    std::lock_guard lock(queueMutex_);
    library_.pcap_close(adapter_);
    adapter_ = nullptr;
}

void CWinpcapCapture::LogCaptureEnd(uint64_t unfinished, bool roundsReached, const std::string& writeError) {
    const uint64_t read = captured_.load();
    std::string text = FormatText("Live capture on %s ended: %" PRIu64 " frame(s) read, %" PRIu64 " dropped", interfaceName.c_str(),
                                  read, dropped_.load());
    if (overflow_.load() != 0)
        text += FormatText(" (%" PRIu64 " of them by the analysis, which could not keep up)",
                           overflow_.load());
    bool lost = false;
    if (writesFile_) {
        // Every frame read is in the file, or the line says how many are not and why.
        const uint64_t written = written_.load();
        text += FormatText(", %" PRIu64 " written to %s", written, outputPath.c_str());
        if (written < read) {
            lost = true;
            const uint64_t noRoom = std::min(overflow_.load(), read - written);
            text += FormatText(", %" PRIu64 " read but not written (", read - written);
            if (noRoom != 0)
                text += FormatText("%" PRIu64 " the analysis had no room for", noRoom);
            if (read - written > noRoom)
                text += FormatText("%s%" PRIu64 " as writing the file failed: %s", noRoom != 0 ? "; " : "",
                                   read - written - noRoom,
                                   writeError.empty() ? "the file was not kept" : writeError.c_str());
            text += ")";
        }
    }
    if (jobType == CaptureJobHandOver && dynamicAnalysis.load() != 0) {
        text += FormatText(", %" PRIu64 " association(s) handed over", handedOver_.load());
        if (unfinished != 0)
            text += FormatText(", %" PRIu64 " still open not handed over (%s)", unfinished,
                               roundsReached ? "the capture ended after its last round" : "the capture was aborted");
    }
    text += ".";
    if (dropped_.load() != 0 || lost) CEventLog::LogAs(EventLogError, EventLogTypeWarning, __FILE__, __LINE__, text);
    else CEventLog::Log(EventLogInformation, __FILE__, __LINE__, text);
}

void CWinpcapCapture::QueueFinished(TcpConnectionArray& finished, uint32_t& rounds, QueueCut cut, int64_t atFrame) {
    // As after reading a capture file: bytes a connection carried twice (a retransmitted tail of
    // a segment) belong to the later copy, so the live parse places every unit at the frames the
    // report of the same frames read from a file gives.
    TrimSegmentOverlaps(finished);
    bool any = false;
    {
        std::lock_guard lock(queueMutex_);
        for (TcpConnection* c : finished) {
            queue_.push_back(c);
            if (cut != QueueCut::None) cut_[c] = CutMark{cut, static_cast<double>(atFrame)};
        }
        finished.clear();
        queuedCount_ = static_cast<uint32_t>(queue_.size());
        any = !queue_.empty();
    }
    if (!any) return;
    SignalParser();
    if (cut == QueueCut::CaptureEnd) return;
    ++rounds;
    // A hand-over capture ends by itself after its last round. Only the capture stops: the parse
    // thread still hands over everything queued before it ends; the frames read after the one
    // that ended the last round are not fed.
    if (jobType == CaptureJobHandOver && maxWindows > 0 && rounds >= static_cast<uint32_t>(maxWindows)) {
        roundsReached_ = true;
        feedStop_ = 1;
        captureStop_ = 1;
        BreakLoop();
    }
}

std::string CWinpcapCapture::FrameStatus(uint32_t read, int64_t length) {
    const uint64_t dropped = dropped_.load();
    const std::string droppedText =
        dropped != 0 ? FormatText(" %llu frame(s) dropped.", static_cast<unsigned long long>(dropped)) : std::string();
    if (length < 0) return FormatText("%u: working...", read) + droppedText;
    uint32_t queued = 0;
    {
        std::lock_guard lock(queueMutex_);
        queued = queuedCount_;
    }
    return FormatText("%u: captured %u byte(s), %u association(s) queued, parser health %u.", read,
                      static_cast<uint32_t>(length), queued, health_.load()) +
           droppedText;
}

void CWinpcapCapture::ShowFrameStatus(DrainState& drain, int64_t length, int64_t now) {
    if (!drain.statusShown) return;
    if (now - lastStatusMs_ >= kStatusIntervalMs) {
        PostCaptureStatus(FrameStatus(drain.readCounter, length), true);
        return;
    }
    // Coalesced: shown with a later one, or as the capture ends.
    drain.waitingRead = drain.readCounter;
    drain.waitingLength = length;
    statusWaiting_ = true;
    keepStatus_ = 0;
}

void CWinpcapCapture::DrainFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
    auto& drain = *reinterpret_cast<DrainState*>(user);
    CWinpcapCapture& self = *drain.self;
    if (!drain.failure.empty()) return;
    ++self.captured_;
    if (drain.dynamic) {
        if (!self.handoff_->Push(*header, bytes)) ++self.overflow_;
    } else if (self.output_ && !self.WriteFrame(header, bytes)) {
        drain.failure = "Error writing output file: " + self.output_->error;
        self.library_.pcap_breakloop(self.adapter_);
        return;
    }
    if (drain.statusShown) self.ShowFrameStatus(drain, static_cast<int64_t>(header->caplen), NowMs());
    ++drain.readCounter;
}

void CWinpcapCapture::CaptureLoop() {
    {
        std::lock_guard lock(queueMutex_);
        queuedCount_ = 0;
    }
    lastStatusMs_ = 0;
    statusWaiting_ = false;
    const bool dynamic = dynamicAnalysis.load() != 0;
    DrainState drain;
    drain.self = this;
    drain.dynamic = dynamic;
    drain.statusShown = captureStatusId != 0 && ownerWindow;

    // With dynamic analysis the frames go through the hand-off to the feed thread.
    std::thread feeder;
    if (dynamic) {
        try {
            auto queue = std::make_unique<capture::LiveFrameQueue>(kHandOffChunkBytes, kHandOffChunks, kHandOffSpareChunks);
            {
                std::lock_guard lock(queueMutex_);
                handoff_ = std::move(queue);
            }
            feeder = std::thread([this] { FeedLoop(); });
        } catch (...) {
            drain.failure = "Capture ended: the analysis could not be started";
        }
    }
    // The file is flushed on a timer as well: while the traffic is quiet the library's read does
    // not return (the kernel hands over no empty block), so a flush that waited for the next
    // frame would leave the last frames in memory; a crash now loses at most about a second.
    std::mutex flushMutex;
    std::condition_variable flushWake;
    bool flushEnd = false;
    std::thread flushTimer;
    if (writesFile_) {
        try {
            flushTimer = std::thread([&] {
                std::unique_lock lock(flushMutex);
                while (!flushWake.wait_for(lock, std::chrono::milliseconds(kFlushIntervalMs), [&] { return flushEnd; })) {
                    lock.unlock();
                    if (!FlushOutputOnTimer()) {
                        {
                            std::lock_guard queueLock(queueMutex_);
                            if (stopReason_.empty()) stopReason_ = "Error writing output file: " + OutputError();
                        }
                        feedStop_ = 1;
                        captureStop_ = 1;
                        BreakLoop();
                        return;
                    }
                    lock.lock();
                }
            });
        } catch (...) {
            // Without the timer the file is still flushed as frames come.
        }
    }
    int64_t lastDropCheckMs = NowMs();
    // The library hands over what its buffer holds, one call at a time; what a call gave is
    // published to the feed thread before the next call may wait for more.
    while (drain.failure.empty() && captureStop_.load() == 0) {
        const int result = library_.pcap_dispatch(adapter_, -1, &CWinpcapCapture::DrainFrame, reinterpret_cast<u_char*>(&drain));
        if (dynamic) handoff_->Flush();
        if (!drain.failure.empty()) break;
        if (result == PCAP_ERROR) {
            // The device failed or went away: the capture ends as if stopped, saying why.
            const char* reason = library_.pcap_geterr(adapter_);
            drain.failure =
                std::string("Capture ended: ") + (reason != nullptr && reason[0] != 0 ? reason : "the device reported an error");
            break;
        }
        if (result < 0) break;  // the end of the source or a break
        const int64_t now = NowMs();
        if (result == 0) {
            ShowFrameStatus(drain, -1, now);  // no frame within the read time-out
            ++drain.readCounter;
        }
        if (now - lastDropCheckMs >= kDropCheckMs) {
            lastDropCheckMs = now;
            UpdateDropped();
        }
    }
    std::string failure = drain.failure;
    // The feed thread reads what was handed off (unless the capture was aborted or its last
    // round was reached), then ends.
    if (handoff_) handoff_->Close();
    if (feeder.joinable()) feeder.join();
    if (flushTimer.joinable()) {
        {
            std::lock_guard lock(flushMutex);
            flushEnd = true;
        }
        flushWake.notify_all();
        flushTimer.join();
    }
    {
        // A write error the timer found ends the capture like one a write found.
        std::lock_guard lock(queueMutex_);
        if (failure.empty() && !stopReason_.empty() && stopReason_.rfind("Error writing output file", 0) == 0) {
            failure = stopReason_;
            stopReason_.clear();
        }
    }
    CloseAdapter();
    std::string writeError;
    const bool written = FinishOutput(true, writeError);
    if (failure.empty() && !written) failure = "Error writing output file: " + writeError;

    // A hand-over capture hands over the connections still open, as the capture cut them,
    // unless it was aborted or ended after its last round.
    uint64_t unfinished = 0;
    if (dynamic && !pending_.empty()) {
        if (jobType == CaptureJobHandOver && aborted_.load() == 0 && !roundsReached_) {
            MergeFlagStatistics(pending_, flagStats_, false, nullptr);
            TcpConnectionArray all = std::move(pending_);
            pending_ = TcpConnectionArray();
            uint32_t noRounds = 0;
            QueueFinished(all, noRounds, QueueCut::CaptureEnd);
        } else {
            unfinished = pending_.size();
        }
    }

    // The parser ends between two associations: after what is queued when the capture stopped by
    // itself, at once when it was asked to stop.
    std::thread parser;
    {
        std::lock_guard lock(parseThreadMutex_);
        parserTaken_ = true;
        parser = std::move(parseThread_);
    }
    if (statusWaiting_) lastStatus_ = FrameStatus(drain.waitingRead, drain.waitingLength);
    if (parser.joinable()) {
        if (statusWaiting_) PostCaptureStatus(lastStatus_, true);
        PostCaptureStatus("Capture stopped; waiting for the parser to finish the queued associations", true);
        parseFinish_ = 1;
        SignalParser();
        parser.join();
    }
    // Connections that were not handed over are dropped with the capture (the log counts them).
    FreeConnections(&pending_);
    flagStats_.clear();
    {
        std::lock_guard lock(queueMutex_);
        if (failure.empty()) failure = stopReason_;
        stopReason_.clear();
        cut_.clear();
        if (handoff_) handOffChunks_ = handoff_->ChunkCount();
        handoff_.reset();
    }
    LogCaptureEnd(unfinished, roundsReached_, writeError);
    if (!failure.empty()) {
        PostCaptureStatus(failure, true);
        keepStatus_ = 1;
    } else if (statusWaiting_) {
        PostCaptureStatus(lastStatus_, true);
    }
    captureStop_ = 0;
    dynamicAnalysis = 0;
    capturing_ = 0;
    OnCaptureStateChanged(1);
}
