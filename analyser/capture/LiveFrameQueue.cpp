/*
 * Passes captured frames from one thread to another in reusable chunks that all_ owns from
 * creation to the end. A chunk pointer moves in a circle: Acquire makes it current_, Push fills it
 * without a lock, Flush puts it in published_, Take removes it for reading with Next, and Give
 * puts it in free_. mutex_ guards the lists, the flags and reserved_, but not the bytes, because a
 * chunk has one user at a time. Close lets the consumer drain what is published, while Cancel ends
 * reading at once.
 */
#include "analyser/capture/LiveFrameQueue.h"

#include <cstring>
#include <new>

namespace capture {
namespace {

// A frame in a chunk: this record, then the captured bytes, padded to 8 bytes.
struct Record {
    int64_t seconds;
    int64_t microseconds;
    uint32_t captured;
    uint32_t wire;
};
// Together with Padded this keeps each record at an offset that is a multiple of 8.
static_assert(sizeof(Record) % 8 == 0);

constexpr size_t kPage = 4096;

// Rounds up to a multiple of 8: 60 gives 64, 64 stays 64 and 0 stays 0.
size_t Padded(size_t n) { return (n + 7) / 8 * 8; }

}  // namespace

LiveFrameQueue::LiveFrameQueue(size_t chunkBytes, size_t maxChunks, size_t spareChunks)
    : chunkBytes_(chunkBytes), maxChunks_(maxChunks), spareChunks_(spareChunks) {}

LiveFrameQueue::~LiveFrameQueue() = default;

std::unique_ptr<LiveFrameQueue::Chunk> LiveFrameQueue::MakeChunk() const {
    auto chunk = std::make_unique<Chunk>();
    // A failed buffer allocation becomes a null result: Push then refuses the frame, and Take goes
    // on to wait.
    chunk->bytes.reset(new (std::nothrow) uint8_t[chunkBytes_]);
    if (!chunk->bytes) return nullptr;
    // The first touch of each page costs a page clear: paid here, not while a burst arrives.
    for (size_t at = 0; at < chunkBytes_; at += kPage) chunk->bytes[at] = 0;
    return chunk;
}

LiveFrameQueue::Chunk* LiveFrameQueue::Acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            Chunk* chunk = free_.back();
            free_.pop_back();
            return chunk;
        }
        // Chunks still being made count too, so both threads together stay within the limit: with
        // maxChunks_ 4, three made and one in the making, this returns null.
        if (all_.size() + reserved_ >= maxChunks_) return nullptr;
        ++reserved_;
    }
    // Made without the lock, so the page touching does not hold up the other thread.
    std::unique_ptr<Chunk> made = MakeChunk();
    std::lock_guard lock(mutex_);
    --reserved_;
    if (!made) return nullptr;
    all_.push_back(std::move(made));
    return all_.back().get();
}

bool LiveFrameQueue::Push(const pcap_pkthdr& header, const uint8_t* bytes) {
    // A frame of 60 captured bytes needs 24 + 64 = 88 bytes.
    const size_t need = sizeof(Record) + Padded(header.caplen);
    if (need > chunkBytes_ || (header.caplen > 0 && bytes == nullptr)) return false;
    // The current chunk holds frames here, since an empty one would fit any frame that passed the
    // check above; Flush therefore always leaves current_ null.
    if (current_ != nullptr && chunkBytes_ - current_->used < need) Flush();
    if (current_ == nullptr) {
        current_ = Acquire();
        if (current_ == nullptr) return false;
        current_->used = 0;
        current_->read = 0;
    }
    Record record{static_cast<int64_t>(header.ts.tv_sec), static_cast<int64_t>(header.ts.tv_usec), header.caplen, header.len};
    uint8_t* at = current_->bytes.get() + current_->used;
    std::memcpy(at, &record, sizeof record);
    if (header.caplen > 0) std::memcpy(at + sizeof record, bytes, header.caplen);
    current_->used += need;
    return true;
}

void LiveFrameQueue::Flush() {
    if (current_ == nullptr) return;
    if (current_->used == 0) return;  // kept for the next frames
    {
        std::lock_guard lock(mutex_);
        published_.push_back(current_);
    }
    current_ = nullptr;
    ready_.notify_one();
}

void LiveFrameQueue::Close() {
    Flush();
    {
        std::lock_guard lock(mutex_);
        // After Flush only an empty chunk can be left.
        if (current_ != nullptr) free_.push_back(current_);
        current_ = nullptr;
        closed_ = true;
    }
    ready_.notify_all();
}

LiveFrameQueue::Chunk* LiveFrameQueue::Take() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Tested before published_, so a cancel leaves published chunks unread.
        if (cancelled_) return nullptr;
        if (!published_.empty()) {
            Chunk* chunk = published_.front();
            published_.pop_front();
            return chunk;
        }
        // Tested after published_, so a closed queue is read to its end first.
        if (closed_) return nullptr;
        // Idle: touch a spare chunk ahead of the next burst, one at a time so a new frame or a
        // cancel is seen soon.
        if (free_.size() < spareChunks_ && all_.size() + reserved_ < maxChunks_) {
            ++reserved_;
            lock.unlock();
            std::unique_ptr<Chunk> made = MakeChunk();
            lock.lock();
            --reserved_;
            if (made) {
                all_.push_back(std::move(made));
                free_.push_back(all_.back().get());
                continue;
            }
        }
        // The condition is tested under the lock before sleeping, so a chunk published while the
        // lock was released above is not missed.
        ready_.wait(lock, [this] { return cancelled_ || closed_ || !published_.empty(); });
    }
}

bool LiveFrameQueue::Next(Chunk& chunk, pcap_pkthdr& header, const uint8_t*& bytes) {
    if (chunk.used - chunk.read < sizeof(Record)) return false;
    Record record;
    std::memcpy(&record, chunk.bytes.get() + chunk.read, sizeof record);
    const size_t need = sizeof(Record) + Padded(record.captured);
    if (need > chunk.used - chunk.read) return false;  // never written so; stops all the same
    header = pcap_pkthdr{};
    header.ts.tv_sec = static_cast<decltype(header.ts.tv_sec)>(record.seconds);
    header.ts.tv_usec = static_cast<decltype(header.ts.tv_usec)>(record.microseconds);
    header.caplen = record.captured;
    header.len = record.wire;
    bytes = chunk.bytes.get() + chunk.read + sizeof(Record);
    chunk.read += need;
    return true;
}

void LiveFrameQueue::Give(Chunk* chunk) {
    if (chunk == nullptr) return;
    // Reset before the chunk enters free_, where the producer may pick it up.
    chunk->used = 0;
    chunk->read = 0;
    std::lock_guard lock(mutex_);
    free_.push_back(chunk);
}

void LiveFrameQueue::Cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    ready_.notify_all();
}

size_t LiveFrameQueue::ChunkCount() const {
    std::lock_guard lock(mutex_);
    return all_.size();
}

}  // namespace capture
