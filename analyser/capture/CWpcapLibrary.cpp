/*
 * Finds a libpcap shared object at run time and turns its exported functions into typed pointers
 * held by the object. The candidate file names are process-wide state behind a mutex, while each
 * object has its own module handle and pointers. Load starts from a released state, takes the
 * first name that opens, and falls back to Free if a required function is missing. The pointers
 * are usable only between a successful Load and the next Free, so callers check for a loaded
 * module first.
 */
#include "analyser/capture/CWpcapLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_namesMutex;
std::vector<std::string> g_names;  // empty: the defaults

const std::vector<std::string>& DefaultNames() {
    static const std::vector<std::string> names = {"libpcap.so.0.8", "libpcap.so.1", "libpcap.so"};
    return names;
}

template <typename F>
void Bind(void* module, const char* name, F& entry) {
    // dlsym yields null for an absent symbol, which is how Load detects missing functions. The
    // signature comes from the header's declaration; the lookup itself checks only the name.
    entry = reinterpret_cast<F>(dlsym(module, name));
}

}  // namespace

void CWpcapLibrary::SetLibraryNames(std::vector<std::string> names) {
    std::lock_guard lock(g_namesMutex);
    g_names = std::move(names);
}

std::vector<std::string> CWpcapLibrary::LibraryNames() {
    std::lock_guard lock(g_namesMutex);
    // Returned by value while the lock is held, so Load walks its own copy and a concurrent
    // SetLibraryNames cannot disturb it.
    return g_names.empty() ? DefaultNames() : g_names;
}

// Covers the optional entries too, so HasRemote turns false after an unload. A new entry needs a
// line here and in Load, and a place in the completeness test if it is required.
void CWpcapLibrary::ClearEntries() {
    pcap_freealldevs = nullptr;
    pcap_findalldevs = nullptr;
    pcap_create = nullptr;
    pcap_set_snaplen = nullptr;
    pcap_set_promisc = nullptr;
    pcap_set_timeout = nullptr;
    pcap_set_buffer_size = nullptr;
    pcap_activate = nullptr;
    pcap_geterr = nullptr;
    pcap_datalink = nullptr;
    pcap_compile = nullptr;
    pcap_freecode = nullptr;
    pcap_setfilter = nullptr;
    pcap_close = nullptr;
    pcap_next_ex = nullptr;
    pcap_dispatch = nullptr;
    pcap_breakloop = nullptr;
    pcap_dump_fopen = nullptr;
    pcap_dump = nullptr;
    pcap_dump_flush = nullptr;
    pcap_dump_close = nullptr;
    pcap_stats = nullptr;
    pcap_open = nullptr;
    pcap_createsrcstr = nullptr;
    pcap_findalldevs_ex = nullptr;
}

void CWpcapLibrary::Load() {
    Free();
    for (const std::string& name : LibraryNames()) {
        // RTLD_NOW makes a library with unresolvable symbols fail here, where the next name can
        // still be tried, instead of at a later call.
        module_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module_ != nullptr) break;
    }
    if (module_ == nullptr) return;
    void* m = module_;
    Bind(m, "pcap_freealldevs", pcap_freealldevs);
    Bind(m, "pcap_findalldevs", pcap_findalldevs);
    Bind(m, "pcap_create", pcap_create);
    Bind(m, "pcap_set_snaplen", pcap_set_snaplen);
    Bind(m, "pcap_set_promisc", pcap_set_promisc);
    Bind(m, "pcap_set_timeout", pcap_set_timeout);
    Bind(m, "pcap_set_buffer_size", pcap_set_buffer_size);
    Bind(m, "pcap_activate", pcap_activate);
    Bind(m, "pcap_geterr", pcap_geterr);
    Bind(m, "pcap_datalink", pcap_datalink);
    Bind(m, "pcap_compile", pcap_compile);
    Bind(m, "pcap_freecode", pcap_freecode);
    Bind(m, "pcap_setfilter", pcap_setfilter);
    Bind(m, "pcap_close", pcap_close);
    Bind(m, "pcap_next_ex", pcap_next_ex);
    Bind(m, "pcap_dispatch", pcap_dispatch);
    Bind(m, "pcap_breakloop", pcap_breakloop);
    Bind(m, "pcap_dump_fopen", pcap_dump_fopen);
    Bind(m, "pcap_dump", pcap_dump);
    Bind(m, "pcap_dump_flush", pcap_dump_flush);
    Bind(m, "pcap_dump_close", pcap_dump_close);
    Bind(m, "pcap_stats", pcap_stats);
    Bind(m, "pcap_open", pcap_open);
    Bind(m, "pcap_createsrcstr", pcap_createsrcstr);
    Bind(m, "pcap_findalldevs_ex", pcap_findalldevs_ex);

    const bool complete = pcap_freealldevs && pcap_findalldevs && pcap_create && pcap_set_snaplen && pcap_set_promisc &&
                          pcap_set_timeout && pcap_set_buffer_size && pcap_activate && pcap_geterr && pcap_datalink &&
                          pcap_compile && pcap_freecode && pcap_setfilter && pcap_close && pcap_next_ex && pcap_dispatch &&
                          pcap_breakloop && pcap_dump_fopen && pcap_dump && pcap_dump_flush && pcap_dump_close;
    // A library without every local-capture function is treated as missing: no entry of it is
    // ever called.
    if (!complete) Free();
}

int CWpcapLibrary::Free() {
    // Cleared before the unload so that no entry is left pointing into unmapped code.
    ClearEntries();
    if (module_ == nullptr) return 0;
    const int result = dlclose(module_);
    module_ = nullptr;
    return result;
}

// With a = eth0, lo and b = lo, wlan0, the node lo of b is freed, a becomes eth0, lo, wlan0 and b
// points at wlan0. Freeing a afterwards releases the moved nodes too, so b must not be freed
// separately.
void CWpcapLibrary::MergeDeviceLists(pcap_if_t* a, pcap_if_t*& b) const {
    if (a == nullptr || pcap_freealldevs == nullptr) return;
    pcap_if_t* last = a;
    for (pcap_if_t* device = a; device != nullptr; device = device->next) {
        // Set before the name check, so an unnamed final device still counts as the tail.
        last = device;
        if (device->name == nullptr) continue;
        pcap_if_t* previous = nullptr;
        for (pcap_if_t* node = b; node != nullptr;) {
            pcap_if_t* following = node->next;
            if (node->name != nullptr && std::strcmp(node->name, device->name) == 0) {
                if (previous == nullptr) b = following;
                else previous->next = following;
                // pcap_freealldevs releases a whole chain; cutting the link limits it to this one
                // node.
                node->next = nullptr;
                pcap_freealldevs(node);
            } else {
                previous = node;
            }
            node = following;
        }
    }
    // Joined only after the walk; otherwise the outer loop would reach b's own nodes and match
    // them against themselves.
    if (b != nullptr) last->next = b;
}

void FormatIpAddress(uint32_t address, char* text) {
    // The low byte is printed first: 0x0A01A8C0 gives 192.168.1.10.
    std::snprintf(text, 16, "%u.%u.%u.%u", address & 0xFFu, (address >> 8) & 0xFFu, (address >> 16) & 0xFFu,
                  (address >> 24) & 0xFFu);
}

std::string FormatIpAddress(uint32_t address) {
    char text[16];
    FormatIpAddress(address, text);
    return text;
}
