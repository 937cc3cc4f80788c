// The threads and open descriptors of the test process, to show that a fault test gives back
// everything it took.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace testsupport {

struct ProcessCounts {
    int32_t threads = 0;
    int32_t descriptors = 0;

    static ProcessCounts Now() {
        ProcessCounts counts;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            ++counts.threads;
        }
        ec.clear();
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            ++counts.descriptors;
        }
        --counts.descriptors;  // the iterator's own
        return counts;
    }
    bool operator==(const ProcessCounts&) const = default;

    // The counts once they equal `before`, or the last ones after timeoutMs (threads that
    // have been joined may still be leaving the kernel's list for a moment).
    static ProcessCounts Settled(const ProcessCounts& before, int timeoutMs = 2000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        ProcessCounts now = Now();
        while (!(now == before) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            now = Now();
        }
        return now;
    }
};

}  // namespace testsupport
