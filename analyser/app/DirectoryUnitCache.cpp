/*
 * Splits the directory's rows into fixed consecutive blocks at construction and makes a block's
 * records only when one of its rows is asked for. Requests go from row to block start, and that
 * start is the key of three maps: recently used blocks, weak references to blocks given out, and
 * pinned blocks. A block lives as long as one of its shared owners does, so dropping it from the
 * recent list never invalidates a Unit still held.
 */
#include "analyser/app/DirectoryUnitCache.h"

#include <algorithm>

#include "analyser/capture/AssociationDirectory.h"

namespace sondrel {

// One remade range; a row's records are at index row - first in remade.
struct DirectoryUnitCache::Block {
    size_t first = 0;
    std::unique_ptr<AssociationDirectory::Remade> remade;
};

DirectoryUnitCache::DirectoryUnitCache(AssociationDirectory& directory) : directory_(directory) {
    // The blocks, by rows and by the bytes of the PDUs their units lie in (a PDU counted once).
    size_t rows = 0;
    uint64_t bytes = 0;
    int64_t counted = -1;  // the last PDU place counted
    for (size_t row = 0; row < directory_.UnitCount(); ++row) {
        const AssociationDirectory::Unit unit = directory_.UnitAt(row);
        uint64_t own = 0;
        // Neighbouring units may share a PDU, so counting resumes after the last one counted. With
        // units on PDUs 0..2 and 2..3, the second adds only PDU 3.
        const int64_t from = std::max<int64_t>(unit.firstPdu, counted + 1);
        for (int64_t place = from; place <= unit.lastPdu && static_cast<size_t>(place) < directory_.PduCount(); ++place) {
            own += directory_.PduAt(static_cast<size_t>(place)).length;
        }
        counted = std::max<int64_t>(counted, unit.lastPdu);
        // The first row always opens a block. With a limit of 262144 bytes and units of 100000,
        // rows 0 and 1 fit, and row 2 would make 300000, so it starts the next block. A unit above
        // the limit by itself gets its own block.
        if (rows == 0 || rows >= blockRows || bytes + own > blockBytes_) {
            blockStarts_.push_back(row);
            rows = 0;
            bytes = 0;
        }
        ++rows;
        bytes += own;
    }
}

// The last start not above the row: with starts 0 and 2, row 1 gives 0 and row 2 gives 2.
size_t DirectoryUnitCache::BlockFirst(size_t row) const {
    const auto after = std::upper_bound(blockStarts_.begin(), blockStarts_.end(), row);
    return after == blockStarts_.begin() ? 0 : *(after - 1);
}

size_t DirectoryUnitCache::BlockEnd(size_t first) const {
    const auto after = std::upper_bound(blockStarts_.begin(), blockStarts_.end(), first);
    return after == blockStarts_.end() ? directory_.UnitCount() : *after;
}

DirectoryUnitCache::~DirectoryUnitCache() = default;

size_t DirectoryUnitCache::RowCount() const { return directory_.UnitCount(); }

std::shared_ptr<DirectoryUnitCache::Block> DirectoryUnitCache::BlockOf(size_t row) {
    const size_t first = BlockFirst(row);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->first != first) continue;
        // Moves the entry to the front without copying it, and the iterator stays valid for the
        // return. The list's back is thus the block unused for longest.
        kept_.splice(kept_.begin(), kept_, it);
        return it->second;
    }
    std::shared_ptr<Block> block;
    // Pinned and still borrowed blocks are looked up before making anything, so a row has one live
    // set of records and edits in a pinned block are found again.
    if (auto pinned = pinned_.find(first); pinned != pinned_.end()) block = pinned->second;
    if (block == nullptr) {
        if (auto given = given_.find(first); given != given_.end()) block = given->second.lock();
    }
    if (block == nullptr) {
        // Remake takes an inclusive last row, hence the one less than BlockEnd.
        const size_t last = BlockEnd(first) - 1;
        auto remade = directory_.Remake(first, last);
        if (remade == nullptr) return nullptr;
        block = std::make_shared<Block>();
        block->first = first;
        block->remade = std::move(remade);
        ++blocksMade_;
        // The weak entries of blocks gone are dropped as the map grows.
        if (given_.size() > 4 * kBlocksKept) std::erase_if(given_, [](const auto& e) { return e.second.expired(); });
        given_[first] = block;
    }
    kept_.emplace_front(first, block);
    // Gives up only the cache's own share; a pinned or borrowed block stays alive and can be found
    // again above.
    if (kept_.size() > kBlocksKept) kept_.pop_back();
    return block;
}

DirectoryUnitCache::Unit DirectoryUnitCache::UnitAt(size_t row) {
    if (row >= directory_.UnitCount()) return {};
    std::shared_ptr<Block> block = BlockOf(row);
    if (block == nullptr) return {};
    const size_t i = row - block->first;
    if (i >= block->remade->size()) return {};
    Unit unit;
    unit.pdu = block->remade->Pdu(i);
    unit.message = block->remade->Message(i);
    unit.block = block;
    return unit;
}

// Leaves the order of recent use alone as well. Looking in the pinned and weak maps is enough,
// because a block in the recent list was also entered in the weak one when made.
DirectoryUnitCache::Unit DirectoryUnitCache::HeldUnitAt(size_t row) const {
    const size_t first = BlockFirst(row);
    std::shared_ptr<Block> block;
    if (auto pinned = pinned_.find(first); pinned != pinned_.end()) block = pinned->second;
    if (block == nullptr) {
        if (auto given = given_.find(first); given != given_.end()) block = given->second.lock();
    }
    if (block == nullptr || row - first >= block->remade->size()) return {};
    Unit unit;
    unit.pdu = block->remade->Pdu(row - first);
    unit.message = block->remade->Message(row - first);
    unit.block = block;
    return unit;
}

void DirectoryUnitCache::Pin(size_t row) {
    const size_t first = BlockFirst(row);
    if (pinned_.count(first) != 0) return;
    // If the block cannot be made, nothing is stored, so Pinned stays false and a later call tries
    // again.
    if (std::shared_ptr<Block> block = BlockOf(row)) pinned_[first] = std::move(block);
}

bool DirectoryUnitCache::Pinned(size_t row) const { return pinned_.count(BlockFirst(row)) != 0; }

const std::map<uint32_t, std::string>& DirectoryUnitCache::ContextsBefore(size_t row, const ContextsOf& ofRequest) {
    if (!requestsFound_) {
        requestsFound_ = true;
        // Scans the directory's unit entries alone, so finding the requests remakes no block.
        for (size_t i = 0; i < directory_.UnitCount(); ++i) {
            const AssociationDirectory::Unit unit = directory_.UnitAt(i);
            if (unit.kind == AssociationDirectory::UnitKind::Pdu && unit.pduType == 1) requests_.push_back(i);
        }
    }
    // Finds the request strictly before the row: with requests at 0 and 40, row 40 uses the one at
    // 0 and row 41 the one at 40.
    const auto after = std::lower_bound(requests_.begin(), requests_.end(), row);
    if (after == requests_.begin()) return none_;
    const size_t request = *(after - 1);
    if (auto found = contexts_.find(request); found != contexts_.end()) return found->second;
    std::map<uint32_t, std::string> made;
    if (const Unit unit = UnitAt(request); unit.pdu != nullptr && ofRequest) made = ofRequest(*unit.pdu);
    // The returned reference stays valid when later requests are added, since an unordered_map
    // does not move its elements on rehashing.
    return contexts_[request] = std::move(made);
}

}  // namespace sondrel
