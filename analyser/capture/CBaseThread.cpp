#include "analyser/capture/CBaseThread.h"

#include "core/CEventLog.h"

#include <chrono>
#include <system_error>

namespace {

// Every event of the wrapper goes through here, with the wrapper's source name.
void LogThreadEvent(uint8_t levelBit, int32_t type, const std::string& message) {
    CEventLog::LogAs(levelBit, type, "CBaseThread", __LINE__, message);
}

}  // namespace

CBaseThread::~CBaseThread() { StopAndWait(); }

bool CBaseThread::Start(uint32_t /*stackSize*/, const void* /*securityAttributes*/) {
    if (runningFlag.load()) return false;
    if (thread_.joinable()) thread_.join();  // an earlier run that has already ended
    runningFlag = true;
    stop_ = std::stop_source();
    interruptFlag = false;
    try {
        thread_ = std::thread(&CBaseThread::ThreadProc, this);
    } catch (const std::system_error&) {
        runningFlag = false;
        return false;
    }
    return true;
}

void CBaseThread::RequestStop() {
    interruptFlag = true;
    stop_.request_stop();
}

void CBaseThread::StopAndWait() {
    RequestStop();
    if (!thread_.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(endMutex_);
        if (!ended_.wait_for(lock, std::chrono::milliseconds(4000), [this] { return !runningFlag.load(); }))
            LogThreadEvent(EventLogError, EventLogTypeError, "Thread does not stop; waiting for it to end");
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // destroyed from its own work: it cannot wait for itself
        return;
    }
    thread_.join();
}

void CBaseThread::ThreadProc(CBaseThread* self) { self->Run(); }

void CBaseThread::MarkEnded() {
    std::lock_guard<std::mutex> guard(endMutex_);
    runningFlag = false;
    ended_.notify_all();
}

// Nothing a receiver throws may leave the thread.
void CBaseThread::SendResult(capture::JobEnd end, std::string text) noexcept {
    if (end == capture::JobEnd::Finished && StopRequested()) end = capture::JobEnd::Stopped;
    try {
        Job().Results(capture::JobResult{capture::JobKind::Thread, end, std::move(text), 0});
    } catch (...) {
    }
}

// The result goes out before the running flag is cleared: after that the owner may destroy
// this object and its events.
void CBaseThread::Run() {
    try {
        PreInitialize();
        Initialize();
        PostInitialize();
        if (!StopRequested()) {
            PreExecute();
            Execute();
            PostExecute();
        }
        PreCleanup();
        Cleanup();
        PostCleanup();
    } catch (const IllegalStateException& e) {
        const std::string text = e.message + "illegal state exception thrown";
        SendResult(capture::JobEnd::Failed, text);
        MarkEnded();
        LogThreadEvent(EventLogFatal, EventLogTypeFatalError, text);
        return;
    } catch (const BaseException& e) {
        const std::string text = e.message + "Uncaught Base exception thrown";
        SendResult(capture::JobEnd::Failed, text);
        MarkEnded();
        LogThreadEvent(EventLogError, EventLogTypeError, text);
        return;
    } catch (...) {
        SendResult(capture::JobEnd::Failed, "Unknown exception caught");
        MarkEnded();
        LogThreadEvent(EventLogError, EventLogTypeError, "Unknown exception caught");
        return;
    }
    SendResult(capture::JobEnd::Finished, std::string());
    MarkEnded();
}
