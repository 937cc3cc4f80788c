#include "core/upperlayer/DcmMemoryBuffer.h"

DcmMemoryBuffer::DcmMemoryBuffer(DcmByteOrder inputOrder) { SetInputByteOrder(inputOrder); }

uint32_t DcmMemoryBuffer::GetAvailable() const {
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

int DcmMemoryBuffer::PeekByte(uint32_t index, uint8_t& value) const {
    value = 0;
    const auto& blocks = IncomingBlocks();
    for (size_t i = ReadStartIndex(); i < blocks.size(); ++i) {
        const uint32_t unread = blocks[i].Unread();
        if (index < unread) {
            if (blocks[i].data == nullptr) return 0;
            value = blocks[i].data[blocks[i].position + index];
            return 1;
        }
        index -= unread;
    }
    return 0;
}

int32_t DcmMemoryBuffer::ReadBlock(uint8_t*, uint32_t) { return -1; }
