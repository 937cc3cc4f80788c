/*
 * Copies texts into large blocks and keeps a hash table of ids for finding them. The views Store
 * returns stay valid until Clear or the arena's end, because a growing block list moves only the
 * pointers. The index holds hashes and ids, not the texts.
 */
#include "deidentify/engine/TextArena.h"

#include <cstring>

std::string_view TextArena::Store(std::string_view text) {
    if (text.empty()) return {};
    // Shorter texts are at most a quarter block, so opening a new block abandons less than a
    // quarter of the old one.
    if (text.size() > kBlockSize / 4) {
        // A long text gets a block of its own; the block in use stays in use.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
        capacity_ += text.size();
        std::memcpy(blocks_.back().get(), text.data(), text.size());
        return {blocks_.back().get(), text.size()};
    }
    if (text.size() > left_) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
        capacity_ += kBlockSize;
        free_ = blocks_.back().get();
        left_ = kBlockSize;
    }
    char* at = free_;
    std::memcpy(at, text.data(), text.size());
    free_ += text.size();
    left_ -= text.size();
    return {at, text.size()};
}

void TextArena::Clear() {
    blocks_.clear();
    free_ = nullptr;
    left_ = 0;
    capacity_ = 0;
}

uint32_t TextIndex::Hash(std::string_view text) {
    // FNV-1a, 32 bits.
    uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Linear probing ends only at a free slot, which Insert guarantees by growing first.
void TextIndex::Place(uint32_t hash, uint32_t id) {
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
        if (slots_[i].id == kNone) {
            slots_[i] = Slot{hash, id};
            return;
        }
    }
}

void TextIndex::Insert(uint32_t id, std::string_view text) {
    // Grows beyond three quarters full: 16 slots take 12 entries, and the 13th (52 > 48) doubles
    // them. Sizes stay powers of two, as mask_ requires.
    if ((size_ + 1) * 4 > slots_.size() * 3) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.id != kNone) Place(slot.hash, slot.id);
        }
    }
    Place(Hash(text), id);
    ++size_;
}

void TextIndex::Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    mask_ = 0;
    size_ = 0;
}
