/*
 * Keeps the program's settings in one shared profile store and works out the folders for its data,
 * entity list and logs. Values are not cached here: a getter asks the store at each call and
 * passes the default to use when nothing is stored. The two log folder getters go further and
 * write the default back, so the next call finds it stored. The folder rules start from
 * ProgramFolder and let the suite's layout decide between places beside the program and places of
 * the user.
 */
#include "pacswatch/app/OrlinthSettings.h"

#include "core/SuiteLayout.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <algorithm>
#include <system_error>

#include <unistd.h>

#include "pacswatch/app/ProbeLog.h"

namespace {
const QString kSection = "Orlinth";
}

OrlinthSettings& OrlinthSettings::Instance() {
    // Built at the first call and, by the language's rule for local statics, just once even when
    // several threads arrive together.
    static OrlinthSettings settings;
    return settings;
}

OrlinthSettings::OrlinthSettings() : profile_("Palindor", "Orlinth", "Orlinth") {}

QString OrlinthSettings::LocalAETitle() { return profile_.GetString(kSection, "Local AE Title", "Orlinth"); }

void OrlinthSettings::SetLocalAETitle(const QString& title) { profile_.WriteString(kSection, "Local AE Title", title); }

QString OrlinthSettings::StoredLogFolder() { return profile_.GetString(kSection, "Local Log Folder", ""); }

void OrlinthSettings::SetLogFolder(const QString& folder) { profile_.WriteString(kSection, "Local Log Folder", folder); }

std::filesystem::path OrlinthSettings::LogFolder() {
    const std::string stored = StripTrailingSlashes(StoredLogFolder().toStdString());
    if (!stored.empty()) return stored;
    const std::filesystem::path folder = DefaultLogFolder();
    // When no default folder can be had this stores an empty text, which reads as "not set", so
    // the next call tries the rule again.
    SetLogFolder(QString::fromStdString(folder.string()));
    return folder;
}

QString OrlinthSettings::LogFolderForOption() {
    const QString stored = StoredLogFolder();
    if (!stored.isEmpty()) return stored;
    const QString folder = QString::fromStdString(DefaultLogFolder().string());
    SetLogFolder(folder);
    return folder;
}

int32_t OrlinthSettings::IconRows() { return profile_.GetInt(kSection, "Desktop Icon Rows", 1); }
int32_t OrlinthSettings::IconCols() { return profile_.GetInt(kSection, "Desktop Icon Cols", 1); }

void OrlinthSettings::SetIconGrid(int32_t rows, int32_t cols) {
    profile_.WriteInt(kSection, "Desktop Icon Rows", rows);
    profile_.WriteInt(kSection, "Desktop Icon Cols", cols);
}

std::filesystem::path OrlinthSettings::ProgramFolder() {
    const QString dir = QCoreApplication::applicationDirPath();
    // Qt gives an empty path while no application object exists; the working directory stands in
    // then.
    return dir.isEmpty() ? std::filesystem::current_path() : std::filesystem::path(dir.toStdString());
}

std::filesystem::path OrlinthSettings::DataFolder() {
    const suite::Layout layout = suite::LayoutOf((ProgramFolder() / "orlinth").string());
    return std::filesystem::path(layout.DataFolder());
}

std::filesystem::path OrlinthSettings::ListFilePath() {
    const suite::Layout layout = suite::LayoutOf((ProgramFolder() / "orlinth").string());
    const std::filesystem::path beside = DataFolder() / "orlinth.ini";
    if (suite::SettingsBesideProgram(layout)) return beside;
    const std::filesystem::path config =
        std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString()) / "orlinth";
    // With an error_code these calls report a failure instead of throwing. The path is returned
    // even if the folder could not be made, so a caller must expect that opening it may fail.
    std::error_code ec;
    std::filesystem::create_directories(config, ec);
    const std::filesystem::path path = config / "orlinth.ini";
    // A list shipped beside the program is the starting point of the user's own copy.
    if (!std::filesystem::exists(path, ec) && std::filesystem::exists(beside, ec)) std::filesystem::copy_file(beside, path, ec);
    return path;
}

std::filesystem::path OrlinthSettings::DefaultLogFolder() {
    const std::filesystem::path data(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString());
    // Installed, the program's folder is never written: the logs go to the user's state folder.
    if (suite::LayoutOf((ProgramFolder() / "orlinth").string()).installed) {
        const std::string state = suite::UserStateFolder("orlinth");
        if (state.empty()) return {};
        // The free DefaultLogFolder appends "orlinth/log" to the folder it gets, so two levels
        // come off first: a state folder X/orlinth/log gives X, and X/orlinth/log is formed again.
        return ::DefaultLogFolder({}, std::filesystem::path(state).parent_path().parent_path());
    }
    return ::DefaultLogFolder(ProgramFolder(), data);
}
