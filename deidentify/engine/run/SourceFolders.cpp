/*
 * Keeps one folder descriptor open between calls and swaps it when a path names another folder.
 */
#include "deidentify/engine/run/SourceFolders.h"

#include <fcntl.h>
#include <unistd.h>

SourceFolders::~SourceFolders() { Close(); }

void SourceFolders::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folder_.clear();
}

int SourceFolders::FolderOf(const std::string& path, std::string_view& name) {
    name = path;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return -1;
    // The slash stays in the folder part, so that "/IMG1" gives the folder "/" and not an empty
    // path.
    const std::string_view folder = std::string_view(path).substr(0, slash + 1);
    if (fd_ < 0 || folder != folder_) {
        Close();
        const int fd = ::open(std::string(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        fd_ = fd;
        folder_ = folder;
    }
    name = std::string_view(path).substr(slash + 1);
    return fd_;
}
