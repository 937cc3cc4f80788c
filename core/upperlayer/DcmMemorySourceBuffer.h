// A buffer that parses a memory block in place: the block is queued whole when the buffer
// is built, so the source has nothing more.
#pragma once

#include "core/upperlayer/DcmLinkedBuffer.h"

#include <memory>

class DcmMemorySourceBuffer : public DcmLinkedBuffer {
public:
    // With owns = 1 the memory must come from new uint8_t[] and is freed with the buffer;
    // otherwise it stays the caller's and must outlive the buffer.
    DcmMemorySourceBuffer(const uint8_t* data, uint32_t size, int32_t owns, DcmByteOrder inputOrder);
    DcmMemorySourceBuffer(std::unique_ptr<uint8_t[]> data, uint32_t size, DcmByteOrder inputOrder);
    ~DcmMemorySourceBuffer() override;

    const uint8_t* GetData() const { return data_; }
    uint32_t GetSize() const { return size_; }

protected:
    int32_t ReadBlock(uint8_t* destination, uint32_t n) override;  // -1: nothing more

private:
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    int32_t owns_ = 0;
};
