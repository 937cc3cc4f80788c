// Capture file mappings: releasing pages never changes a byte, and memory outside a mapping
// is never released.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// The KEY of a change on disk: whether the file still holds, unchanged, the bytes it held when it
// was mapped. A file cut short reads as zeros past its new end (no SIGBUS), what was read before
// stays as read, and the change is told; a file that only grew keeps its bytes and is no change.
TEST(CaptureMapping, AFileChangedOnDiskIsToldAndNeverEndsTheProgram) {
    struct Case {
        const char* name;
        size_t keep;         // bytes left in the file (as many as mapped: rewritten in place)
        bool grow;           // bytes appended instead
        bool changed;
    };
    const size_t size = 6 * 65536 + 77;
    const Case cases[] = {
        {"untouched", size, false, false},
        {"grown", size, true, false},
        {"cut to a page and a half", 6144, false, true},
        {"emptied", 0, false, true},
        {"rewritten in place", size, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const auto path = dir / "capture.bin";
        const std::string bytes = Pattern(size);
        testsupport::WriteFile(path, bytes);
        auto mapping = CaptureMapping::Map(path.string());
        ASSERT_NE(mapping, nullptr);
        const auto* data = mapping->data();
        const std::string head(reinterpret_cast<const char*>(data), 4096);  // read before the change
        ReleaseCapturedBytes(data, size);  // the pages given back are read from the file again
        const uint64_t faultsBefore = CaptureMapping::ChangeCount();
        if (c.grow) {
            testsupport::WriteFile(path, bytes + "more");
        } else if (c.keep < size) {
            std::filesystem::resize_file(path, c.keep);
        } else if (std::string(c.name) != "untouched") {
            std::string other = bytes;
            other[size / 2] = static_cast<char>(~other[size / 2]);
            // A later modification time than the one mapped, whatever the clock's resolution.
            testsupport::WriteFile(path, other);
            const auto later = std::filesystem::last_write_time(path) + std::chrono::seconds(2);
            std::filesystem::last_write_time(path, later);
        }
        // Every byte read again: past a new end they read as zeros.
        std::string now(reinterpret_cast<const char*>(data), size);
        EXPECT_EQ(head, bytes.substr(0, 4096));
        if (c.keep < size) {
            const size_t page = 4096;
            const size_t whole = c.keep / page * page;  // the page holding the new end may read either way
            EXPECT_EQ(now.substr(0, whole), bytes.substr(0, whole));
            const size_t zerosFrom = (c.keep + page - 1) / page * page;
            EXPECT_EQ(now.substr(zerosFrom), std::string(size - zerosFrom, '\0'));
            EXPECT_GT(CaptureMapping::ChangeCount(), faultsBefore);
            ASSERT_GE(CaptureMapping::ChangeNotifier(), 0);
            char told = 0;
            EXPECT_EQ(::read(CaptureMapping::ChangeNotifier(), &told, 1), 1);
            while (::read(CaptureMapping::ChangeNotifier(), &told, 1) == 1) {
            }
        } else if (!c.changed || c.grow) {
            EXPECT_EQ(now, bytes);
            EXPECT_EQ(CaptureMapping::ChangeCount(), faultsBefore);
        }
        EXPECT_EQ(mapping->Changed(), c.changed);
        EXPECT_EQ(MappingsChanged({mapping}), c.changed);
    }
}
