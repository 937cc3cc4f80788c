// DcmAssociation::ReadFileToElemList: a Part 10 file or a raw data set into a new element list.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/upperlayer/DcmAssociation.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

constexpr uint32_t kChunk = 50000;

}  // namespace

// Hands the caller a new list to own, or null on failure; encoding may already be set when a later
// step fails.
DcmElemList* DcmAssociation::ReadFileToElemList(const char* path, int32_t& encoding) {
    if (path == nullptr || *path == '\0') return nullptr;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return nullptr;

    uint8_t magic[4] = {};
    // Seeking past the end succeeds, so it is the short read that turns away a file under 132
    // bytes, raw data sets included.
    if (std::fseek(file.get(), 128, SEEK_SET) != 0 || std::fread(magic, 1, 4, file.get()) != 4) return nullptr;
    const long start = std::memcmp(magic, "DICM", 4) == 0 ? 132 : 0;

    uint8_t head[6] = {};
    if (std::fseek(file.get(), start, SEEK_SET) != 0 || std::fread(head, 1, 6, file.get()) != 6) return nullptr;
    // The sixth byte is the second VR letter in explicit encoding, but part of the length in
    // implicit. "UL" gives 0x4C, 76, hence 101; an implicit length of 4 gives 0, hence 100.
    encoding = static_cast<int8_t>(head[5]) > 10 ? 101 : 100;

    if (std::fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
    const long end = std::ftell(file.get());
    // The bound keeps the size within the 32 bits it is narrowed to on the next line.
    if (end < start || static_cast<uint64_t>(end - start) > 0xFFFFFFF0u) return nullptr;
    const auto size = static_cast<uint32_t>(end - start);
    if (std::fseek(file.get(), start, SEEK_SET) != 0) return nullptr;

    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
    if (!data) return nullptr;
    for (uint32_t done = 0; done < size;) {
        const uint32_t want = std::min(kChunk, size - done);
        const size_t got = std::fread(data.get() + done, 1, want, file.get());
        if (got == 0) return nullptr;  // the file shrank while it was read
        done += static_cast<uint32_t>(got);
    }
    file.reset();

    DcmMemorySourceBuffer source(std::move(data), size, DcmLittleEndian);
    std::unique_ptr<DcmElemList> list(new (std::nothrow) DcmElemList());
    if (!list) return nullptr;
    // The switch is a member that outlives this call, so it is restored before the result is
    // tested and both outcomes leave it as found.
    const bool savedSwitch = switchAboveMetaGroupOnly;
    switchAboveMetaGroupOnly = true;
    const int read = ReadDataSetSwitchingTransferSyntax(&source, list.get(), encoding);
    switchAboveMetaGroupOnly = savedSwitch;
    if (read == 0) return nullptr;
    return list.release();
}
