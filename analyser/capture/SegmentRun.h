// One block of a chain's placement bookkeeping (TcpReassembly.cpp): the block's segments in
// order of their position, a flat array of pointers cut into chunks.
//
// KEY of an entry: the segment's position, its sequence number unwrapped along its direction's
// stream (TcpSegment::Position); segments of equal position stand in chain order. The entries
// are the segments themselves (no copy of the key), so the bookkeeping costs a pointer a segment,
// where an ordered tree node took 48 bytes and its allocation. A chunk holds at most kChunk
// entries: an insertion moves at most a chunk's worth, and a full chunk is split in two (a
// stream read in order fills its chunks whole). The caller inserts where the order wants it (the
// iterator of the first entry behind the new one); nothing here checks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analyser/capture/TcpConnection.h"

namespace capture {

class SegmentRun {
public:
    static constexpr size_t kChunk = 256;

    // A place in the run: a chunk and an entry in it. end() is one past the last chunk.
    class iterator {
    public:
        iterator() = default;
        TcpSegment* operator*() const { return (*chunks_)[chunk_][at_]; }
        iterator& operator++();
        iterator& operator--();
        bool operator==(const iterator& other) const { return chunk_ == other.chunk_ && at_ == other.at_; }

    private:
        friend class SegmentRun;
        iterator(const std::vector<std::vector<TcpSegment*>>* chunks, size_t chunk, size_t at)
            : chunks_(chunks), chunk_(chunk), at_(at) {}
        const std::vector<std::vector<TcpSegment*>>* chunks_ = nullptr;
        size_t chunk_ = 0;
        size_t at_ = 0;
    };

    bool empty() const { return chunks_.empty(); }
    iterator begin() const { return {&chunks_, 0, 0}; }
    iterator end() const { return {&chunks_, chunks_.size(), 0}; }
    TcpSegment* front() const { return chunks_.front().front(); }
    TcpSegment* back() const { return chunks_.back().back(); }

    // The first entry whose position is not below (lower_bound) or is above (upper_bound) `position`.
    iterator lower_bound(uint64_t position) const;
    iterator upper_bound(uint64_t position) const;

    // Inserts `segment` in front of `before` and returns its place; other iterators are invalid.
    iterator insert(iterator before, TcpSegment* segment);
    void push_back(TcpSegment* segment) { insert(end(), segment); }
    // Removes the entry; every iterator is invalid.
    void erase(iterator at);

private:
    // The first chunk whose last entry is not below (or, `above`, is above) the position.
    size_t ChunkFor(uint64_t position, bool above) const;
    iterator EntryFor(uint64_t position, bool above) const;

    std::vector<std::vector<TcpSegment*>> chunks_;  // none empty
};

}  // namespace capture
