// The statistics settings file "statisticssetting.xml" and the history stylesheet
// "statisticshistory.xsl": where they live and how they are loaded and saved.
//
// Both ship beside the program. When the program's folder is not writable, the settings are
// saved under $XDG_CONFIG_HOME/sondrel/ (~/.config/sondrel/ without it) and read from there
// first, as the INI file is; the shipped copies stay the fallback.
//
//   statistics::StatisticsFolders folders = statistics::DefaultStatisticsFolders();
//   std::optional<xml::Document> settings = statistics::LoadStatisticsSettings(folders);
//   if (!settings) Report("Not valid statistics setting file");
#pragma once

#include <filesystem>
#include <optional>

#include "xml/XmlDocument.h"

namespace statistics {

inline constexpr const char* kSettingsFileName = "statisticssetting.xml";
inline constexpr const char* kHistoryStylesheetFileName = "statisticshistory.xsl";

struct StatisticsFolders {
    std::filesystem::path program;  // the running program's folder (the shipped files)
    std::filesystem::path user;     // the user's copy, used when the program's folder is read-only
    bool installed = false;         // the shipped files are an install tree's: never written
};

// The running program's data folder (its own folder in the build tree, the suite's share folder
// when installed) and $XDG_CONFIG_HOME/sondrel (or ~/.config/sondrel).
StatisticsFolders DefaultStatisticsFolders();

// Where a file is read from: the user's copy when the program's folder is not writable and
// the copy exists, else the one beside the program.
std::filesystem::path StatisticsReadPath(const StatisticsFolders& folders, const char* fileName);
// Where the settings are saved: beside the program when that folder is writable, else the
// user's folder.
std::filesystem::path StatisticsSavePath(const StatisticsFolders& folders, const char* fileName);

// A fresh document, or none when the file is missing or not well formed (nothing is reported).
std::optional<xml::Document> LoadStatisticsSettings(const StatisticsFolders& folders);
// Replaces the settings file (through a temporary file); DomError when it cannot be written.
// The user's folder is made (0700) when it is needed.
void SaveStatisticsSettings(const xml::Document& settings, const StatisticsFolders& folders);
std::optional<xml::Document> LoadStatisticsHistoryStylesheet(const StatisticsFolders& folders);

}  // namespace statistics
