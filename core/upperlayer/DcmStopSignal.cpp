#include "core/upperlayer/DcmStopSignal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_raised{false};
std::mutex g_mutex;  // orders Raise and Reset on the counter

// Made when the program loads and kept for the life of the process: waiting threads may hold
// it in a poll. Made up front, not at the first wait, so that the descriptors a process holds
// do not grow with its first socket wait.
const int g_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

int Event() { return g_event; }

}  // namespace

void DcmStopSignal::Raise() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_raised.exchange(true)) return;
    const uint64_t one = 1;
    if (Event() >= 0) {
        ssize_t n;
        do {
            n = ::write(Event(), &one, sizeof one);
        } while (n < 0 && errno == EINTR);
    }
}

void DcmStopSignal::Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_raised.exchange(false)) return;
    uint64_t value = 0;
    if (Event() >= 0) {
        ssize_t n;
        do {
            n = ::read(Event(), &value, sizeof value);
        } while (n < 0 && errno == EINTR);
    }
}

bool DcmStopSignal::IsRaised() { return g_raised.load(); }

int DcmStopSignal::Descriptor() { return Event(); }

bool DcmStopSignal::Sleep(uint32_t milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (IsRaised()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        const int wait = static_cast<int>(std::clamp<int64_t>(left, 1, INT_MAX));
        if (Event() < 0) {
            // No descriptor: sleep in short steps so the stop is still seen soon.
            ::usleep(static_cast<useconds_t>(std::min(wait, 50)) * 1000);
            continue;
        }
        pollfd entry{Event(), POLLIN, 0};
        ::poll(&entry, 1, wait);
    }
}
