/*
 * Chooses the folder for a run's log and makes it, keeping it out of the folder trees the caller
 * names. RunLogFolder tries the configured folder, then the private one, then the one under the
 * home folder, and takes the first that lies in none of the trees. That test compares paths with
 * their links resolved, so a link cannot hide that a folder lies in a tree. EnsureRunLogFolder
 * then makes the choice, with mode 0700 unless it is the configured folder.
 */
#include "deidentify/engine/run/RunLogFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/TextFormat.h"

namespace fs = std::filesystem;

namespace {

// HOME counts only when it is an absolute path; otherwise the user database is asked. Empty when
// neither gives an absolute folder.
std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

std::string HomeStateFolder() {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return (fs::path(home) / ".local" / "state" / "veshmar" / "log").string();
}

// Empty when nothing is configured. A relative folder is taken from the working directory, so the
// result changes if that does.
std::string ConfiguredFolder(const std::string& logFileDict) {
    const std::string folder = Trimmed(logFileDict);
    if (folder.empty()) return {};
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    return ec ? folder : absolute.string();
}

// Absolute, every link resolved, also one whose target does not exist yet (a link to a
// destination the run has not made), ".." taken after the link before it as the system takes it;
// the parts below the deepest existing folder as they stand; no trailing separator.
fs::path Resolved(const std::string& text) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(text, ec);
    if (ec) return fs::path(text).lexically_normal();
    // The parts still to be walked, used as a stack, so that a link's target can be put in front
    // of what follows the link.
    std::vector<fs::path> pending(absolute.begin(), absolute.end());
    std::reverse(pending.begin(), pending.end());  // the next part at the back
    fs::path result = absolute.root_path();
    constexpr int kMaxLinks = 40;  // as the system bounds a lookup
    int links = 0;
    while (!pending.empty()) {
        const fs::path part = pending.back();
        pending.pop_back();
        if (part.empty() || part == "." || part == absolute.root_path() || part == absolute.root_directory()) continue;
        if (part == "..") {
            // result has its links resolved already, so this is the true parent: with /a/l a link
            // to /x/y, "/a/l/.." becomes /x, not /a.
            result = result.parent_path();
            continue;
        }
        const fs::path next = result / part;
        struct stat st {};
        // Past 40 links a further one is kept as a plain name, so links that lead in a circle
        // still come to an end.
        if (links < kMaxLinks && lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            const fs::path target = fs::read_symlink(next, ec);
            if (!ec) {
                ++links;
                // A relative target goes on from the folder that holds the link, which result
                // still names as the link itself was not appended.
                if (target.is_absolute()) result = target.root_path();
                std::vector<fs::path> parts(target.begin(), target.end());
                // Pushed last part first, so that the target's first part is taken next.
                for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
                continue;
            }
        }
        result = next;
    }
    return result;
}

}  // namespace

std::string PrivateRunLogFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return (fs::path(state) / "veshmar" / "log").string();
    }
    return HomeStateFolder();
}

// True also when the two are the same folder; false when either is empty.
bool IsInsideFolder(const std::string& path, const std::string& folder) {
    if (Trimmed(folder).empty() || path.empty()) return false;
    const fs::path p = Resolved(path);
    const fs::path f = Resolved(Trimmed(folder));
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        // Whole names are compared, so /data/out2 is not inside /data/out, though the text begins
        // alike.
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

std::string RunLogFolder(const std::string& logFileDict, const std::vector<std::string>& trees) {
    const std::string configured = ConfiguredFolder(logFileDict);
    // The order is the preference. Without a configured folder the private one simply stands
    // twice.
    for (const std::string& folder :
         {configured.empty() ? PrivateRunLogFolder() : configured, PrivateRunLogFolder(), HomeStateFolder()}) {
        if (folder.empty()) continue;
        bool inside = false;
        for (const std::string& tree : trees) inside = inside || IsInsideFolder(folder, tree);
        if (!inside) return folder;
    }
    // Empty when no candidate is left; EnsureRunLogFolder answers that with false.
    return {};
}

bool EnsureRunLogFolder(const std::string& folder, const std::string& logFileDict) {
    if (folder.empty()) return false;
    std::error_code ec;
    const std::string configured = ConfiguredFolder(logFileDict);
    // Compared as resolved, so another spelling of the configured folder counts as it. Its mode is
    // left alone, since the user chose it.
    if (!configured.empty() && Resolved(folder) == Resolved(configured)) {
        if (!fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
        return fs::is_directory(folder, ec);
    }
    // Level by level, so that every folder made here is private from its creation on.
    fs::path path;
    for (const fs::path& part : fs::path(folder)) {
        path /= part;
        // EEXIST is passed over for folders already there, the root among them. It also comes for
        // a plain file, so the last part is checked below.
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // A folder that was there before may be open to group or others; only then is its mode
    // changed.
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}
