/*
 * Appends bytes to a file through a raw descriptor, retrying calls that a signal interrupts and
 * carrying on after short writes until the whole buffer is out or errno holds a reason.
 */
#include "analyser/capture/AppendFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace capture {

bool AppendFile::Open(const std::string& path) {
    (void)Close();
    do {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
}

bool AppendFile::Write(const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd_, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A zero return sets no errno, so the caller would read a stale reason.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool AppendFile::Close() {
    if (fd_ < 0) return true;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
}

}  // namespace capture
