// A buffer over a C stream. Its users open the stream ("rb" or "wb"), set it, and close it
// with Close before the buffer goes away; the buffer never owns the stream.
#pragma once

#include "core/upperlayer/DcmLinkedBuffer.h"

#include <cstdio>

class DcmFileBuffer : public DcmLinkedBuffer {
public:
    DcmFileBuffer() = default;
    explicit DcmFileBuffer(std::FILE* stream) : stream_(stream) {}

    void SetStream(std::FILE* stream) { stream_ = stream; writeFailed_ = false; }
    std::FILE* GetStream() const { return stream_; }

    // fclose of the stream: 1, or 0 when closing failed or an earlier write fell short.
    [[nodiscard]] int Close();
    // True once a write to the stream fell short.
    bool WriteFailed() const { return writeFailed_; }

protected:
    // -1 without a stream, at end of file or after an error; else the count fread delivers.
    int32_t ReadBlock(uint8_t* destination, uint32_t n) override;
    // fwrite of the n bytes: 1, or 0 when the write fell short.
    int32_t WriteBlock(const uint8_t* source, uint32_t n) override;

private:
    std::FILE* stream_ = nullptr;
    bool writeFailed_ = false;
};
