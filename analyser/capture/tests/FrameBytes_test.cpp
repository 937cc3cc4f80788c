// Copies of frame bytes carved from shared chunks: copies never overlap, survive the chunk
// being left behind by its thread, and may be freed on any thread in any order.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "analyser/capture/FrameBytes.h"

namespace {

struct Copy {
    capture::FrameBytesPtr bytes;
    size_t length = 0;
    uint8_t mark = 0;
};

// Sizes from one byte to more than a chunk holds, so several chunks and own blocks are used.
std::vector<Copy> Carve(size_t count, uint8_t seed) {
    std::vector<Copy> copies;
    for (size_t i = 0; i < count; ++i) {
        const size_t length = i % 97 == 0 ? (size_t{3} << 20) : 1 + (i * 7919) % 65000;
        Copy c{capture::AllocateFrameBytes(length), length, static_cast<uint8_t>(seed + i)};
        EXPECT_NE(c.bytes, nullptr);
        if (c.bytes) std::memset(c.bytes.get(), c.mark, length);
        copies.push_back(std::move(c));
    }
    return copies;
}

bool Intact(const Copy& c) {
    for (size_t at = 0; at < c.length; ++at) {
        if (c.bytes[at] != c.mark) return false;
    }
    return true;
}

TEST(FrameBytes, CopiesStayApartAndMayBeFreedOnAnyThreadInAnyOrder) {
    EXPECT_EQ(capture::AllocateFrameBytes(0), nullptr);
    std::vector<Copy> first;
    // Carved on a thread that then ends: its last chunk must outlive it while copies remain.
    std::thread([&first] { first = Carve(700, 1); }).join();
    std::vector<Copy> second = Carve(700, 91);
    for (const auto* list : {&first, &second}) {
        for (const Copy& c : *list) ASSERT_TRUE(Intact(c)) << c.length;
    }
    // Free every other copy here and the rest on another thread; then carve again, which reuses
    // chunks that fell empty, and check the survivors were not handed out twice.
    for (size_t i = 0; i < first.size(); i += 2) first[i].bytes.reset();
    std::thread([&second] {
        for (Copy& c : second) c.bytes.reset();
    }).join();
    std::vector<Copy> third = Carve(700, 177);
    for (size_t i = 1; i < first.size(); i += 2) ASSERT_TRUE(Intact(first[i])) << i;
    for (const Copy& c : third) ASSERT_TRUE(Intact(c)) << c.length;
}

}  // namespace
