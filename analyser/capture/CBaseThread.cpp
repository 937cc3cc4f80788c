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
    stopFlag = false;
    interruptFlag = false;
    try {
        thread_ = std::thread(&CBaseThread::ThreadProc, this);
    } catch (const std::system_error&) {
        runningFlag = false;
        return false;
    }
    return true;
}

void CBaseThread::StopAndWait() {
    stopFlag = true;
    interruptFlag = true;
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

void CBaseThread::Run() {
    try {
        PreInitialize();
        Initialize();
        PostInitialize();
        if (!stopFlag.load()) {
            PreExecute();
            Execute();
            PostExecute();
        }
        PreCleanup();
        Cleanup();
        PostCleanup();
    } catch (const IllegalStateException& e) {
        const std::string text = e.message + "illegal state exception thrown";
        MarkEnded();
        LogThreadEvent(EventLogFatal, EventLogTypeFatalError, text);
        return;
    } catch (const BaseException& e) {
        const std::string text = e.message + "Uncaught Base exception thrown";
        MarkEnded();
        LogThreadEvent(EventLogError, EventLogTypeError, text);
        return;
    } catch (...) {
        MarkEnded();
        LogThreadEvent(EventLogError, EventLogTypeError, "Unknown exception caught");
        return;
    }
    MarkEnded();
}
