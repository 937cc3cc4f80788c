#include "analyser/capture/FrameBytes.h"

#include <sys/mman.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace capture {
namespace {

// Every copy is preceded by one header word: the chunk it lies in, or null for a copy of its own.
constexpr size_t kHeader = 16;
constexpr size_t kChunkBytes = size_t{8} << 20;
constexpr size_t kHugePage = size_t{2} << 20;
// Larger copies get their own heap block: they would waste most of a chunk.
constexpr size_t kLargest = size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUseChunks = false;  // the sanitizer checks heap blocks, not carved chunks
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUseChunks = false;
#else
constexpr bool kUseChunks = true;
#endif
#else
constexpr bool kUseChunks = true;
#endif

struct Chunk {
    std::atomic<uint64_t> live{1};  // copies in it, plus one while a thread still carves from it
    void* mapping = nullptr;
    size_t mappingBytes = 0;
    size_t used = 0;
    size_t size = 0;
};

Chunk* MapChunk() {
    // Map a little more than needed so the chunk can start on a huge-page boundary.
    const size_t bytes = kChunkBytes + kHugePage;
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
    madvise(reinterpret_cast<void*>(start), kChunkBytes, MADV_HUGEPAGE);  // a hint: failure is harmless
    auto* chunk = new (reinterpret_cast<void*>(start)) Chunk;
    chunk->mapping = mapping;
    chunk->mappingBytes = bytes;
    chunk->used = (sizeof(Chunk) + kHeader - 1) / kHeader * kHeader;
    chunk->size = kChunkBytes;
    return chunk;
}

void Unmap(Chunk* chunk) {
    void* mapping = chunk->mapping;
    const size_t bytes = chunk->mappingBytes;
    chunk->~Chunk();
    munmap(mapping, bytes);
}

// Chunks whose pages are already backed. The first touch of fresh memory costs the kernel a page
// clear, on some machines a slow one: a filler thread touches chunks ahead of the capture, on
// another core, and chunks that fall empty are kept for reuse up to a limit.
class ChunkReserve {
public:
    // Lives as long as the process: copies may still be freed while it ends.
    static ChunkReserve& Instance() {
        static ChunkReserve* reserve = new ChunkReserve;
        return *reserve;
    }

    Chunk* Take() {
        Chunk* chunk = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!fillerStarted_) StartFiller();
            if (!ready_.empty()) {
                chunk = ready_.back();
                ready_.pop_back();
            }
        }
        wake_.notify_one();
        if (chunk == nullptr) chunk = MapChunk();
        if (chunk != nullptr) Reset(chunk);
        return chunk;
    }

    void GiveBack(Chunk* chunk) {
        {
            std::lock_guard lock(mutex_);
            if (ready_.size() < kKept) {
                ready_.push_back(chunk);
                return;
            }
        }
        Unmap(chunk);
    }

private:
    static constexpr size_t kAhead = 4;   // touched chunks the filler keeps ready (32 MB)
    static constexpr size_t kKept = 8;    // emptied chunks kept for reuse at most (64 MB)

    static void Reset(Chunk* chunk) {
        chunk->live.store(1, std::memory_order_relaxed);
        chunk->used = (sizeof(Chunk) + kHeader - 1) / kHeader * kHeader;
    }

    void StartFiller() {
        fillerStarted_ = true;
        try {
            std::thread([this] { Fill(); }).detach();
        } catch (...) {
            // Without a filler the capturing thread touches its own pages.
        }
    }

    void Fill() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (ready_.size() >= kAhead) {
                wake_.wait(lock);
                continue;
            }
            lock.unlock();
            Chunk* chunk = MapChunk();
            if (chunk != nullptr) {
                auto* bytes = reinterpret_cast<volatile uint8_t*>(chunk);
                for (size_t at = 4096; at < chunk->size; at += 4096) bytes[at] = 0;
            }
            lock.lock();
            if (chunk == nullptr) return;  // out of memory: the capturing thread maps its own
            ready_.push_back(chunk);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Chunk*> ready_;
    bool fillerStarted_ = false;
};

void Release(Chunk* chunk) {
    if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) == 1) ChunkReserve::Instance().GiveBack(chunk);
}

// The chunk this thread carves from; given up when the thread ends.
struct CurrentChunk {
    Chunk* chunk = nullptr;
    ~CurrentChunk() {
        if (chunk != nullptr) Release(chunk);
    }
};

thread_local CurrentChunk t_current;

uint8_t* OwnBlock(size_t length) {
    auto* block = new (std::nothrow) uint8_t[kHeader + length];
    if (block == nullptr) return nullptr;
    *reinterpret_cast<Chunk**>(block) = nullptr;
    return block + kHeader;
}

}  // namespace

void FrameBytesDelete::operator()(uint8_t* bytes) const noexcept {
    if (bytes == nullptr) return;
    uint8_t* header = bytes - kHeader;
    Chunk* chunk = *reinterpret_cast<Chunk**>(header);
    if (chunk == nullptr) {
        delete[] header;
    } else {
        Release(chunk);
    }
}

FrameBytesPtr AllocateFrameBytes(size_t length) {
    if (length == 0 || length > SIZE_MAX - 2 * kHeader) return FrameBytesPtr();
    if (!kUseChunks || length > kLargest) return FrameBytesPtr(OwnBlock(length));
    const size_t need = kHeader + (length + kHeader - 1) / kHeader * kHeader;
    Chunk* chunk = t_current.chunk;
    if (chunk == nullptr || chunk->size - chunk->used < need) {
        Chunk* fresh = ChunkReserve::Instance().Take();
        if (fresh == nullptr) return FrameBytesPtr(OwnBlock(length));
        if (chunk != nullptr) Release(chunk);
        t_current.chunk = chunk = fresh;
    }
    uint8_t* header = reinterpret_cast<uint8_t*>(chunk) + chunk->used;
    chunk->used += need;
    chunk->live.fetch_add(1, std::memory_order_relaxed);
    *reinterpret_cast<Chunk**>(header) = chunk;
    return FrameBytesPtr(header + kHeader);
}

}  // namespace capture
