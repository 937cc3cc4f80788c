/*
 * Creates and removes temporary report files and turns a saved report into HTML for display. The
 * stylesheet's path comes from the settings store on each call, is expanded and then parsed, and
 * the caller passes the parsed document in for rendering. Rendering reads the report back from
 * disk, so it must have been saved first. Failures come back as an empty path or nullopt.
 */
#include "analyser/statistics/StatisticsReportFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/CIniStore.h"
#include "core/ExpandEnvironmentPath.h"
#include "xml/DomError.h"
#include "xml/XmlStylesheet.h"

namespace statistics {

const char* const kNoReportPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Statistics</title></head>"
    "<body style=\"font-family: sans-serif\"><h3>No statistics report</h3>"
    "<p>There is no report for this selection: no message of the captured traffic was counted, or the "
    "statistics settings could not be read.</p></body></html>\n";

std::filesystem::path MakeStatisticsReportFile(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    std::string name = (folder / "STCXXXXXX.xml").string();
    const mode_t previous = ::umask(077);
    // The 4 is the length of ".xml": mkstemps fills in the six X characters before that suffix,
    // writing the final name into this buffer.
    const int fd = ::mkstemps(name.data(), 4);
    ::umask(previous);
    if (fd < 0) return {};
    ::fchmod(fd, 0600);
    ::close(fd);
    return name;
}

void RemoveStatisticsReportFile(const std::filesystem::path& path) {
    if (path.empty()) return;
    // With an error_code, remove reports a missing or locked-down file here instead of throwing.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

std::filesystem::path StatisticsParserPath() {
    CIniStore* ini = CIniStore::GetInstance();
    std::string path;
    if (ini == nullptr || ini->ReadString("General", "StatisticsParser", &path, 1) != 1) return {};
    ExpandEnvironmentPath(path);
    return path;
}

std::optional<xml::Document> LoadStatisticsParser() {
    const std::filesystem::path path = StatisticsParserPath();
    if (path.empty()) return std::nullopt;
    xml::Document stylesheet;
    if (!stylesheet.Load(path)) return std::nullopt;
    return stylesheet;
}

std::optional<std::string> RenderStatisticsReport(const xml::Document& stylesheet, const std::filesystem::path& report) {
    xml::Document source;
    if (!source.Load(report)) return std::nullopt;
    // Building the sheet and running it both sit inside the try, so a DomError from either gives
    // nullopt.
    try {
        const xml::Stylesheet sheet(stylesheet);
        return sheet.TransformToText(source);
    } catch (const xml::DomError&) {
        return std::nullopt;
    }
}

}  // namespace statistics
