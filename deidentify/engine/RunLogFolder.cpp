/*
 * Chooses the folder for run logs and makes sure it exists. A configured folder is used with
 * whatever modes it has or gets by default, while the fallback under the user's state folder is
 * held to 0700. An empty path means no folder could be found, and EnsureRunLogFolder refuses it.
 * Pass both functions the same logFileDict, since it decides which treatment the folder gets.
 */
#include "deidentify/engine/RunLogFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/TextFormat.h"

namespace fs = std::filesystem;

namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are
    // checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

}  // namespace

std::string PrivateRunLogFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return (fs::path(state) / "veshmar" / "log").string();
    }
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return (fs::path(home) / ".local" / "state" / "veshmar" / "log").string();
}

std::string RunLogFolder(const std::string& logFileDict) {
    const std::string folder = Trimmed(logFileDict);
    if (folder.empty()) return PrivateRunLogFolder();
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    return ec ? folder : absolute.string();
}

bool EnsureRunLogFolder(const std::string& folder, const std::string& logFileDict) {
    if (folder.empty()) return false;
    std::error_code ec;
    if (!Trimmed(logFileDict).empty()) {
        if (!fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
        return fs::is_directory(folder, ec);
    }
    // Level by level, so that every folder made here is private from its creation on.
    fs::path path;
    for (const fs::path& part : fs::path(folder)) {
        path /= part;
        // EEXIST is normal for "/" and for levels already there; a plain file at the end of the
        // path is caught by the S_ISDIR test below.
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // 0755 & 077 is 055, so such a folder is narrowed; 0700 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}
