// Worker-thread base: a derived class supplies Execute and may hook eight further points of
// the thread's life. The base starts the thread, runs the hooks in a fixed order, carries
// the stop request the work polls, catches whatever the work throws and logs it.
//
// Stopping is cooperative: the owner requests a stop (which also sets the interrupt flag), the
// derived work sees it on its stop token (and may hang a std::stop_callback on it to wake a
// blocking call), and the thread is joined. A derived class whose work uses its own members
// must call StopAndWait() at the start of its destructor: by the time the base destructor
// runs, the derived members are gone.
//
// The thread reports to its owner through capture::EngineEvents (see EngineEvents.h): the
// derived work sends its own status lines, and Run sends the one result when the hooks are
// done (Finished, Stopped when a stop was requested, Failed with the logged text when the
// work threw).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <stop_token>
#include <thread>

#include "analyser/capture/EngineEvents.h"

// Exceptions the derived work may throw; Run logs their text.
class IllegalStateException {
public:
    explicit IllegalStateException(std::string text) : message(std::move(text)) {}
    std::string message;
};

class BaseException {
public:
    explicit BaseException(std::string text) : message(std::move(text)) {}
    std::string message;
};

class CBaseThread {
public:
    CBaseThread() = default;
    // Requests a stop and waits until the thread has ended (see StopAndWait).
    virtual ~CBaseThread();
    CBaseThread(const CBaseThread&) = delete;
    CBaseThread& operator=(const CBaseThread&) = delete;

    // Where the thread's events go (none when null). Set it before Start; it must outlive the
    // thread (see EngineEvents.h).
    void SetEvents(capture::EngineEvents* events) { events_ = events; }

    // Starts the thread. False while a thread of this object runs, or when no thread can be
    // created. A new stop token for every run; clears the interrupt flag. The stack size and the security
    // attributes are accepted for callers' sake; threads get the system defaults.
    [[nodiscard]] bool Start(uint32_t stackSize = 0, const void* securityAttributes = nullptr);

    // Asks the current run to stop (its stop token) and sets the interrupt flag; returns at once.
    void RequestStop();

    // Requests a stop and waits for the thread to end, then joins it. After
    // about four seconds without an end it logs that the thread does not stop and keeps waiting:
    // nothing is released while the thread runs.
    void StopAndWait();

    bool IsRunning() const { return runningFlag.load(); }

protected:
    virtual void Initialize() {}
    virtual void Execute() = 0;
    virtual void Cleanup() {}
    virtual void PreExecute() {}
    virtual void PostExecute() {}
    virtual void PreInitialize() {}
    virtual void PostInitialize() {}
    virtual void PreCleanup() {}
    virtual void PostCleanup() {}

    // The current run's stop request: the work polls it at every step and passes it on to
    // the engine calls it makes.
    std::stop_token StopToken() const { return stop_.get_token(); }
    bool StopRequested() const { return stop_.stop_requested(); }
    // The events and the stop token together, for the engine calls of the work.
    capture::JobControl Job() const { return capture::JobControl{events_, stop_.get_token()}; }

    // Read and written by derived classes directly.
    std::atomic<bool> runningFlag{false};
    std::atomic<bool> interruptFlag{false};

private:
    static void ThreadProc(CBaseThread* self);
    void Run();
    void MarkEnded();
    void SendResult(capture::JobEnd end, std::string text) noexcept;

    std::stop_source stop_;
    capture::EngineEvents* events_ = nullptr;
    std::thread thread_;
    std::mutex endMutex_;
    std::condition_variable ended_;
};
