#include "deidentify/engine/TextIndex.h"

#include <cstring>
#include <utility>

uint32_t TextIndex::Hash(std::string_view text) {
    // FNV-1a, 32 bits.
    uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

TextIndex::TextIndex(size_t budgetBytes) : budgetBytes_(budgetBytes), slots_(Slot{}, budgetBytes) {}

void TextIndex::Place(Slots& slots, size_t mask, uint32_t hash, uint32_t id) {
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (std::as_const(slots)[i].id == kNone) {
            slots[i] = Slot{hash, id};
            return;
        }
    }
}

void TextIndex::Insert(uint32_t id, std::string_view text) {
    if ((size_ + 1) * 4 > slots_.size() * 3) {
        // Into a table twice the size, from the old one's last page to its first: each page of
        // the old table is forgotten once its slots are placed, never written out. The order
        // the numbers are placed in changes where some of them stand, not what Find answers.
        Slots old = std::move(slots_);
        const size_t size = old.empty() ? 16 : old.size() * 2;
        slots_ = Slots(Slot{}, budgetBytes_);
        slots_.resize(size);
        mask_ = size - 1;
        size_t placed = 0;
        for (size_t end = old.size(); end > 0;) {
            const size_t first = (end - 1) / kSlotsPerPage * kSlotsPerPage;
            for (size_t i = first; i < end; ++i) {
                const Slot slot = std::as_const(old)[i];
                if (slot.id == kNone) continue;
                Place(slots_, mask_, slot.hash, slot.id);
                // Now and then the pages beyond the budget leave memory; no reference is held.
                if (++placed % 64 == 0) slots_.Trim();
            }
            old.resize(first);
            end = first;
        }
    }
    Place(slots_, mask_, Hash(text), id);
    ++size_;
}

void TextIndex::Clear() {
    slots_ = Slots(Slot{}, budgetBytes_);
    mask_ = 0;
    size_ = 0;
}
