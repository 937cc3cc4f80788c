// The libpcap record layouts tried one after another: a file whose records look implausible in
// the layout its signature names is tried in the next (9 goes on to 10, 10 to 15). When no layout
// reads the file to its end, the one that got further keeps its records. Nokia's flavour, whose
// record headers hold 4 bytes more (20 in all) behind the standard magic, is none of the layouts
// read: it is recognised so that it can be refused by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analyser/capture/CaptureFormat.h"

namespace capture {

// The reader's line for a file in Nokia's pcap flavour.
inline constexpr const char* kNokiaPcapText =
    "The capture is in Nokia's pcap flavour (20-byte record headers), which is not read.\r\n";

// The layout tried after a failed one: 10 after 9, 15 after 10; none after the others.
std::optional<CaptureFormat> FallbackLayout(CaptureFormat format);

// How far the walk of one layout got before a record it gave up on.
struct LayoutReach {
    int64_t tcpFrames = 0;  // records whose frame reads as Ethernet II, IPv4 and TCP
    int64_t records = 0;    // records walked

    // More TCP frames, or as many and more records. A layout that misreads the record headers
    // rarely reads a frame as TCP, however many records it steps through.
    bool BetterThan(const LayoutReach& other) const {
        return tcpFrames != other.tcpFrames ? tcpFrames > other.tcpFrames : records > other.records;
    }
};

// Whether the file has the standard little-endian libpcap magic and version and reads as records
// with 20-byte headers: two whole records at least, every header plausible to the end of the
// file (a last record may be cut).
bool IsNokiaPcap(const std::string& path);

}  // namespace capture
