/*
 * Turns a probe result into what the user sees: score, percentage, colour, cell text, full text
 * and timer period. The average round trip leads to a score from 0 to 1, from which percentage and
 * colour follow. The cell text takes two steps, a format holding the average and then the
 * percentage put into it. The functions keep no state.
 */
#include "pacswatch/app/ProbeScore.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

double ProbeScore(int32_t average, int32_t perfect, int32_t worst) {
    // The order of the tests matters. A negative average means no answer and must not pass as
    // faster than perfect. Past the next two tests perfect < average < worst holds, so the divisor
    // is above 0 even for odd thresholds. With perfect 10 and worst 500, an average of 255 gives 1
    // - 245/490 = 0.5.
    if (average < 0) return 0;
    if (average <= perfect) return 1;
    if (average >= worst) return 0;
    return 1.0 - static_cast<double>(average - perfect) / static_cast<double>(worst - perfect);
}

// The cast cuts off the fraction: 0.999 shows as 99.
int32_t ScorePercentage(double score) { return static_cast<int32_t>(score * 100); }

// Runs from red at 0 to green at 1, with 0.5 giving (127, 127, 0). The score must lie within 0 to
// 1, as other values may not fit a byte.
Rgb ScoreColour(double score) {
    return Rgb{static_cast<uint8_t>((1 - score) * 255), static_cast<uint8_t>(score * 255), 0};
}

std::string CellFormat(ProbeKind kind, int32_t average) {
    std::string head;
    if (average < 0) {
        head = kind == ProbeKind::Ping ? "N.A. " : "N.A.";
    } else {
        head = std::to_string(static_cast<uint32_t>(average)) + (kind == ProbeKind::Ping ? " " : "");
    }
    return head + "(%d%%)";
}

// Handles just the two codes CellFormat writes: "12 (%d%%)" with 97 becomes "12 (97%)". Another
// letter after "%" is dropped with it, and a "%" at the very end is copied.
std::string CellText(const std::string& format, int32_t percentage) {
    std::string text;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 'd') text += std::to_string(percentage);
            if (format[i + 1] == '%') text += '%';
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

ProbeState ResultState(const CProbeResult& result) {
    return result.sent != 0 && result.received != 0 ? ProbeAnswered : ProbeNoAnswer;
}

uint32_t LostCount(const CProbeResult& result) {
    // Compared before subtracting because the counts are unsigned: 3 sent and 4 received would
    // wrap to a huge number.
    return result.received >= result.sent ? 0 : result.sent - result.received;
}

double LossPercent(const CProbeResult& result) {
    if (result.sent == 0) return 100;
    return static_cast<double>(LostCount(result)) / result.sent * 100;
}

std::tm LocalTime(const CProbeResult& result) {
    const std::time_t t = std::chrono::system_clock::to_time_t(result.time);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::string ResultText(ProbeKind kind, const CProbeResult& result, const std::tm& local) {
    char time[16];
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    auto ms = [](int32_t v) { return static_cast<uint32_t>(std::max(v, 0)); };
    const std::string lastError = result.errorText ? " Last error: " + *result.errorText : std::string();
    // The fixed wording with its longest numbers stays below 256 characters, so the error text is
    // the one part that needs extra room.
    std::vector<char> text(256 + lastError.size());
    std::snprintf(text.data(), text.size(),
                  "%s - %s: Sent = %u, Received = %u, Lost = %u (%.0f%% loss). Approximate round trip times in "
                  "milli-seconds: Minimum = %ums, Maximum =  %ums, Average =  %ums%s",
                  time, kind == ProbeKind::Ping ? "Packets" : "Echoes", result.sent, result.received, LostCount(result),
                  LossPercent(result), ms(result.minimum), ms(result.maximum), ms(result.average), lastError.c_str());
    return text.data();
}

int32_t TimerPeriodMs(int32_t probeInterval) {
    // Clamped before multiplying so the product fits: the largest interval, 2147483 s, gives
    // 2147483000 ms.
    return std::clamp<int32_t>(probeInterval, 1, INT32_MAX / 1000) * 1000;
}
