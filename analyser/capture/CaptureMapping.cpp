#include "analyser/capture/CaptureMapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "analyser/capture/CompressedCapture.h"

namespace {

// The live mappings, so that a release can tell mapped file bytes from other memory (where
// dropping pages would lose data).
struct PendingRelease {
    const CaptureMapping* mapping = nullptr;  // null: nothing pending
    uintptr_t from = 0;
    uintptr_t to = 0;
};

struct MappingRegistry {
    std::mutex lock;
    std::vector<const CaptureMapping*> live;
    std::vector<PendingRelease> pending;  // stretches given back, not yet released (see QueueRelease)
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

// ---- Files cut short while mapped ----
//
// The handler may run on any thread at any moment, so it takes no lock: the live mappings are
// also listed in a fixed table of atomic slots that Map fills and the destructor empties.
struct GuardSlot {
    std::atomic<uintptr_t> base{0};  // 0: free
    std::atomic<uintptr_t> size{0};
    std::atomic<uint64_t> faults{0};
};
constexpr int kGuardSlots = 256;
GuardSlot g_slots[kGuardSlots];
std::atomic<uint64_t> g_faults{0};
int g_notify[2] = {-1, -1};
uintptr_t g_page = 4096;
struct sigaction g_previous {};

void PassOn(int signal, siginfo_t* info, void* context) {
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != nullptr) {
        g_previous.sa_handler(signal);
    } else {
        // The default: the read is made again on return and ends the program as before.
        ::signal(signal, SIG_DFL);
    }
}

void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (GuardSlot& slot : g_slots) {
        const uintptr_t base = slot.base.load(std::memory_order_acquire);
        const uintptr_t size = slot.size.load(std::memory_order_acquire);
        if (base == 0 || at < base || at - base >= size) continue;
        const int saved = errno;
        const uintptr_t from = at & ~(g_page - 1);
        const uintptr_t end = (base + size + g_page - 1) & ~(g_page - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED) break;
        slot.faults.fetch_add(1, std::memory_order_relaxed);
        g_faults.fetch_add(1, std::memory_order_relaxed);
        if (g_notify[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(g_notify[1], &byte, 1);
        }
        errno = saved;
        return;
    }
    PassOn(signal, info, context);
}

void InstallGuard() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_page = PageSize();
        if (::pipe2(g_notify, O_CLOEXEC | O_NONBLOCK) != 0) g_notify[0] = g_notify[1] = -1;
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previous);
    });
}

int ClaimGuardSlot(const uint8_t* data, uint64_t size) {
    InstallGuard();
    static std::mutex claiming;  // slots are emptied without it (a store), and filled under it
    std::lock_guard<std::mutex> guard(claiming);
    for (int i = 0; i < kGuardSlots; ++i) {
        GuardSlot& slot = g_slots[i];
        if (slot.base.load(std::memory_order_acquire) != 0) continue;
        // The size first, so that the handler never sees the base with an old size.
        slot.faults.store(0, std::memory_order_relaxed);
        slot.size.store(static_cast<uintptr_t>(size), std::memory_order_release);
        slot.base.store(reinterpret_cast<uintptr_t>(data), std::memory_order_release);
        return i;
    }
    return -1;  // more live mappings than slots: this one reads as before, unguarded
}

int64_t ModificationTime(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

bool CaptureMapping::Changed() const {
    if (guard_ >= 0 && g_slots[guard_].faults.load(std::memory_order_relaxed) != 0) return true;
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    // A file that only grew (a capture still being written) keeps the bytes that were mapped.
    const auto now = static_cast<int64_t>(st.st_size);
    return now < mappedSize_ || (now == mappedSize_ && ModificationTime(st) != mappedTime_);
}

uint64_t CaptureMapping::ChangeCount() { return g_faults.load(std::memory_order_relaxed); }

int CaptureMapping::ChangeNotifier() { return g_notify[0]; }

bool MappingsChanged(const std::vector<std::shared_ptr<const CaptureMapping>>& mappings) {
    return std::any_of(mappings.begin(), mappings.end(), [](const auto& m) { return m != nullptr && m->Changed(); });
}

std::shared_ptr<const CaptureMapping> CaptureMapping::Map(const std::string& path) {
    const int fd = capture::OpenCaptureBytes(path).fd;
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) > SIZE_MAX) {
        ::close(fd);
        return nullptr;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    void* at = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    ::madvise(at, static_cast<size_t>(size), MADV_SEQUENTIAL);
    auto* made = new CaptureMapping(static_cast<const uint8_t*>(at), size);
    made->fd_ = fd;  // kept to tell whether the file changed
    made->mappedSize_ = static_cast<int64_t>(st.st_size);
    made->mappedTime_ = ModificationTime(st);
    made->guard_ = ClaimGuardSlot(made->data_, size);
    std::shared_ptr<const CaptureMapping> mapping(made);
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
        std::erase_if(registry.pending, [this](const PendingRelease& p) { return p.mapping == this; });  // unmapped below
    }
    if (guard_ >= 0) g_slots[guard_].base.store(0, std::memory_order_release);
    ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// A touched page comes in with its neighbours (the kernel maps the 64 KB around it from the
// page cache), so a stretch that was read is given back with that much on either side: what
// the touches at its edges brought in goes too, pages given back before included.
constexpr uintptr_t kFaultAround = 64 * 1024;
// Stretches given back wait, joined while they fall within this distance of each other...
constexpr uintptr_t kPendingJoin = 1024 * 1024;
// ...until they span this much: one call per few MB instead of one per small stretch (each
// call has the kernel flush the address translations of every processor running the
// program).
constexpr uintptr_t kPendingStep = 4 * 1024 * 1024;

// Gives back the whole pages of [from - margin, to + margin) within the mapping. Called
// with the registry locked.
void ReleasePages(const CaptureMapping& mapping, uintptr_t first, uintptr_t last, uintptr_t margin) {
    const auto base = reinterpret_cast<uintptr_t>(mapping.data());
    const uintptr_t end = base + static_cast<uintptr_t>(mapping.size());
    first = first - base >= margin ? first - margin : base;
    last = end - last >= margin ? last + margin : end;
    // Whole pages only, so that no page of which some bytes are still in use is dropped
    // needlessly; the mapping is read-only, so a dropped page is only read again.
    const uintptr_t page = PageSize();
    const uintptr_t from = (first + page - 1) & ~(page - 1);
    const uintptr_t to = last & ~(page - 1);
    if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

const CaptureMapping* Holder(const MappingRegistry& registry, const uint8_t* bytes, size_t length) {
    for (const CaptureMapping* mapping : registry.live) {
        if (mapping->Contains(bytes, length)) return mapping;
    }
    return nullptr;
}

// Gives back one pending stretch. Called with the registry locked.
void ReleasePending(const PendingRelease& pending) {
    if (pending.mapping != nullptr) ReleasePages(*pending.mapping, pending.from, pending.to, kFaultAround);
}

// Stretches of this many places in the file wait at once: threads that export associations
// lying apart in the file each grow a stretch of their own instead of ending each other's.
constexpr size_t kPendingPlaces = 8;

// Adds a stretch to the pending one it lies near, or starts a new one (giving back the oldest
// when all places are taken), and gives back a joined stretch once it has grown to a step.
void QueueRelease(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return;
    MappingRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const CaptureMapping* mapping = Holder(registry, bytes, length);
    if (mapping == nullptr) return;
    const auto from = reinterpret_cast<uintptr_t>(bytes);
    const uintptr_t to = from + length;
    std::vector<PendingRelease>& pending = registry.pending;
    auto near = std::find_if(pending.begin(), pending.end(), [&](const PendingRelease& p) {
        return p.mapping == mapping && from <= p.to + kPendingJoin && to + kPendingJoin >= p.from;
    });
    if (near != pending.end()) {
        near->from = std::min(near->from, from);
        near->to = std::max(near->to, to);
    } else {
        if (pending.size() >= kPendingPlaces) {
            ReleasePending(pending.front());
            pending.erase(pending.begin());
        }
        pending.push_back({mapping, from, to});
        near = pending.end() - 1;
    }
    if (near->to - near->from >= kPendingStep) {
        ReleasePending(*near);
        pending.erase(near);
    }
}

}  // namespace

void ReleaseCapturedBytes(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return;
    MappingRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (const CaptureMapping* mapping = Holder(registry, bytes, length)) {
        const auto from = reinterpret_cast<uintptr_t>(bytes);
        ReleasePages(*mapping, from, from + length, 0);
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
    if (from_ != nullptr) QueueRelease(from_, static_cast<size_t>(to_ - from_));
    from_ = nullptr;
    to_ = nullptr;
}
