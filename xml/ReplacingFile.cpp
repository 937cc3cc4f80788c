/*
 * Write fills the temporary file and Commit puts it in place, while a failing system call goes
 * through Fail, which closes and removes the file before it throws.
 */
#include "xml/ReplacingFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "xml/DomError.h"

namespace xml::detail {

ReplacingFile::ReplacingFile(const std::filesystem::path& path) : path_(path) {
    // The same folder keeps the rename within one file system. A bare a.xml gives ./.a.xml.XXXXXX,
    // whose ending mkstemp fills in.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    temp_ = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    fd_ = ::mkstemp(temp_.data());
    if (fd_ < 0) {
        temp_.clear();
        Fail(errno);
    }
    struct stat existing {};
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    // A throwing constructor runs no destructor, so Fail has to clean up here.
    if (::fchmod(fd_, mode) != 0) Fail(errno);
}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void ReplacingFile::Fail(int error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    throw DomError(error, "cannot write " + path_.string() + ": " + std::strerror(error));
}

void ReplacingFile::Write(std::string_view bytes) {
    if (fd_ < 0) Fail(EBADF);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        // A write may take fewer bytes than offered; the loop continues behind them.
        done += static_cast<size_t>(n);
    }
}

void ReplacingFile::Commit() {
    if (fd_ < 0) Fail(EBADF);
    if (::fsync(fd_) != 0) Fail(errno);
    const int fd = fd_;
    // Cleared first, so that Fail does not close the descriptor a second time.
    fd_ = -1;
    if (::close(fd) != 0) Fail(errno);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) Fail(errno);
    temp_.clear();
}

}  // namespace xml::detail
