/*
 * Makes a uniquely named folder, holds an advisory lock on a file in it, and deletes the folder at
 * the end. Before making its own, the constructor sweeps out folders whose lock can be taken: the
 * kernel drops such a lock when its holder ends, however it ends. The constructor and the sweep
 * share the name prefix and the lock name, so they must change together. The copy function at the
 * end uses none of this state.
 */
#include "reportbrowser/app/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "tambrel-";
constexpr const char* kLockName = ".lock";

fs::path TempBase() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
}

}  // namespace

// When no folder can be made, path_ stays empty and lock_ stays -1, which the destructor and
// Contains test for.
PrivateFolder::PrivateFolder() {
    const fs::path base = TempBase();
    RemoveLeftFolders(base);
    std::string pattern = (base / (std::string(kPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return;  // mkdtemp makes it 0700
    std::error_code ec;
    // Contains compares resolved paths, so the stored path must be resolved too; with a link in
    // TMPDIR, files inside would otherwise seem to lie outside.
    path_ = fs::canonical(pattern, ec);
    if (ec) path_ = pattern;
    lock_ = ::open((path_ / kLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ >= 0) (void)::flock(lock_, LOCK_EX | LOCK_NB);
}

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (lock_ >= 0) ::close(lock_);
}

int PrivateFolder::RemoveLeftFolders(const fs::path& base) {
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) return 0;
    std::vector<fs::path> left;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The 6 matches the X characters that mkdtemp fills in: with the prefix's 8 characters a
        // name has 14, as in "tambrel-aB3xY9".
        if (name.size() != std::char_traits<char>::length(kPrefix) + 6 || name.rfind(kPrefix, 0) != 0) continue;
        const fs::path folder = base / name;
        struct stat info {};
        // Only real folders of this user: never follow a link another user placed here.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
        const int lock = ::open((folder / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (lock < 0) {
            // No lock: a folder of a run that was killed before it made one, or of an earlier
            // version. A run that is making its folder right now has its lock a moment later,
            // so only a folder untouched for a minute goes.
            if (errno == ENOENT && info.st_mtime + 60 < ::time(nullptr)) left.push_back(folder);
            continue;
        }
        // LOCK_NB makes the call fail at once for a running program's folder instead of waiting
        // for that program to end.
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) left.push_back(folder);  // nobody holds it
        ::close(lock);
    }
    ::closedir(dir);
    int removed = 0;
    for (const fs::path& folder : left) {
        std::error_code ec;
        if (fs::remove_all(folder, ec) > 0 && !ec) ++removed;
    }
    return removed;
}

bool PrivateFolder::Contains(const fs::path& path) const {
    if (path_.empty()) return false;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec || !fs::is_regular_file(resolved, ec)) return false;
    // A file beside the folder gives a path such as "../other/a.xml", whose first part is "..", so
    // it is refused.
    const fs::path relative = resolved.lexically_relative(path_);
    return !relative.empty() && *relative.begin() != ".." && relative.is_relative();
}

bool CopyFileReplacing(const fs::path& source, const fs::path& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return false;
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The temporary file shares the target's folder because rename replaces a file in one step
    // only within one file system.
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        ::close(in);
        return false;
    }
    ::fchmod(out, 0600);
    bool ok = true;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        // write may take fewer bytes than offered, so the rest is offered again.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put <= 0) {
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok) break;
    }
    ::close(in);
    // close can report a late write error, so it is checked before the rename.
    if (::close(out) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}
