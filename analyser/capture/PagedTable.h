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
// place never written reads as zero bytes. It pages out the blocks a walk has passed (all but the
// furthest two reached) and, after kStrayTouches touches behind them (a place met out of order),
// the blocks behind them, so that a walk in order and a few lookups at random hold a few blocks.
// KEY: a place reads what was last written there, whether its block is resident or read back.
// Reads may run on several threads at once; writes need the caller's exclusion.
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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "analyser/capture/SegmentPager.h"

namespace capture {

class PagedBlocks {
public:
    static constexpr size_t kBlockBytes = SegmentPager::kBlockBytes;

    explicit PagedBlocks(bool paging = false) : paging_(paging) {}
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

// Touches behind the walk between two page outs of the blocks behind it. A touch there may bring
// in more than its page (the kernel maps the cached pages around a faulting one), so few are let
// stay.
inline constexpr uint32_t kStrayTouches = 256;

template <typename T>
class PagedEntries {
    static_assert(std::is_trivially_copyable_v<T> && PagedBlocks::kBlockBytes % sizeof(T) == 0);

public:
    static constexpr size_t kPerBlock = PagedBlocks::kBlockBytes / sizeof(T);

    explicit PagedEntries(bool paging = false) : blocks_(paging) {}
    PagedEntries(PagedEntries&& other) noexcept : blocks_(std::move(other.blocks_)) {}
    PagedEntries& operator=(PagedEntries&& other) noexcept {
        blocks_ = std::move(other.blocks_);
        furthest_ = 0;
        stray_ = 0;
        return *this;
    }

    // Places that can be read (at least those asked for by Reserve).
    size_t capacity() const { return blocks_.size() * kPerBlock; }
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
        furthest_ = 0;
        stray_ = 0;
    }

private:
    uint8_t* Reach(size_t place) const {
        const size_t block = place / kPerBlock;
        size_t furthest = furthest_.load(std::memory_order_relaxed);
        if (block > furthest) {
            if (furthest_.compare_exchange_strong(furthest, block, std::memory_order_relaxed))
                for (size_t b = furthest >= 1 ? furthest - 1 : 0; b + 1 < block; ++b) blocks_.PageOut(b);
        } else if (block + 1 < furthest && stray_.fetch_add(1, std::memory_order_relaxed) + 1 >= kStrayTouches) {
            stray_.store(0, std::memory_order_relaxed);
            for (size_t b = 0; b + 1 < furthest; ++b) blocks_.PageOut(b);
        }
        return blocks_.Block(block) + (place % kPerBlock) * sizeof(T);
    }

    PagedBlocks blocks_;
    mutable std::atomic<size_t> furthest_{0};
    mutable std::atomic<uint32_t> stray_{0};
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
