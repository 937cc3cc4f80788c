#include "core/DcmDeferredValue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "core/DcmElem.h"
#include "core/DcmError.h"
#include "core/DcmHandle.h"

namespace {

std::atomic<bool> g_kernelCopy{true};

// Reads exactly n bytes at offset: false when the file ends first or cannot be read.
bool ReadExactly(int fd, uint64_t offset, uint8_t* out, size_t n) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, std::min<size_t>(n, size_t{1} << 30), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Writes all n bytes: 0 or an errno value.
int WriteAll(int fd, const uint8_t* bytes, size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return errno;
        if (done == 0) return EIO;
        bytes += done;
        n -= static_cast<size_t>(done);
    }
    return 0;
}

// The kernel cannot copy between these two files (or at all): copy by reads and writes.
bool CopyRefused(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == ETXTBSY || error == EPERM;
}

}  // namespace

std::shared_ptr<const DcmValueSource> DcmValueSource::Open(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return nullptr;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    std::shared_ptr<DcmValueSource> source(new (std::nothrow) DcmValueSource());
    if (!source) {
        ::close(own);
        return nullptr;
    }
    source->fd_ = own;
    source->device_ = static_cast<uint64_t>(st.st_dev);
    source->inode_ = static_cast<uint64_t>(st.st_ino);
    source->size_ = static_cast<uint64_t>(st.st_size);
    source->modifiedSeconds_ = static_cast<int64_t>(st.st_mtim.tv_sec);
    source->modifiedNanoseconds_ = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return source;
}

DcmValueSource::~DcmValueSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool DcmValueSource::Holds(uint64_t offset, uint64_t length) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    return static_cast<uint64_t>(st.st_dev) == device_ && static_cast<uint64_t>(st.st_ino) == inode_ &&
           st.st_size >= 0 && static_cast<uint64_t>(st.st_size) == size_ &&
           static_cast<int64_t>(st.st_mtim.tv_sec) == modifiedSeconds_ &&
           static_cast<int64_t>(st.st_mtim.tv_nsec) == modifiedNanoseconds_ && offset <= size_ &&
           length <= size_ - offset;
}

int DcmLoadDeferredValue(uint8_t* value) {
    DcmDeferredValue record;
    if (!DcmIsDeferredNodeValue(value, &record)) return DcmSuccess;
    const uint32_t rest = record.length - record.prefix;
    if (!record.source->Holds(record.offset, record.length) ||
        !ReadExactly(record.source->Descriptor(), record.offset + record.prefix, value + record.prefix, rest) ||
        !record.source->Holds(record.offset, record.length)) {
        return DcmSourceChanged;
    }
    // The prefix was turned already; the rest starts on a whole unit (the prefix is a multiple
    // of every unit).
    if (record.swapUnit != 0) DcmSwapBytes(record.swapUnit, rest, value + record.prefix);
    DcmEndDeferral(value);
    return DcmSuccess;
}

int DcmLoadDeferredValues(DcmElemNode* list) {
    // Iterative over siblings, recursive over children only (the readers bound the depth).
    for (DcmElemNode* node = list; node != nullptr; node = node->next) {
        if (node->children != nullptr) {
            if (const int rc = DcmLoadDeferredValues(node->children); rc != DcmSuccess) return rc;
        }
        if (node->value != nullptr) {
            if (const int rc = DcmLoadDeferredValue(node->value); rc != DcmSuccess) return rc;
        }
    }
    return DcmSuccess;
}

void DcmSetKernelCopy(bool kernel) { g_kernelCopy.store(kernel, std::memory_order_relaxed); }

int DcmCopyDeferredValue(const DcmDeferredValue& record, int outputFd, uint64_t& written) {
    const DcmValueSource& source = *record.source;
    // A source that changed before or while it was copied is told by its size and time after the
    // copy (a shrunken one ends the copy early): the output is then thrown away.
    uint64_t done = 0;
    const uint64_t total = record.length;
    bool kernel = g_kernelCopy.load(std::memory_order_relaxed);
    std::vector<uint8_t> piece;
    while (done < total) {
        if (kernel) {
            loff_t from = static_cast<loff_t>(record.offset + done);
            const ssize_t copied =
                ::copy_file_range(source.Descriptor(), &from, outputFd, nullptr, static_cast<size_t>(total - done), 0);
            if (copied > 0) {
                done += static_cast<uint64_t>(copied);
                written += static_cast<uint64_t>(copied);
                continue;
            }
            if (copied == 0) return DcmSourceChanged;  // the source ended before the value did
            if (errno == EINTR) continue;
            // Nothing was copied by a failed call: the rest goes by reads and writes.
            if (CopyRefused(errno)) {
                kernel = false;
                continue;
            }
            return errno;
        }
        if (piece.empty()) piece.resize(static_cast<size_t>(std::min<uint64_t>(total - done, uint64_t{1} << 20)));
        const size_t step = static_cast<size_t>(std::min<uint64_t>(total - done, piece.size()));
        if (!ReadExactly(source.Descriptor(), record.offset + done, piece.data(), step)) return DcmSourceChanged;
        if (const int error = WriteAll(outputFd, piece.data(), step); error != 0) return error;
        done += step;
        written += step;
    }
    return source.Holds(record.offset, record.length) ? DcmSuccess : DcmSourceChanged;
}
