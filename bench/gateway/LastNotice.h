// The notice sink of the replay benchmarks: keeps the last notice of a run and lets the
// benchmark wait for it; progress and status calls are dropped.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "analyser/capture/ReplayNotices.h"

namespace bench {

class LastNotice : public capture::ReplayNotices {
public:
    void Notice(capture::ReplayWindow, std::string text) override {
        std::lock_guard<std::mutex> guard(mutex_);
        last_ = std::move(text);
        done_ = true;
        arrived_.notify_all();
    }
    void Progress(capture::ReplayWindow, capture::ReplayWindow, int32_t, int32_t, std::string) override {}
    void ScpProgress(capture::ReplayWindow, capture::ReplayWindow, int32_t, int32_t, std::string) override {}
    void GatewayStatus(capture::ReplayWindow, std::string) override {}
    ReplayConnection* StartSynchronized(capture::ReplayWindow, int32_t) override { return nullptr; }

    // The last notice so far (empty before the first).
    std::string Text() {
        std::lock_guard<std::mutex> guard(mutex_);
        return last_;
    }
    // Waits for the first notice; the last one.
    std::string Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [&] { return done_; });
        return last_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string last_;
    bool done_ = false;
};

}  // namespace bench
