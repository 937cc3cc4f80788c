#include "core/upperlayer/DcmFileSourceBuffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

DcmFileSourceBuffer::DcmFileSourceBuffer(int fd, uint64_t offset, uint32_t size, DcmByteOrder inputOrder,
                                         const uint8_t* held, uint32_t heldSize)
    : fd_(fd), offset_(offset), size_(size), held_(held), heldSize_(held != nullptr ? std::min(heldSize, size) : 0) {
    SetInputByteOrder(inputOrder);
}

DcmFileSourceBuffer::~DcmFileSourceBuffer() = default;

int32_t DcmFileSourceBuffer::ReadBlock(uint8_t* destination, uint32_t n) {
    n = std::min(n, size_ - pulled_);
    if (n == 0) return -1;
    if (pulled_ < heldSize_) {
        n = std::min(n, heldSize_ - pulled_);
        std::memcpy(destination, held_ + pulled_, n);
        pulled_ += n;
        return static_cast<int32_t>(n);
    }
    // A positive count fits int32_t: ask for at most 1 GiB at a time.
    n = std::min<uint32_t>(n, 1u << 30);
    for (;;) {
        const ssize_t got = ::pread(fd_, destination, n, static_cast<off_t>(offset_ + pulled_));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            size_ = pulled_;  // the file ended early or cannot be read: nothing more comes
            return -1;
        }
        pulled_ += static_cast<uint32_t>(got);
        return static_cast<int32_t>(got);
    }
}

int32_t DcmFileSourceBuffer::SkipDirect(uint32_t n) {
    // Within the size given: a file that shrank meanwhile ends at the next read.
    n = std::min({n, size_ - pulled_, 1u << 30});
    if (n == 0) return -1;
    pulled_ += n;
    return static_cast<int32_t>(n);
}

int DcmFileSourceBuffer::FillBlock() {
    const uint32_t want = std::min(kChunkSize, size_ - pulled_);
    if (want == 0) return 0;
    if (pulled_ < heldSize_) {
        // The bytes read already are queued where they lie, not copied.
        const uint32_t take = std::min(want, heldSize_ - pulled_);
        DcmBufferBlock block;
        block.Borrow(const_cast<uint8_t*>(held_ + pulled_), static_cast<int32_t>(take));
        pulled_ += take;
        return QueueIncoming(std::move(block));
    }
    DcmBufferBlock block(static_cast<int32_t>(want));
    if (block.data == nullptr) return 0;
    uint32_t filled = 0;
    while (filled < want) {
        const int32_t got = ReadBlock(block.data + filled, want - filled);
        if (got <= 0) break;
        filled += static_cast<uint32_t>(got);
    }
    if (filled == 0) return 0;
    block.size = static_cast<int32_t>(filled);
    return QueueIncoming(std::move(block));
}
