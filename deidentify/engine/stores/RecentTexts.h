// The latest texts a pass met, to know a repeat of one cheaply: their bytes one after another in
// pieces of room filled in turn and a table of their hashes at most half full, so that a text is
// hashed once for its look and its insert and no text takes a heap block (or a hash node) of its
// own. The set does not grow with the run: it is emptied whole, by Clear or by the Insert that
// finds it holding its most.
//
//   RecentTexts seen(4096);
//   const uint64_t hash = RecentTexts::Hash(text);
//   if (!seen.Holds(text, hash)) seen.Insert(text, hash);
//
// Its KEY: a text is held when a slot of its hash holds bytes equal to it, so two texts are the
// same only by their bytes (an empty text, a prefix, a byte more or less, a NUL inside), whatever
// their hashes share; and a text is held from its Insert to the next time the set is emptied,
// never forgotten one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class RecentTexts {
public:
    // Holds at most most texts (at least one).
    explicit RecentTexts(size_t most);

    static uint64_t Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
    // Whether text, whose Hash is hash, is held.
    bool Holds(std::string_view text, uint64_t hash) const {
        if (size_ == 0) return false;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.size == kEmpty) return false;
            if (slot.hash == hash && slot.size == text.size() &&
                std::string_view(pieces_[slot.piece].bytes).substr(slot.at, slot.size) == text) {
                return true;
            }
        }
    }
    // Adds a text not held yet (hash its Hash); a set holding its most is emptied first.
    void Insert(std::string_view text, uint64_t hash);
    void Clear();
    // Clear, the room given back too.
    void Release();
    size_t Size() const { return size_; }
    size_t Most() const { return most_; }

private:
    struct Slot {
        uint64_t hash = 0;
        uint64_t size = kEmpty;
        uint32_t piece = 0;  // of pieces_
        uint32_t at = 0;     // in the piece
    };
    static constexpr uint64_t kEmpty = UINT64_MAX;
    static constexpr size_t kFirstSlots = 64;
    // The texts' bytes lie in pieces of kPieceBytes, filled in turn and never moved (a text
    // longer than a piece has one of its own), so that the room grows by what the texts take,
    // not by copies of all of it.
    static constexpr size_t kPieceBytes = size_t{64} << 10;
    // Pieces kept, emptied, for the texts after a Clear; beyond them the room is given back.
    static constexpr size_t kKeptPieces = (size_t{1} << 20) / kPieceBytes;
    struct Piece {
        std::string bytes;
        bool own = false;  // a text's own
    };
    // Puts slot into the first empty slot from its hash's on.
    void Place(const Slot& slot);
    // Doubles the table (at least kFirstSlots, at most slots_count_) and places the slots again.
    void Grow();
    size_t most_;
    size_t slots_count_;  // a power of two, at least twice most_
    std::vector<Piece> pieces_;
    size_t open_ = SIZE_MAX;            // the piece being filled, none yet
    std::vector<std::string> spare_;    // emptied pieces of kPieceBytes
    std::vector<Slot> slots_;  // a power of two, grown by Insert
    size_t size_ = 0;
};
