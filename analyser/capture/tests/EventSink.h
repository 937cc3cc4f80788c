// A test receiver of engine events: keeps every call in arrival order with the thread that
// made it, and lets the test wait for the result.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analyser/capture/EngineEvents.h"

namespace capture::test {

// Each override packs its arguments into an Event through Made, which stamps the calling thread,
// and Add appends it under the mutex and wakes the waiters. Events and ResultsSent hand out
// copies, so a test can look at them while other threads still report. WaitFor counts over the
// whole list, so events that came before the call count too.
class EventSink : public capture::EngineEvents {
public:
    struct Event {
        enum Kind { Status, Progress, Results } kind = Status;
        std::thread::id thread;
        std::string text;
        uint64_t done = 0;
        uint64_t total = 0;
        capture::JobResult result;
    };

    void Status(std::string text) override {
        Event e = Made(Event::Status);
        e.text = std::move(text);
        Add(std::move(e));
    }
    void Progress(uint64_t done, uint64_t total) override {
        Event e = Made(Event::Progress);
        e.done = done;
        e.total = total;
        Add(std::move(e));
    }
    void Results(capture::JobResult result) override {
        Event e = Made(Event::Results);
        e.result = std::move(result);
        Add(std::move(e));
    }

    std::vector<Event> Events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }
    // Waits up to the limit until count events of the kind have arrived.
    bool WaitFor(Event::Kind kind, size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // At the limit the predicate is tested once more and its value returned, so false means
        // that too few events had come by then.
        return arrived_.wait_for(lock, limit, [&] {
            size_t n = 0;
            for (const Event& e : events_) n += e.kind == kind ? 1 : 0;
            return n >= count;
        });
    }
    std::vector<capture::JobResult> ResultsSent() {
        std::vector<capture::JobResult> out;
        for (const Event& e : Events())
            if (e.kind == Event::Results) out.push_back(e.result);
        return out;
    }

private:
    static Event Made(Event::Kind kind) {
        Event e;
        e.kind = kind;
        e.thread = std::this_thread::get_id();
        return e;
    }
    void Add(Event e) {
        {
            // The inner block releases the mutex before the notify, so a woken waiter need not
            // block on it.
            std::lock_guard<std::mutex> guard(mutex_);
            events_.push_back(std::move(e));
        }
        arrived_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Event> events_;
};

}  // namespace capture::test
