// A statistics report shown as a page: the report file transformed in-process by the
// stylesheet that [General] StatisticsParser names. The view and Save To use the same bytes.
#pragma once

#include <filesystem>
#include <string>

namespace statistics {

// [General] StatisticsParser read as a path with %NAME% expanded; empty without a store or key.
std::filesystem::path ReportStylesheetPath();

enum class ReportPageStatus {
    Ok,
    NoReport,           // the report file is missing or not well formed
    InvalidStylesheet,  // the stylesheet is missing, not well formed or no stylesheet
    Empty,              // the transform failed or gave nothing
};

struct ReportPage {
    ReportPageStatus status = ReportPageStatus::NoReport;
    std::string bytes;  // the transform's output as its xsl:output says
};

ReportPage RenderStatisticsReport(const std::filesystem::path& report, const std::filesystem::path& stylesheet);

}  // namespace statistics
