// A registry of probe jobs: a job stays listed until a later registration finds it finished
// and joins and deletes it. StopAll (and the destructor) wakes every job still running through
// the process-wide stop signal and joins it, so no job outlives its registry.
#pragma once

#include <list>
#include <memory>
#include <mutex>

#include "core/upperlayer/DcmStopSignal.h"

template <class Job>
class ProbeJobList {
public:
    ProbeJobList() = default;
    ~ProbeJobList() { StopAll(); }
    ProbeJobList(const ProbeJobList&) = delete;
    ProbeJobList& operator=(const ProbeJobList&) = delete;

    // Deletes every listed job whose thread has finished, then lists the new (started) job.
    void Register(std::unique_ptr<Job> job) {
        std::list<std::unique_ptr<Job>> finished;  // joined and deleted after the lock
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            auto next = std::next(it);
            if (!(*it)->IsRunning()) finished.splice(finished.end(), jobs_, it);
            it = next;
        }
        jobs_.push_back(std::move(job));
    }

    // Whether a listed job for the entity still runs: its next probe is not started meanwhile,
    // so a peer that holds every probe up to its time-out holds one thread per probe kind.
    template <class Guid>
    bool RunningFor(const Guid& entityGuid) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& job : jobs_) {
            if (job->entityGuid == entityGuid && job->IsRunning()) return true;
        }
        return false;
    }

    // Jobs listed, finished ones not yet deleted included.
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.size();
    }

    void StopAll() {
        std::list<std::unique_ptr<Job>> jobs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs.swap(jobs_);
        }
        bool running = false;
        for (const auto& job : jobs) running = running || job->IsRunning();
        if (running) DcmStopSignal::Raise();
        jobs.clear();  // each job's destructor joins its thread
    }

private:
    mutable std::mutex mutex_;
    std::list<std::unique_ptr<Job>> jobs_;
};
