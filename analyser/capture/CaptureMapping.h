// A capture file mapped read-only into memory, so that stored segments can refer to their
// bytes where they lie in the file instead of holding copies.
//
// The pages of a mapping are loaded from the page cache when first touched and count as the
// process's memory while they stay resident. ReleaseCapturedBytes gives pages back once their
// bytes have been used; a later access loads them again, so releasing never changes a byte.
//
// A file cut short while it is mapped (a capture still being written, a copy over it, a network
// share) has no bytes behind the pages past its new end: a read there raises SIGBUS. A handler
// for it, installed with the first mapping, puts zero pages in place of the rest of that mapping
// (from the page read to its end) and counts the change, so that the read in progress goes on and
// nothing that reads captured bytes (windows, exports, search) ends the program; what was read
// before stays as it was read. A fault outside every capture mapping goes to the disposition that
// was there before. The windows learn of a change through ChangeNotifier and ask Changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    // Whether the file changed on disk after it was mapped: a read met the pages past a new end
    // (and read zeros there), or the file is shorter than then, or as long but written since.
    bool Changed() const;
    // The reads of any capture mapping that met a cut file since the program started.
    static uint64_t ChangeCount();
    // A descriptor that becomes readable (one byte per such read) when a read met a cut file,
    // for a window thread to watch; -1 before the first mapping or when it could not be made.
    static int ChangeNotifier();
    bool Contains(const uint8_t* bytes, size_t length) const {
        const auto at = reinterpret_cast<uintptr_t>(bytes);
        const auto base = reinterpret_cast<uintptr_t>(data_);
        return at >= base && length <= size_ && at - base <= size_ - length;
    }

private:
    CaptureMapping(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

    const uint8_t* data_;
    uint64_t size_;
    int fd_ = -1;           // the file, to tell whether it changed
    int64_t mappedSize_ = 0;  // its size and modification time when mapped
    int64_t mappedTime_ = 0;
    int guard_ = -1;        // the handler's slot of this mapping, or -1
};

// What a window or an export says when the capture file changed under it.
inline constexpr const char* kCaptureChangedText =
    "The capture file changed on disk after it was read; what is shown was read before the change, and bytes "
    "that were past its new end read as zeros. Open the capture again to see it as it is now.";

// Whether a file among these mappings changed on disk after it was mapped.
bool MappingsChanged(const std::vector<std::shared_ptr<const CaptureMapping>>& mappings);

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
