// An index of numbered texts by their bytes: the caller keeps the texts (in a PagedText, say)
// and the index a few bytes per text, not a string object, a heap block and a hash node.
//
//   TextIndex index;                                 // numbers of texts held by the caller
//   index.Insert(7, "1.2.3");
//   index.Find("1.2.3", [&](uint32_t id) { return textOf(id); });   // 7
//   index.Spill();                                   // between files: slots beyond the budget leave memory
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "deidentify/engine/PagedStore.h"

// A set of numbers (below kNone) known by a text each, which the caller holds: open addressing
// over the texts' hashes, 8 bytes a slot, at most three quarters full. The slots lie in a paged
// store (PagedStore.h): beyond the budget they leave memory at Spill.
class TextIndex {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    // What the slots keep in memory at a Spill.
    static constexpr size_t kBudgetBytes = size_t{256} << 10;

    explicit TextIndex(size_t budgetBytes = kBudgetBytes);

    static uint32_t Hash(std::string_view text);
    // The number whose text (textOf(number)) equals text, or kNone.
    template <typename TextOf>
    uint32_t Find(std::string_view text, const TextOf& textOf) const {
        if (slots_.empty()) return kNone;
        const uint32_t hash = Hash(text);
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot slot = slots_[i];  // a copy: textOf may load pages of its own, not ours
            if (slot.id == kNone) return kNone;
            if (slot.hash == hash && textOf(slot.id) == text) return slot.id;
        }
    }
    // Adds number under text, which no number of the set has yet.
    void Insert(uint32_t id, std::string_view text);
    void Clear();
    size_t Size() const { return size_; }
    // Lets pages of the index leave memory (see PagedStore.h); nothing held before stays valid.
    void Spill() { slots_.Trim(); }
    // The slots' pages, for a look at where they are.
    const PagedStore& Pages() const { return slots_.Store(); }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t id = kNone;  // kNone: an empty slot
    };
    static constexpr size_t kPageBytes = 4096;
    static constexpr size_t kSlotsPerPage = kPageBytes / sizeof(Slot);
    using Slots = PagedArray<Slot, kPageBytes>;
    static void Place(Slots& slots, size_t mask, uint32_t hash, uint32_t id);

    size_t budgetBytes_;
    Slots slots_;
    size_t mask_ = 0;
    size_t size_ = 0;
};
