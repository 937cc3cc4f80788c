/*
 * Finds the stylesheet for the statistics report and runs the transform, giving a page with a
 * status and the output bytes. RenderStatisticsReport checks the stylesheet before the report, so
 * when both are bad the status is InvalidStylesheet.
 */
#include "analyser/statistics/StatisticsReportPage.h"

#include <optional>

#include "core/CIniStore.h"
#include "core/ExpandEnvironmentPath.h"
#include "xml/DomError.h"
#include "xml/XmlDocument.h"
#include "xml/XmlStylesheet.h"

namespace statistics {

std::filesystem::path ReportStylesheetPath() {
    CIniStore* ini = CIniStore::GetInstance();
    if (ini == nullptr) return {};
    // Errors are silenced for this thread just for the read, and the earlier setting goes back
    // before either return.
    const int32_t show = CIniStore::SetThreadShowErrors(0);
    std::string path;
    const int32_t found = ini->ReadString("General", "StatisticsParser", &path, 1);
    CIniStore::SetThreadShowErrors(show);
    if (found != 1) return {};
    ExpandEnvironmentPath(path);
    return path;
}

ReportPage RenderStatisticsReport(const std::filesystem::path& report, const std::filesystem::path& stylesheet) {
    ReportPage page;
    xml::Document xsl;
    if (stylesheet.empty() || !xsl.Load(stylesheet)) {
        page.status = ReportPageStatus::InvalidStylesheet;
        return page;
    }
    std::optional<xml::Stylesheet> sheet;
    try {
        sheet.emplace(xsl);
    } catch (const xml::DomError&) {
        page.status = ReportPageStatus::InvalidStylesheet;
        return page;
    }
    xml::Document source;
    if (report.empty() || !source.Load(report)) {
        page.status = ReportPageStatus::NoReport;
        return page;
    }
    try {
        page.bytes = sheet->TransformToText(source);
    } catch (const xml::DomError&) {
        // A failed transform leaves no bytes behind, so the line below gives it the same status as
        // empty output.
        page.bytes.clear();
    }
    page.status = page.bytes.empty() ? ReportPageStatus::Empty : ReportPageStatus::Ok;
    return page;
}

}  // namespace statistics
