/*
 * Accumulates the round-trip times of one probe and words its failures. AddTime keeps a running
 * sum in average, which Finish divides by the number received, so average is no mean until then.
 */
#include "pacswatch/probe/CProbeResult.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/DcmErrorText.h"

void CProbeResult::AddTime(uint32_t t) {
    const int32_t value = static_cast<int32_t>(std::min<uint32_t>(t, std::numeric_limits<int32_t>::max()));
    if (maximum < 0 || value > maximum) maximum = value;
    if (minimum < 0 || value < minimum) minimum = value;
    if (average < 0) {
        average = value;
    } else {
        // Summed in 64 bits and capped at the int32 maximum, since an overflow to a negative value
        // would read as no time yet.
        const int64_t sum = static_cast<int64_t>(average) + value;
        average = static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
    }
    ++received;
}

void CProbeResult::Finish() {
    // Times of 10, 20 and 33 leave 63 here and give 21; a second call would divide again.
    if (received > 0) average = static_cast<int32_t>(average / static_cast<int64_t>(received));
}

uint32_t ProbeTick() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string ProbeCodeText(int32_t code) { return DcmErrorTextOrCode(code); }

std::string ConnectFailureCause(int32_t error) {
    switch (error) {
        case 0: return {};
        case ECONNREFUSED: return "connection refused";
        case ETIMEDOUT: return "timed out";
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EINVAL:  // what a blackhole route answers
            return "no route";
        default: break;
    }
    char buffer[128];
    // The GNU strerror_r may return a static string and leave buffer untouched, so its return
    // value is used.
    std::string text = ::strerror_r(error, buffer, sizeof buffer);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string NoAnswerText(int32_t seconds) {
    return "no answer within the time-out of " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}
