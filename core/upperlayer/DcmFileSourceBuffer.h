// A buffer that reads a regular file, from an offset on, for parsing: short reads come through
// blocks of kChunkSize bytes, long values straight from the file into the reader's memory, so a
// large file is never held twice; values a reader discards are passed over unread. Bytes of the
// file the caller read already (its start) are served from the caller's memory, not read again.
#pragma once

#include "core/upperlayer/DcmBuffer.h"

class DcmFileSourceBuffer : public DcmBuffer {
public:
    static constexpr uint32_t kChunkSize = 64 * 1024;

    // Reads size bytes of the open descriptor fd from offset on; fd stays the caller's and must
    // stay open while the buffer is read. held, when given, holds the first heldSize of those
    // bytes, read already: they are taken from there (the memory stays the caller's and must
    // outlive the buffer), the rest from the file.
    DcmFileSourceBuffer(int fd, uint64_t offset, uint32_t size, DcmByteOrder inputOrder,
                        const uint8_t* held = nullptr, uint32_t heldSize = 0);
    ~DcmFileSourceBuffer() override;

    // The unread bytes: queued ones and those still in the file.
    uint32_t GetAvailable() const override { return GetBytesAvailable() + (size_ - pulled_); }
    // Queues the next chunk of the file: 1, or 0 at its end (the file also ends early when it
    // shrank while being read).
    [[nodiscard]] int FillBlock() override;
    bool SourceFilePosition(int& fd, uint64_t& offset) const override {
        fd = fd_;
        offset = offset_ + GetConsumedBytes();
        return fd_ >= 0;
    }

protected:
    int32_t ReadBlock(uint8_t* destination, uint32_t n) override;
    int32_t WriteBlock(const uint8_t*, uint32_t) override { return 0; }
    uint32_t DirectReadable() const override { return size_ - pulled_; }
    int32_t ReadDirect(uint8_t* destination, uint32_t n) override { return ReadBlock(destination, n); }
    int32_t SkipDirect(uint32_t n) override;

private:
    int fd_ = -1;
    uint64_t offset_ = 0;
    uint32_t size_ = 0;
    uint32_t pulled_ = 0;  // bytes taken from the file so far
    const uint8_t* held_ = nullptr;
    uint32_t heldSize_ = 0;  // the first bytes, at held_
};
