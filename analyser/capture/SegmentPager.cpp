#include "analyser/capture/SegmentPager.h"

#include "analyser/capture/CompressedCapture.h"
#include "analyser/capture/TcpConnection.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace capture {

namespace {

// The file is mapped a region at a time, so that a read of a few long connections maps little
// and the address of a paged block is found among a few regions.
constexpr size_t kRegionBytes = size_t{1} << 30;
constexpr size_t kBlocksPerRegion = kRegionBytes / SegmentPager::kBlockBytes;
constexpr size_t kMostRegions = static_cast<size_t>(SegmentPager::kMostBytes / kRegionBytes);

struct PagerState {
    std::mutex mutex;
    bool tried = false;   // the file was asked for
    bool failed = false;  // no more blocks are paged
    int fd = -1;
    std::string failure;
    std::vector<uint32_t> freeSlots;
    uint32_t nextSlot = 0;
    size_t inUse = 0;
    bool refuse = false;
};

// Never destroyed: connections freed while the process ends may still give their blocks back.
PagerState& State() {
    static PagerState* state = new PagerState;
    return *state;
}

// The mapped regions, in order (a region is mapped before any after it); read without the lock.
std::atomic<uint8_t*> gRegions[kMostRegions];

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

void* SegmentPager::Take() {
    PagerState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.refuse || s.failed) return nullptr;
    if (!s.tried) {
        s.tried = true;
        s.fd = OpenUnnamedTemporary("sondrel-segments-");
        if (s.fd < 0) {
            s.failed = true;
            s.failure = "no temporary file can be made for the segments";
            return nullptr;
        }
    }
    uint32_t slot = 0;
    if (!s.freeSlots.empty()) {
        slot = s.freeSlots.back();
    } else if (s.nextSlot < kMostRegions * kBlocksPerRegion) {
        slot = s.nextSlot;
    } else {
        s.failed = true;
        s.failure = "the temporary file of the segments reached its bound";
        return nullptr;
    }
    const size_t region = slot / kBlocksPerRegion;
    uint8_t* base = gRegions[region].load(std::memory_order_acquire);
    if (base == nullptr) {
        void* mapped = ::mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, s.fd,
                              static_cast<off_t>(region * kRegionBytes));
        if (mapped == MAP_FAILED) {
            s.failed = true;
            s.failure = Reason("the temporary file of the segments can not be mapped");
            return nullptr;
        }
        base = static_cast<uint8_t*>(mapped);
        gRegions[region].store(base, std::memory_order_release);
    }
    // The room is reserved now, so a page written back later never meets a full disk.
    const off_t at = static_cast<off_t>(uint64_t{slot} * kBlockBytes);
    if (::fallocate(s.fd, 0, at, static_cast<off_t>(kBlockBytes)) != 0) {
        s.failed = true;
        s.failure = Reason("the temporary file of the segments can not be written");
        return nullptr;
    }
    if (!s.freeSlots.empty()) s.freeSlots.pop_back();
    else ++s.nextSlot;
    ++s.inUse;
    return base + (slot % kBlocksPerRegion) * kBlockBytes;
}

void SegmentPager::Give(void* block) {
    const void* start = BlockOf(block);
    if (start == nullptr) return;
    PagerState& s = State();
    std::lock_guard lock(s.mutex);
    size_t region = 0;
    while (region < kMostRegions) {
        const uint8_t* base = gRegions[region].load(std::memory_order_acquire);
        if (base <= start && static_cast<const uint8_t*>(start) < base + kRegionBytes) break;
        ++region;
    }
    const size_t inRegion = static_cast<size_t>(static_cast<const uint8_t*>(start) -
                                                gRegions[region].load(std::memory_order_acquire)) /
                            kBlockBytes;
    const uint32_t slot = static_cast<uint32_t>(region * kBlocksPerRegion + inRegion);
    ::madvise(const_cast<void*>(start), kBlockBytes, MADV_DONTNEED);
    // The file's room goes back too; a block taken there again reserves it again.
    static_cast<void>(::fallocate(s.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                  static_cast<off_t>(uint64_t{slot} * kBlockBytes), static_cast<off_t>(kBlockBytes)));
    s.freeSlots.push_back(slot);
    --s.inUse;
}

const void* SegmentPager::BlockOf(const void* address) {
    const auto* a = static_cast<const uint8_t*>(address);
    for (size_t region = 0; region < kMostRegions; ++region) {
        const uint8_t* base = gRegions[region].load(std::memory_order_acquire);
        if (base == nullptr) break;
        if (base <= a && a < base + kRegionBytes) return base + static_cast<size_t>(a - base) / kBlockBytes * kBlockBytes;
    }
    return nullptr;
}

void SegmentPager::PageOut(const void* address) {
    // Pages of a shared file mapping leave the process; their contents stay in the file (the
    // page cache, or the disk), and the next touch reads them back.
    if (const void* start = BlockOf(address); start != nullptr)
        ::madvise(const_cast<void*>(start), kBlockBytes, MADV_DONTNEED);
}

std::string SegmentPager::Failure() {
    PagerState& s = State();
    std::lock_guard lock(s.mutex);
    return s.failure;
}

size_t SegmentPager::BlocksInUse() {
    PagerState& s = State();
    std::lock_guard lock(s.mutex);
    return s.inUse;
}

void SegmentPager::RefuseForTesting(bool refuse) {
    PagerState& s = State();
    std::lock_guard lock(s.mutex);
    s.refuse = refuse;
}

void PassedBlocks::Reach(const TcpSegment* segment) {
    const void* block = SegmentPager::BlockOf(segment);
    if (block == nullptr || block == current_) return;
    if (previous_ != nullptr && previous_ != block) SegmentPager::PageOut(previous_);
    previous_ = current_;
    current_ = block;
}

void PassedBlocks::Leave() {
    if (previous_ != nullptr) SegmentPager::PageOut(previous_);
    if (current_ != nullptr) SegmentPager::PageOut(current_);
    previous_ = current_ = nullptr;
}

}  // namespace capture
