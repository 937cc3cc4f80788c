// The parse thread of a live capture: takes the connections the capture thread finished, turns
// them into captured associations and dumps, counts or hands them over by job type.
#include <cerrno>
#include <vector>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CWinpcapCapture.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/LiveStatistics.h"
#include "analyser/capture/LiveTextDump.h"
#include "core/CIniStore.h"
#include "core/TextFormat.h"

namespace {

// Gives the fallback when there is no settings store or the read reports 0.
int32_t ReadInt(const char* section, const char* key, int32_t missing) {
    CIniStore* ini = CIniStore::GetInstance();
    int32_t value = 0;
    return ini != nullptr && ini->ReadInt(section, key, &value) != 0 ? value : missing;
}

// The pack number of a connection's last captured frame.
double LastFrame(const TcpConnection& connection) {
    double last = 0;
    // Both directions are searched to their ends, so the result does not depend on the order of
    // the segments; without segments it is 0.
    for (const TcpSegment* chain : {connection.requestorChain, connection.acceptorChain})
        for (const TcpSegment* s = chain; s != nullptr; s = s->next)
            if (s->frameKey > last) last = s->frameKey;
    return last;
}

// Frees an association with its connection, PDUs and messages.
void FreeLiveAssociation(CCapturedAssociation*& association) {
    // The pointer is taken by reference and nulled below, so a later sweep over the batch passes
    // over entries already freed.
    if (association == nullptr) return;
    FreeAssociationConnection(association);
    delete association;
    association = nullptr;
}

}  // namespace

// Runs in three stages: set up the statistics and the dump file, work through batches until a stop
// or a finish, then close both. Each pass takes the whole queue under its lock and analyses it
// without the lock, so the feeding side can go on queueing. parseStop_ abandons work between
// steps; parseFinish_ lets the queue run empty first.
void CWinpcapCapture::ParseLoop() {
    health_ = 0;
    // Missing keys are not shown as boxes from this thread.
    const int32_t savedShow = CIniStore::SetThreadShowErrors(0);
    int32_t detail = 0;
    if (CIniStore* ini = CIniStore::GetInstance()) ini->ReadBool("General", "DisplayParsingDetail", &detail);
    // Resets health_ on each call even when detail is off, so the calls between long steps matter
    // beyond their text.
    const auto status = [this, detail](std::string text) {
        PostParseStatus(detail != 0, std::move(text));
        health_ = 0;
    };
    status("starting parsing thread");
    status("parsing event created");

    const int32_t job = jobType;
    const int32_t format = timeFormat;
    capture::LiveStatistics noStatistics;
    capture::LiveStatistics* statistics = statistics_ != nullptr ? statistics_ : &noStatistics;
    const capture::LiveStatisticsCalls calls{status, [this] { return parseStop_.load() != 0; }};
    const bool counting = job == CaptureJobStatisticsAndDump || job == CaptureJobStatistics;
    const bool dumping = job == CaptureJobStatisticsAndDump || job == CaptureJobTextDump;

    // A stop of the parser that ends the capture too, with a status line the owner keeps.
    const auto endCapture = [this](const std::string& text) {
        {
            // The feed thread writes stopReason_ under the same mutex.
            std::lock_guard lock(queueMutex_);
            stopReason_ = text;
        }
        Stop();
        if (captureStatusId != 0 && ownerWindow) {
            keepStatus_ = 1;
            OnCaptureStatus(captureStatusId, text);
        }
    };

    if (counting) {
        bool begun = false;
        try {
            // An exception from the supplied object counts as a failed start, so the capture ends
            // with a reason and the thread still reaches its cleanup.
            begun = statistics->Begin(calls);
        } catch (...) {
            begun = false;
        }
        if (!begun) endCapture("Cannot load statistics settings");
        else status("Initialized statitistics setting");
    }

    bool dumpOpen = false;
    if (dumping && parseStop_.load() == 0) {
        // [DumpText] MaxFiles names two-digit files: 1 to 99 (10 when missing or below 1);
        // MaxFileSize in MB, 10 when missing or below 1.
        int32_t maxFiles = ReadInt("DumpText", "MaxFiles", 10);
        if (maxFiles < 1) maxFiles = 10;
        if (maxFiles > 99) maxFiles = 99;
        int32_t maxSize = ReadInt("DumpText", "MaxFileSize", 10);
        if (maxSize < 1) maxSize = 10;
        // Widened before multiplying: 2048 MB is already 2147483648 bytes, one more than an
        // int32_t holds.
        const int64_t maxBytes = static_cast<int64_t>(maxSize) * 1048576;
        try {
            dumpOpen = textDump != nullptr && textDump->Open(dumpFolder, maxFiles, maxBytes, status);
        } catch (...) {
            dumpOpen = false;
        }
        // Without a dump file a text dump has nothing to do: the capture ends too, rather than
        // queueing connections nobody takes.
        if (!dumpOpen && job == CaptureJobTextDump)
            endCapture(FormatText("Cannot open a dump file in %s", dumpFolder.c_str()));
        // The statistics go on without the text dump; the parse status line says so.
        if (!dumpOpen && job != CaptureJobTextDump && parseStatusId != 0 && ownerWindow)
            OnCaptureStatus(parseStatusId, FormatText("Cannot open a dump file in %s; counting without the text dump",
                                                      dumpFolder.c_str()));
    }

    std::vector<CCapturedAssociation*> batch;
    std::vector<CutMark> cutShort;  // per batch entry: why its connection did not finish
    try {
        while (parseStop_.load() == 0 && !(job == CaptureJobTextDump && !dumpOpen)) {
            {
                std::unique_lock lock(eventMutex_);
                // The pending flag keeps a signal that arrived while a batch was being analysed,
                // and the condition ignores wakeups without cause. Once parseFinish_ is set the
                // wait returns at once, so the remaining passes need no further event.
                event_.wait(lock, [this] { return eventPending_ || parseFinish_.load() != 0 || parseStop_.load() != 0; });
                eventPending_ = false;
            }
            if (parseStop_.load() != 0) break;
            // Read before the queue is taken. If the finish is set later, this pass does not end
            // the loop and another one follows, which picks up connections queued in between.
            const bool finishing = parseFinish_.load() != 0;
            status("Getting queued accosication");
            {
                std::lock_guard lock(queueMutex_);
                batch.reserve(queue_.size());
                cutShort.clear();
                for (TcpConnection* c : queue_) {
                    auto* a = new CCapturedAssociation;
                    // The association carries the connection from here on, and freeing the
                    // association frees both.
                    a->connection = c;
                    batch.push_back(a);
                    auto found = cut_.find(c);
                    // Pushed in step with batch, so index k means the same connection in both; one
                    // that finished normally gets a default mark. The mark is erased from cut_
                    // because its key is a pointer that is soon freed.
                    cutShort.push_back(found != cut_.end() ? found->second : CutMark{});
                    if (found != cut_.end()) cut_.erase(found);
                }
                queue_.clear();
                queuedCount_ = 0;
            }
            for (size_t i = batch.size(); i-- > 0;) status(FormatText("Getting queued accosication: %d", static_cast<int>(i)));

            // The batch's result: 3 nothing done, 2 dumped, 1 counted, 0 both. An association that
            // is dumped and then counted takes it from 3 to 2 to 0; one that is only counted takes
            // it from 3 to 1.
            int32_t code = 3;
            uint64_t analysed = 0;  // the batch's associations gone through
            for (size_t k = 0; k < batch.size() && parseStop_.load() == 0 && !(job == CaptureJobTextDump && !dumpOpen); ++k) {
                ++analysed;
                status(FormatText("start to analyze accosication: %d", static_cast<int>(batch.size() - 1 - k)));
                if (parseStatusId != 0 && ownerWindow)
                    OnCaptureStatus(parseStatusId, FormatText("%d association(s) left to analyze", static_cast<int>(batch.size() - k)));
                // A reference, so that freeing or nulling the association also clears its batch
                // entry.
                CCapturedAssociation*& a = batch[k];
                // Kept aside because the extraction can leave the association null, and the
                // connection must then be freed without it.
                TcpConnection* connection = a->connection;
                std::string errors;
                ExtractAssociationMessages(a, errors, 1);
                status("Analyzing association: packets analyzed");
                if (a == nullptr || a->pdus == nullptr) {
                    if (a == nullptr) {
                        TcpConnectionArray gone;
                        gone.push_back(connection);
                        FreeConnections(&gone);
                    }
                    FreeLiveAssociation(a);
                    continue;
                }
                // The remark is added before the dump and the statistics, so both receive the
                // association with it.
                if (cutShort[k].why == QueueCut::CaptureEnd) {
                    a->errors += FormatText(kCutRemark, LastFrame(*connection));
                    a->errors += "\n";
                } else if (cutShort[k].why == QueueCut::BufferLimit) {
                    // Uses the same minimum of 1 MB as the feed loop, so the remark names the
                    // limit that was applied.
                    a->errors += FormatText(kBufferLimitRemark, static_cast<int>(maxBufferMb > 0 ? maxBufferMb : 1),
                                            cutShort[k].atFrame, LastFrame(*connection));
                    a->errors += "\n";
                }
                if (dumping && dumpOpen && parseStop_.load() == 0) {
                    try {
                        if (textDump->Write(*a, format, status)) code = 2;
                        else if (parseStatusId != 0 && ownerWindow)
                            OnCaptureStatus(parseStatusId, FormatText("Cannot write an association to the dump file in %s",
                                                                      dumpFolder.c_str()));
                        // Asked again after each write, as the file may no longer be open. A pure
                        // text dump job then leaves both loops, while a job that also counts goes
                        // on without the dump.
                        dumpOpen = textDump->IsOpen();
                    } catch (...) {
                    }
                    status("Analyzing association: log file wroten");
                }
                // An association without messages can be dumped but is not counted.
                if (counting && parseStop_.load() == 0 && a->messages != nullptr) {
                    bool counted = false;
                    try {
                        counted = statistics->AddAssociation(*a, calls);
                    } catch (...) {
                        counted = false;
                    }
                    if (counted) {
                        status("Analyzing association: Report merged");
                        code = code != 2 ? 1 : 0;
                    }
                }
                status("Analyzing association: Statistics analysis finished");
                // Freed one by one, so memory falls as the batch proceeds; only the hand-over job
                // keeps its associations until the whole batch is analysed.
                if (job != CaptureJobHandOver) {
                    FreeLiveAssociation(a);
                    status("Analyzing association: delete buffer for analysis");
                }
            }

            size_t handed = 0;
            if (parseStop_.load() == 0) {
                if (job == CaptureJobHandOver) {
                    std::vector<CCapturedAssociation*> done;
                    for (size_t k = 0; k < batch.size(); ++k) {
                        if (batch[k] == nullptr) continue;
                        done.push_back(batch[k]);
                        // Ownership moves to done; without this the sweep below would free the
                        // association a second time.
                        batch[k] = nullptr;
                        status(FormatText("Analyzing association: delete buffer %d for analysis", static_cast<int>(k)));
                    }
                    handed = done.size();
                    handedOver_ += handed;
                    if (handOver && !done.empty()) {
                        handOver(std::move(done));  // the receiver owns them now
                        // A moved-from vector has no guaranteed content, so it is emptied to keep
                        // the loop below from freeing what the receiver owns. Without a receiver
                        // done stays full, and that loop frees it.
                        done.clear();
                    }
                    for (CCapturedAssociation*& a : done) FreeLiveAssociation(a);
                } else if (counting && (code == 0 || code == 1)) {
                    try {
                        statistics->SaveSummary(calls);
                    } catch (...) {
                    }
                }
            }
            status("Analyzing association: saved merge report");
            // Frees what the steps above left behind, such as entries not reached because of a
            // stop or a closed dump file.
            for (size_t k = 0; k < batch.size(); ++k) {
                if (batch[k] == nullptr) continue;
                FreeLiveAssociation(batch[k]);
                status(FormatText("Analyzing association: delete buffer %d for analysis(1)", static_cast<int>(k)));
            }
            batch.clear();
            analysed_ += analysed;
            // The hand-over job never changes code from 3, so it is judged by the number handed
            // over and reports 3 in items. The other jobs report only when something was dumped or
            // counted.
            if (parseStop_.load() == 0 && resultEvents != nullptr &&
                (job == CaptureJobHandOver ? handed > 0 : code != 3)) {
                capture::JobResult result;
                result.kind = capture::JobKind::Thread;
                result.items = static_cast<uint64_t>(code);
                resultEvents->Results(std::move(result));
            }
            status("Analyzing association: sent open message");
            if (parseStatusId != 0 && ownerWindow) OnCaptureStatus(parseStatusId, "all association(s) analyzed");
            status("Analyzing association: all association(s) analyzed");
            // Connections may have been queued during the analysis, so a finish ends the loop only
            // once the queue is empty.
            if (finishing && !HasQueuedAssociations()) break;
        }
    } catch (...) {
        // A failure outside one association's steps ends the thread.
    }
    // Has work only after an exception left a batch half done; entries already freed are null and
    // are passed over.
    for (CCapturedAssociation*& a : batch) FreeLiveAssociation(a);
    batch.clear();

    if (counting) {
        try {
            statistics->End(calls);
        } catch (...) {
        }
        status("Analyzing association: saved statistics history");
    }
    if (dumping && textDump != nullptr && textDump->IsOpen()) {
        // A failure that shows only at the close is still reported as the reason for the stop.
        if (!textDump->Close()) endCapture(FormatText("Error writing a dump file in %s", dumpFolder.c_str()));
    }
    status(FormatText("Parsing thread finished - stop parser: %d, jobtype: %d, last error %u", parseStop_.load(), job,
                      static_cast<unsigned>(errno)));
    // Cleared only after End has run, because its stopRequested call reads this flag.
    parseStop_ = 0;
    parsing_ = 0;
    CIniStore::SetThreadShowErrors(savedShow);
}
