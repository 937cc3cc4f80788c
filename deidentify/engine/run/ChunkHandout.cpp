/*
 * One mutex guards the counters and the slot each chunk has for its result, and one condition
 * variable announces results, readiness, departures and stops. Take moves the counter on, Learnt
 * fills the slot, and WaitFor reads it back.
 */
#include "deidentify/engine/run/ChunkHandout.h"

ChunkHandout::ChunkHandout(uint32_t chunks, uint32_t workers) : workers_(workers), learntBy_(chunks, kPending) {}

std::optional<uint32_t> ChunkHandout::Take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // next_ stops at the chunk count, so calls after the last chunk keep giving nothing.
    if (stopped_ || next_ >= learntBy_.size()) return std::nullopt;
    return next_++;
}

void ChunkHandout::Learnt(uint32_t chunk, uint32_t worker, bool whole) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The slot is wider than a worker number, so no worker can collide with the negative
        // marks.
        if (chunk < learntBy_.size()) learntBy_[chunk] = whole ? int64_t{worker} : kFailed;
    }
    changed_.notify_all();
}

void ChunkHandout::Ready() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++ready_;
    }
    changed_.notify_all();
}

void ChunkHandout::Leave() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++left_;
    }
    changed_.notify_all();
}

void ChunkHandout::WaitReady() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ready_ >= workers_; });
}

std::optional<uint32_t> ChunkHandout::WaitFor(uint32_t chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (chunk >= learntBy_.size()) return std::nullopt;
    // A chunk not yet taken is never learnt once the hand-out stopped or every worker left; one
    // taken is waited for, its worker says how it ended.
    changed_.wait(lock, [&] {
        // Stopped with next_ at 3, chunk 3 is given up at once while chunk 2 is still waited for.
        return learntBy_[chunk] != kPending || left_ >= workers_ || (stopped_ && chunk >= next_);
    });
    return learntBy_[chunk] >= 0 ? std::optional<uint32_t>(static_cast<uint32_t>(learntBy_[chunk])) : std::nullopt;
}

void ChunkHandout::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}
