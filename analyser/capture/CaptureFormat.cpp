#include "analyser/capture/CaptureFormat.h"

namespace {
constexpr uint64_t kMicrosPerSecond = 1000000;
}

void SubtractTime(uint32_t secondsA, uint32_t microsecondsA, uint32_t secondsB, uint32_t microsecondsB,
                  uint32_t& seconds, uint32_t& microseconds) {
    uint64_t secA = secondsA;
    uint64_t microA = microsecondsA;
    if (microA < microsecondsB) {
        // Whole seconds needed to cover the shortfall, taken from A.
        uint64_t borrow = (microsecondsB - microA + kMicrosPerSecond - 1) / kMicrosPerSecond;
        if (borrow > secA) {
            seconds = 0;
            microseconds = 0;
            return;
        }
        secA -= borrow;
        microA += borrow * kMicrosPerSecond;
    }
    if (secA < secondsB) {
        seconds = 0;
        microseconds = 0;
        return;
    }
    seconds = static_cast<uint32_t>(secA - secondsB);
    microseconds = static_cast<uint32_t>(microA - microsecondsB);
}

void AddTime(uint32_t secondsA, uint32_t microsecondsA, uint32_t secondsB, uint32_t microsecondsB,
             uint32_t& seconds, uint32_t& microseconds) {
    uint64_t micros = static_cast<uint64_t>(microsecondsA) + microsecondsB;
    seconds = static_cast<uint32_t>(static_cast<uint64_t>(secondsA) + secondsB + micros / kMicrosPerSecond);
    microseconds = static_cast<uint32_t>(micros % kMicrosPerSecond);
}
