// The chunks of a run's learn step, handed out to its workers in walk order and, each once learnt,
// on to the run's thread, which merges them in that order while the workers learn the rest.
//
// Its KEY: a worker takes its chunks in increasing order (one counter hands them all out), so
// every chunk a worker learnt before another comes before it in the merge; the merge reads a chunk
// only once the worker that learnt it said so (under the hand-out's lock: the chunk's learn file is
// whole and committed), and resolves its stand-ins through that worker's values. A worker's records
// differ with the chunks it learnt before (a repeat of one of them is left out, its stand-ins are
// numbered on), never with what they are resolved to: which worker took which chunk, and when,
// changes nothing merged.
//
//   worker:  ready after copying what it takes of the run's engine; then
//            for (c = Take(); c; c = Take()) Learnt(*c, worker, LearnChunk(*c)); Leave();
//   run:     WaitReady(); for (c = 0; c < chunks; ++c) if (auto w = WaitFor(c)) merge c with w's values;
//
// The write step hands its chunks out the same way (no Ready): a worker says each written, whole or
// not, and the run's thread takes each chunk's write part in chunk order as soon as it is whole
// (TakenParts in ShardRun.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class ChunkHandout {
public:
    ChunkHandout(uint32_t chunks, uint32_t workers);

    // A worker's: the next chunk to learn (0-based); nothing when none is left or the hand-out stopped.
    std::optional<uint32_t> Take();
    // A worker's: chunk learnt by worker, whole or not.
    void Learnt(uint32_t chunk, uint32_t worker, bool whole);
    // A worker's, once: it has taken what it copies of the run's engine (or failed before that).
    void Ready();
    // A worker's, once, after Ready: it takes no chunk more.
    void Leave();

    // The run's thread's: waits until every worker is ready; the run's engine may change then.
    void WaitReady();
    // The run's thread's: waits for chunk; the worker that learnt it whole, or nothing when it
    // failed or never will be learnt (the hand-out stopped, or no worker is left to take it).
    std::optional<uint32_t> WaitFor(uint32_t chunk);
    uint32_t Workers() const { return workers_; }

    // No chunk more is handed out (a failed merge, a cancelled run); the chunks in hand are finished.
    void Stop();

private:
    static constexpr int64_t kPending = -1;
    static constexpr int64_t kFailed = -2;
    std::mutex mutex_;
    std::condition_variable changed_;
    const uint32_t workers_;
    uint32_t next_ = 0;
    uint32_t ready_ = 0;
    uint32_t left_ = 0;
    bool stopped_ = false;
    std::vector<int64_t> learntBy_;  // by chunk: the worker, kPending or kFailed
};
