// A buffer that reads from and writes into another buffer (its link, not owned). Chains of
// linked buffers end in a file or a socket.
#pragma once

#include "core/upperlayer/DcmBuffer.h"

class DcmLinkedBuffer : public DcmBuffer {
public:
    explicit DcmLinkedBuffer(DcmBuffer* link = nullptr) : link_(link) {}

    void SetLink(DcmBuffer* link) { link_ = link; }
    DcmBuffer* GetLink() const { return link_; }

    // Makes target the link, then hands the first n queued bytes to it (FlushBytes).
    [[nodiscard]] int FlushInto(DcmBuffer* target, uint32_t n);

protected:
    // Up to n bytes from the link: what it holds, or what one pull from its source brings;
    // -1 without a link or when the link's source has ended.
    int32_t ReadBlock(uint8_t* destination, uint32_t n) override;
    // Writes into the link, then flushes the link; 1. Without a link the bytes are dropped (0).
    int32_t WriteBlock(const uint8_t* source, uint32_t n) override;

private:
    DcmBuffer* link_ = nullptr;
};
