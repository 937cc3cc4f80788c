// One block of a buffer's incoming or outgoing queue, and the byte order type of the
// buffers' typed reads and writes.
#pragma once

#include <cstdint>

// 1 little endian, 2 big endian; every other value behaves as big endian.
using DcmByteOrder = int32_t;
inline constexpr DcmByteOrder DcmLittleEndian = 1;
inline constexpr DcmByteOrder DcmBigEndian = 2;

// A block owns its data unless it is borrowed. Outgoing blocks: size is the capacity and
// position the bytes written so far. Incoming blocks: size is the bytes held and position
// the bytes consumed so far; a block with null data stands for bytes that were lost (a gap).
struct DcmBufferBlock {
    int32_t size = 0;
    uint32_t position = 0;
    int32_t borrowed = 1;  // 1: never freed by the buffer
    uint8_t* data = nullptr;
    // Offset of the block's first byte in the incoming stream since the buffer's last
    // reset (incoming blocks only); lets a mark be checked before it is used.
    uint64_t streamOffset = 0;

    // An empty block: no data, size and position 0, borrowed.
    DcmBufferBlock() = default;
    // An owned block of size bytes; data stays null when the allocation fails (or size <= 0).
    explicit DcmBufferBlock(int32_t size);
    ~DcmBufferBlock();

    DcmBufferBlock(const DcmBufferBlock&) = delete;
    DcmBufferBlock& operator=(const DcmBufferBlock&) = delete;
    DcmBufferBlock(DcmBufferBlock&& other) noexcept;
    DcmBufferBlock& operator=(DcmBufferBlock&& other) noexcept;

    // Frees owned data and becomes an empty borrowed block.
    void InitEmpty();
    // Points the block at memory of somebody else (not freed by the block).
    void Borrow(uint8_t* bytes, int32_t length);

    uint32_t Unread() const {
        const uint32_t held = size > 0 ? static_cast<uint32_t>(size) : 0u;
        return position < held ? held - position : 0u;
    }
    bool FullyConsumed() const { return Unread() == 0; }
};
