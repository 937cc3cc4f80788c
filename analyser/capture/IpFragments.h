// Reassembly of fragmented IPv4 and IPv6 datagrams read from a capture file. The fragments of a
// datagram are gathered by source, destination, identification and protocol in whatever order
// they come; once its last fragment is there and no byte is missing, the whole datagram is
// handed back as an Ethernet II frame for the TCP reader. A byte held once is never replaced: a
// fragment that overlaps held bytes with other contents keeps the first copy and is counted.
// Memory is bounded: at most kMostDatagrams datagrams and kMostBytes bytes wait at once; when
// more come, the datagram that waited longest is given up (counted). What never became whole is
// counted at the end. A fragment sent again after its datagram was made whole is known by the
// last kRemembered datagrams made whole: the same bytes are passed over, other bytes are counted
// as a conflict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "analyser/capture/FrameParser.h"

namespace capture {

class IpFragmentReassembly {
public:
    static constexpr size_t kMostDatagrams = 4096;
    static constexpr size_t kMostBytes = size_t{64} << 20;
    // The largest datagram payload an IP length field can give.
    static constexpr uint32_t kMostPayload = 65535;
    static constexpr size_t kRemembered = 16;

    // What the reassembly met, for the reader's remarks.
    struct Notes {
        int64_t conflicting = 0;       // fragments whose overlap with held bytes differed
        int64_t firstConflicting = 0;  // the frame of the first of them
        int64_t oversized = 0;         // fragments reaching past the largest datagram, or past its end
        int64_t firstOversized = 0;
        int64_t givenUp = 0;           // datagrams dropped to keep the memory bound...
        int64_t givenUpForBytes = 0;   // ...of them, those dropped for kMostBytes (the rest for kMostDatagrams)
        int64_t incomplete = 0;        // datagrams whose fragments never all came (counted by Finish)
        int64_t incompleteFragments = 0;
        int64_t firstIncomplete = 0;   // the earliest frame of their fragments
        int64_t reassembled = 0;       // datagrams made whole
    };

    // A fragment of frame `frame`: header holds the fragment's IP header bytes
    // (fragment.headerLength of them), data its captured data bytes (at most
    // fragment.dataLength). True when it completed its datagram: datagram then holds the whole
    // datagram behind an Ethernet II header, ready for ParseTcpFrame.
    bool Add(const IpFragmentView& fragment, const uint8_t* header, const uint8_t* data, size_t dataBytes,
             int64_t frame, std::vector<uint8_t>& datagram);

    // Counts the datagrams still waiting as incomplete and drops them.
    void Finish();

    const Notes& notes() const { return notes_; }

private:
    using Key = std::tuple<bool, std::vector<uint8_t>, uint32_t, uint8_t>;  // v6, addresses, id, protocol

    struct Pending {
        std::vector<uint8_t> header;   // the IP header of the fragment at offset 0, once it came
        std::vector<uint8_t> data;     // the payload gathered so far
        std::vector<std::pair<uint32_t, uint32_t>> held;  // ranges held, sorted, disjoint
        uint32_t total = 0;            // payload length, once the last fragment came
        bool haveTotal = false;
        int64_t firstFrame = 0;
        int64_t fragments = 0;
        uint64_t arrival = 0;          // order of the first fragment, for giving up the oldest
    };

    struct Done {
        Key key;
        std::vector<uint8_t> data;  // the datagram's payload
    };

    // Whether the fragment repeats bytes of a datagram made whole (counting a conflict when
    // they differ).
    bool Repeats(const Key& key, uint32_t offset, const uint8_t* data, size_t dataBytes, int64_t frame);
    void Conflict(int64_t frame);
    void Oversize(int64_t frame);
    void Drop(std::map<Key, Pending>::iterator at);
    void KeepBound(const Key& keep);

    std::map<Key, Pending> pending_;
    std::vector<Done> done_;  // the last datagrams made whole, the oldest first
    size_t bytes_ = 0;
    uint64_t arrivals_ = 0;
    Notes notes_;
};

}  // namespace capture
