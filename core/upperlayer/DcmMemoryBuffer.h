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

protected:
    int32_t ReadBlock(uint8_t* destination, uint32_t n) override;  // -1: no source
};
