#include "analyser/capture/PagedTable.h"

#include "analyser/capture/CompressedCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace capture {

PagedBlocks::PagedBlocks(PagedBlocks&& other) noexcept
    : blocks_(std::exchange(other.blocks_, {})), paging_(other.paging_) {}

PagedBlocks& PagedBlocks::operator=(PagedBlocks&& other) noexcept {
    if (this != &other) {
        Clear();
        blocks_ = std::exchange(other.blocks_, {});
        paging_ = other.paging_;
    }
    return *this;
}

void PagedBlocks::Grow() {
    Room block;
    if (paging_) block.bytes = static_cast<uint8_t*>(SegmentPager::Take());
    block.paged = block.bytes != nullptr;
    if (!block.paged) {
        block.bytes = static_cast<uint8_t*>(std::calloc(1, kBlockBytes));
        if (block.bytes == nullptr) throw std::bad_alloc();
    }
    try {
        blocks_.push_back(block);
    } catch (...) {
        if (block.paged) SegmentPager::Give(block.bytes);
        else std::free(block.bytes);
        throw;
    }
}

void PagedBlocks::PageOut(size_t i) const {
    if (i < blocks_.size() && blocks_[i].paged) SegmentPager::PageOut(blocks_[i].bytes);
}

void PagedBlocks::PageOutAll() const {
    for (size_t i = 0; i < blocks_.size(); ++i) PageOut(i);
}

void PagedBlocks::Clear() {
    for (const Room& block : blocks_) {
        if (block.paged) SegmentPager::Give(block.bytes);
        else std::free(block.bytes);
    }
    blocks_.clear();
    blocks_.shrink_to_fit();
}

// ---- PagedKeyIndex ----

PagedKeyIndex::~PagedKeyIndex() { Clear(); }

void PagedKeyIndex::Fail(const char* what) {
    if (failure_.empty()) failure_ = std::string("the lookup of handed-on keys ") + what + ": " + std::strerror(errno);
}

namespace {

// Reads or writes `length` bytes at `at` of the file, through short transfers and interruptions;
// the bytes moved, fewer than `length` (errno set) when the file gives or takes no more.
template <typename Transfer>
size_t WholeAt(Transfer transfer, char* bytes, size_t length, uint64_t at) {
    size_t moved = 0;
    while (moved < length) {
        const ssize_t done = transfer(bytes + moved, length - moved, static_cast<off_t>(at + moved));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EIO;
            break;
        }
        moved += static_cast<size_t>(done);
    }
    return moved;
}

}  // namespace

void PagedKeyIndex::Read(size_t first, size_t count, Slot* out) {
    if (fd_ < 0) {
        std::memcpy(out, memory_.data() + first, count * sizeof(Slot));
        return;
    }
    const int fd = fd_;
    auto* bytes = reinterpret_cast<char*>(out);
    const size_t length = count * sizeof(Slot);
    const size_t read = WholeAt([fd](char* to, size_t n, off_t at) { return ::pread(fd, to, n, at); }, bytes,
                                length, uint64_t{first} * sizeof(Slot));
    if (read < length) {
        Fail("can not be read");
        std::memset(bytes + read, 0, length - read);  // read as empty: what lay there is missed
    }
}

void PagedKeyIndex::Write(size_t slot, const Slot& value) {
    if (fd_ < 0) {
        memory_[slot] = value;
        return;
    }
    const int fd = fd_;
    Slot copy = value;
    if (WholeAt([fd](char* from, size_t n, off_t at) { return ::pwrite(fd, from, n, at); },
                reinterpret_cast<char*>(&copy), sizeof copy, uint64_t{slot} * sizeof(Slot)) < sizeof copy)
        Fail("can not be written");
}

void PagedKeyIndex::Grow() {
    // At most half the slots in use (erased ones count: they lengthen every probe past them); a
    // new table is made four times as large as the values need, so that few are made.
    size_t capacity = size_t{1} << 12;
    while (capacity < 8 * (live_ + 1)) capacity *= 2;
    const int oldFd = fd_;
    std::vector<Slot> oldMemory = std::move(memory_);
    const size_t oldCapacity = capacity_;
    memory_ = {};
    fd_ = -1;
    if (paging_ && capacity * sizeof(Slot) > PagedBlocks::kBlockBytes) {
        fd_ = OpenUnnamedTemporary("sondrel-keys-");
        // The room is reserved now (zeros: every slot empty), so a write never meets a full disk.
        if (fd_ >= 0 && ::fallocate(fd_, 0, 0, static_cast<off_t>(capacity * sizeof(Slot))) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ < 0) memory_.assign(capacity, Slot{0, 0});
    capacity_ = capacity;
    live_ = 0;
    erased_ = 0;
    // The old table is read in order, a stretch at a time.
    std::vector<Slot> stretch(std::min<size_t>(oldCapacity, 65536));
    for (size_t first = 0; first < oldCapacity; first += stretch.size()) {
        const size_t count = std::min(stretch.size(), oldCapacity - first);
        if (oldFd < 0) {
            std::memcpy(stretch.data(), oldMemory.data() + first, count * sizeof(Slot));
        } else {
            const int newFd = fd_;
            fd_ = oldFd;
            Read(first, count, stretch.data());
            fd_ = newFd;
        }
        for (size_t i = 0; i < count; ++i)
            if (stretch[i].state != 0 && stretch[i].state != kErased) Insert(stretch[i].hash, stretch[i].state - 1);
    }
    if (oldFd >= 0) ::close(oldFd);
}

template <typename Step>
void PagedKeyIndex::Probe(uint64_t hash, Step step) {
    const size_t mask = capacity_ - 1;
    Slot slots[kProbeSlots];
    for (size_t first = static_cast<size_t>(hash) & mask;;) {
        const size_t count = std::min(kProbeSlots, capacity_ - first);
        Read(first, count, slots);
        for (size_t i = 0; i < count; ++i)
            if (step(first + i, slots[i])) return;
        first = (first + count) & mask;
    }
}

void PagedKeyIndex::Insert(uint64_t hash, uint64_t value) {
    if (2 * (live_ + erased_ + 1) > capacity_) Grow();
    // The first free slot of the probe; an erased one is taken again.
    Probe(hash, [&](size_t at, const Slot& slot) {
        if (slot.state != 0 && slot.state != kErased) return false;
        if (slot.state == kErased) --erased_;
        Write(at, Slot{hash, value + 1});
        ++live_;
        return true;
    });
}

void PagedKeyIndex::Visit(uint64_t hash, const std::function<bool(uint64_t value)>& visit) {
    if (capacity_ == 0) return;
    // A probe runs to the first slot never used: an erased slot may have stood between a value
    // and the place its hash begins at.
    Probe(hash, [&](size_t at, const Slot& slot) {
        if (slot.state == 0) return true;
        if (slot.state != kErased && slot.hash == hash && visit(slot.state - 1)) {
            Write(at, Slot{hash, kErased});
            --live_;
            ++erased_;
        }
        return false;
    });
}

void PagedKeyIndex::Clear() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::vector<Slot>().swap(memory_);
    capacity_ = 0;
    live_ = 0;
    erased_ = 0;
}

}  // namespace capture
