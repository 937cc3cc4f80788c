// Where the statistics windows show their report pages (a browser, or a notice in its place).
#pragma once

#include <filesystem>
#include <string>

namespace statistics {

class ReportView {
public:
    virtual ~ReportView() = default;
    // The HTML of a report (or the page without one); base is the folder that relative links
    // resolve against.
    virtual void ShowHtml(const std::string& html, const std::filesystem::path& base) = 0;
};

}  // namespace statistics
