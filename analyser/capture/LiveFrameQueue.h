// The bounded hand-off between the thread that drains the capture library (the producer) and the
// thread that feeds the reassembly (the consumer). The producer copies each frame into a chunk of
// its own and publishes whole chunks; it never waits for the consumer: when every chunk is in use
// a frame is refused, and the producer counts it as dropped. Chunks go back to a free list once
// read and stay with the queue until it is destroyed, so a burst reuses memory whose pages are
// already backed; the consumer touches spare chunks ahead while it has nothing to read.
#pragma once

#include <pcap/pcap.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace capture {

class LiveFrameQueue {
public:
    // One published run of frames; read it with Next, then hand it back with Give.
    struct Chunk {
        std::unique_ptr<uint8_t[]> bytes;
        size_t used = 0;
        size_t read = 0;  // the consumer's position
    };

    // Chunks of chunkBytes bytes (at least one frame of the largest captured length fits), at
    // most maxChunks of them; the consumer keeps spareChunks touched ahead while idle.
    LiveFrameQueue(size_t chunkBytes, size_t maxChunks, size_t spareChunks);
    ~LiveFrameQueue();
    LiveFrameQueue(const LiveFrameQueue&) = delete;
    LiveFrameQueue& operator=(const LiveFrameQueue&) = delete;

    // ---- The producer ----

    // Copies the frame into the current chunk; false (the frame is lost) when no chunk is free
    // or the frame does not fit one chunk.
    bool Push(const pcap_pkthdr& header, const uint8_t* bytes);
    // Publishes what was pushed since the last call.
    void Flush();
    // No more frames: publishes the rest; the consumer reads what is published, then ends.
    void Close();
    // Whether frames were pushed and not yet published.
    bool HasUnpublished() const { return current_ != nullptr && current_->used > 0; }

    // ---- The consumer ----

    // The next published chunk; waits while there is none (touching spare chunks first). Null
    // once the queue is closed and read, or cancelled.
    Chunk* Take();
    // The next frame of a taken chunk: false at its end. The bytes stay valid until Give.
    static bool Next(Chunk& chunk, pcap_pkthdr& header, const uint8_t*& bytes);
    void Give(Chunk* chunk);

    // ---- Any thread ----

    // Ends the consumer's wait at once; Take returns null from now on.
    void Cancel();
    // Chunks made so far (each chunkBytes bytes).
    size_t ChunkCount() const;

private:
    Chunk* Acquire();  // producer: a free chunk or a new one, null at the limit
    std::unique_ptr<Chunk> MakeChunk() const;

    const size_t chunkBytes_;
    const size_t maxChunks_;
    const size_t spareChunks_;
    Chunk* current_ = nullptr;  // the producer's

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::unique_ptr<Chunk>> all_;
    std::vector<Chunk*> free_;
    std::deque<Chunk*> published_;
    size_t reserved_ = 0;  // chunks being made outside the lock
    bool closed_ = false;
    bool cancelled_ = false;
};

}  // namespace capture
