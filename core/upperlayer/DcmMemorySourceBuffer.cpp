/*
 * Queues one memory block during construction and serves all reads from it, so ReadBlock has
 * nothing to add. A null or empty block queues nothing.
 */
#include "core/upperlayer/DcmMemorySourceBuffer.h"

DcmMemorySourceBuffer::DcmMemorySourceBuffer(const uint8_t* data, uint32_t size, int32_t owns,
                                             DcmByteOrder inputOrder)
    : data_(const_cast<uint8_t*>(data)), size_(size), owns_(owns) {
    SetInputByteOrder(inputOrder);
    if (data_ != nullptr && size_ > 0) static_cast<void>(AttachIncoming(data_, size_));
}

DcmMemorySourceBuffer::DcmMemorySourceBuffer(std::unique_ptr<uint8_t[]> data, uint32_t size,
                                             DcmByteOrder inputOrder)
    : DcmMemorySourceBuffer(data.get(), size, 1, inputOrder) {
    // Released only after the delegated constructor has finished: had that thrown, the unique_ptr
    // would still free the memory.
    data.release();
}

DcmMemorySourceBuffer::~DcmMemorySourceBuffer() {
    Reset();  // drop the blocks that borrow the memory before it goes
    if (owns_ != 0) delete[] data_;
}

int32_t DcmMemorySourceBuffer::ReadBlock(uint8_t*, uint32_t) { return -1; }
