#include "core/upperlayer/DcmLinkedBuffer.h"

#include <algorithm>

int DcmLinkedBuffer::FlushInto(DcmBuffer* target, uint32_t n) {
    link_ = target;
    return FlushBytes(n);
}

int32_t DcmLinkedBuffer::ReadBlock(uint8_t* destination, uint32_t n) {
    if (link_ == nullptr || link_ == this || n == 0) return -1;
    // Deliver what the link holds, pulling once from its source when it holds nothing; the
    // caller asks again for the rest, so the tail of a stream shorter than n is not lost.
    if (link_->GetBytesAvailable() == 0 && link_->FillBlock() == 0) return -1;
    const uint32_t take = std::min(n, link_->GetBytesAvailable());
    if (take == 0 || link_->Read(destination, take) == 0) return -1;
    return static_cast<int32_t>(take);
}

int32_t DcmLinkedBuffer::WriteBlock(const uint8_t* source, uint32_t n) {
    if (link_ == nullptr || link_ == this) return 0;
    const int queued = link_->Write(source, n);
    link_->Flush();
    return queued != 0 ? 1 : 0;
}
