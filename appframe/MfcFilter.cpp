/*
 * Turns a filter string of names and pattern lists separated by bars into entries, and works out
 * which extension a file name still needs. The two functions are independent and keep no state.
 */
#include "appframe/MfcFilter.h"

namespace appframe {

// "Text|*.txt; *.log||" gives one entry, "Text", with the patterns "*.txt" and "*.log"; blanks
// around a pattern are cut.
std::vector<FilterEntry> ParseMfcFilter(const std::string& filter) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= filter.size()) {
        const size_t bar = filter.find('|', start);
        if (bar == std::string::npos) {
            if (start < filter.size()) fields.push_back(filter.substr(start));
            break;
        }
        fields.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<FilterEntry> out;
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        // A wholly empty pair ends the list, even if more fields follow.
        if (fields[i].empty() && fields[i + 1].empty()) break;
        FilterEntry entry;
        entry.name = fields[i];
        const std::string& list = fields[i + 1];
        size_t p = 0;
        while (p <= list.size()) {
            const size_t semi = list.find(';', p);
            std::string pattern = list.substr(p, semi == std::string::npos ? std::string::npos : semi - p);
            while (!pattern.empty() && pattern.front() == ' ') pattern.erase(0, 1);
            while (!pattern.empty() && pattern.back() == ' ') pattern.pop_back();
            if (!pattern.empty()) entry.patterns.push_back(pattern);
            if (semi == std::string::npos) break;
            p = semi + 1;
        }
        // Pairs without patterns are left out, so positions in the result can differ from those in
        // the string.
        if (!entry.patterns.empty()) out.push_back(std::move(entry));
    }
    return out;
}

std::string ExtensionToAdd(const std::string& fileName, const std::string& defaultExtension) {
    std::string ext = defaultExtension;
    while (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    if (ext.empty()) return {};
    const size_t slash = fileName.rfind('/');
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    // "/a.b/report" with ".txt" gives "txt", without the dot; "report.old" gives nothing.
    if (base.empty() || base.find('.') != std::string::npos) return {};
    return ext;
}

}  // namespace appframe
