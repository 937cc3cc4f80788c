#include "analyser/statistics/StatisticsSettings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "xml/DomError.h"

namespace fs = std::filesystem;

namespace statistics {
namespace {

bool Writable(const fs::path& folder) { return !folder.empty() && ::access(folder.c_str(), W_OK) == 0; }

std::optional<xml::Document> LoadFrom(const fs::path& path) {
    xml::Document doc;
    if (!doc.Load(path)) return std::nullopt;
    return doc;
}

}  // namespace

StatisticsFolders DefaultStatisticsFolders() {
    StatisticsFolders folders;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) folders.program = exe.parent_path();
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        folders.user = fs::path(xdg) / "sondrel";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        folders.user = fs::path(home) / ".config" / "sondrel";
    }
    return folders;
}

fs::path StatisticsReadPath(const StatisticsFolders& folders, const char* fileName) {
    if (!Writable(folders.program) && !folders.user.empty()) {
        std::error_code ec;
        const fs::path user = folders.user / fileName;
        if (fs::is_regular_file(user, ec)) return user;
    }
    return folders.program / fileName;
}

fs::path StatisticsSavePath(const StatisticsFolders& folders, const char* fileName) {
    if (Writable(folders.program) || folders.user.empty()) return folders.program / fileName;
    return folders.user / fileName;
}

std::optional<xml::Document> LoadStatisticsSettings(const StatisticsFolders& folders) {
    return LoadFrom(StatisticsReadPath(folders, kSettingsFileName));
}

void SaveStatisticsSettings(const xml::Document& settings, const StatisticsFolders& folders) {
    const fs::path path = StatisticsSavePath(folders, kSettingsFileName);
    std::error_code ec;
    if (path.parent_path() == folders.user && !fs::exists(folders.user, ec)) {
        if (!fs::create_directories(folders.user, ec))
            throw xml::DomError(ec.value() ? ec.value() : EIO, "cannot create " + folders.user.string());
        fs::permissions(folders.user, fs::perms::owner_all, ec);
    }
    settings.Save(path);
}

std::optional<xml::Document> LoadStatisticsHistoryStylesheet(const StatisticsFolders& folders) {
    return LoadFrom(StatisticsReadPath(folders, kHistoryStylesheetFileName));
}

}  // namespace statistics
