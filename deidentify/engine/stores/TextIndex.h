// An index of numbered texts by their bytes: the caller keeps the texts (in a PagedText, say)
// and the index a few bytes per text, not a string object, a heap block and a hash node.
//
//   TextIndex index;                                 // numbers of texts held by the caller
//   index.Insert(7, "1.2.3");
//   index.Find("1.2.3", [&](uint32_t id) { return textOf(id); });   // 7
//   index.Spill();                                   // between files: slots beyond the budget leave memory
//
// A run numbers its texts 0, 1, 2, ... as it meets them, and looks them up again in much the
// same order (the second pass goes over the files as the first did). The index is built for
// that, so that a large one seldom reads its paged slots at random:
// - the latest numbers wait in a table in memory and go into the paged slots together, in the
//   order of their slots, so that one placing touches each page once;
// - a filter in memory (from the 32-bit hashes, so it is rebuilt from the slots when they grow)
//   answers most lookups of texts never inserted without reading a page;
// - each number's hash is kept by number too; a number found in the paged slots brings the
//   hashes of the numbers about it into a few small tables in memory, where the lookups that
//   follow mostly find theirs.
// Numbers inserted out of that order (anything but the count of numbers so far) are indexed as
// well, only without the last of these: every answer stays the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "deidentify/engine/stores/PagedStore.h"

// A set of numbers (below kNone) known by a text each, which the caller holds: open addressing
// over the texts' hashes, 8 bytes a slot, at most three quarters full. The slots lie in a paged
// store (PagedStore.h): beyond the budget they leave memory at Spill. Beside them, in memory:
// the latest numbers (up to kRecentMost), the filter (up to kFilterMostBytes) and the windows
// (kWindows of kWindowSlots slots).
class TextIndex {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    // What the slots keep in memory at a Spill.
    static constexpr size_t kBudgetBytes = size_t{256} << 10;
    // The most numbers that wait in memory before they go into the slots.
    static constexpr size_t kRecentMost = 16384;
    // The filter's bytes: one per slot, at most this.
    static constexpr size_t kFilterMostBytes = size_t{1} << 20;

    explicit TextIndex(size_t budgetBytes = kBudgetBytes);

    static uint32_t Hash(std::string_view text);
    // The number whose text (textOf(number)) equals text, or kNone.
    template <typename TextOf>
    uint32_t Find(std::string_view text, const TextOf& textOf) const {
        return size_ == 0 ? kNone : Find(text, Hash(text), textOf);
    }
    // The same with the text's Hash made already.
    template <typename TextOf>
    uint32_t Find(std::string_view text, uint32_t hash, const TextOf& textOf) const {
        if (size_ == 0) return kNone;
        if (const uint32_t id = Probe(recent_, hash, text, textOf); id != kNone) return id;
        for (Window& window : windows_) {
            if (const uint32_t id = Probe(window.table, hash, text, textOf); id != kNone) {
                window.used = ++clock_;
                return id;
            }
        }
        if (slots_.empty() || !MayHold(hash)) return kNone;
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot slot = slots_[i];  // a copy: textOf may load pages of its own, not ours
            if (slot.id == kNone) return kNone;
            if (slot.hash == hash && textOf(slot.id) == text) {
                LoadWindow(slot.id);
                return slot.id;
            }
        }
    }
    // Adds number under text, which no number of the set has yet.
    void Insert(uint32_t id, std::string_view text) { Insert(id, Hash(text)); }
    // The same by the text's Hash.
    void Insert(uint32_t id, uint32_t hash);
    void Clear();
    size_t Size() const { return size_; }
    // Lets pages of the index leave memory (see PagedStore.h); nothing held before stays valid.
    void Spill() {
        slots_.Trim();
        hashes_.Trim();
    }
    // The slots' pages, for a look at where they are.
    const PagedStore& Pages() const { return slots_.Store(); }

private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t id = kNone;  // kNone: an empty slot
    };
    // The hashes of a run of numbers, by hash.
    struct Window {
        std::vector<Slot> table;  // kWindowSlots slots, or none
        uint64_t used = 0;        // when it was loaded or last answered
    };
    static constexpr size_t kPageBytes = 4096;
    static constexpr size_t kSlotsPerPage = kPageBytes / sizeof(Slot);
    // A window: kWindowIds numbers from kWindowBehind before the one found.
    static constexpr size_t kWindows = 4;
    static constexpr size_t kWindowIds = 1024;
    static constexpr size_t kWindowBehind = 256;
    static constexpr size_t kWindowSlots = 2 * kWindowIds;
    static constexpr size_t kHashesBudgetBytes = size_t{64} << 10;
    using Slots = PagedArray<Slot, kPageBytes>;

    // The number in a table in memory (a power of two slots, never full) whose text is text.
    template <typename TextOf>
    static uint32_t Probe(const std::vector<Slot>& table, uint32_t hash, std::string_view text, const TextOf& textOf) {
        if (table.empty()) return kNone;
        const size_t mask = table.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = table[i];
            if (slot.id == kNone) return kNone;
            if (slot.hash == hash && textOf(slot.id) == text) return slot.id;
        }
    }
    static void Add(std::vector<Slot>& table, uint32_t hash, uint32_t id);
    static void Place(Slots& slots, size_t mask, uint32_t hash, uint32_t id);
    // The filter: false when no number of the slots or the latest has this hash.
    bool MayHold(uint32_t hash) const;
    void Mark(uint32_t hash);
    // Into a table twice the size, the filter rebuilt to go with it.
    void Grow();
    // The latest numbers into the slots.
    void Flush();
    // The numbers about id into the window used longest ago.
    void LoadWindow(uint32_t id) const;

    size_t budgetBytes_;
    Slots slots_;
    size_t mask_ = 0;
    size_t placed_ = 0;  // numbers in the slots
    size_t size_ = 0;
    std::vector<Slot> recent_;  // the latest numbers, not in the slots yet
    size_t recentCount_ = 0;
    size_t recentLimit_ = 0;
    std::vector<uint64_t> filter_;  // blocks of 512 bits; empty while the slots are
    // Whether every number so far was the count of numbers before it: hashes_ then holds the
    // hash of each, by number, and the windows are used.
    bool inOrder_ = true;
    PagedArray<uint32_t, kPageBytes> hashes_;
    mutable std::array<Window, kWindows> windows_;
    mutable uint64_t clock_ = 0;
};
