// A registry of probe jobs: a job stays listed until a later registration finds it finished
// and joins and deletes it. StopAll (and the destructor) wakes every job still running through
// the process-wide stop signal and joins it, so no job outlives its registry.
//
// Launch hands a job over unstarted: the registry's own launcher thread starts it and joins and
// deletes the finished ones, so a window thread that launches probes never makes or joins a
// thread (each of which waits on the process's memory map while hundreds of probes run).
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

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
        TakeFinished(finished);
        jobs_.push_back(std::move(job));
    }

    // Lists an unstarted job; the launcher thread starts it soon after. Until then it counts as
    // running for its entity.
    void Launch(std::unique_ptr<Job> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!launcher_.joinable()) {
                stopping_ = false;
                launcher_ = std::thread([this] { LaunchLoop(); });
            }
            pending_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Whether a listed job for the entity still runs (or waits to be started): its next probe
    // is not started meanwhile, so a peer that holds every probe up to its time-out holds one
    // thread per probe kind.
    template <class Guid>
    bool RunningFor(const Guid& entityGuid) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto* list : {&pending_, &starting_}) {
            for (const auto& job : *list) {
                if (job->entityGuid == entityGuid) return true;
            }
        }
        for (const auto& job : jobs_) {
            if (job->entityGuid == entityGuid && job->IsRunning()) return true;
        }
        return false;
    }

    // Jobs listed, finished ones not yet deleted and unstarted ones included.
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.size() + pending_.size() + starting_.size();
    }

    void StopAll() {
        std::thread launcher;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            launcher = std::move(launcher_);
        }
        wake_.notify_all();
        if (launcher.joinable()) launcher.join();
        std::list<std::unique_ptr<Job>> jobs;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs.swap(jobs_);
            pending_.clear();  // never started: nothing to join
        }
        bool running = false;
        for (const auto& job : jobs) running = running || job->IsRunning();
        if (running) DcmStopSignal::Raise();
        jobs.clear();  // each job's destructor joins its thread
    }

private:
    // Moves the finished jobs out (under the lock).
    void TakeFinished(std::list<std::unique_ptr<Job>>& finished) {
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            auto next = std::next(it);
            if (!(*it)->IsRunning()) finished.splice(finished.end(), jobs_, it);
            it = next;
        }
    }

    void LaunchLoop() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            // Woken by a launch, or once a second to give back the threads of finished jobs.
            wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_ || !pending_.empty(); });
            if (stopping_) break;
            starting_.splice(starting_.end(), pending_);
            std::list<std::unique_ptr<Job>> finished;
            TakeFinished(finished);
            lock.unlock();
            // Started outside the lock; only this thread changes starting_, and RunningFor
            // still finds them there meanwhile.
            for (auto& job : starting_) job->Start();
            finished.clear();  // joined and deleted outside the lock
            lock.lock();
            jobs_.splice(jobs_.end(), starting_);
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::list<std::unique_ptr<Job>> jobs_;
    std::list<std::unique_ptr<Job>> pending_;   // launched, not started yet
    std::list<std::unique_ptr<Job>> starting_;  // being started by the launcher thread
    std::thread launcher_;
    bool stopping_ = false;
};
