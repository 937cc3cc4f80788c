// The probe job registry's launcher: a launched job is started on the registry's own thread,
// never on the caller's (a window thread), counts as running for its entity from the moment it
// is launched, and is joined and deleted there once finished; StopAll ends it all.
#include "pacswatch/probe/ProbeJobList.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A job that runs until released, noting which thread started it.
struct FakeJob {
    std::array<uint8_t, 16> entityGuid{};
    std::atomic<bool>* release = nullptr;
    std::atomic<int>* deleted = nullptr;
    std::thread::id startedBy;
    std::atomic<bool> running{false};
    std::thread thread;

    ~FakeJob() {
        if (thread.joinable()) thread.join();
        if (deleted != nullptr) ++*deleted;
    }
    void Start() {
        startedBy = std::this_thread::get_id();
        running = true;
        thread = std::thread([this] {
            while (!release->load()) std::this_thread::sleep_for(1ms);
            running = false;
        });
    }
    bool IsRunning() const { return running.load(); }
};

template <class Pred>
bool WaitUntil(Pred pred) {
    for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
    return pred();
}

TEST(ProbeJobList, LaunchedJobsStartOffTheCallersThreadAndAreReapedThere) {
    std::atomic<bool> release{false};
    std::atomic<int> deleted{0};
    ProbeJobList<FakeJob> list;
    auto job = std::make_unique<FakeJob>();
    job->entityGuid[0] = 7;
    job->release = &release;
    job->deleted = &deleted;
    FakeJob* seen = job.get();
    std::array<uint8_t, 16> guid{};
    guid[0] = 7;
    list.Launch(std::move(job));
    // Running for its entity at once, before the launcher started it.
    EXPECT_TRUE(list.RunningFor(guid));
    ASSERT_TRUE(WaitUntil([&] { return seen->IsRunning(); }));
    EXPECT_NE(seen->startedBy, std::this_thread::get_id());
    EXPECT_TRUE(list.RunningFor(guid));
    release = true;
    // Finished: joined and deleted by the launcher within its second, with nothing launched.
    ASSERT_TRUE(WaitUntil([&] { return deleted.load() == 1; }));
    EXPECT_FALSE(list.RunningFor(guid));
    EXPECT_EQ(list.Count(), 0u);
}

TEST(ProbeJobList, StopAllJoinsRunningJobsAndDropsUnstartedOnes) {
    std::atomic<bool> release{false};
    std::atomic<int> deleted{0};
    {
        ProbeJobList<FakeJob> list;
        for (int i = 0; i < 3; ++i) {
            auto job = std::make_unique<FakeJob>();
            job->entityGuid[0] = static_cast<uint8_t>(i);
            job->release = &release;
            job->deleted = &deleted;
            list.Launch(std::move(job));
        }
        ASSERT_TRUE(WaitUntil([&] { return list.Count() == 3u; }));
        std::thread releaser([&] {
            std::this_thread::sleep_for(50ms);
            release = true;
        });
        list.StopAll();
        releaser.join();
        EXPECT_EQ(deleted.load(), 3);
        EXPECT_EQ(list.Count(), 0u);
    }
    DcmStopSignal::Reset();
}

}  // namespace
