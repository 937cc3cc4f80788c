// A process-wide stop for blocking waits. Once raised, every wait of a DcmSocket and every
// DcmStopSignal::Sleep ends at once (and the waits that follow end at once too) until the
// signal is reset. Programs raise it at exit so that no worker thread waits out a time-out.
#pragma once

#include <cstdint>

class DcmStopSignal {
public:
    static void Raise();
    static void Reset();
    static bool IsRaised();
    // A descriptor that polls readable (POLLIN) while the signal is raised; -1 when the
    // system gave none (waits then only see the stop at their next check).
    static int Descriptor();
    // Sleeps up to milliseconds; false when the stop ended (or preceded) the sleep.
    static bool Sleep(uint32_t milliseconds);
};
