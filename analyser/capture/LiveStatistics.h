// The statistics a live parse thread keeps (job types 0 "Statistics and Text Dump" and
// 1 "Statistics"). The parse thread of CWinpcapCapture calls one LiveStatistics object on its own
// thread: Begin once when it starts, AddAssociation for every finished association that carries
// DIMSE messages (after its text dump), SaveSummary at the end of a batch that counted
// statistics, and End once when it ends. The engine knows nothing of the reports, the XML
// documents or the settings files behind it; an owner that wants statistics hands the engine an
// implementation (CWinpcapCapture::SetLiveStatistics) before the capture starts.
//
// This base class is the default: it has no settings, so a capture of job type 0 or 1 stops at
// once with "Cannot load statistics settings", as when the settings file is missing.
#pragma once

#include <functional>
#include <string>

class CCapturedAssociation;

namespace capture {

// What the parse thread lends its statistics for the duration of one call.
struct LiveStatisticsCalls {
    // A progress line of the parse thread (shown only with [General] DisplayParsingDetail);
    // each call also tells the engine's watchdog that the parser is alive.
    std::function<void(std::string)> status;
    // The parse stop flag: true once the capture was asked to stop. Work after a step (handing a
    // report to the owner, merging) is skipped once it is set.
    std::function<bool()> stopRequested;
};

class LiveStatistics {
public:
    virtual ~LiveStatistics() = default;

    // Start of the parse thread: loads the settings and the history stylesheet and fixes the
    // history file path. False when the settings cannot be loaded: the engine then sets both stop
    // flags, shows "Cannot load statistics settings" in the capture status line and ends.
    virtual bool Begin(const LiveStatisticsCalls& calls) {
        (void)calls;
        return false;
    }

    // One finished association with DIMSE messages: builds its report, hands it to the owner and
    // merges it into the interval's summary (or closes the interval into the history). True when
    // the step ran to its end (the batch's result code then says "statistics"); false when it
    // failed, which ends only this association's steps.
    virtual bool AddAssociation(const CCapturedAssociation& association, const LiveStatisticsCalls& calls) {
        (void)association;
        (void)calls;
        return false;
    }

    // End of a batch whose result code says statistics were counted: saves the summary report to
    // the owner's report file (when it has one).
    virtual void SaveSummary(const LiveStatisticsCalls& calls) { (void)calls; }

    // End of the parse thread, also after a failed Begin: saves the history and releases the
    // documents.
    virtual void End(const LiveStatisticsCalls& calls) { (void)calls; }
};

}  // namespace capture
