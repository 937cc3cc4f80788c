// A buffer fed only with caller memory through AttachIncoming; a null block stands for
// bytes that were lost, and readers stop before it.
#pragma once

#include "core/upperlayer/DcmLinkedBuffer.h"

class DcmMemoryBuffer : public DcmLinkedBuffer {
public:
    explicit DcmMemoryBuffer(DcmByteOrder inputOrder = DcmLittleEndian);

    // Unread bytes up to the first gap block.
    uint32_t GetAvailable() const override;
    // The index-th unread byte (0 is the next byte Read returns) without consuming it: 1, or
    // 0 (and value 0) beyond the unread bytes or inside a gap block.
    [[nodiscard]] int PeekByte(uint32_t index, uint8_t& value) const;
    // The n unread bytes from the index-th on into destination without consuming them, block
    // by block from the read block: the count copied, which stops short of n beyond the
    // unread bytes or at a gap block (the rest of destination is zeroed).
    uint32_t PeekBytes(uint32_t index, uint8_t* destination, uint32_t n) const;

protected:
    int32_t ReadBlock(uint8_t* destination, uint32_t n) override;  // -1: no source
};
