// The files the statistics windows show: temporary report files in the program's private folder
// and the report page, a report turned into HTML in-process by the stylesheet that
// [General] StatisticsParser names.
//
//   std::filesystem::path file = MakeStatisticsReportFile(folder);   // "STC....xml", 0600
//   report.Save(file);
//   std::optional<xml::Document> xsl = LoadStatisticsParser();
//   if (!xsl) Box("invalid xsl file.");
//   std::optional<std::string> html = RenderStatisticsReport(*xsl, file);
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "xml/XmlDocument.h"

namespace statistics {

// A new empty file in folder named "STC", six unique characters and ".xml", created exclusively
// with mode 0600; empty when it cannot be made.
std::filesystem::path MakeStatisticsReportFile(const std::filesystem::path& folder);

// Removes a report file made above; nothing happens for an empty path.
void RemoveStatisticsReportFile(const std::filesystem::path& path);

// [General] StatisticsParser read as a path, its %NAME% references expanded; empty when the key
// is missing.
std::filesystem::path StatisticsParserPath();
// The stylesheet StatisticsParser names, or none when it cannot be read or is not well formed.
std::optional<xml::Document> LoadStatisticsParser();

// The report file transformed by the stylesheet: the transform's own output bytes. None when the
// report does not load or the transform fails.
std::optional<std::string> RenderStatisticsReport(const xml::Document& stylesheet, const std::filesystem::path& report);

// The page shown when there is no report to show.
extern const char* const kNoReportPage;

}  // namespace statistics
