// The file a long connection's segment blocks are paged to while a capture is read and extracted.
//
// A block of kLargest segment records (256 KiB) may lie in a shared mapping of an unnamed temporary
// file instead of anonymous memory. A block the read or the extraction has passed is paged out
// (PageOut: its pages leave the process, their contents stay in the file) and is read back by the
// kernel, page by page, when something touches it again: a late copy placed into it, the extraction
// reaching it, a window reading a PDU's segment. So a paged block keeps its address, and every handle
// to a segment (the chains' links, the placement bookkeeping, the PDU records, the extraction's
// cursors) stays what it was.
//
// KEY of a paged block: a block's records are the same whether in memory or read back (the file
// holds what the mapping wrote, and a page out never drops a byte); a segment is its direction, its
// stream position and the frame it came from, as it was in memory, so every reader meets exactly the
// entries the collection counted. Paging out is only ever a hint: a block paged out while someone
// still reads it is read back at once, so no caller has to know whether a block is resident.
//
// Room in the file is reserved when a block is taken (fallocate), so a page written back can not
// fail for want of room; where it can not be reserved (no temporary file, a file system without
// reservations, a full disk, the bound of kMostBytes reached), Take gives null and the block is held
// in anonymous memory as before (Failure says why, once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TcpSegment;

namespace capture {

class SegmentPager {
public:
    static constexpr size_t kBlockBytes = size_t{256} * 1024;
    static constexpr uint64_t kMostBytes = uint64_t{64} << 30;  // the file's bound (64 GiB)

    // Room for a block of kBlockBytes in the file, mapped and zeroed; null when it can not be had.
    static void* Take();
    // Gives a taken block's room back (its contents are dropped).
    static void Give(void* block);
    // Pages out the block that holds `address`, if it is a paged block (nothing otherwise).
    static void PageOut(const void* address);
    // The start of the paged block that holds `address`, or null.
    static const void* BlockOf(const void* address);
    // Why blocks stopped being paged (empty when nothing failed).
    static std::string Failure();
    // Blocks taken and not given back.
    static size_t BlocksInUse();
    // For tests: Take gives null while set, as when the temporary file can not be written.
    static void RefuseForTesting(bool refuse);
};

// Follows a walk over segments and pages out the paged blocks it has left: the block it stands in
// and the one before stay, so a chain that steps back into the previous block (a late copy linked
// in from a later block) does not page a block out and in at every step.
class PassedBlocks {
public:
    PassedBlocks() = default;
    PassedBlocks(const PassedBlocks&) = delete;
    PassedBlocks& operator=(const PassedBlocks&) = delete;
    ~PassedBlocks() { Leave(); }

    void Reach(const TcpSegment* segment);
    // Pages out the blocks still kept (the walk is over).
    void Leave();

private:
    const void* current_ = nullptr;
    const void* previous_ = nullptr;
};

}  // namespace capture
