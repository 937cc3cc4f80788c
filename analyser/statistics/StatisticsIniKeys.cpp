/*
 * Moves the statistics settings between the process's INI store and two plain structs, one pair of
 * functions for each struct. The readers begin with the struct's defaults and replace what the
 * store delivers. The writers attempt all their keys and combine the results into one bool.
 * Without a store instance the readers return the defaults and the writers return false.
 */
#include "analyser/statistics/StatisticsIniKeys.h"

#include "analyser/statistics/DynamicStatisticsRules.h"
#include "core/CIniStore.h"

namespace statistics {
namespace {

constexpr const char* kDump = "DumpText";
constexpr const char* kGeneral = "General";

void ReadInt(CIniStore* ini, const char* section, const char* key, int32_t& value) {
    int32_t read = 0;
    // The store fills a local first, so the caller's default survives whenever the result is not
    // 1.
    if (ini->ReadInt(section, key, &read) == 1) value = read;
}

}  // namespace

DumpTextSettings ReadDumpTextSettings() {
    DumpTextSettings s;
    CIniStore* ini = CIniStore::GetInstance();
    if (ini == nullptr) return s;
    ReadInt(ini, kDump, "MaxFiles", s.maxFiles);
    ReadInt(ini, kDump, "MaxFileSize", s.maxFileSize);
    ReadInt(ini, kDump, "MaxChars", s.maxChars);
    std::string folder;
    if (ini->ReadString(kDump, "DumpToFolder", &folder) == 1) s.folder = folder;
    return s;
}

bool WriteDumpTextSettings(const DumpTextSettings& s) {
    CIniStore* ini = CIniStore::GetInstance();
    if (ini == nullptr) return false;
    // The numbers go out as given; keeping them in range is up to the caller.
    bool ok = ini->WriteInt(kDump, "MaxFiles", s.maxFiles) == 1;
    // The write stands left of the &&, so it still runs after an earlier failure; ok just
    // remembers that one happened.
    ok = ini->WriteInt(kDump, "MaxFileSize", s.maxFileSize) == 1 && ok;
    ok = ini->WriteInt(kDump, "MaxChars", s.maxChars) == 1 && ok;
    ok = ini->WriteString(kDump, "DumpToFolder", s.folder) == 1 && ok;
    return ok;
}

StatisticsGeneralSettings ReadStatisticsGeneralSettings() {
    StatisticsGeneralSettings s;
    CIniStore* ini = CIniStore::GetInstance();
    if (ini == nullptr) return s;
    int32_t value = -1;
    // The result is not tested: the -1 set beforehand stays as the answer if the call leaves value
    // alone.
    ini->ReadInt(kGeneral, "DynamicStatisticsInterval", &value);
    s.interval = value;
    // Set back to -1, or the interval just read could pass for the unit.
    value = -1;
    ini->ReadInt(kGeneral, "DynamicStatisticsIntervalUnit", &value);
    s.intervalUnit = value;
    ini->ReadString(kGeneral, "StatisticsHistory", &s.historyFolder);
    // Pairs of a key and the field it fills. Rates are stored as text and go through ReadRate; a
    // failed read leaves the field at 0.
    for (auto [key, rate] : {std::pair{"StatisticsMaxTCPRate", &s.maxRate}, std::pair{"StatisticsMaxTCPRateIn", &s.maxRateIn},
                             std::pair{"StatisticsMaxTCPRateOut", &s.maxRateOut}}) {
        std::string text;
        if (ini->ReadString(kGeneral, key, &text) == 1) *rate = ReadRate(text);
    }
    value = -1;
    ini->ReadInt(kGeneral, "StatisticsRefreshRate", &value);
    s.refreshRate = value;
    return s;
}

bool WriteStatisticsGeneralSettings(const StatisticsGeneralSettings& s) {
    CIniStore* ini = CIniStore::GetInstance();
    if (ini == nullptr) return false;
    bool ok = ini->WriteInt(kGeneral, "DynamicStatisticsInterval", s.interval) == 1;
    ok = ini->WriteInt(kGeneral, "DynamicStatisticsIntervalUnit", s.intervalUnit) == 1 && ok;
    ok = ini->WriteString(kGeneral, "StatisticsHistory", s.historyFolder) == 1 && ok;
    // RateText makes the text that ReadRate takes apart when the settings are read.
    ok = ini->WriteString(kGeneral, "StatisticsMaxTCPRate", RateText(s.maxRate)) == 1 && ok;
    ok = ini->WriteString(kGeneral, "StatisticsMaxTCPRateIn", RateText(s.maxRateIn)) == 1 && ok;
    ok = ini->WriteString(kGeneral, "StatisticsMaxTCPRateOut", RateText(s.maxRateOut)) == 1 && ok;
    ok = ini->WriteInt(kGeneral, "StatisticsRefreshRate", s.refreshRate) == 1 && ok;
    return ok;
}

}  // namespace statistics
