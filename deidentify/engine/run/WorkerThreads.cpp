/*
 * Hands numbered steps to a fixed set of threads under one mutex and waits until the last of them
 * has finished. Run publishes a pointer to the work, raises the step number and wakes the threads;
 * each Serve loop compares that number with the last one it took, so no thread takes a step twice.
 */
#include "deidentify/engine/run/WorkerThreads.h"

#include <exception>
#include <system_error>

WorkerThreads::WorkerThreads(uint32_t count) {
    threads_.reserve(count);
    try {
        for (uint32_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { Serve(i); });
    } catch (const std::system_error&) {
        // A constructor that throws gets no destructor call, and destroying a thread still
        // joinable would terminate the process.
        End();
        throw;
    }
}

WorkerThreads::~WorkerThreads() { End(); }

void WorkerThreads::Release() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    started_.notify_all();
}

void WorkerThreads::End() {
    Release();
    for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
    }
}

void WorkerThreads::Run(const std::function<void(uint32_t)>& work, const std::function<void()>& meanwhile) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ending_) return;  // released: no thread is left to take a step
    work_ = &work;
    running_ = Count();
    ++step_;
    started_.notify_all();
    // Whatever meanwhile throws, the step's threads are waited for before it goes on.
    std::exception_ptr thrown;
    if (meanwhile) {
        lock.unlock();
        try {
            meanwhile();
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
    }
    finished_.wait(lock, [this] { return running_ == 0; });
    work_ = nullptr;
    if (thrown) std::rethrow_exception(thrown);
}

void WorkerThreads::Serve(uint32_t i) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        started_.wait(lock, [&] { return ending_ || step_ != seen; });
        // Tested on the step and not on ending_, so a step handed over before Release is still
        // run.
        if (step_ == seen) return;  // ending, no step left to take
        seen = step_;
        const std::function<void(uint32_t)>& work = *work_;
        lock.unlock();
        work(i);
        lock.lock();
        if (--running_ == 0) finished_.notify_one();
    }
}
