/*
 * Turns the compiler's date and time strings into the time passed since a fixed start. BuildIdFrom
 * parses both strings, LocalTime makes a time_t of the start and of the build, and their
 * difference is split into days and clock fields. Input that does not parse, or a build before the
 * start, gives an empty string.
 */
#include "analyser/app/BuildId.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace sondrel {

namespace {

// Seconds between two local calendar times; daylight saving is taken into account by mktime.
bool LocalTime(int year, int month, int day, int hour, int minute, int second, std::time_t& out) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    // Months count from 0 here, so the start's 6 is July.
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    out = std::mktime(&tm);
    return out != static_cast<std::time_t>(-1);
}

}  // namespace

std::string BuildIdFrom(const char* buildDate, const char* buildTime) {
    static const char* const kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char monthName[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (buildDate == nullptr || buildTime == nullptr || std::sscanf(buildDate, "%3s %d %d", monthName, &day, &year) != 3 ||
        std::sscanf(buildTime, "%d:%d:%d", &hour, &minute, &second) != 3)
        return {};
    const char* found = std::strstr(kMonths, monthName);
    if (found == nullptr || std::strlen(monthName) != 3) return {};
    // "Dec" is found at offset 33, and 33 / 3 gives month 11.
    const int month = static_cast<int>(found - kMonths) / 3;
    std::time_t start = 0, built = 0;
    if (!LocalTime(1970, 6, 3, 0, 0, 0, start) || !LocalTime(year, month, day, hour, minute, second, built)) return {};
    const int64_t span = static_cast<int64_t>(std::difftime(built, start));
    if (span < 0) return {};
    char out[64];
    // A span of 90061 seconds gives "1-01:01:01".
    std::snprintf(out, sizeof out, "%" PRId64 "-%02" PRId64 ":%02" PRId64 ":%02" PRId64, span / 86400, span % 86400 / 3600,
                  span % 3600 / 60, span % 60);
    return out;
}

// The macros take the moment this source file is compiled, so the id stays the same until it is
// compiled again.
std::string BuildId() { return BuildIdFrom(__DATE__, __TIME__); }

}  // namespace sondrel
