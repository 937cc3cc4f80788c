#include "deidentify/engine/stores/TextIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

// The filter's block and bits for a hash: 512-bit blocks, four bits in one block.
uint64_t Spread(uint32_t hash) {
    uint64_t x = uint64_t{hash} + 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

constexpr size_t kBlockWords = 8;

}  // namespace

uint32_t TextIndex::Hash(std::string_view text) {
    // Eight bytes at a time, each word multiplied in, the length first and the last bytes as a
    // word of their own, and every bit spread at the end. Key: a function of the text's bytes
    // alone (nothing of it is kept beyond the process), so every lookup finds what was inserted
    // under the same bytes; texts of one hash are told apart by their bytes.
    constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    uint64_t hash = 0x2545F4914F6CDD1Dull ^ (uint64_t{text.size()} * kOdd);
    const char* at = text.data();
    size_t left = text.size();
    for (; left >= sizeof(uint64_t); at += sizeof(uint64_t), left -= sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        hash = (hash ^ word) * kOdd;
        hash ^= hash >> 29;
    }
    uint64_t word = 0;
    if (left != 0) std::memcpy(&word, at, left);
    hash = (hash ^ word) * kOdd;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53ull;
    hash ^= hash >> 33;
    return static_cast<uint32_t>(hash);
}

TextIndex::TextIndex(size_t budgetBytes)
    : budgetBytes_(budgetBytes), slots_(Slot{}, budgetBytes), hashes_(0u, kHashesBudgetBytes) {}

void TextIndex::Add(std::vector<Slot>& table, uint32_t hash, uint32_t id) {
    const size_t mask = table.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (table[i].id == kNone) {
            table[i] = Slot{hash, id};
            return;
        }
    }
}

void TextIndex::Place(Slots& slots, size_t mask, uint32_t hash, uint32_t id) {
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (std::as_const(slots)[i].id == kNone) {
            slots[i] = Slot{hash, id};
            return;
        }
    }
}

bool TextIndex::MayHold(uint32_t hash) const {
    if (filter_.empty()) return true;
    const uint64_t x = Spread(hash);
    const uint64_t* block = filter_.data() + ((x >> 36) & (filter_.size() / kBlockWords - 1)) * kBlockWords;
    for (int k = 0; k < 4; ++k) {
        const uint64_t bit = (x >> (9 * k)) & 511;
        if ((block[bit >> 6] & (uint64_t{1} << (bit & 63))) == 0) return false;
    }
    return true;
}

void TextIndex::Mark(uint32_t hash) {
    if (filter_.empty()) return;
    const uint64_t x = Spread(hash);
    uint64_t* block = filter_.data() + ((x >> 36) & (filter_.size() / kBlockWords - 1)) * kBlockWords;
    for (int k = 0; k < 4; ++k) {
        const uint64_t bit = (x >> (9 * k)) & 511;
        block[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
}

void TextIndex::Grow() {
    // Into a table twice the size, from the old one's last page to its first: each page of the
    // old table is forgotten once its slots are placed, never written out. The order the
    // numbers are placed in changes where some of them stand, not what Find answers.
    Slots old = std::move(slots_);
    const size_t size = old.empty() ? 16 : old.size() * 2;
    slots_ = Slots(Slot{}, budgetBytes_);
    slots_.resize(size);
    mask_ = size - 1;
    // A byte of filter a slot (a power of two, as the slots are), a block at least.
    filter_.assign(std::clamp(size, kBlockWords * 8, kFilterMostBytes) / 8, 0);
    size_t placed = 0;
    for (size_t end = old.size(); end > 0;) {
        const size_t first = (end - 1) / kSlotsPerPage * kSlotsPerPage;
        for (size_t i = first; i < end; ++i) {
            const Slot slot = std::as_const(old)[i];
            if (slot.id == kNone) continue;
            Place(slots_, mask_, slot.hash, slot.id);
            Mark(slot.hash);
            // Now and then the pages beyond the budget leave memory; no reference is held.
            if (++placed % 64 == 0) slots_.Trim();
        }
        old.resize(first);
        end = first;
    }
    for (const Slot& slot : recent_) {
        if (slot.id != kNone) Mark(slot.hash);
    }
}

void TextIndex::Flush() {
    std::vector<Slot> waiting;
    waiting.reserve(recentCount_);
    for (const Slot& slot : recent_) {
        if (slot.id != kNone) waiting.push_back(slot);
    }
    while ((placed_ + waiting.size()) * 4 > slots_.size() * 3) Grow();
    // In the order of their first slots, so the pages are met one after the other: one that
    // leaves memory at a Trim below is seldom wanted again.
    std::sort(waiting.begin(), waiting.end(),
              [&](const Slot& a, const Slot& b) { return (a.hash & mask_) < (b.hash & mask_); });
    size_t placed = 0;
    for (const Slot& slot : waiting) {
        Place(slots_, mask_, slot.hash, slot.id);
        if (++placed % 32 == 0) slots_.Trim();
    }
    placed_ += waiting.size();
    // About four numbers a page of slots wait for the next placing, up to kRecentMost.
    recentLimit_ = std::clamp(slots_.size() / kSlotsPerPage * 4, size_t{64}, kRecentMost);
    recent_.assign(std::bit_ceil(recentLimit_ * 2), Slot{});
    recentCount_ = 0;
}

void TextIndex::Insert(uint32_t id, uint32_t hash) {
    if (inOrder_ && id == size_) {
        hashes_.push_back(hash);
    } else if (inOrder_) {
        // The windows need the numbers in order: without them every answer is the same.
        inOrder_ = false;
        hashes_.clear();
        for (Window& window : windows_) window = Window{};
    }
    if (recentCount_ >= recentLimit_) Flush();
    Add(recent_, hash, id);
    ++recentCount_;
    Mark(hash);
    ++size_;
}

void TextIndex::LoadWindow(uint32_t id) const {
    if (!inOrder_) return;
    Window* window = &windows_[0];
    for (Window& w : windows_) {
        if (w.used < window->used) window = &w;
    }
    const size_t first = id > kWindowBehind ? id - kWindowBehind : 0;
    const size_t end = std::min(hashes_.size(), first + kWindowIds);
    window->table.assign(kWindowSlots, Slot{});
    for (size_t i = first; i < end; ++i) Add(window->table, hashes_[i], static_cast<uint32_t>(i));
    window->used = ++clock_;
}

void TextIndex::Clear() {
    slots_ = Slots(Slot{}, budgetBytes_);
    mask_ = 0;
    placed_ = 0;
    size_ = 0;
    recent_.clear();
    recentCount_ = 0;
    recentLimit_ = 0;
    filter_.clear();
    inOrder_ = true;
    hashes_.clear();
    for (Window& window : windows_) window = Window{};
}
