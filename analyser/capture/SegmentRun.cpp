/*
 * Keeps segment pointers sorted by position in a list of chunks, and finds, inserts and removes
 * entries. A search bisects the chunks by their last entry, then bisects the one chunk it picked.
 * Insertion and erasure work at the place a search returned. No chunk may stay empty, since the
 * searches and the iterator read a chunk's entries without asking whether it has some.
 */
#include "analyser/capture/SegmentRun.h"

#include <algorithm>
#include <iterator>

namespace capture {

SegmentRun::iterator& SegmentRun::iterator::operator++() {
    if (++at_ == (*chunks_)[chunk_].size()) {
        ++chunk_;
        at_ = 0;
    }
    return *this;
}

SegmentRun::iterator& SegmentRun::iterator::operator--() {
    // From end(), entry 0 past the last chunk, this steps onto the last chunk's last entry.
    // Stepping back from begin() is not allowed.
    if (at_ == 0) {
        --chunk_;
        at_ = (*chunks_)[chunk_].size();
    }
    --at_;
    return *this;
}

size_t SegmentRun::ChunkFor(uint64_t position, bool above) const {
    const auto found = std::partition_point(chunks_.begin(), chunks_.end(), [&](const std::vector<TcpSegment*>& c) {
        return above ? c.back()->Position() <= position : c.back()->Position() < position;
    });
    return static_cast<size_t>(found - chunks_.begin());
}

SegmentRun::iterator SegmentRun::EntryFor(uint64_t position, bool above) const {
    const size_t chunk = ChunkFor(position, above);
    if (chunk == chunks_.size()) return end();
    const std::vector<TcpSegment*>& c = chunks_[chunk];
    const auto found = std::partition_point(c.begin(), c.end(), [&](const TcpSegment* s) {
        return above ? s->Position() <= position : s->Position() < position;
    });
    return {&chunks_, chunk, static_cast<size_t>(found - c.begin())};
}

SegmentRun::iterator SegmentRun::lower_bound(uint64_t position) const { return EntryFor(position, false); }

SegmentRun::iterator SegmentRun::upper_bound(uint64_t position) const { return EntryFor(position, true); }

SegmentRun::iterator SegmentRun::insert(iterator before, TcpSegment* segment) {
    size_t chunk = before.chunk_;
    size_t at = before.at_;
    if (chunk == chunks_.size()) {
        // Behind the last entry: the last chunk takes it while it has room, else a new one.
        if (chunks_.empty() || chunks_.back().size() >= kChunk) {
            chunks_.emplace_back().reserve(1);
        }
        chunk = chunks_.size() - 1;
        at = chunks_[chunk].size();
    }
    std::vector<TcpSegment*>& c = chunks_[chunk];
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(at), segment);
    if (c.size() > kChunk) {
        // Split a full chunk in two halves; the entry goes with its half.
        const size_t half = c.size() / 2;
        std::vector<TcpSegment*> back(c.begin() + static_cast<std::ptrdiff_t>(half), c.end());
        c.resize(half);
        c.shrink_to_fit();
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(back));
        if (at >= half) {
            ++chunk;
            at -= half;
        }
    }
    return {&chunks_, chunk, at};
}

void SegmentRun::erase(iterator at) {
    std::vector<TcpSegment*>& c = chunks_[at.chunk_];
    c.erase(c.begin() + static_cast<std::ptrdiff_t>(at.at_));
    // Keeps chunks_ free of empty chunks; the chunks behind the erased one move down.
    if (c.empty()) chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(at.chunk_));
}

}  // namespace capture
