/*
 * Finds an entity's session logs and turns one log's text into the data the history dialog shows.
 * ListHistoryLogs picks the files. ParseHistoryLog splits a file's text into ping and echo lines,
 * passing the part after the address to ParseRest. The resulting HistoryLog feeds HistoryTitle
 * directly, while BuildSeries takes the lines of one kind and makes parallel series from them,
 * with Runs marking the stretches that hold values. No state is kept between calls.
 */
#include "pacswatch/app/HistoryLog.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "pacswatch/app/ProbeScore.h"

// A folder that cannot be opened gives an empty list, since the error code ends the loop before
// its first pass.
std::vector<HistoryLogFile> ListHistoryLogs(const std::filesystem::path& folder, const ProbeGuid& guid) {
    std::vector<HistoryLogFile> files;
    const std::string prefix = FormatGuid(guid) + "-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // 53 characters are 36 for the GUID, 1 for the dash, 12 digits and 4 for ".log", so the
        // digits start at 37 and the extension at 49. The length is tested first, which keeps the
        // fixed offsets below in range.
        if (name.size() != 53 || name.compare(0, prefix.size(), prefix) != 0 || name.compare(49, 4, ".log") != 0) continue;
        if (!std::all_of(name.begin() + 37, name.begin() + 49, [](char c) { return c >= '0' && c <= '9'; })) continue;
        if (it->is_directory(ec)) continue;
        const std::string d = name.substr(37, 12);
        // Digits 240305142530 become the label "24/03/05 14:25:30".
        files.push_back({it->path(), d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4, 2) + " " + d.substr(6, 2) + ":" +
                                         d.substr(8, 2) + ":" + d.substr(10, 2)});
    }
    // Directory order is unspecified. All names share the prefix, so comparing them compares the
    // digits, year first.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path.filename() < b.path.filename(); });
    return files;
}

namespace {

// Reads an optional sign and the digits after it, and ignores whatever follows them. Without a
// digit the value is 0 and the result false.
bool ReadDecimal(const std::string& field, int64_t& value) {
    size_t at = 0;
    bool negative = false;
    if (at < field.size() && (field[at] == '-' || field[at] == '+')) negative = field[at++] == '-';
    int64_t n = 0;
    size_t digits = 0;
    while (at < field.size() && field[at] >= '0' && field[at] <= '9') {
        // Once n reaches 2^40 further digits are passed over, so n cannot overflow, yet it stays
        // beyond the 32-bit ranges and the caller's clamp still lands on the limit.
        if (n < (int64_t{1} << 40)) n = n * 10 + (field[at] - '0');
        ++at;
        ++digits;
    }
    value = negative ? -n : n;
    return digits > 0;
}

// The rest of a line after the IP (and port): date and time, then five numbers.
bool ParseRest(const std::string& rest, HistoryLine& line) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int used = 0;
    // %n is not counted in the result and is stored only after the comma before it has matched, so
    // used == 0 means that comma is absent.
    if (std::sscanf(rest.c_str(), "%u-%u-%u %u:%u:%u,%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 || used == 0) return false;
    line.time.tm_year = static_cast<int>(std::min(y, 9999u)) - 1900;
    line.time.tm_mon = static_cast<int>(std::min(mo, 12u)) - 1;
    line.time.tm_mday = static_cast<int>(std::min(d, 31u));
    line.time.tm_hour = static_cast<int>(std::min(h, 23u));
    line.time.tm_min = static_cast<int>(std::min(mi, 59u));
    line.time.tm_sec = static_cast<int>(std::min(s, 60u));
    size_t at = static_cast<size_t>(used);
    int64_t values[5] = {};
    for (int i = 0; i < 5; ++i) {
        const size_t comma = rest.find(',', at);
        if (comma == std::string::npos) return false;
        // The result is ignored, so a field without digits counts as 0. Each of the five fields
        // must end in a comma, the fifth too.
        ReadDecimal(rest.substr(at, comma - at), values[i]);
        at = comma + 1;
    }
    line.sent = static_cast<uint32_t>(std::clamp<int64_t>(values[0], 0, UINT32_MAX));
    line.received = static_cast<uint32_t>(std::clamp<int64_t>(values[1], 0, UINT32_MAX));
    line.minimum = static_cast<int32_t>(std::clamp<int64_t>(values[2], INT32_MIN, INT32_MAX));
    line.average = static_cast<int32_t>(std::clamp<int64_t>(values[3], INT32_MIN, INT32_MAX));
    line.maximum = static_cast<int32_t>(std::clamp<int64_t>(values[4], INT32_MIN, INT32_MAX));
    return true;
}

// Undoes the offsets of std::tm: tm_year 124 and tm_mon 2 print as 2024-03.
std::string TimeText(const std::tm& t) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return text;
}

// Collects the unbroken stretches of values that are not negative: -1, 4, 6, -1, 3 gives the runs
// {1, 2} and {4, 1}. Runs are appended, so the caller passes an empty vector.
void Runs(const std::vector<double>& values, std::vector<HistoryRun>& runs) {
    for (size_t i = 0; i < values.size();) {
        if (values[i] < 0) {
            ++i;
            continue;
        }
        HistoryRun run{i, 0};
        while (i < values.size() && values[i] >= 0) {
            ++run.count;
            ++i;
        }
        runs.push_back(run);
    }
}

}  // namespace

// Fills a local log and moves it out at the end, so on false the caller's log is unchanged. A line
// of another kind is skipped, but a Ping or Echo line short of fields ends the reading; the lines
// before it are kept and the result is still true.
bool ParseHistoryLog(const std::string& text, HistoryLog& log) {
    size_t at = 0;
    for (int i = 0; i < 2; ++i) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        at = end + 1;
    }
    HistoryLog read;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the first colon separates the kind, so an address that itself contains colons stays
        // whole up to the comma.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string kind = line.substr(0, colon);
        if (kind != "Ping" && kind != "Echo") continue;
        const size_t ipEnd = line.find(',', colon + 1);
        if (ipEnd == std::string::npos) break;
        const std::string ip = line.substr(colon + 1, ipEnd - colon - 1);
        size_t restStart = ipEnd + 1;
        std::string port;
        if (kind == "Echo") {
            const size_t portEnd = line.find(',', restStart);
            if (portEnd == std::string::npos) break;
            port = line.substr(restStart, portEnd - restStart);
            restStart = portEnd + 1;
        }
        HistoryLine parsed;
        if (!ParseRest(line.substr(restStart), parsed)) break;
        if (kind == "Ping") {
            // The address shown for a kind is that of its first line; later lines do not change
            // it.
            if (read.ping.empty()) read.pingIp = ip;
            read.ping.push_back(parsed);
        } else {
            if (read.echo.empty()) {
                read.echoIp = ip;
                read.echoPort = port;
            }
            read.echo.push_back(parsed);
        }
    }
    log = std::move(read);
    return true;
}

// Each time span runs from the first to the last line in file order. A kind without lines is left
// out.
std::string HistoryTitle(const HistoryLog& log) {
    std::string title = "History - ";
    if (!log.ping.empty()) {
        title += "Ping " + log.pingIp + " (" + TimeText(log.ping.front().time) + " - " + TimeText(log.ping.back().time) + ") ;";
    }
    if (!log.echo.empty()) {
        title += "Echo " + log.echoIp + ":" + log.echoPort + " (" + TimeText(log.echo.front().time) + " - " +
                 TimeText(log.echo.back().time) + ") ;";
    }
    return title;
}

// Index i means the same line in every filled series, and the runs refer to these indexes. With a
// negative threshold performance stays empty, so check hasPerformance before indexing it.
HistorySeries BuildSeries(const std::vector<HistoryLine>& lines, int32_t perfect, int32_t worst) {
    HistorySeries series;
    series.hasPerformance = perfect >= 0 && worst >= 0;
    for (const HistoryLine& line : lines) {
        series.minimum.push_back(line.minimum);
        series.maximum.push_back(line.maximum);
        series.average.push_back(line.average);
        if (series.hasPerformance) series.performance.push_back(ProbeScore(line.average, perfect, worst) * 100);
        // One answer is enough to count as available: 4 sent and 1 received gives 1.
        series.availability.push_back(line.sent > 0 && line.received > 0 ? 1 : 0);
    }
    Runs(series.minimum, series.minimumRuns);
    Runs(series.maximum, series.maximumRuns);
    Runs(series.average, series.averageRuns);
    return series;
}
