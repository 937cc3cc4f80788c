// The threads of a run's workers, made once for the whole run and given its steps in turn (the
// learn step, then the write step), so that a run of N workers makes N threads, not N per step.
// Its KEY: a step's work on every thread sees all the run's thread did before it started the
// step, and the run's thread sees all the work did once Run returns (a step is handed over and
// taken back under one mutex); no thread runs anything between steps, so what the run's thread
// does between them it does alone. What the run's thread does meanwhile, during a step (the merge
// of the chunks learnt so far), it shares with the step's work only through what both hand each
// other under a lock of their own (ChunkHandout).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerThreads {
public:
    // Starts count threads, which wait for the first step. Throws what std::thread throws when
    // one cannot be made (the others ended first).
    explicit WorkerThreads(uint32_t count);
    // Ends and joins the threads (after the step in hand, if any).
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs work(i) on thread i for every i in [0, Count()) and returns when all are done; the
    // run's thread does meanwhile() in the time (when given), then waits for the rest.
    void Run(const std::function<void(uint32_t)>& work, const std::function<void()>& meanwhile = {});
    uint32_t Count() const { return static_cast<uint32_t>(threads_.size()); }
    // Tells the threads to end once no step is left for them, without waiting: they end while the
    // run's thread goes on (its finish), and are joined by the destructor. No step is run after it.
    void Release();

private:
    void Serve(uint32_t i);
    void End();

    std::mutex mutex_;
    std::condition_variable started_;
    std::condition_variable finished_;
    const std::function<void(uint32_t)>* work_ = nullptr;
    uint64_t step_ = 0;     // the number of the step handed over last
    uint32_t running_ = 0;  // threads still in the step in hand
    bool ending_ = false;
    std::vector<std::thread> threads_;
};
