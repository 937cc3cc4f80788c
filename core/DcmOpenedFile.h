// A file opened once to look at its start and to read it: the descriptor and the file's first
// bytes, read in one go (a small file whole). A caller that asks whether a file is DICOM before
// reading it (DcmReadOpenedFile) thus opens the file once and reads its start once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class DcmOpenedFile {
public:
    // The most bytes read at the start: a file of up to this size is read whole.
    static constexpr size_t kHeadBytes = 64 * 1024;

    // Opens the path for reading without waiting on a pipe or a device; of a regular file, the
    // first min(size, headBytes) bytes are read (headBytes at most kHeadBytes). A reader that
    // passes over long values unread asks for less: it needs the elements before them only.
    explicit DcmOpenedFile(const char* path, size_t headBytes = kHeadBytes);
    // The same for the file of that name in the folder open as folder (openat); a folder below 0
    // opens name as a path.
    DcmOpenedFile(int folder, const char* name, size_t headBytes = kHeadBytes);
    ~DcmOpenedFile();
    DcmOpenedFile(const DcmOpenedFile&) = delete;
    DcmOpenedFile& operator=(const DcmOpenedFile&) = delete;

    // True for a regular file that opened and whose first bytes were read (none of an empty file).
    bool IsRegular() const { return regular_; }
    int Descriptor() const { return fd_; }
    uint64_t Size() const { return size_; }
    // The first bytes of a regular file, and how many (null and 0 otherwise).
    const uint8_t* Head() const { return regular_ ? head_.get() : nullptr; }
    size_t HeadSize() const { return regular_ ? headSize_ : 0; }

private:
    int fd_ = -1;
    bool regular_ = false;
    uint64_t size_ = 0;
    std::unique_ptr<uint8_t[]> head_;
    size_t headSize_ = 0;
};
