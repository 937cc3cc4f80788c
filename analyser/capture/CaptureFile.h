// A capture file opened read-only for small sequential reads and relative seeks.
// Reads go through one private buffer; a read never goes past the end of the file and
// says how many bytes it delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/DcmBytes.h"

class CaptureFile {
public:
    CaptureFile() = default;
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Opens path read-only; false when it cannot be opened or is not a regular file. A
    // gzip-compressed capture is read through its inflated copy (CompressedCapture.h).
    [[nodiscard]] bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    uint64_t Size() const { return size_; }
    // Whether the bytes read are those of a compressed file's inflated copy, and why that copy
    // holds less than the whole compressed stream ("" when it is whole).
    bool Inflated() const { return inflated_; }
    const std::string& InflateProblem() const { return inflateProblem_; }
    uint64_t Position() const { return position_; }
    uint64_t Remaining() const { return position_ < size_ ? size_ - position_ : 0; }

    // Moves to an absolute offset; offsets past the end leave the position at the end.
    void Seek(uint64_t offset) { position_ = offset < size_ ? offset : size_; }
    void Skip(uint64_t count) { Seek(count <= Remaining() ? position_ + count : size_); }

    // Copies up to count bytes to destination; returns the number delivered (fewer only at
    // the end of the file or on a read error).
    [[nodiscard]] size_t Read(void* destination, size_t count);
    // True when exactly count bytes were read.
    [[nodiscard]] bool ReadExact(void* destination, size_t count) { return Read(destination, count) == count; }

private:
    [[nodiscard]] bool Fill(uint64_t offset);

    int fd_ = -1;
    bool inflated_ = false;
    std::string inflateProblem_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    // Left uninitialised: only the pages the reads fill are ever touched (a detection that
    // reads a header costs a page, not the whole buffer).
    std::unique_ptr<uint8_t[]> buffer_;
    size_t bufferSize_ = 0;
    uint64_t bufferOffset_ = 0;  // file offset of buffer_[0]
    size_t bufferFill_ = 0;      // valid bytes in buffer_
    size_t window_ = 0;          // bytes the last fill asked for
};

// Little- and big-endian field decoding from a byte array (the core's byte readers).
inline constexpr auto& CaptureLE16 = ReadLE16;
inline constexpr auto& CaptureLE32 = ReadLE32;
inline constexpr auto& CaptureLE64 = ReadLE64;
inline constexpr auto& CaptureBE16 = ReadBE16;
inline constexpr auto& CaptureBE32 = ReadBE32;
