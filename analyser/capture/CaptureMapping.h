// A capture file mapped read-only into memory, so that stored segments can refer to their
// bytes where they lie in the file instead of holding copies.
//
// The pages of a mapping are loaded from the page cache when first touched and count as the
// process's memory while they stay resident. ReleaseCapturedBytes gives pages back once their
// bytes have been used; a later access loads them again, so releasing never changes a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CaptureMapping {
public:
    // Maps the whole of a regular file read-only; null when it cannot be mapped (an empty
    // file, a file that is not regular, or mapping refused). The mapping lasts as long as
    // the last owner keeps it.
    static std::shared_ptr<const CaptureMapping> Map(const std::string& path);

    ~CaptureMapping();
    CaptureMapping(const CaptureMapping&) = delete;
    CaptureMapping& operator=(const CaptureMapping&) = delete;

    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    bool Contains(const uint8_t* bytes, size_t length) const {
        const auto at = reinterpret_cast<uintptr_t>(bytes);
        const auto base = reinterpret_cast<uintptr_t>(data_);
        return at >= base && length <= size_ && at - base <= size_ - length;
    }

private:
    CaptureMapping(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

    const uint8_t* data_;
    uint64_t size_;
};

// Gives back the resident pages of [bytes, bytes + length) when they lie in a live capture
// mapping; memory of any other kind is left alone. The bytes stay readable. Stretches under a
// megabyte are gathered and given back a few megabytes at a time, with the bytes between them.
void ReleaseCapturedBytes(const uint8_t* bytes, size_t length);

// Collects stretches to release and gives them back a stretch of neighbours at a time:
// stretches that follow each other closely in the file (segments of one stream between the
// frames of others) become one release, so that bytes of small segments are released too.
//
// Given a step, a stretch that has grown to it is given back at once, so that a long walk
// through the file holds no more than about a step of it (and makes one call per step).
class CapturedBytesRelease {
public:
    CapturedBytesRelease() = default;
    explicit CapturedBytesRelease(size_t step) : step_(step) {}
    ~CapturedBytesRelease() { Flush(); }
    CapturedBytesRelease(const CapturedBytesRelease&) = delete;
    CapturedBytesRelease& operator=(const CapturedBytesRelease&) = delete;

    void Add(const uint8_t* bytes, size_t length);
    void Flush();

private:
    const uint8_t* from_ = nullptr;
    const uint8_t* to_ = nullptr;
    size_t step_ = SIZE_MAX;
};

// The step of the walks that give back what they passed (a few MB).
inline constexpr size_t kCapturedReleaseStep = size_t{4} << 20;
