// The workers' threads of a run: each step runs on every thread once, sees what the run's
// thread did before it and is whole when Run returns; threads with no step left end.
#include "deidentify/engine/run/WorkerThreads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

TEST(WorkerThreads, EveryStepRunsOnEveryThreadAfterWhatCameBeforeIt) {
    struct Case {
        uint32_t threads;
        uint32_t steps;
    };
    // No step at all (a run that fails before its learn step), one, and several in turn.
    const Case cases[] = {{1, 0}, {8, 0}, {1, 1}, {3, 2}, {8, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.steps << " steps");
        // Plain (not atomic) values: only the handing over of a step orders them.
        std::vector<uint32_t> seen(c.threads, 0);
        std::vector<uint32_t> ran(c.threads, 0);
        {
            WorkerThreads threads(c.threads);
            ASSERT_EQ(threads.Count(), c.threads);
            uint32_t before = 0;
            for (uint32_t step = 1; step <= c.steps; ++step) {
                before = step * 10;  // written by the run's thread before the step
                threads.Run([&](uint32_t i) {
                    seen[i] = before;
                    ++ran[i];
                });
                // Whole when Run returns: every thread saw this step's value.
                EXPECT_EQ(seen, std::vector<uint32_t>(c.threads, step * 10));
                EXPECT_EQ(ran, std::vector<uint32_t>(c.threads, step));
            }
        }
        EXPECT_EQ(ran, std::vector<uint32_t>(c.threads, c.steps));  // nothing ran at the end
        // Released after its steps: the threads end, a step handed over after runs nowhere.
        WorkerThreads released(c.threads);
        released.Run([&](uint32_t i) { ++ran[i]; });
        released.Release();
        released.Run([&](uint32_t i) { ++ran[i]; });
        EXPECT_EQ(ran, std::vector<uint32_t>(c.threads, c.steps + 1));
    }
}

// What the run's thread does meanwhile runs while the step does (each waits for the other here),
// and Run returns, or throws what meanwhile threw, only once the step is whole.
TEST(WorkerThreads, TheRunsThreadWorksMeanwhileAndRunEndsWithTheStep) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "meanwhile throws" : "meanwhile returns");
        WorkerThreads threads(3);
        std::mutex mutex;
        std::condition_variable changed;
        uint32_t started = 0;
        bool released = false;
        std::vector<uint32_t> ran(3, 0);
        const auto step = [&](uint32_t i) {
            std::unique_lock<std::mutex> lock(mutex);
            ++started;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            ran[i] = 1;
        };
        const auto meanwhile = [&] {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return started == 3; });  // every thread is in the step
            released = true;
            changed.notify_all();
            if (throws) throw std::runtime_error("meanwhile");
        };
        if (throws) {
            EXPECT_THROW(threads.Run(step, meanwhile), std::runtime_error);
        } else {
            threads.Run(step, meanwhile);
        }
        EXPECT_EQ(ran, std::vector<uint32_t>(3, 1));
    }
}

}  // namespace
