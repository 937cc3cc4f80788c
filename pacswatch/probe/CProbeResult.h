// The result of one probe job (ping or C-ECHO), the millisecond tick both jobs time with,
// and where a job delivers its result.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

using ProbeGuid = std::array<uint8_t, 16>;

struct CProbeResult {
    int32_t minimum = -1;  // ms; -1 while none
    int32_t maximum = -1;  // ms; -1 while none
    int32_t average = -1;  // ms; the sum while the job runs, then sum / received
    uint32_t sent = 0;
    uint32_t received = 0;
    std::chrono::system_clock::time_point time = std::chrono::system_clock::now();  // job start
    ProbeGuid entityGuid{};
    std::optional<std::string> errorText;  // the job's last error

    // Counts one timed reply of t milliseconds.
    void AddTime(uint32_t t);
    // Turns the sum into the average once the job is done.
    void Finish();
};

// Receives the finished result (owned by the call from then on). The window's form posts it
// to the window thread and drops it when the window is gone; called on the job's thread.
using ProbeResultTarget = std::function<void(CProbeResult)>;

// Milliseconds of the monotonic clock, wrapping at 2^32; differences are taken modulo 2^32.
uint32_t ProbeTick();

// "unknown error %d" for a code without text, else the core's text of the code.
std::string ProbeCodeText(int32_t code);

// The text of a probe whose peer reset the connection.
inline constexpr const char* kResetText = "the peer reset the connection";

// The text of a probe whose peer did not answer within its time-out of the given seconds.
std::string NoAnswerText(int32_t seconds);

// Why a connection could not be made, from the system error: "connection refused", "timed out",
// "no route" (no route to the network or host, or a route that drops everything), else the
// system's own text in lower case; empty for 0.
std::string ConnectFailureCause(int32_t error);
