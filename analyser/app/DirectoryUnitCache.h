// The units of an association held as its directory, made again in blocks for the rows a page
// shows, expands or walks: a page lists a row per directory row and asks here for the records
// of the few it shows. A block is a range of the directory's rows made again at once
// (AssociationDirectory::Remake, from the resume point before it); the cache keeps the last few
// blocks asked for, and every block a row made of it still borrows from (the caller keeps the
// block's share with the rows, ElementTreeModel::SetSource) or that was pinned (a unit whose
// elements were edited keeps its edits until the window goes).
//
// KEY (DirectoryUnitCache::UnitAt): a unit is found by its directory row; the records given
// for it are those the whole extraction made for the unit at that place, whichever block made
// them and whenever (AssociationDirectory::UnitKey), so a row made from a block equals the row
// the pass over the whole lists made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class AssociationDirectory;
struct DimseMessage;
struct PduListNode;

namespace sondrel {

class DirectoryUnitCache {
public:
    // Rows made again at once (at most; a block also ends once its units' PDUs pass kBlockBytes,
    // so that a block of large data sets costs what one of small messages does), and blocks kept
    // besides those still borrowed from or pinned.
    static constexpr size_t kBlockRows = 1024;
    static constexpr uint64_t kBlockBytes = uint64_t{1} << 18;
    static constexpr size_t kBlocksKept = 4;
    // A test may make blocks of another size for the caches made after.
    static void SetBlockRows(size_t rows) { blockRows_ = rows > 0 ? rows : kBlockRows; }
    static void SetBlockBytes(uint64_t bytes) { blockBytes_ = bytes; }

    // The directory outlives the cache and every block given out.
    explicit DirectoryUnitCache(AssociationDirectory& directory);
    ~DirectoryUnitCache();
    DirectoryUnitCache(const DirectoryUnitCache&) = delete;
    DirectoryUnitCache& operator=(const DirectoryUnitCache&) = delete;

    struct Unit {
        const PduListNode* pdu = nullptr;        // a PDU unit
        const DimseMessage* message = nullptr;   // a message
        std::shared_ptr<const void> block;       // keeps both valid
        explicit operator bool() const { return pdu != nullptr || message != nullptr; }
    };
    // The records of the unit at the directory row; empty when the row is past the end or its
    // block could not be made again (the capture changed on disk).
    Unit UnitAt(size_t row);
    // The unit at the row when its block is held now (nothing is made again); empty otherwise.
    Unit HeldUnitAt(size_t row) const;
    // Keeps the row's block (and what was edited in it) for as long as the cache lives.
    void Pin(size_t row);
    bool Pinned(size_t row) const;
    size_t RowCount() const;
    // Blocks made again so far (a measure of the walks the pages cost).
    size_t BlocksMade() const { return blocksMade_; }

    AssociationDirectory& Directory() const { return directory_; }

    // The presentation contexts the pass over the whole lists carries into the unit at `row`:
    // those the last A-ASSOCIATE-RQ before it proposed (none before the first), as its tree
    // fills them; `ofRequest` makes them of a request's record. Made once per request.
    using ContextsOf = std::function<std::map<uint32_t, std::string>(const PduListNode& request)>;
    const std::map<uint32_t, std::string>& ContextsBefore(size_t row, const ContextsOf& ofRequest);
    // Those the pass leaves at its end (what a unit expanded after the listing reads).
    const std::map<uint32_t, std::string>& ContextsAtEnd(const ContextsOf& ofRequest) {
        return ContextsBefore(RowCount(), ofRequest);
    }

private:
    struct Block;
    std::shared_ptr<Block> BlockOf(size_t row);
    // The first row of the block that holds the row, and the first row after it.
    size_t BlockFirst(size_t row) const;
    size_t BlockEnd(size_t first) const;

    static inline size_t blockRows_ = kBlockRows;
    const size_t blockRows = blockRows_;
    static inline uint64_t blockBytes_ = kBlockBytes;
    AssociationDirectory& directory_;
    std::vector<size_t> blockStarts_;  // the first row of each block, in order
    // Blocks by their first row: those held by the cache (last asked first) and, weakly, those
    // rows still borrow from.
    std::list<std::pair<size_t, std::shared_ptr<Block>>> kept_;
    std::unordered_map<size_t, std::weak_ptr<Block>> given_;
    std::unordered_map<size_t, std::shared_ptr<Block>> pinned_;
    size_t blocksMade_ = 0;
    // The rows of the A-ASSOCIATE-RQ PDU units, in order (found once), and their contexts.
    bool requestsFound_ = false;
    std::vector<size_t> requests_;
    std::unordered_map<size_t, std::map<uint32_t, std::string>> contexts_;
    std::map<uint32_t, std::string> none_;
};

}  // namespace sondrel
