#include "core/DcmOpenedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace {

// The thread's memory for the first bytes, kept from file to file: a fresh block per file cost
// an allocation that set the allocator consolidating its free lists.
std::unique_ptr<uint8_t[]>& SpareHead() {
    thread_local std::unique_ptr<uint8_t[]> spare;
    return spare;
}

}  // namespace

DcmOpenedFile::DcmOpenedFile(const char* path, size_t headBytes) : DcmOpenedFile(AT_FDCWD, path, headBytes) {}

DcmOpenedFile::DcmOpenedFile(int folder, const char* path, size_t headBytes) {
    if (path == nullptr || path[0] == '\0') return;
    fd_ = ::openat(folder < 0 ? AT_FDCWD : folder, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return;
    size_ = static_cast<uint64_t>(st.st_size);
    head_ = std::move(SpareHead());
    if (!head_) head_.reset(new (std::nothrow) uint8_t[kHeadBytes]);
    if (!head_) return;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size_, std::min(headBytes, kHeadBytes)));
    size_t got = 0;
    while (got < want) {
        const ssize_t r = ::pread(fd_, head_.get() + got, want - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return;
        if (r == 0) break;  // the file shrank since: what was read is its start
        got += static_cast<size_t>(r);
    }
    headSize_ = got;
    regular_ = true;
}

DcmOpenedFile::~DcmOpenedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (head_ && !SpareHead()) SpareHead() = std::move(head_);
}
