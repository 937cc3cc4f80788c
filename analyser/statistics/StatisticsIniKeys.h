// The INI keys the statistics dialogs edit: the [DumpText] section of the live text dump and the
// [General] keys of the live statistics. Read and written through the process's INI store; a
// missing key gets the store's report and the value given below.
#pragma once

#include <cstdint>
#include <string>

namespace statistics {

struct DumpTextSettings {
    std::string folder;         // DumpToFolder, plain text; empty when missing
    int32_t maxFiles = 10;      // MaxFiles, 1..99
    int32_t maxFileSize = 10;   // MaxFileSize in MB, at least 1
    int32_t maxChars = 2000;    // MaxChars: lines of the log window, at least 1
};

inline constexpr int32_t kMaxDumpFiles = 99;

// The section as stored; a missing number keeps its default.
DumpTextSettings ReadDumpTextSettings();
// Writes MaxFiles, MaxFileSize, MaxChars and DumpToFolder; false when a write failed.
bool WriteDumpTextSettings(const DumpTextSettings& settings);

struct StatisticsGeneralSettings {
    int32_t interval = -1;      // DynamicStatisticsInterval
    int32_t intervalUnit = -1;  // DynamicStatisticsIntervalUnit: 0 "Min", 1 "Sec"
    std::string historyFolder;  // StatisticsHistory, plain text
    double maxRate = 0;         // StatisticsMaxTCPRate, bytes per second
    double maxRateIn = 0;       // StatisticsMaxTCPRateIn
    double maxRateOut = 0;      // StatisticsMaxTCPRateOut
    int32_t refreshRate = -1;   // StatisticsRefreshRate, seconds
};

// Missing integers read -1, a missing folder empty and a missing rate 0.
StatisticsGeneralSettings ReadStatisticsGeneralSettings();
// Writes the keys in the order interval, unit, folder, the three rates ("%f"), refresh rate;
// false when a write failed.
bool WriteStatisticsGeneralSettings(const StatisticsGeneralSettings& settings);

}  // namespace statistics
