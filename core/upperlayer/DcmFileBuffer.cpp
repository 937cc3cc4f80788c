/*
 * Carries a buffer's blocks to and from a C stream, keeping a short write for Close to report.
 */
#include "core/upperlayer/DcmFileBuffer.h"

int DcmFileBuffer::Close() {
    // Read before the reset, so an earlier short write still yields 0.
    const bool failed = writeFailed_;
    writeFailed_ = false;
    if (stream_ == nullptr) return failed ? 0 : 1;
    const int rc = std::fclose(stream_);
    stream_ = nullptr;
    return (rc == 0 && !failed) ? 1 : 0;
}

int32_t DcmFileBuffer::ReadBlock(uint8_t* destination, uint32_t n) {
    if (stream_ == nullptr || std::feof(stream_) != 0 || std::ferror(stream_) != 0) return -1;
    // A short count is still delivered; the next call then returns -1.
    const size_t got = std::fread(destination, 1, n, stream_);
    return got == 0 ? -1 : static_cast<int32_t>(got);
}

int32_t DcmFileBuffer::WriteBlock(const uint8_t* source, uint32_t n) {
    if (stream_ == nullptr || std::fwrite(source, 1, n, stream_) != n) {
        writeFailed_ = true;
        return 0;
    }
    return 1;
}
