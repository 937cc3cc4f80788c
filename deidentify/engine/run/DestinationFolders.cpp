/*
 * Walks from the open root descriptor down to a folder one level at a time, making what is
 * missing, and gives back a /proc/self/fd path to the descriptor it ends on. Open has to come
 * first; without it Reach returns the path unchanged. The folder reached last stays open and is
 * reused while the same one is asked for again. The set of made folders sits behind its own mutex
 * in a shared pointer, so several workers can add to it and look things up at once.
 */
#include "deidentify/engine/run/DestinationFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "core/TextFormat.h"

namespace {

// Stops at one character, so the root "/" survives.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string ThroughDescriptor(int fd) { return FormatText("/proc/self/fd/%d", fd); }

}  // namespace

struct DestinationFolders::MadeFolders {
    std::mutex mutex;
    std::unordered_set<std::string> paths;  // without trailing slashes
};

DestinationFolders::~DestinationFolders() { Close(); }

void DestinationFolders::ShareMadeWith(const DestinationFolders& run) {
    // The record holds full paths that begin with the root, so it is shared only between equal
    // roots. Call this after Open, which starts a fresh record.
    if (run.made_ != nullptr && run.rootPath_ == rootPath_) made_ = run.made_;
}

void DestinationFolders::NoteMade(const std::string& folder) {
    if (made_ == nullptr) return;
    const std::lock_guard lock(made_->mutex);
    made_->paths.insert(folder);
}

bool DestinationFolders::WasMade(const std::string& folder) const {
    if (made_ == nullptr) return false;
    const std::lock_guard lock(made_->mutex);
    return made_->paths.count(folder) != 0;
}

bool DestinationFolders::Open(const std::string& root) {
    Close();
    struct stat st {};
    // Checked first because every path Reach gives through a descriptor depends on this directory.
    if (::stat("/proc/self/fd", &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = ENOTSUP;
        return false;
    }
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    root_ = fd;
    rootPath_ = WithoutTrailingSlashes(root);
    made_ = std::make_shared<MadeFolders>();  // a new run: nothing made yet
    return true;
}

void DestinationFolders::Close() {
    if (last_ >= 0) ::close(last_);
    if (root_ >= 0) ::close(root_);
    // reached_ only repeats root_ or last_, so it is reset without a close of its own.
    last_ = root_ = reached_ = -1;
    lastFolder_.clear();
    rootPath_.clear();
    made_.reset();
    lastMade_ = reachedMade_ = false;
}

std::string DestinationFolders::Reach(const std::string& folderIn, std::string& reason) {
    const std::string folder = WithoutTrailingSlashes(folderIn);
    reached_ = -1;
    reachedMade_ = false;
    if (root_ < 0) return folder;
    if (folder == rootPath_) return ThroughDescriptor(reached_ = root_);
    // The slash test keeps siblings out: with the root "/data/out", the folder "/data/out2" shares
    // the prefix but is not below it.
    if (folder.size() <= rootPath_.size() || folder.compare(0, rootPath_.size(), rootPath_) != 0 ||
        (rootPath_ != "/" && folder[rootPath_.size()] != '/')) {
        return folder;  // not the destination's
    }
    if (folder == lastFolder_ && last_ >= 0) {
        reachedMade_ = lastMade_;
        return ThroughDescriptor(reached_ = last_);
    }
    // The kept folder is dropped before the walk, so a walk that fails leaves no stale one behind.
    if (last_ >= 0) ::close(last_);
    last_ = -1;
    lastFolder_.clear();
    lastMade_ = false;
    int at = root_;
    bool madeHere = false;  // the last level was made here
    std::string made = rootPath_;
    // Skips the root and its slash: for "/data/out" and "/data/out/a/b" the walk starts at 10 and
    // cuts "a", then "b".
    size_t start = rootPath_ == "/" ? 1 : rootPath_.size() + 1;
    while (start <= folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string level = folder.substr(start, end - start);
        start = end + 1;
        if (level.empty() || level == ".") continue;
        made += "/" + level;
        madeHere = false;
        // A level that already exists is no failure here; the openat below decides whether it is a
        // real folder.
        if (level != ".." && ::mkdirat(at, level.c_str(), 0777) == 0) {
            madeHere = true;
        } else if (level == ".." || errno != EEXIST) {
            reason = FormatText("The folder %s cannot be made: %s.", made.c_str(),
                                level == ".." ? "it leaves the destination" : std::strerror(errno));
            if (at != root_) ::close(at);
            return {};
        }
        // O_NOFOLLOW guards only the last part of a path, which is why each level is opened
        // singly.
        const int next = ::openat(at, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before close, which may change errno.
        const int error = errno;
        if (at != root_) ::close(at);
        if (next < 0) {
            reason = FormatText("The folder %s cannot be opened: %s.", made.c_str(),
                                error == ELOOP || error == ENOTDIR ? "it is a link or no folder" : std::strerror(error));
            return {};
        }
        at = next;
        if (madeHere) NoteMade(made);
    }
    // Reached when the rest held only "." or empty levels, as in "/data/out/.".
    if (at == root_) return ThroughDescriptor(reached_ = root_);
    last_ = at;
    lastFolder_ = folder;
    // The folder may have been made by an earlier Reach or by a worker sharing the record, so the
    // record is asked too.
    lastMade_ = madeHere || WasMade(made);
    reachedMade_ = lastMade_;
    return ThroughDescriptor(reached_ = last_);
}
