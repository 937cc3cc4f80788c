// Bookkeeping that grows with the number of connections a file read has handed on, kept in
// temporary files instead of anonymous memory when paging is allowed (the batch), so that it takes
// the memory of a few blocks whatever the capture holds.
//
// PagedBlocks is the storage: zeroed blocks of SegmentPager::kBlockBytes, each taken from the
// temporary file when paging is allowed and the file gives one, else from anonymous memory. A block
// in the file can be paged out (its pages leave the process, their contents stay in the file) and
// is read back by the kernel when touched: a block never moves, and paging out is only a hint.
//
// PagedEntries<T> is an array of trivially copyable entries over it, read and written by place; a
// place never written reads as zero bytes. A block holds as many whole entries as fit (an entry
// never straddles two blocks; the bytes left at a block's end are unused). Of its blocks in the file it keeps the kResidentBlocks
// touched last and pages out the one touched longest ago when another is touched, so that a walk in
// order (the read at the end, the extraction from the front, several threads side by side) and a few
// places met out of order hold a few blocks, at one page out per block a walk leaves.
// KEY: a place reads what was last written there, whether its block is resident or read back.
// Reads may run on several threads at once, as may writes of distinct places; growing needs the
// caller's exclusion.
//
// PagedVector<T> is a PagedEntries<T> with a size: appended at its end, erased by place (the places
// after it move down one), walked by a const_iterator that gives each entry by value.
//
// PagedKeyIndex files values under 64-bit hashes (several values under one hash, in any order):
// an open-addressed table of 16-byte slots, at most half full, made four times as large when it is
// full. When paging is allowed it lies in an unnamed temporary file of its own, its room reserved
// when it is made, and is read and written slot by slot (pread, pwrite): a probe meets a slot at
// random, and a mapping would bring a page (or the larger folio the kernel cached) into memory at
// each probe; the file's pages stay in the page cache, out of the process. Otherwise, or when the
// file cannot be made or reserved, the table is held in memory. KEY of a lookup: a value filed
// under a hash is met by every visit of that hash until it is erased, wherever its slot lies (past
// the table's end, past its growth, behind a run of other hashes' slots or of erased ones); a hash
// tells nothing more, so the caller checks what it finds (two keys may share a hash).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "analyser/capture/SegmentPager.h"
#include "core/PlaceIterator.h"

namespace capture {

class PagedBlocks {
public:
    static constexpr size_t kBlockBytes = SegmentPager::kBlockBytes;

    explicit PagedBlocks(bool paging = false) : paging_(paging) {}
    // Whether the blocks grown from here on may lie in the temporary file.
    void AllowPaging(bool paging) { paging_ = paging; }
    ~PagedBlocks() { Clear(); }
    PagedBlocks(const PagedBlocks&) = delete;
    PagedBlocks& operator=(const PagedBlocks&) = delete;
    PagedBlocks(PagedBlocks&& other) noexcept;
    PagedBlocks& operator=(PagedBlocks&& other) noexcept;

    // Adds a zeroed block at the end (throws std::bad_alloc when no memory can be had).
    void Grow();
    size_t size() const { return blocks_.size(); }
    uint8_t* Block(size_t i) const { return blocks_[i].bytes; }
    bool Paged(size_t i) const { return blocks_[i].paged; }
    void PageOut(size_t i) const;
    void PageOutAll() const;
    // Gives every block back.
    void Clear();

private:
    struct Room {
        uint8_t* bytes = nullptr;
        bool paged = false;
    };
    std::vector<Room> blocks_;
    bool paging_ = false;
};

template <typename T>
class PagedEntries {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= PagedBlocks::kBlockBytes);

public:
    static constexpr size_t kPerBlock = PagedBlocks::kBlockBytes / sizeof(T);
    // Blocks in the file kept resident: the two a walk stands in and beside, and room for a few
    // places met out of order (a connection opened early and closed late) without paging the
    // walk's own block out.
    static constexpr size_t kResidentBlocks = 4;

    explicit PagedEntries(bool paging = false) : blocks_(paging) {}
    PagedEntries(PagedEntries&& other) noexcept : blocks_(std::move(other.blocks_)) {}
    PagedEntries& operator=(PagedEntries&& other) noexcept {
        blocks_ = std::move(other.blocks_);
        ForgetResident();
        return *this;
    }
    // Whether the blocks grown from here on may lie in the temporary file.
    void AllowPaging(bool paging) { blocks_.AllowPaging(paging); }

    // Places that can be read (at least those asked for by Reserve).
    size_t capacity() const { return blocks_.size() * kPerBlock; }
    // Blocks taken, and how many of them lie in the temporary file.
    size_t Blocks() const { return blocks_.size(); }
    size_t PagedBlockCount() const {
        size_t paged = 0;
        for (size_t i = 0; i < blocks_.size(); ++i) paged += blocks_.Paged(i) ? 1 : 0;
        return paged;
    }
    bool empty() const { return blocks_.size() == 0; }
    // Makes places [0, count) readable and writable.
    void Reserve(size_t count) {
        while (capacity() < count) blocks_.Grow();
    }
    // The entry at a place (below capacity()); zero bytes when never written.
    T Get(size_t place) const {
        T value;
        std::memcpy(&value, Reach(place), sizeof value);
        return value;
    }
    void Set(size_t place, const T& value) { std::memcpy(Reach(place), &value, sizeof value); }
    void Clear() {
        blocks_.Clear();
        ForgetResident();
    }

private:
    uint8_t* Reach(size_t place) const {
        const size_t block = place / kPerBlock;
        if (blocks_.Paged(block)) Touch(block);
        return blocks_.Block(block) + (place % kPerBlock) * sizeof(T);
    }
    // Notes a touch of a block in the file and pages out the one touched longest ago when it
    // leaves the resident few. A touch of the block touched last costs a load.
    void Touch(size_t block) const {
        if (last_.load(std::memory_order_relaxed) == block + 1) return;
        std::lock_guard lock(residentMutex_);
        last_.store(block + 1, std::memory_order_relaxed);
        size_t at = 0;
        while (at < kResidentBlocks && resident_[at] != block + 1) ++at;
        if (at == kResidentBlocks) {
            at = kResidentBlocks - 1;
            if (resident_[at] != 0) blocks_.PageOut(resident_[at] - 1);
        }
        for (; at > 0; --at) resident_[at] = resident_[at - 1];
        resident_[0] = block + 1;
    }
    void ForgetResident() {
        last_.store(0, std::memory_order_relaxed);
        resident_ = {};
    }

    PagedBlocks blocks_;
    // The resident blocks (index plus one, 0 for none), touched last first; the last one touched.
    mutable std::mutex residentMutex_;
    mutable std::array<size_t, kResidentBlocks> resident_{};
    mutable std::atomic<size_t> last_{0};
};

template <typename T>
class PagedVector {
public:
    explicit PagedVector(bool paging = false) : entries_(paging) {}
    PagedVector(PagedVector&& other) noexcept
        : entries_(std::move(other.entries_)), size_(std::exchange(other.size_, 0)) {}
    PagedVector& operator=(PagedVector&& other) noexcept {
        entries_ = std::move(other.entries_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    void AllowPaging(bool paging) { entries_.AllowPaging(paging); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T operator[](size_t place) const { return entries_.Get(place); }
    T front() const { return entries_.Get(0); }
    T back() const { return entries_.Get(size_ - 1); }
    void Set(size_t place, const T& value) { entries_.Set(place, value); }
    // Blocks taken (of PagedBlocks::kBlockBytes each), and how many lie in the temporary file.
    size_t Blocks() const { return entries_.Blocks(); }
    size_t PagedBlockCount() const { return entries_.PagedBlockCount(); }
    // Throws std::bad_alloc when no block can be had.
    void push_back(const T& value) {
        entries_.Reserve(size_ + 1);
        entries_.Set(size_, value);
        ++size_;
    }
    void erase(size_t place) {
        if (place >= size_) return;
        for (size_t i = place; i + 1 < size_; ++i) entries_.Set(i, entries_.Get(i + 1));
        entries_.Set(--size_, T{});
    }
    void clear() {
        entries_.Clear();
        size_ = 0;
    }

    using const_iterator = PlaceIterator<PagedVector, T>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    PagedEntries<T> entries_;
    size_t size_ = 0;
};

class PagedKeyIndex {
public:
    explicit PagedKeyIndex(bool paging = false) : paging_(paging) {}
    ~PagedKeyIndex();
    PagedKeyIndex(const PagedKeyIndex&) = delete;
    PagedKeyIndex& operator=(const PagedKeyIndex&) = delete;
    // Whether the tables made from here on may lie in a temporary file.
    void AllowPaging(bool paging) { paging_ = paging; }

    size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    // Files a value (below 2^64 - 2) under the hash.
    void Insert(uint64_t hash, uint64_t value);
    // Calls `visit` with each value filed under the hash; a value it returns true for is erased.
    // The visit must not file or erase anything itself.
    void Visit(uint64_t hash, const std::function<bool(uint64_t value)>& visit);
    void Clear();
    // Why the table's file could not be read or written (empty when nothing failed): values filed
    // since may be missed.
    const std::string& Failure() const { return failure_; }

private:
    struct Slot {
        uint64_t hash;
        uint64_t state;  // 0 empty, kErased, else the value plus one
    };
    static constexpr uint64_t kErased = ~uint64_t{0};
    static constexpr size_t kProbeSlots = 8;  // slots read at once

    // Reads `count` slots from `first` on (not past the table's end).
    void Read(size_t first, size_t count, Slot* out);
    void Write(size_t slot, const Slot& value);
    // Walks the probe of `hash` slot by slot, a few read at once, until `step(slot, value)` says
    // it is done (the table holds a slot never used, so every probe ends).
    template <typename Step>
    void Probe(uint64_t hash, Step step);
    void Grow();
    void Fail(const char* what);

    bool paging_ = false;
    int fd_ = -1;              // the table's file, or -1: the table is `memory_`
    std::vector<Slot> memory_;
    size_t capacity_ = 0;      // slots, a power of two
    size_t live_ = 0;
    size_t erased_ = 0;
    std::string failure_;
};

}  // namespace capture
