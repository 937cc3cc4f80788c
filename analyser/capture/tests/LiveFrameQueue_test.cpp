// The hand-off between the capture thread and the feed thread: frames come out whole and in
// order, a full queue refuses frames without waiting, closing lets the reader finish, and a
// cancel ends a waiting reader at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "analyser/capture/LiveFrameQueue.h"

namespace {

using capture::LiveFrameQueue;

pcap_pkthdr Header(uint32_t length, int64_t second) {
    pcap_pkthdr h{};
    h.ts.tv_sec = static_cast<decltype(h.ts.tv_sec)>(second);
    h.ts.tv_usec = 250;
    h.caplen = length;
    h.len = length + 4;
    return h;
}

// Reads every frame the queue gives until it ends: "second:captured/wire:bytes" per frame.
std::vector<std::string> ReadAll(LiveFrameQueue& queue) {
    std::vector<std::string> frames;
    while (LiveFrameQueue::Chunk* chunk = queue.Take()) {
        pcap_pkthdr h{};
        const uint8_t* bytes = nullptr;
        while (LiveFrameQueue::Next(*chunk, h, bytes))
            frames.push_back(std::to_string(h.ts.tv_sec) + ":" + std::to_string(h.caplen) + "/" + std::to_string(h.len) + ":" +
                             std::string(reinterpret_cast<const char*>(bytes), h.caplen));
        queue.Give(chunk);
    }
    return frames;
}

TEST(LiveFrameQueue, FramesComeOutWholeAndInOrder) {
    LiveFrameQueue queue(256, 64, 0);
    std::vector<std::string> expected;
    // Lengths that fill chunks unevenly, an empty frame among them.
    for (uint32_t i = 0; i < 20; ++i) {
        const uint32_t length = (i * 37) % 101;
        const std::string bytes(length, static_cast<char>('a' + i));
        ASSERT_TRUE(queue.Push(Header(length, i), reinterpret_cast<const uint8_t*>(bytes.data()))) << i;
        expected.push_back(std::to_string(i) + ":" + std::to_string(length) + "/" + std::to_string(length + 4) + ":" + bytes);
        if (i % 3 == 0) queue.Flush();
    }
    queue.Close();
    EXPECT_EQ(ReadAll(queue), expected);
}

TEST(LiveFrameQueue, AFullQueueRefusesFramesWithoutWaitingAndTakesThemAgainOnceRead) {
    LiveFrameQueue queue(128, 2, 0);
    const std::string bytes(100, 'x');
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_TRUE(queue.Push(Header(100, 1), data));
    EXPECT_TRUE(queue.Push(Header(100, 2), data));   // a second chunk
    EXPECT_FALSE(queue.Push(Header(100, 3), data));  // both in use
    EXPECT_FALSE(queue.Push(Header(200, 4), data));  // larger than a chunk
    EXPECT_EQ(queue.ChunkCount(), 2u);
    queue.Flush();
    LiveFrameQueue::Chunk* chunk = queue.Take();
    ASSERT_NE(chunk, nullptr);
    queue.Give(chunk);
    EXPECT_TRUE(queue.Push(Header(100, 5), data));
    queue.Close();
    const std::vector<std::string> frames = ReadAll(queue);
    ASSERT_EQ(frames.size(), 2u);  // frame 1 was taken above, 3 and 4 were refused
    EXPECT_EQ(frames[0].substr(0, 2), "2:");
    EXPECT_EQ(frames[1].substr(0, 2), "5:");
}

TEST(LiveFrameQueue, CancelEndsAWaitingReaderAtOnce) {
    LiveFrameQueue queue(1024, 8, 2);  // the reader touches two spare chunks before it waits
    auto reader = std::async(std::launch::async, [&queue] { return queue.Take(); });
    // Cancel only once the reader has touched its spare chunks, however late its thread runs; the
    // limit is only against a hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (queue.ChunkCount() < 2u && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(queue.ChunkCount(), 2u);
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // nothing to read
    queue.Cancel();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), nullptr);
    EXPECT_EQ(queue.ChunkCount(), 2u);
}

}  // namespace
