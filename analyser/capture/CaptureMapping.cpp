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
//
// Small stretches are not given back one by one: each release costs the kernel a flush of the
// address translations of every core the process runs on, more than reading the pages again.
// They are gathered per mapping into one span that is given back once it holds enough of them
// (or a stretch far from it comes), bytes of other streams between them included.
struct PendingSpan {
    const CaptureMapping* mapping = nullptr;
    uintptr_t from = 0;
    uintptr_t to = 0;
    size_t bytes = 0;  // released bytes gathered in it
};

struct MappingRegistry {
    std::mutex lock;
    std::vector<const CaptureMapping*> live;
    std::vector<PendingSpan> pending;
};

constexpr size_t kReleaseAtOnce = size_t{1} << 20;   // stretches this large go back at once
constexpr size_t kGatheredBytes = size_t{4} << 20;   // a span goes back once it holds this much
constexpr uintptr_t kSpanReach = uintptr_t{16} << 20;  // a stretch further away ends the span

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

// Gives back the whole pages of [from, to): no page of which some bytes lie outside is dropped
// needlessly; the mapping is read-only, so a dropped page is only read again.
void DropPages(uintptr_t from, uintptr_t to) {
    const uintptr_t page = PageSize();
    const uintptr_t first = (from + page - 1) & ~(page - 1);
    const uintptr_t last = to & ~(page - 1);
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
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
        std::erase_if(registry.pending, [this](const PendingSpan& span) { return span.mapping == this; });
    }
    ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
}

void ReleaseCapturedBytes(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return;
    MappingRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const CaptureMapping* mapping : registry.live) {
        if (!mapping->Contains(bytes, length)) continue;
        const auto from = reinterpret_cast<uintptr_t>(bytes);
        const uintptr_t to = from + length;
        if (length >= kReleaseAtOnce) {
            DropPages(from, to);
            return;
        }
        auto span = std::find_if(registry.pending.begin(), registry.pending.end(),
                                 [mapping](const PendingSpan& p) { return p.mapping == mapping; });
        if (span == registry.pending.end()) {
            registry.pending.push_back({mapping, from, to, length});
            span = registry.pending.end() - 1;
        } else if (to + kSpanReach < span->from || from > span->to + kSpanReach) {
            DropPages(span->from, span->to);
            *span = {mapping, from, to, length};
        } else {
            span->from = std::min(span->from, from);
            span->to = std::max(span->to, to);
            span->bytes += length;
        }
        if (span->bytes >= kGatheredBytes) {
            DropPages(span->from, span->to);
            registry.pending.erase(span);
        }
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
