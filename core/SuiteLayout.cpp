/*
 * Derives the shipped files' folders from the executable's path, and the user's own folders from
 * the environment or the password entry. LayoutOf builds the ordered folder lists, RunningLayout
 * keeps the one of this process, and the Find functions return the first hit. The folders in a
 * Layout end in a slash, because FindIn simply appends the file's name. What cannot be found comes
 * back as an empty optional or string, and filesystem errors go into error codes that are not
 * reported.
 */
#include "core/SuiteLayout.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace suite {

namespace {

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

std::optional<std::string> FindIn(const std::vector<std::string>& folders, const std::string& name) {
    std::error_code ec;
    for (const std::string& folder : folders) {
        const std::string path = folder + name;
        if (fs::exists(path, ec)) return path;
    }
    return std::nullopt;
}

std::string XdgFolder(const char* variable, const char* fallback, const std::string& program) {
    const char* value = std::getenv(variable);
    std::string base;
    // A relative value counts as unset. With HOME=/home/u and program "p", the fallback ".config"
    // gives "/home/u/.config/p/".
    if (value != nullptr && value[0] == '/') {
        base = value;
    } else {
        const std::string home = HomeFolder();
        // WithSlash would turn an empty home into "/", so the unknown case must leave here;
        // MakePrivateFolder refuses the empty result.
        if (home.empty()) return {};
        base = WithSlash(home) + fallback;
    }
    return WithSlash(WithSlash(base) + program);
}

}  // namespace

std::string RunningProgramPath() {
    std::error_code ec;
    // The kernel's link names the executable itself, even when it was started through a symbolic
    // link.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

// LayoutOf fills dataFolders whenever it sets installed, so front() has an item to give.
std::string Layout::DataFolder() const { return installed ? dataFolders.front() : programFolder; }

Layout LayoutOf(const std::string& programPath) {
    Layout layout;
    const size_t slash = programPath.find_last_of('/');
    // Also the way out for an empty path: the layout stays not installed, with no folders to look
    // in.
    if (slash == std::string::npos) return layout;
    layout.programFolder = programPath.substr(0, slash + 1);
    const std::string prefix = layout.programFolder + "../";
    const std::string share = prefix + "share/" + kSuiteName + "/";
    const std::string lib = prefix + "lib/" + kSuiteName + "/";
    // For "/usr/bin/p" this tests "/usr/bin/../share/dicomsuite/", which is listed below as
    // "/usr/share/dicomsuite/".
    layout.installed = IsFolder(share);
    // The share folder is looked in first even when it is not there, so that a missing file
    // names it: the message then says where an install tree would have held it.
    layout.dataFolders = {fs::path(share).lexically_normal().string(), layout.programFolder};
    layout.libraryFolders = {fs::path(lib).lexically_normal().string(), layout.programFolder};
    return layout;
}

const Layout& RunningLayout() {
    static const Layout layout = LayoutOf(RunningProgramPath());
    return layout;
}

std::optional<std::string> FindDataFile(const Layout& layout, const std::string& name) {
    return FindIn(layout.dataFolders, name);
}

std::optional<std::string> FindLibrary(const Layout& layout, const std::string& name) {
    return FindIn(layout.libraryFolders, name);
}

std::string MissingFileText(const std::string& program, const std::string& kind, const std::string& name,
                            const std::vector<std::string>& folders) {
    std::string text = program + ": the " + kind + " " + name + " is missing: looked in ";
    for (size_t i = 0; i < folders.size(); ++i) {
        // Three folders read "a, b and c", two read "a and b".
        if (i > 0) text += i + 1 == folders.size() ? " and " : ", ";
        text += folders[i];
    }
    return text + ".";
}

std::optional<std::string> MissingShippedFile(const std::string& program, const Layout& layout,
                                              const std::vector<std::string>& names) {
    if (!layout.installed) return std::nullopt;
    for (const std::string& name : names) {
        if (!FindDataFile(layout, name)) return MissingFileText(program, "data file", name, layout.dataFolders);
    }
    return std::nullopt;
}

bool SettingsBesideProgram(const Layout& layout) {
    return !layout.installed && !layout.programFolder.empty() && ::access(layout.programFolder.c_str(), W_OK) == 0;
}

std::string HomeFolder() {
    // An empty HOME is treated like a missing one.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // Holds the strings that entry points to, so it must live until pw_dir has been copied into
    // the result.
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error: the call returns 0 and leaves found null, hence both
    // tests.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string UserConfigFolder(const std::string& program) { return XdgFolder("XDG_CONFIG_HOME", ".config", program); }

std::string UserStateFolder(const std::string& program) { return XdgFolder("XDG_STATE_HOME", ".local/state", program); }

bool MakePrivateFolder(const std::string& folder) {
    std::error_code ec;
    if (folder.empty()) return false;
    // Only the last folder gets the private mode; parents made on the way keep the default one,
    // and a folder that was already there is not changed.
    if (!fs::exists(folder, ec) && fs::create_directories(folder, ec)) fs::permissions(folder, fs::perms::owner_all, ec);
    return IsFolder(folder);
}

}  // namespace suite
