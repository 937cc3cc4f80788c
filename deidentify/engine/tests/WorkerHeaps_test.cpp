// The heaps of the workers' threads: once shaped, a worker's small values and its files' large
// ones alike lie in its arena, which was made writable a top pad at once.
#include "deidentify/engine/run/WorkerHeaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The writable span of the process's memory map that holds address, 0 where none does.
[[maybe_unused]] uint64_t WritableSpanHolding(uintptr_t address) {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return 0;
    uint64_t span = 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        uint64_t start = 0;
        uint64_t end = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%" SCNx64 "-%" SCNx64 " %7s", &start, &end, perms) != 3) continue;
        if (address >= start && address < end) {
            if (perms[0] == 'r' && perms[1] == 'w') span = end - start;
            break;
        }
    }
    std::fclose(maps);
    return span;
}

TEST(WorkerHeaps, AWorkersValuesLieInAnArenaMadeWritableAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "the C library's allocator is not the one in use";
#else
    ShapeWorkerHeaps();
    ShapeWorkerHeaps();  // a second call changes nothing
    // A value of a few bytes, one of a small file's staging, and two past the library's own
    // first mmap threshold (128 KiB), which without the shaping get a mapping of their own.
    const size_t sizes[] = {64, 16 << 10, 512 << 10, 2 << 20};
    // Threads of their own, all at once: their first allocations make their arenas. A thread
    // may be given the arena of one that ended before (earlier tests of this process), made
    // before the shaping; with more threads at once than ended before, some arenas are new.
    constexpr size_t kThreads = 16;
    std::vector<std::vector<uint64_t>> spans(kThreads, std::vector<uint64_t>(std::size(sizes), 0));
    std::vector<std::vector<uintptr_t>> places(kThreads, std::vector<uintptr_t>(std::size(sizes), 0));
    std::mutex mutex;
    std::condition_variable allIn;
    size_t in = 0;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<void*> held;
            for (size_t i = 0; i < std::size(sizes); ++i) {
                void* value = std::malloc(sizes[i]);
                if (value == nullptr) continue;
                held.push_back(value);
                places[t][i] = reinterpret_cast<uintptr_t>(value);
                spans[t][i] = WritableSpanHolding(reinterpret_cast<uintptr_t>(value));
            }
            // Every thread keeps its arena until all have one.
            std::unique_lock<std::mutex> lock(mutex);
            ++in;
            allIn.notify_all();
            allIn.wait(lock, [&] { return in == kThreads; });
            lock.unlock();
            for (void* value : held) std::free(value);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(testing::Message() << sizes[i] << " bytes");
        uint64_t widest = 0;
        for (size_t t = 0; t < kThreads; ++t) {
            widest = std::max(widest, spans[t][i]);
            // In the thread's arena: a thread's arena is a heap of 64 MiB, aligned to its size,
            // that holds nothing else; a value with a mapping of its own lies outside it.
            constexpr uintptr_t kHeap = uintptr_t{64} << 20;
            EXPECT_EQ(places[t][i] / kHeap, places[t][0] / kHeap) << "thread " << t;
        }
        EXPECT_GE(widest, kWorkerHeapTopPad);
    }
#endif
}

}  // namespace
