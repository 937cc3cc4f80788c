/*
 * Holds a block's bytes and passes them on by move, with borrowed deciding in InitEmpty whether
 * delete[] runs.
 */
#include "core/upperlayer/DcmBufferBlock.h"

#include <new>
#include <utility>

DcmBufferBlock::DcmBufferBlock(int32_t length) : size(length), borrowed(0) {
    // When the allocation fails, size still holds length, so test data before using the block.
    if (length > 0) data = new (std::nothrow) uint8_t[static_cast<uint32_t>(length)];
}

DcmBufferBlock::~DcmBufferBlock() { InitEmpty(); }

DcmBufferBlock::DcmBufferBlock(DcmBufferBlock&& other) noexcept
    : size(std::exchange(other.size, 0)),
      position(std::exchange(other.position, 0u)),
      borrowed(std::exchange(other.borrowed, 1)),
      data(std::exchange(other.data, nullptr)),
      streamOffset(std::exchange(other.streamOffset, 0u)) {}

DcmBufferBlock& DcmBufferBlock::operator=(DcmBufferBlock&& other) noexcept {
    if (this != &other) {
        // Frees the bytes held so far; without the self-check, a self-move would lose them.
        InitEmpty();
        size = std::exchange(other.size, 0);
        position = std::exchange(other.position, 0u);
        borrowed = std::exchange(other.borrowed, 1);
        data = std::exchange(other.data, nullptr);
        streamOffset = std::exchange(other.streamOffset, 0u);
    }
    return *this;
}

void DcmBufferBlock::InitEmpty() {
    if (borrowed == 0) delete[] data;
    data = nullptr;
    size = 0;
    position = 0;
    borrowed = 1;
    streamOffset = 0;
}

void DcmBufferBlock::Borrow(uint8_t* bytes, int32_t length) {
    // Leaves borrowed at 1, so a later InitEmpty drops these bytes without deleting them.
    InitEmpty();
    data = bytes;
    size = length;
}
