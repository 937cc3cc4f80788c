/*
 * Gives each process its own locked report folder and clears away folders left by processes that
 * ended. Liveness is read from an flock on the lock file, which the kernel drops when its holder
 * ends, even after a crash. The folder's pid decides while no lock file exists. Clean-up works
 * through directory descriptors, so the folder that was checked is also the one that gets emptied.
 */
#include "analyser/statistics/StatisticsReportFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace statistics {
namespace {

constexpr const char* kPrefix = "stc-";
constexpr const char* kLockName = "lock";

// Closes a descriptor when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller; the destructor then finds -1 and closes nothing.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The names in a folder (not "." and "..").
std::vector<std::string> Names(int folder) {
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so a duplicate is used and the caller's stays
    // open. Both share one read position, hence the rewind before reading.
    const int copy = ::dup(folder);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// The process a folder name "stc-<pid>-XXXXXX" names; 0 when it names none.
pid_t OwnerOf(std::string_view name) {
    name.remove_prefix(std::string_view(kPrefix).size());
    pid_t pid = 0;
    size_t i = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 9; ++i) pid = pid * 10 + (name[i] - '0');
    return i > 0 && i < name.size() && name[i] == '-' ? pid : 0;
}

// Signal 0 delivers nothing and just tests for the process; EPERM means it exists but belongs to
// another user.
bool Running(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool IsReportName(std::string_view name) {
    // "STC" and ".xml" make 7 characters, so a longer name has at least one between them.
    return name == kLockName ||
           (name.size() > 7 && name.substr(0, 3) == "STC" && name.substr(name.size() - 4) == ".xml");
}

// Removes an abandoned folder's reports and lock (files or links themselves, nothing they
// point to), then the folder when that left it empty.
bool Empty(int parent, const std::string& name, int folder) {
    for (const std::string& entry : Names(folder)) {
        struct stat st {};
        if (!IsReportName(entry) || ::fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlinkat(folder, entry.c_str(), 0);
    }
    // Removing a directory fails while it has entries, so a folder holding other files stays and
    // is not counted.
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

std::unique_ptr<ReportFolderLock> ReportFolderLock::Make(const std::filesystem::path& privateFolder) {
    if (privateFolder.empty()) return nullptr;
    std::string name = (privateFolder / (kPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) return nullptr;  // mode 0700
    // O_CLOEXEC, here and on the lock, keeps a program started later from inheriting the
    // descriptor and holding the lock after this process ends.
    const Fd folder(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Fd lock(folder.get() < 0 ? -1
                             : ::openat(folder.get(), kLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (lock.get() >= 0) ::unlinkat(folder.get(), kLockName, 0);
        ::rmdir(name.c_str());
        return nullptr;
    }
    // release() lets the lock descriptor outlive this function; closing it here would drop the
    // flock.
    return std::unique_ptr<ReportFolderLock>(new ReportFolderLock(name, lock.release()));
}

ReportFolderLock::~ReportFolderLock() {
    // The lock goes first, while still held, so no one takes the folder for abandoned meanwhile.
    std::error_code ec;
    std::filesystem::remove(path_ / kLockName, ec);
    ::rmdir(path_.c_str());
    ::close(lock_);
}

std::filesystem::path StatisticsReportFolder(const std::filesystem::path& privateFolder) {
    static std::mutex mutex;
    static std::unique_ptr<ReportFolderLock> folder;
    const std::lock_guard<std::mutex> hold(mutex);
    // A failed attempt leaves folder null, so the next call tries again. After a success, later
    // privateFolder values are ignored.
    if (!folder) folder = ReportFolderLock::Make(privateFolder);
    return folder ? folder->path() : std::filesystem::path();
}

int RemoveAbandonedReportFolders(const std::filesystem::path& privateFolder) {
    if (privateFolder.empty()) return 0;
    const Fd parent(::open(privateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent.get() < 0) return 0;
    int removed = 0;
    for (const std::string& name : Names(parent.get())) {
        if (name.rfind(kPrefix, 0) != 0) continue;
        struct stat st {};
        if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::getuid())
            continue;
        const Fd folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The name could come to mean another directory between fstatat and openat; equal device
        // and inode numbers show that the checked one was opened.
        struct stat opened {};
        if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
            opened.st_ino != st.st_ino)
            continue;
        // O_NONBLOCK keeps the open from waiting if "lock" is a FIFO. The errno test below relies
        // on this call's value, so nothing that sets errno may come between.
        const Fd lock(::openat(folder.get(), kLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (lock.get() >= 0) {
            struct stat lockStat {};
            if (::fstat(lock.get(), &lockStat) != 0 || !S_ISREG(lockStat.st_mode)) continue;
            // Once obtained, the lock is held until this iteration ends, which covers the emptying
            // below.
            if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its process runs
        } else if (errno != ENOENT || Running(OwnerOf(name))) {
            continue;  // a link, or a folder whose process has not locked it yet
        }
        if (Empty(parent.get(), name, folder.get())) ++removed;
    }
    return removed;
}

}  // namespace statistics
