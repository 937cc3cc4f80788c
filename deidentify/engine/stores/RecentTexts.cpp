#include "deidentify/engine/stores/RecentTexts.h"

#include <algorithm>
#include <bit>
#include <functional>

RecentTexts::RecentTexts(size_t most) : most_(std::max<size_t>(most, 1)), slots_count_(std::bit_ceil(2 * most_)) {}

uint64_t RecentTexts::Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

bool RecentTexts::Holds(std::string_view text, uint64_t hash) const {
    if (size_ == 0) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.size == kEmpty) return false;
        if (slot.hash == hash && std::string_view(bytes_).substr(slot.at, slot.size) == text) return true;
    }
}

void RecentTexts::Insert(std::string_view text, uint64_t hash) {
    if (size_ >= most_) Clear();  // never fuller than half
    // The table grows with the texts (a set that holds few touches little room), to at most
    // twice most_ slots.
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    Place(Slot{hash, bytes_.size(), text.size()});
    bytes_ += text;
    ++size_;
}

void RecentTexts::Place(const Slot& slot) {
    const size_t mask = slots_.size() - 1;
    size_t i = slot.hash & mask;
    while (slots_[i].size != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
}

void RecentTexts::Grow() {
    std::vector<Slot> old(std::min(slots_count_, std::max(kFirstSlots, 2 * slots_.size())));
    old.swap(slots_);
    for (const Slot& slot : old) {
        if (slot.size != kEmpty) Place(slot);
    }
}

void RecentTexts::Release() {
    bytes_ = std::string();
    slots_ = std::vector<Slot>();
    size_ = 0;
}

void RecentTexts::Clear() {
    if (size_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), Slot{});
    bytes_.clear();
    if (bytes_.capacity() > kKeptBytes) bytes_.shrink_to_fit();
    size_ = 0;
}
