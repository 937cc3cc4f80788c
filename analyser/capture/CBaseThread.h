// Worker-thread base: a derived class supplies Execute and may hook eight further points of
// the thread's life. The base starts the thread, runs the hooks in a fixed order, carries
// the stop request the work polls, catches whatever the work throws and logs it.
//
// Stopping is cooperative: the owner sets the stop (and interrupt) flag, wakes any blocking
// call of the derived work, and the thread is joined. A derived class whose work uses its
// own members must call StopAndWait() at the start of its destructor: by the time the base
// destructor runs, the derived members are gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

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
    // Sets the stop and interrupt flags and waits until the thread has ended (see StopAndWait).
    virtual ~CBaseThread();
    CBaseThread(const CBaseThread&) = delete;
    CBaseThread& operator=(const CBaseThread&) = delete;

    // Starts the thread. False while a thread of this object runs, or when no thread can be
    // created. Clears the stop and interrupt flags. The stack size and the security
    // attributes are accepted for callers' sake; threads get the system defaults.
    bool Start(uint32_t stackSize = 0, const void* securityAttributes = nullptr);

    // Sets the stop and interrupt flags and waits for the thread to end, then joins it. After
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

    // Read and written by derived classes directly.
    std::atomic<bool> runningFlag{false};
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> interruptFlag{false};

private:
    static void ThreadProc(CBaseThread* self);
    void Run();
    void MarkEnded();

    std::thread thread_;
    std::mutex endMutex_;
    std::condition_variable ended_;
};
