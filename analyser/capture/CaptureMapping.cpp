#include "analyser/capture/CaptureMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// The live mappings, so that a release can tell mapped file bytes from other memory (where
// dropping pages would lose data).
struct MappingRegistry {
    std::mutex lock;
    std::vector<const CaptureMapping*> live;
};

MappingRegistry& Registry() {
    static MappingRegistry registry;
    return registry;
}

uintptr_t PageSize() {
    static const uintptr_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<uintptr_t>(page) : uintptr_t{4096};
    }();
    return size;
}

}  // namespace

std::shared_ptr<const CaptureMapping> CaptureMapping::Map(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) > SIZE_MAX) {
        ::close(fd);
        return nullptr;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    void* at = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);  // the mapping keeps the file
    if (at == MAP_FAILED) return nullptr;
    ::madvise(at, static_cast<size_t>(size), MADV_SEQUENTIAL);
    std::shared_ptr<const CaptureMapping> mapping(new CaptureMapping(static_cast<const uint8_t*>(at), size));
    MappingRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.live.push_back(mapping.get());
    return mapping;
}

CaptureMapping::~CaptureMapping() {
    {
        MappingRegistry& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        std::erase(registry.live, this);
    }
    ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
}

void ReleaseCapturedBytes(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return;
    MappingRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const CaptureMapping* mapping : registry.live) {
        if (!mapping->Contains(bytes, length)) continue;
        // Whole pages only, so that no page of which some bytes are still in use is dropped
        // needlessly; the mapping is read-only, so a dropped page is only read again.
        const uintptr_t page = PageSize();
        const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes) + page - 1) & ~(page - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(bytes) + length) & ~(page - 1);
        if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        return;
    }
}

void CapturedBytesRelease::Add(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return;
    // Frame and record headers of other streams between two stretches are released with
    // them; a page that holds them is only read again when needed.
    constexpr uintptr_t kJoinDistance = 64 * 1024;
    const uint8_t* end = bytes + length;
    if (from_ != nullptr && bytes >= from_ &&
        reinterpret_cast<uintptr_t>(bytes) <= reinterpret_cast<uintptr_t>(to_) + kJoinDistance) {
        if (end > to_) to_ = end;
        if (static_cast<size_t>(to_ - from_) >= step_) Flush();
        return;
    }
    Flush();
    from_ = bytes;
    to_ = end;
}

void CapturedBytesRelease::Flush() {
    if (from_ != nullptr) ReleaseCapturedBytes(from_, static_cast<size_t>(to_ - from_));
    from_ = nullptr;
    to_ = nullptr;
}
