/*
 * Counts and peeks at unread bytes across the queued blocks without consuming them. Both walks
 * start at the read block, pass over blocks that are already used up, and end at a block whose
 * data is null. ReadBlock fails at once, because nothing stands behind the queue to refill it.
 */
#include "core/upperlayer/DcmMemoryBuffer.h"

#include <algorithm>
#include <cstring>

DcmMemoryBuffer::DcmMemoryBuffer(DcmByteOrder inputOrder) { SetInputByteOrder(inputOrder); }

uint32_t DcmMemoryBuffer::GetAvailable() const {
    // Without a gap block every unread byte counts, and the buffer keeps their number.
    if (QueuedGapBlocks() == 0) return GetBytesAvailable();
    const auto& blocks = IncomingBlocks();
    uint32_t total = 0;
    for (size_t i = ReadStartIndex(); i < blocks.size(); ++i) {
        const uint32_t unread = blocks[i].Unread();
        if (unread == 0) continue;
        if (blocks[i].data == nullptr) break;  // a gap: readers stop here
        total += unread;
    }
    return total;
}

int DcmMemoryBuffer::PeekByte(uint32_t index, uint8_t& value) const { return PeekBytes(index, &value, 1) == 1 ? 1 : 0; }

uint32_t DcmMemoryBuffer::PeekBytes(uint32_t index, uint8_t* destination, uint32_t n) const {
    if (n == 0) return 0;
    std::memset(destination, 0, n);
    const auto& blocks = IncomingBlocks();
    uint32_t copied = 0;
    for (size_t i = ReadStartIndex(); i < blocks.size() && copied < n; ++i) {
        const uint32_t unread = blocks[i].Unread();
        if (index >= unread) {
            // An index may step over a whole gap. With blocks of 4 bytes, 3 lost bytes and 5
            // bytes, index 8 becomes 4, then 1, and copying starts at the last block's second
            // byte; index 5 falls inside the gap and copies nothing.
            index -= unread;
            continue;
        }
        if (blocks[i].data == nullptr) break;
        const uint32_t take = std::min(unread - index, n - copied);
        std::memcpy(destination + copied, blocks[i].data + blocks[i].position + index, take);
        copied += take;
        index = 0;
    }
    return copied;
}

int32_t DcmMemoryBuffer::ReadBlock(uint8_t*, uint32_t) { return -1; }
