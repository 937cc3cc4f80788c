// How a long engine job talks to its owner: status lines, progress and its result go out
// through EngineEvents, and the owner asks it to stop through a std::stop_token. The engine
// knows nothing of windows; the window side implements EngineEvents with queued calls to its
// own thread.
//
// Rules for an implementation of EngineEvents:
// - Every call may come from any thread, also from several threads at once.
// - Every argument is a value the receiver keeps; nothing points back into the engine.
// - A call must return at once: queue the value and handle it on the receiver's own thread.
//   It must not wait for the job, stop it or destroy it.
// - The object must outlive every job it is handed to (for a CBaseThread: until its
//   StopAndWait has returned).
//
// Each job sends any number of Status and Progress calls, then exactly one Results call as
// its last event. A job asked to stop ends soon after, with JobEnd::Stopped.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>

namespace capture {

// Which engine operation a result belongs to.
enum class JobKind {
    CaptureRead,  // CCaptureReader::ReadCaptureFile
    Extraction,   // ExtractAssociationMessages
    Thread,       // the work of a CBaseThread
};

enum class JobEnd {
    Finished,  // ran to its end (which may still hold defects: see the text)
    Stopped,   // ended early because its stop token asked it to
    Failed,    // could not do its work (file not readable, out of memory, exception)
};

struct JobResult {
    JobKind kind = JobKind::Thread;
    JobEnd end = JobEnd::Finished;
    std::string text;    // what the job had to say, as its caller's text receives it; may be empty
    uint64_t items = 0;  // what it produced: connections read, PDUs extracted
};

class EngineEvents {
public:
    virtual ~EngineEvents() = default;
    // One line for a status bar, without a line end.
    virtual void Status(std::string text) = 0;
    // done of total units of the current job (total 0: unknown).
    virtual void Progress(uint64_t done, uint64_t total) = 0;
    // The job's last event.
    virtual void Results(JobResult result) = 0;
};

// What a caller hands to a long engine job: where its events go (none when null) and the
// token that asks it to stop. Cheap to copy.
struct JobControl {
    EngineEvents* events = nullptr;
    std::stop_token stop;

    bool StopRequested() const { return stop.stop_requested(); }
    void Status(std::string text) const {
        if (events != nullptr) events->Status(std::move(text));
    }
    void Progress(uint64_t done, uint64_t total) const {
        if (events != nullptr) events->Progress(done, total);
    }
    void Results(JobResult result) const {
        if (events != nullptr) events->Results(std::move(result));
    }
};

}  // namespace capture
