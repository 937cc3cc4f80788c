/*
 * Builds UID texts from a root, a number for the computer, the process id, a second and a counter.
 * Root, last used second, counter and cached machine part sit in one state object behind one
 * mutex. Generate and GenerateUnder both take that lock and pass on to GenerateLocked, so they
 * draw on the same counter whatever the root. The machine part is searched for when the first UID
 * is made and then kept. The clock and the process id are atomics outside the lock, and the
 * instance holds no data, so the static functions work without one.
 */
#include "core/CUidGenerator.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The longest UID that DICOM allows. GenerateLocked gives an empty text instead of cutting a
// longer one, because a cut UID could equal another.
constexpr size_t kMaxUidLength = 64;

int64_t SystemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// The root, the time state and the cached machine part; the counter changes only under the lock,
// so two threads never get the same counter value.
struct UidState {
    std::mutex mutex;
    std::string root = "2.3.841.10009";
    int64_t lastTime = SystemSeconds();  // the second of program start counts as used
    // Raised before use while the second stays the same, so a UID made in the starting second ends
    // in 2 and one made in a later second ends in 1.
    uint64_t counter = 1;
    // Stays empty after a failed search, so the next UID searches again.
    std::string machinePart;
};

UidState& State() {
    static UidState state;
    return state;
}
// Take the start second when the program starts, not at the first use.
[[maybe_unused]] const UidState& g_startState = State();

// Null selects the system clock. SetClock does not take the state's lock, hence the atomic.
std::atomic<CUidGenerator::Clock> g_clock{nullptr};

// The process id, asked once per process (a forked child asks again).
std::atomic<pid_t> g_pid{0};
// Without this reset a forked child would keep its parent's id, and with the copied second and
// counter both could make the same UID.
[[maybe_unused]] const bool g_pidResetAtFork = ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); }) == 0;

pid_t ProcessId() {
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}
std::atomic<CUidGenerator*> g_instance{nullptr};
std::mutex g_instanceMutex;

std::string ReadSmallFile(const fs::path& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    // A file shorter than the limit puts the stream in a failed state, but gcount still tells how
    // many bytes arrived.
    text.resize(static_cast<size_t>(in.gcount()));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "xx:xx:xx:xx:xx:xx" exactly.
bool ParseAddress(const std::string& text, std::array<uint8_t, 6>& address) {
    if (text.size() != 17) return false;
    for (size_t i = 0; i < 6; ++i) {
        // Pair i starts at character 3 * i; the last one fills characters 15 and 16 and has no
        // colon after it.
        const int hi = HexValue(text[i * 3]), lo = HexValue(text[i * 3 + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && text[i * 3 + 2] != ':')) return false;
        address[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

CUidGenerator* CUidGenerator::CreateInstance() {
    std::lock_guard lock(g_instanceMutex);
    if (!g_instance.load()) g_instance.store(new CUidGenerator());
    return g_instance.load();
}

CUidGenerator* CUidGenerator::GetInstance() { return g_instance.load(); }

// The pointer is taken out under the lock, so two calls at once cannot delete the same object.
// Pointers handed out earlier are invalid afterwards.
void CUidGenerator::DestroyInstance() {
    CUidGenerator* old = nullptr;
    {
        std::lock_guard lock(g_instanceMutex);
        old = g_instance.exchange(nullptr);
    }
    delete old;
}

// Works in two passes: the first drops stray characters and dots, the second strips leading zeros
// from each component. "1..02.a3." first becomes "1.02.3" and then "1.2.3"; a text without digits
// becomes empty.
void CUidGenerator::CleanRoot(std::string& text) {
    // From the end: digits stay, a dot stays only when the nearest staying character to its
    // right is a digit.
    std::string kept;
    bool digitOnRight = false;
    for (size_t i = text.size(); i-- > 0;) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            kept.push_back(c);
            digitOnRight = true;
        } else if (c == '.' && digitOnRight) {
            kept.push_back(c);
            digitOnRight = false;
        }
    }
    std::reverse(kept.begin(), kept.end());
    // The scan can leave one dot at the front, as in ".5", since it only looks to the right of a
    // dot.
    const size_t first = kept.find_first_not_of('.');
    kept.erase(0, first == std::string::npos ? kept.size() : first);

    std::string result;
    size_t start = 0;
    while (start < kept.size()) {
        size_t end = kept.find('.', start);
        if (end == std::string::npos) end = kept.size();
        size_t from = start;
        while (end - from > 1 && kept[from] == '0') ++from;
        if (!result.empty()) result += '.';
        result.append(kept, from, end - from);
        start = end + 1;
    }
    text = std::move(result);
}

void CUidGenerator::SetRoot(std::string root) {
    CleanRoot(root);
    UidState& state = State();
    std::lock_guard lock(state.mutex);
    state.root = std::move(root);
}

std::string CUidGenerator::GetRoot() {
    UidState& state = State();
    std::lock_guard lock(state.mutex);
    return state.root;
}

std::string CUidGenerator::MachinePartFromAddress(const std::array<uint8_t, 6>& address) {
    // Bytes 0, 26, 43, 0, 0, 5 run together as "02643005" and give "2643005"; the text has at most
    // 18 digits.
    std::string text;
    for (uint8_t byte : address) text += std::to_string(byte);
    const size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

std::string CUidGenerator::FindMachinePart() {
    // The last byte is held back from gethostname, so the zero-filled buffer still ends in a zero
    // when a long name is cut.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return FindMachinePart("/sys/class/net", {"/etc/machine-id", "/var/lib/dbus/machine-id"},
                           host);
}

std::string CUidGenerator::FindMachinePart(const fs::path& netClassFolder,
                                           const std::vector<fs::path>& machineIdFiles,
                                           const std::string& hostName) {
    std::vector<fs::path> adapters;
    std::error_code ec;
    for (fs::directory_iterator it(netClassFolder, ec), end; !ec && it != end; it.increment(ec))
        adapters.push_back(it->path());
    // Directory order is not fixed; sorting makes the choice of adapter repeatable between runs.
    std::sort(adapters.begin(), adapters.end());
    for (const fs::path& adapter : adapters) {
        // Virtual adapters (bridges, tunnels, container pairs) have no device behind them.
        if (adapter.filename() == "lo" || !fs::exists(adapter / "device", ec)) continue;
        std::array<uint8_t, 6> address{};
        if (!ParseAddress(ReadSmallFile(adapter / "address", 64), address)) continue;
        if (std::all_of(address.begin(), address.end(), [](uint8_t b) { return b == 0; }))
            continue;
        return MachinePartFromAddress(address);
    }

    // The first 48 bits of the machine id, in decimal: as wide as an adapter address.
    for (const fs::path& file : machineIdFiles) {
        const std::string id = ReadSmallFile(file, 64);
        // Twelve hex digits make 48 bits, at most 15 decimal digits. A shorter text or a character
        // that is not hex moves the search on to the next file.
        if (id.size() < 12) continue;
        uint64_t value = 0;
        bool hex = true;
        for (size_t i = 0; i < 12 && hex; ++i) {
            const int digit = HexValue(id[i]);
            hex = digit >= 0;
            value = value * 16 + static_cast<uint64_t>(hex ? digit : 0);
        }
        if (hex) return std::to_string(value);
    }

    if (hostName.empty()) return {};
    uint64_t hash = 14695981039346656037ull;  // 64-bit FNV-1a
    for (unsigned char c : hostName) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return std::to_string(hash & 0xFFFFFFFFFFFFull);
}

// The last used second is kept, so a new clock that runs behind it only raises the counter.
void CUidGenerator::SetClock(Clock clock) { g_clock.store(clock); }

namespace {

// The next UID under the root; the caller holds the state's lock.
std::string GenerateLocked(UidState& state, const std::string& root) {
    if (state.machinePart.empty()) state.machinePart = CUidGenerator::FindMachinePart();
    if (state.machinePart.empty()) return {};

    const CUidGenerator::Clock clock = g_clock.load();
    const int64_t now = clock ? clock() : SystemSeconds();
    // The pair of second and counter must not repeat. After second 100 with counter 3, a clock at
    // 99 gives 100 and 4, while a clock at 101 gives 101 and 1.
    if (now > state.lastTime) {
        state.lastTime = now;
        state.counter = 1;
    } else {
        ++state.counter;
    }
    // A negative second would put a minus sign into the UID, where only digits and dots may stand.
    if (state.lastTime < 0) return {};

    // The process id keeps apart the UIDs of programs started within the same second.
    std::string uid = root;
    if (!uid.empty()) uid += '.';
    uid += state.machinePart;
    uid += '.';
    uid += std::to_string(static_cast<uint32_t>(ProcessId()));
    uid += '.';
    uid += std::to_string(state.lastTime);
    uid += '.';
    uid += std::to_string(state.counter);
    // With the default root (13 characters), a machine part of 18, a process id of 7, a second of
    // 10 and four dots, 52 characters are used and 12 remain for the counter.
    if (uid.size() > kMaxUidLength) return {};
    return uid;
}

}  // namespace

std::string CUidGenerator::Generate() {
    UidState& state = State();
    std::lock_guard lock(state.mutex);
    return GenerateLocked(state, state.root);
}

std::string CUidGenerator::GenerateUnder(std::string root) {
    CleanRoot(root);
    UidState& state = State();
    std::lock_guard lock(state.mutex);
    return GenerateLocked(state, root);
}
