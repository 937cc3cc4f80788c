// Values left in their source file: a reader asked to (DcmReadOptions::deferValuesAbove) leaves
// a long binary value unread and records where it lies; a file writer then has the kernel copy
// it from the source to the output (copy_file_range), so that pixel data a program does not
// change never passes through its memory.
//
// KEY: a deferred value is the source file's identity (device, inode, size, modification time,
// held open by its own descriptor) plus the value's offset and length in it. It is valid only
// while the source is unchanged: every load checks the file's size and time against those
// recorded and the value's end against the size before and after it reads, every copy after it
// copied (a file that shrank ends the copy early), and each refuses
// (DcmSourceChanged) a file that changed, so that no output is ever short or mixed.
//
// In memory a deferred value is a sparse value (DcmAllocSparseNodeValue) of its full length
// whose first bytes (up to kDcmDeferredPrefix) are read as any value's; the rest reads as zeros
// until the value is loaded. Whoever reads or changes more than those first bytes loads it
// first (DcmLoadDeferredValue); the writers load a value they cannot copy as it lies.
#pragma once

#include <cstdint>
#include <memory>

#include "core/DcmElemNode.h"

// The first bytes of a deferred value that are read all the same (enough to tell items, a JPEG
// start or a byte-order mark; whole units of every VR).
inline constexpr uint32_t kDcmDeferredPrefix = 256;

// A regular file values are left in: its own descriptor and what it was when first seen.
class DcmValueSource {
public:
    // The source behind a descriptor (duplicated: the caller's stays the caller's), or null
    // when it is no regular file or cannot be duplicated.
    static std::shared_ptr<const DcmValueSource> Open(int fd);
    ~DcmValueSource();
    DcmValueSource(const DcmValueSource&) = delete;
    DcmValueSource& operator=(const DcmValueSource&) = delete;

    int Descriptor() const { return fd_; }
    uint64_t Size() const { return size_; }
    // Whether the file is still the one recorded (same size and modification time) and holds
    // length bytes at offset.
    bool Holds(uint64_t offset, uint64_t length) const;

private:
    DcmValueSource() = default;
    int fd_ = -1;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    uint64_t size_ = 0;
    int64_t modifiedSeconds_ = 0;
    int64_t modifiedNanoseconds_ = 0;
};

// Where a deferred value lies and how the reader would have held it.
struct DcmDeferredValue {
    std::shared_ptr<const DcmValueSource> source;
    uint64_t offset = 0;    // of the value's first byte in the source
    uint32_t length = 0;    // the value's bytes (its whole length: only whole values are deferred)
    uint32_t prefix = 0;    // the first bytes read into memory
    uint32_t swapUnit = 0;  // the units the reader turned into machine order (0: bytes as in the file)
};

// A sparse value of record.length bytes registered as deferred (its first record.prefix bytes
// are the caller's to fill), or null.
uint8_t* DcmAllocDeferredNodeValue(const DcmDeferredValue& record);
// Whether value is a deferred value not loaded yet; when it is, its record is copied to *record.
bool DcmIsDeferredNodeValue(const uint8_t* value, DcmDeferredValue* record = nullptr);
// Makes a deferred value an ordinary one (the loader calls it once the value is filled whole).
void DcmEndDeferral(const uint8_t* value);
// Reads the rest of a deferred value into it (byte order turned as the reader would), after
// which it is an ordinary value. 0 (also for any other value); DcmSourceChanged when the source
// changed or ended early (the value then stays deferred).
int DcmLoadDeferredValue(uint8_t* value);
// Loads every deferred value of the tree: 0, or the first failure's status.
int DcmLoadDeferredValues(DcmElemNode* list);

// Copies a deferred value's bytes from its source to the descriptor's current position: with
// copy_file_range, else (another file system, a kernel without it, or DcmSetKernelCopy(false))
// by reads and writes. 0; DcmSourceChanged when the source changed or ended early; otherwise an
// errno value of the output (ENOSPC ...). written grows by the bytes that reached the output.
int DcmCopyDeferredValue(const DcmDeferredValue& record, int outputFd, uint64_t& written);
// Whether copies go through the kernel (default true); false copies by reads and writes, as on
// file systems that cannot copy between each other.
void DcmSetKernelCopy(bool kernel);
