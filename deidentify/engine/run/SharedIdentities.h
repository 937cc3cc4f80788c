// The merged identities of a run in one process, recorded once by the run's engine and handed
// to its workers. The workers start writing while the run's engine still records them: each
// loads the rest of the merged state, then waits here and copies them (PagedStore copies read
// the original without changing it, so they copy at once; nobody records from Publish until
// every worker is done).
#pragma once

#include <condition_variable>
#include <mutex>

class RecordedIdentities;

class SharedIdentities {
public:
    // The identities built, or nullptr when they could not be; only the first call counts.
    void Publish(const RecordedIdentities* built) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (published_) return;
            built_ = built;
            published_ = true;
        }
        ready_.notify_all();
    }
    // Waits for Publish; what it gave.
    const RecordedIdentities* Wait() const {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return published_; });
        return built_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable ready_;
    bool published_ = false;
    const RecordedIdentities* built_ = nullptr;
};
