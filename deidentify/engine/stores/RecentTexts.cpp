/*
 * Holds a bounded set of texts, their bytes packed into shared pieces and found through an
 * open-addressed table of slots. Insert puts the bytes in a piece, then Place puts the slot in the
 * table; once the set is full, the next Insert empties it first.
 */
#include "deidentify/engine/stores/RecentTexts.h"

#include <algorithm>
#include <bit>

// The slot count is a power of two so that a mask can stand for the modulo: most 100 gives 200,
// rounded up to 256.
RecentTexts::RecentTexts(size_t most) : most_(std::max<size_t>(most, 1)), slots_count_(std::bit_ceil(2 * most_)) {}

// Does not look whether the text is already held: a second Insert of it takes another slot.
void RecentTexts::Insert(std::string_view text, uint64_t hash) {
    if (size_ >= most_) Clear();  // never fuller than half
    // The table grows with the texts (a set that holds few touches little room), to at most
    // twice most_ slots.
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    Slot slot{hash, text.size(), 0, 0};
    if (text.size() > kPieceBytes) {
        // open_ is left alone, so short texts go on filling the piece they were in.
        pieces_.push_back(Piece{std::string(text), true});
        slot.piece = static_cast<uint32_t>(pieces_.size() - 1);
    } else {
        if (open_ == SIZE_MAX || pieces_[open_].bytes.size() + text.size() > kPieceBytes) {
            Piece piece;
            if (spare_.empty()) {
                piece.bytes.reserve(kPieceBytes);
            } else {
                piece.bytes = std::move(spare_.back());
                spare_.pop_back();
            }
            pieces_.push_back(std::move(piece));
            open_ = pieces_.size() - 1;
        }
        std::string& bytes = pieces_[open_].bytes;
        slot.piece = static_cast<uint32_t>(open_);
        slot.at = static_cast<uint32_t>(bytes.size());
        bytes.append(text);  // within the room reserved: nothing held moves
    }
    Place(slot);
    ++size_;
}

void RecentTexts::Place(const Slot& slot) {
    const size_t mask = slots_.size() - 1;
    // The probe ends because Insert keeps at least half the slots empty.
    size_t i = slot.hash & mask;
    while (slots_[i].size != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
}

void RecentTexts::Grow() {
    // Slots must be placed anew, since the mask changes with the table's size.
    std::vector<Slot> old(std::min(slots_count_, std::max(kFirstSlots, 2 * slots_.size())));
    old.swap(slots_);
    for (const Slot& slot : old) {
        if (slot.size != kEmpty) Place(slot);
    }
}

void RecentTexts::Release() {
    pieces_ = std::vector<Piece>();
    spare_ = std::vector<std::string>();
    open_ = SIZE_MAX;
    slots_ = std::vector<Slot>();
    size_ = 0;
}

void RecentTexts::Clear() {
    if (size_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), Slot{});
    for (Piece& piece : pieces_) {
        // A piece made for one long text is not kept for reuse.
        if (piece.own || spare_.size() >= kKeptPieces) continue;
        piece.bytes.clear();
        spare_.push_back(std::move(piece.bytes));
    }
    pieces_.clear();
    open_ = SIZE_MAX;
    size_ = 0;
}
