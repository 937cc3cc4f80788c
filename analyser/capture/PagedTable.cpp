#include "analyser/capture/PagedTable.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace capture {

PagedBlocks::PagedBlocks(PagedBlocks&& other) noexcept
    : blocks_(std::exchange(other.blocks_, {})), paging_(other.paging_) {}

PagedBlocks& PagedBlocks::operator=(PagedBlocks&& other) noexcept {
    if (this != &other) {
        Clear();
        blocks_ = std::exchange(other.blocks_, {});
        paging_ = other.paging_;
    }
    return *this;
}

void PagedBlocks::Grow() {
    Room block;
    if (paging_) block.bytes = static_cast<uint8_t*>(SegmentPager::Take());
    block.paged = block.bytes != nullptr;
    if (!block.paged) {
        block.bytes = static_cast<uint8_t*>(std::calloc(1, kBlockBytes));
        if (block.bytes == nullptr) throw std::bad_alloc();
    }
    try {
        blocks_.push_back(block);
    } catch (...) {
        if (block.paged) SegmentPager::Give(block.bytes);
        else std::free(block.bytes);
        throw;
    }
}

void PagedBlocks::PageOut(size_t i) const {
    if (i < blocks_.size() && blocks_[i].paged) SegmentPager::PageOut(blocks_[i].bytes);
}

void PagedBlocks::PageOutAll() const {
    for (size_t i = 0; i < blocks_.size(); ++i) PageOut(i);
}

void PagedBlocks::Clear() {
    for (const Room& block : blocks_) {
        if (block.paged) SegmentPager::Give(block.bytes);
        else std::free(block.bytes);
    }
    blocks_.clear();
    blocks_.shrink_to_fit();
}

// ---- PagedKeyIndex ----

void PagedKeyIndex::Touched(size_t slot) {
    const size_t block = slot / kSlotsPerBlock;
    if (!marked_[block]) {
        marked_[block] = true;
        touched_.push_back(block);
    }
    if (++touches_ < kStrayTouches) return;
    touches_ = 0;
    for (const size_t b : touched_) {
        slots_.PageOut(b);
        marked_[b] = false;
    }
    touched_.clear();
}

void PagedKeyIndex::Grow() {
    // At most half the slots in use (erased ones count: they lengthen every probe past them).
    size_t capacity = kSlotsPerBlock;
    while (capacity < 4 * (live_ + 1)) capacity *= 2;
    PagedBlocks old = std::move(slots_);
    const size_t oldCapacity = capacity_;
    slots_ = PagedBlocks(paging_);
    touched_.clear();
    marked_.assign(capacity / kSlotsPerBlock, false);
    touches_ = 0;
    for (size_t i = 0; i < capacity / kSlotsPerBlock; ++i) slots_.Grow();
    capacity_ = capacity;
    live_ = 0;
    erased_ = 0;
    for (size_t i = 0; i < oldCapacity; ++i) {
        const Slot& slot = reinterpret_cast<const Slot*>(old.Block(i / kSlotsPerBlock))[i % kSlotsPerBlock];
        if (slot.state != 0 && slot.state != kErased) Insert(slot.hash, slot.state - 1);
        if ((i + 1) % kSlotsPerBlock == 0) old.PageOut(i / kSlotsPerBlock);
    }
}

void PagedKeyIndex::Insert(uint64_t hash, uint64_t value) {
    if (2 * (live_ + erased_ + 1) > capacity_) Grow();
    const size_t mask = capacity_ - 1;
    // The first free slot of the probe; an erased one is taken again.
    for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
        Slot* s = At(slot);
        if (s->state == 0 || s->state == kErased) {
            if (s->state == kErased) --erased_;
            s->hash = hash;
            s->state = value + 1;
            ++live_;
            Touched(slot);
            return;
        }
    }
}

void PagedKeyIndex::Visit(uint64_t hash, const std::function<bool(uint64_t value)>& visit) {
    if (capacity_ == 0) return;
    const size_t mask = capacity_ - 1;
    // A probe runs to the first slot never used: an erased slot may have stood between a value
    // and the place its hash begins at.
    size_t slot = static_cast<size_t>(hash) & mask;
    for (;; slot = (slot + 1) & mask) {
        Slot* s = At(slot);
        if (s->state == 0) break;
        if (s->state != kErased && s->hash == hash && visit(s->state - 1)) {
            s->state = kErased;
            --live_;
            ++erased_;
        }
    }
    Touched(static_cast<size_t>(hash) & mask);
    Touched(slot);
}

void PagedKeyIndex::Clear() {
    slots_.Clear();
    capacity_ = 0;
    live_ = 0;
    erased_ = 0;
    touches_ = 0;
    touched_.clear();
    marked_.clear();
}

}  // namespace capture
