// Capture file mappings: releasing pages never changes a byte, and memory outside a mapping
// is never released.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analyser/capture/CaptureMapping.h"
#include "testsupport/Oracle.h"

namespace {

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    return bytes;
}

}  // namespace

TEST(CaptureMapping, ReleasedBytesReadTheSameAndOutliveTheFile) {
    testsupport::TempDir dir;
    const auto path = dir / "capture.bin";
    const std::string bytes = Pattern(5 * 65536 + 123);
    testsupport::WriteFile(path, bytes);
    auto mapping = CaptureMapping::Map(path.string());
    ASSERT_NE(mapping, nullptr);
    ASSERT_EQ(mapping->size(), bytes.size());
    std::filesystem::remove(path);  // the mapping keeps the file's bytes

    const auto* data = mapping->data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), bytes.size()), bytes);
    // Whole mapping, an unaligned middle stretch, joined neighbours and a stretch at the end.
    ReleaseCapturedBytes(data, bytes.size());
    ReleaseCapturedBytes(data + 1000, 70000);
    {
        CapturedBytesRelease release;
        release.Add(data + 10, 5000);
        release.Add(data + 9000, 100000);
        release.Add(data + bytes.size() - 4000, 4000);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), bytes.size()), bytes);
    EXPECT_TRUE(mapping->Contains(data + bytes.size() - 1, 1));
    EXPECT_FALSE(mapping->Contains(data + bytes.size() - 1, 2));
}

TEST(CaptureMapping, MemoryOutsideAMappingIsLeftAlone) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "small.bin", Pattern(100));
    auto mapping = CaptureMapping::Map((dir / "small.bin").string());
    ASSERT_NE(mapping, nullptr);
    const std::string expected = Pattern(1 << 20);
    std::vector<uint8_t> heap(expected.begin(), expected.end());
    ReleaseCapturedBytes(heap.data(), heap.size());
    {
        CapturedBytesRelease release;
        release.Add(heap.data(), heap.size() / 2);
        release.Add(heap.data() + heap.size() / 2, heap.size() / 2);
    }
    EXPECT_EQ(std::string(heap.begin(), heap.end()), expected);
}

TEST(CaptureMapping, FilesThatCannotBeMapped) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "empty.bin", "");
    EXPECT_EQ(CaptureMapping::Map((dir / "empty.bin").string()), nullptr);
    EXPECT_EQ(CaptureMapping::Map((dir / "missing.bin").string()), nullptr);
    EXPECT_EQ(CaptureMapping::Map(dir.path().string()), nullptr);  // a folder
}
