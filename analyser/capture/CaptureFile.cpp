#include "analyser/capture/CaptureFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "analyser/capture/CompressedCapture.h"

namespace {
constexpr size_t kBufferSize = 256 * 1024;
// Reads at least this long bypass the buffer: a frame's payload goes straight to its
// segment.
constexpr size_t kDirectRead = 16 * 1024;
// After a seek over bytes never read (a walker passing over a large frame's payload) only this
// much is read ahead: the next record header and the frame's head, not the payload after them.
constexpr size_t kJumpWindow = 1024;
}

CaptureFile::~CaptureFile() { Close(); }

bool CaptureFile::Open(const std::string& path) {
    Close();
    capture::CaptureBytes bytes = capture::OpenCaptureBytes(path);
    const int fd = bytes.fd;
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    inflated_ = bytes.inflated;
    inflateProblem_ = std::move(bytes.problem);
    size_ = static_cast<uint64_t>(st.st_size);
    position_ = 0;
    const auto bufferSize = static_cast<size_t>(std::min<uint64_t>(size_, kBufferSize));
    if (bufferSize != bufferSize_) {
        buffer_.reset(bufferSize > 0 ? new uint8_t[bufferSize] : nullptr);
        bufferSize_ = bufferSize;
    }
    window_ = kBufferSize;
    bufferOffset_ = 0;
    bufferFill_ = 0;
    return true;
}

void CaptureFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    inflated_ = false;
    inflateProblem_.clear();
    size_ = 0;
    position_ = 0;
    bufferFill_ = 0;
}

bool CaptureFile::Fill(uint64_t offset) {
    // After a jump, a window; reading on where the buffer ended doubles it up to the whole buffer.
    const bool jumped = offset > bufferOffset_ + bufferFill_ + kJumpWindow || offset < bufferOffset_;
    window_ = jumped ? kJumpWindow : std::max(kJumpWindow, window_ * 2);
    const size_t want = std::min(bufferSize_, window_);
    bufferOffset_ = offset;
    bufferFill_ = 0;
    while (bufferFill_ < want) {
        ssize_t got = ::pread(fd_, buffer_.get() + bufferFill_, want - bufferFill_,
                              static_cast<off_t>(offset + bufferFill_));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bufferFill_ += static_cast<size_t>(got);
    }
    return bufferFill_ > 0;
}

size_t CaptureFile::Read(void* destination, size_t count) {
    if (fd_ < 0) return 0;
    if (count > Remaining()) count = static_cast<size_t>(Remaining());
    auto* out = static_cast<uint8_t*>(destination);
    size_t done = 0;
    while (done < count) {
        if (position_ >= bufferOffset_ && position_ < bufferOffset_ + bufferFill_) {
            size_t at = static_cast<size_t>(position_ - bufferOffset_);
            size_t n = std::min(count - done, bufferFill_ - at);
            std::memcpy(out + done, buffer_.get() + at, n);
            done += n;
            position_ += n;
            continue;
        }
        size_t left = count - done;
        if (left >= kDirectRead) {
            // Large reads go straight to the caller's memory.
            ssize_t got = ::pread(fd_, out + done, left, static_cast<off_t>(position_));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<size_t>(got);
            position_ += static_cast<uint64_t>(got);
            continue;
        }
        if (!Fill(position_)) break;
    }
    return done;
}
