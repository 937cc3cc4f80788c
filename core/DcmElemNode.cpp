#include "core/DcmElemNode.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/DcmDeferredValue.h"
#include "core/DcmVRSource.h"

DcmElemNode* DcmNewElemNode() { return new (std::nothrow) DcmElemNode(); }

namespace {

// Values from this size on get memory of their own, aligned to and rounded up to huge pages,
// so that filling them does not fault in 4 KiB pages one by one.
constexpr size_t kHugePage = size_t{2} << 20;
// Released huge values up to this size are kept for reuse (see SpareValue).
constexpr size_t kLargestSpare = size_t{256} << 20;

// One released block per thread, handed out again for the next value it can hold; Release gives
// a block back to where it came from. The block is released when the thread ends.
template <typename Release>
class SpareBlock {
public:
    SpareBlock() = default;
    SpareBlock(const SpareBlock&) = delete;
    SpareBlock& operator=(const SpareBlock&) = delete;
    ~SpareBlock() {
        if (block_ != nullptr) Release{}(block_, bytes_);
    }
    // The kept block and its usable length when it holds size bytes, else null (a smaller block
    // is released, so that it does not add to the new one).
    void* Take(size_t size, size_t& bytes) {
        void* block = block_;
        bytes = bytes_;
        block_ = nullptr;
        bytes_ = 0;
        if (block != nullptr && bytes >= size) return block;
        if (block != nullptr) Release{}(block, bytes);
        return nullptr;
    }
    // Keeps block (of bytes usable bytes) in place of the one kept so far.
    void Keep(void* block, size_t bytes) {
        if (block_ != nullptr) Release{}(block_, bytes_);
        block_ = block;
        bytes_ = bytes;
    }

private:
    void* block_ = nullptr;
    size_t bytes_ = 0;
};

struct FreeBlock {
    void operator()(void* block, size_t) const { std::free(block); }
};
struct UnmapBlock {
    void operator()(void* block, size_t bytes) const { ::munmap(block, bytes); }
};

// One released huge value per thread. A program that reads file after file with large pixel
// data then fills the same pages each time, instead of having fresh ones faulted in, zeroed by
// the kernel and unmapped again for every file.
using SpareValue = SpareBlock<FreeBlock>;
thread_local SpareValue spare;

// Released reusable sparse values up to this size are kept for reuse (address space only: only
// their written start was ever faulted in).
constexpr size_t kLargestSpareSparse = size_t{1} << 30;

// One released reusable sparse value per thread (its mapping, the written start zeroed again),
// handed out again for the next sparse value it can hold. Unmapping flushes the TLB, which under
// a hypervisor is the dearest part of a first look at a file with a long value, and a fresh
// mapping faults its first page in again. The mapping is released when the thread ends.
using SpareSparse = SpareBlock<UnmapBlock>;

thread_local SpareSparse spareSparse;

// Sparse values are mappings of their own; the register tells them from malloc memory when
// they are released. Only page-aligned values are looked up, and only while any exists; the
// address is asked first, so that the release of any other value (most of them) reads nothing
// that the threads mapping sparse values write.
class SparseValues {
public:
    // written: for a reusable value, the most bytes its owner writes (from its start); 0 for a
    // value that anyone may fill whole, which is unmapped when released.
    uint8_t* Map(uint32_t size, uint32_t written, bool reusable, const DcmDeferredValue* deferred = nullptr) {
        size_t mapped = 0;
        void* p = reusable ? spareSparse.Take(size, mapped) : nullptr;
        if (p == nullptr) {
            mapped = size;
            p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED) return nullptr;
        }
        try {
            const std::lock_guard lock(mutex_);
            Entry entry{size, mapped, reusable ? written : 0, reusable, nullptr};
            if (deferred != nullptr) entry.deferred = std::make_shared<const DcmDeferredValue>(*deferred);
            sizes_.emplace(p, std::move(entry));
        } catch (...) {
            ::munmap(p, mapped);
            return nullptr;
        }
        count_.fetch_add(1, std::memory_order_release);
        return static_cast<uint8_t*>(p);
    }
    // The size of value when it is a sparse value, else 0.
    size_t SizeOf(const uint8_t* value) {
        if (reinterpret_cast<uintptr_t>(value) % 4096 != 0 || count_.load(std::memory_order_acquire) == 0) return 0;
        const std::lock_guard lock(mutex_);
        const auto found = sizes_.find(const_cast<uint8_t*>(value));
        return found == sizes_.end() ? 0 : found->second.size;
    }
    // The record of value when it is a deferred value not loaded yet, else null.
    std::shared_ptr<const DcmDeferredValue> Deferred(const uint8_t* value) {
        if (reinterpret_cast<uintptr_t>(value) % 4096 != 0 || count_.load(std::memory_order_acquire) == 0) return {};
        const std::lock_guard lock(mutex_);
        const auto found = sizes_.find(const_cast<uint8_t*>(value));
        return found == sizes_.end() ? nullptr : found->second.deferred;
    }
    // value was filled whole: it is an ordinary sparse value from now on, unmapped when released
    // (its bytes are no longer zero beyond its start).
    void EndDeferral(const uint8_t* value) {
        const std::lock_guard lock(mutex_);
        const auto found = sizes_.find(const_cast<uint8_t*>(value));
        if (found == sizes_.end()) return;
        found->second.deferred.reset();
        found->second.reusable = false;
    }
    // Releases value when it is a sparse value: true, else false (nothing done). A reusable one
    // gets its written start zeroed and is kept for the thread's next one.
    bool Unmap(uint8_t* value) {
        if (reinterpret_cast<uintptr_t>(value) % 4096 != 0 || count_.load(std::memory_order_acquire) == 0) return false;
        Entry entry;
        {
            const std::lock_guard lock(mutex_);
            const auto found = sizes_.find(value);
            if (found == sizes_.end()) return false;
            entry = std::move(found->second);
            sizes_.erase(found);
        }
        count_.fetch_sub(1, std::memory_order_release);
        if (entry.reusable && entry.mapped <= kLargestSpareSparse) {
            // Whole pages: a change in place that keeps zeros zero (a byte swap by units) may
            // have moved the written bytes a little further.
            constexpr size_t kPage = 4096;
            std::memset(value, 0, std::min(std::max<size_t>((entry.written + kPage - 1) / kPage, 1) * kPage, entry.size));
            spareSparse.Keep(value, entry.mapped);
        } else {
            ::munmap(value, entry.mapped);
        }
        return true;
    }

private:
    struct Entry {
        size_t size = 0;     // the value's size
        size_t mapped = 0;   // the mapping's length (a reused one may be longer)
        size_t written = 0;  // reusable: the bytes its owner may have written
        bool reusable = false;
        std::shared_ptr<const DcmDeferredValue> deferred;  // while the value is left in its file
    };
    std::mutex mutex_;
    std::unordered_map<void*, Entry> sizes_;
    std::atomic<uint32_t> count_{0};
};

// Values from this size up to kLargestMedium are kept for reuse when released (see MediumValues).
constexpr size_t kSmallestMedium = 1024;
constexpr size_t kLargestMedium = size_t{512} << 10;

// A few released values of medium size per thread (at most kMediumCount, kLargestMedium each),
// handed out again for the next values they can hold without wasting more than they hold. A
// program that reads file after file frees and allocates the same few such values (pixel data
// of small images) for every file, and each of those allocations had the allocator consolidate
// all the small blocks freed meanwhile, so that the next file's small ones came the slow way.
class MediumValues {
public:
    MediumValues() = default;
    MediumValues(const MediumValues&) = delete;
    MediumValues& operator=(const MediumValues&) = delete;
    ~MediumValues() {
        for (size_t i = 0; i < count_; ++i) std::free(kept_[i].block);
        count_ = 0;
        closed_ = true;  // values released later (by static objects at exit) are freed
    }
    void* Take(size_t size) {
        for (size_t i = 0; i < count_; ++i) {
            if (kept_[i].bytes < size || kept_[i].bytes / 4 > size) continue;
            void* block = kept_[i].block;
            kept_[i] = kept_[--count_];
            return block;
        }
        return nullptr;
    }
    // Keeps the block (of bytes usable bytes): true, or false when there is no room (the caller
    // frees it).
    bool Keep(void* block, size_t bytes) {
        if (closed_ || count_ == kMediumCount) return false;
        kept_[count_++] = {block, bytes};
        return true;
    }

private:
    static constexpr size_t kMediumCount = 4;
    struct Kept {
        void* block = nullptr;
        size_t bytes = 0;
    };
    Kept kept_[kMediumCount];
    size_t count_ = 0;
    bool closed_ = false;
};

thread_local MediumValues mediumValues;

// Never destroyed: values may be released by other objects' destructors at exit.
SparseValues& Sparse() {
    static auto* values = new SparseValues;
    return *values;
}

}  // namespace

uint8_t* DcmAllocNodeValue(uint32_t size) {
    if (size == 0) return nullptr;
    if (size < kHugePage) {
        if (size >= kSmallestMedium && size <= kLargestMedium) {
            if (void* kept = mediumValues.Take(size); kept != nullptr) return static_cast<uint8_t*>(kept);
        }
        return static_cast<uint8_t*>(std::malloc(size));
    }
    const size_t rounded = (static_cast<size_t>(size) + kHugePage - 1) / kHugePage * kHugePage;
    size_t held = 0;
    if (void* kept = spare.Take(rounded, held); kept != nullptr) return static_cast<uint8_t*>(kept);
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);  // only advice: failure is harmless
    return static_cast<uint8_t*>(p);
}

uint8_t* DcmAllocSparseNodeValue(uint32_t size) {
    if (size == 0) return nullptr;
    return Sparse().Map(size, 0, false);
}

uint8_t* DcmAllocReusableSparseNodeValue(uint32_t size, uint32_t written) {
    if (size == 0) return nullptr;
    return Sparse().Map(size, written, true);
}

uint8_t* DcmAllocDeferredNodeValue(const DcmDeferredValue& record) {
    if (record.length == 0 || record.prefix > record.length || !record.source) return nullptr;
    return Sparse().Map(record.length, record.prefix, true, &record);
}

bool DcmIsDeferredNodeValue(const uint8_t* value, DcmDeferredValue* record) {
    if (value == nullptr) return false;
    const std::shared_ptr<const DcmDeferredValue> found = Sparse().Deferred(value);
    if (!found) return false;
    if (record != nullptr) *record = *found;
    return true;
}

void DcmEndDeferral(const uint8_t* value) {
    if (value != nullptr) Sparse().EndDeferral(value);
}

bool DcmIsSparseNodeValue(const uint8_t* value) { return value != nullptr && Sparse().SizeOf(value) != 0; }

void DcmDropSparseNodeValuePages(uint8_t* value) {
    const size_t size = value == nullptr ? 0 : Sparse().SizeOf(value);
    constexpr size_t kPage = 4096;
    if (size <= kPage) return;
    // A private anonymous mapping reads as zeros again where its pages are dropped.
    (void)::madvise(value + kPage, size - kPage, MADV_DONTNEED);
}

// Both sizes of DcmAllocNodeValue come from the malloc family, so one release serves them.
void DcmFreeNodeValue(uint8_t* value) {
    if (value == nullptr) return;
    if (Sparse().Unmap(value)) return;
    const size_t bytes = ::malloc_usable_size(value);
    if (bytes >= kHugePage && bytes <= kLargestSpare) {
        spare.Keep(value, bytes);
    } else if (bytes < kSmallestMedium || bytes > kLargestMedium || !mediumValues.Keep(value, bytes)) {
        std::free(value);
    }
}

void DcmReleaseElemNodes(DcmElemNode*& head) {
    // Iterative, so that neither long lists nor deep trees use the stack: a node's children
    // are spliced in right after it before the node is freed.
    DcmElemNode* current = head;
    head = nullptr;
    while (current != nullptr) {
        DcmElemNode* node = current;
        DcmElemNode* following = node->next;
        if (node->children != nullptr) {
            DcmElemNode* last = node->children;
            while (last->next != nullptr) last = last->next;
            last->next = following;
            following = node->children;
            node->children = nullptr;
        }
        DcmFreeNodeValue(node->value);
        DcmFreeErrorRecords(node->errors);
        delete node;
        current = following;
    }
}

int DcmFreeElemNodes(DcmElemNode*& head) {
    const int check = DcmCheckDictionary();
    if (check != 0) return check;
    DcmReleaseElemNodes(head);
    return 0;
}
