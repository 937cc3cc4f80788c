// What the history dialog reads: the session logs of an entity, their lines, the series and
// runs of one probe kind, and the dialog's title.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "pacswatch/app/CAERecord.h"

struct HistoryLogFile {
    std::filesystem::path path;
    std::string label;  // "yy/mm/dd HH:MM:SS"
};
// The logs of the entity in the folder (name: GUID, "-", 12 digits, ".log"), sorted by name.
std::vector<HistoryLogFile> ListHistoryLogs(const std::filesystem::path& folder, const ProbeGuid& guid);

struct HistoryLine {
    std::tm time{};
    uint32_t sent = 0, received = 0;
    int32_t minimum = -1, average = -1, maximum = -1;
};

struct HistoryLog {
    std::vector<HistoryLine> ping, echo;
    std::string pingIp, echoIp, echoPort;
};
// Nothing when the text ends within the two header lines; reading stops at the first line
// short of fields.
bool ParseHistoryLog(const std::string& text, HistoryLog& log);
std::string HistoryTitle(const HistoryLog& log);

struct HistoryRun {
    size_t first = 0, count = 0;
};
struct HistorySeries {
    std::vector<double> minimum, maximum, average, performance, availability;
    std::vector<HistoryRun> minimumRuns, maximumRuns, averageRuns;
    bool hasPerformance = true;  // false when a threshold is negative
};
HistorySeries BuildSeries(const std::vector<HistoryLine>& lines, int32_t perfect, int32_t worst);
