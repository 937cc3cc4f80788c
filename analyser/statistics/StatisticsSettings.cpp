/*
 * Decides where the statistics settings and the history stylesheet live, and loads or saves them
 * there. Both path functions ask Writable, so reading looks first in the folder where saving would
 * write.
 */
#include "analyser/statistics/StatisticsSettings.h"

#include "core/SuiteLayout.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "xml/DomError.h"

namespace fs = std::filesystem;

namespace statistics {
namespace {

// An install tree counts as read-only even for a user who could write to it, and so does an empty
// program path.
bool Writable(const StatisticsFolders& folders) {
    return !folders.installed && !folders.program.empty() && ::access(folders.program.c_str(), W_OK) == 0;
}

std::optional<xml::Document> LoadFrom(const fs::path& path) {
    xml::Document doc;
    if (!doc.Load(path)) return std::nullopt;
    return doc;
}

}  // namespace

StatisticsFolders DefaultStatisticsFolders() {
    StatisticsFolders folders;
    const suite::Layout& layout = suite::RunningLayout();
    if (!layout.programFolder.empty()) folders.program = fs::path(layout.DataFolder()).parent_path();
    folders.installed = layout.installed;
    const std::string user = suite::UserConfigFolder("sondrel");
    // For a text ending in a slash, parent_path drops just that slash: /a/b/ gives /a/b.
    // SaveStatisticsSettings compares this path with its target's parent, and a slash left at the
    // end would make them unequal.
    if (!user.empty()) folders.user = fs::path(user).parent_path();
    return folders;
}

fs::path StatisticsReadPath(const StatisticsFolders& folders, const char* fileName) {
    if (!Writable(folders) && !folders.user.empty()) {
        std::error_code ec;
        const fs::path user = folders.user / fileName;
        // With ec a failed lookup does not throw; it counts as no user copy.
        if (fs::is_regular_file(user, ec)) return user;
    }
    return folders.program / fileName;
}

fs::path StatisticsSavePath(const StatisticsFolders& folders, const char* fileName) {
    if (Writable(folders) || folders.user.empty()) return folders.program / fileName;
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
        // Runs just for a folder made here, so an existing one keeps its mode. A failure does not
        // stop the save.
        fs::permissions(folders.user, fs::perms::owner_all, ec);
    }
    settings.Save(path);
}

std::optional<xml::Document> LoadStatisticsHistoryStylesheet(const StatisticsFolders& folders) {
    return LoadFrom(StatisticsReadPath(folders, kHistoryStylesheetFileName));
}

}  // namespace statistics
