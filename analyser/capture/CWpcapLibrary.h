// The packet-capture library, bound at run time: the analyser runs without it and offers no live
// capture then. One binding per capture engine; the library is loaded when the binding is made
// and unloaded when it goes away.
//
// The library counts as loaded only when every function a local capture calls was found. The
// remote-capture functions (pcap_open, pcap_createsrcstr, pcap_findalldevs_ex) are optional:
// Debian's build of the library has none of them, and remote capture is then not available.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <string>
#include <vector>

class CWpcapLibrary {
public:
    CWpcapLibrary() = default;
    ~CWpcapLibrary() { Free(); }
    CWpcapLibrary(const CWpcapLibrary&) = delete;
    CWpcapLibrary& operator=(const CWpcapLibrary&) = delete;

    // The library file names tried in order ("libpcap.so.0.8", "libpcap.so.1", "libpcap.so");
    // tests set others (an empty list restores these). Read by every later Load.
    static void SetLibraryNames(std::vector<std::string> names);
    static std::vector<std::string> LibraryNames();

    // Loads the first library that opens and looks up every entry. When a function a local
    // capture needs is missing, the library is unloaded again and every entry stays null.
    void Load();
    // Unloads the library; the result of the unload, or 0 when nothing was held.
    int Free();

    // The module handle: null when the library is not bound.
    void* Module() const { return module_; }
    bool IsLoaded() const { return module_ != nullptr; }
    // Whether the remote-capture functions were found as well.
    bool HasRemote() const { return pcap_open != nullptr && pcap_createsrcstr != nullptr && pcap_findalldevs_ex != nullptr; }

    // Moves the devices of b that a does not have (same name, exact) to the end of a; the
    // duplicates are freed one by one. b then points at its first remaining node, now inside a,
    // or is null when every device of b was a duplicate. a must not be empty.
    void MergeDeviceLists(pcap_if_t* a, pcap_if_t*& b) const;

    // Local capture (required).
    decltype(&::pcap_freealldevs) pcap_freealldevs = nullptr;
    decltype(&::pcap_findalldevs) pcap_findalldevs = nullptr;
    decltype(&::pcap_create) pcap_create = nullptr;
    decltype(&::pcap_set_snaplen) pcap_set_snaplen = nullptr;
    decltype(&::pcap_set_promisc) pcap_set_promisc = nullptr;
    decltype(&::pcap_set_timeout) pcap_set_timeout = nullptr;
    decltype(&::pcap_set_buffer_size) pcap_set_buffer_size = nullptr;
    decltype(&::pcap_activate) pcap_activate = nullptr;
    decltype(&::pcap_geterr) pcap_geterr = nullptr;
    decltype(&::pcap_datalink) pcap_datalink = nullptr;
    decltype(&::pcap_compile) pcap_compile = nullptr;
    decltype(&::pcap_freecode) pcap_freecode = nullptr;
    decltype(&::pcap_setfilter) pcap_setfilter = nullptr;
    decltype(&::pcap_close) pcap_close = nullptr;
    decltype(&::pcap_next_ex) pcap_next_ex = nullptr;
    decltype(&::pcap_dispatch) pcap_dispatch = nullptr;
    decltype(&::pcap_breakloop) pcap_breakloop = nullptr;
    decltype(&::pcap_dump_fopen) pcap_dump_fopen = nullptr;
    decltype(&::pcap_dump) pcap_dump = nullptr;
    decltype(&::pcap_dump_flush) pcap_dump_flush = nullptr;
    decltype(&::pcap_dump_close) pcap_dump_close = nullptr;
    // Optional.
    decltype(&::pcap_stats) pcap_stats = nullptr;
    decltype(&::pcap_open) pcap_open = nullptr;
    decltype(&::pcap_createsrcstr) pcap_createsrcstr = nullptr;
    decltype(&::pcap_findalldevs_ex) pcap_findalldevs_ex = nullptr;

private:
    void ClearEntries();

    void* module_ = nullptr;
};

// The dotted text of an IPv4 address held in network byte order (its first octet in the low
// byte of the value): "192.168.1.10". At most 15 characters.
std::string FormatIpAddress(uint32_t address);
// The same into a buffer of at least 16 characters, terminated.
void FormatIpAddress(uint32_t address, char* text);
