// Reassembled TCP connections: per-direction flag counters, stored segments in two chains
// per connection, and the helpers that place, check and trim those segments.
//
// Nothing here knows DICOM: the rules see Ethernet II, IPv4 or IPv6, and TCP only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analyser/capture/FrameBytes.h"
#include "analyser/capture/PagedTable.h"

class CaptureMapping;
namespace capture {
class ClosedConnections;
}

// An IPv4 or an IPv6 address, its bytes in wire order. Four bytes in braces make an IPv4
// address ({10, 0, 0, 1}); V6 makes an IPv6 one. A default address is IPv4 0.0.0.0.
class IpAddress {
public:
    constexpr IpAddress() = default;
    constexpr IpAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) : bytes_{a, b, c, d} {}
    static IpAddress V4(const uint8_t* four);
    static IpAddress V6(const uint8_t* sixteen);

    bool IsV6() const { return size_ == 16; }
    size_t size() const { return size_; }  // 4 or 16
    const uint8_t* data() const { return bytes_.data(); }
    const uint8_t* begin() const { return bytes_.data(); }
    const uint8_t* end() const { return bytes_.data() + size_; }
    uint8_t operator[](size_t i) const { return bytes_[i]; }
    // Dotted decimal for IPv4; for IPv6 the recommended text form (RFC 5952: lower-case hex
    // without leading zeros, the longest run of zero fields as "::").
    std::string Text() const;
    // Text() as it stands before ":port": an IPv6 address in brackets.
    std::string EndpointText() const;

    bool operator==(const IpAddress&) const = default;

private:
    std::array<uint8_t, 16> bytes_{};
    uint8_t size_ = 4;
};

// The name the connections, PDUs and messages use for their peers' addresses.
using Ipv4Address = IpAddress;

// Flag counters of one direction. The counters are 64-bit: a long capture can exceed 32 bits.
struct TcpFlagStats {
    uint64_t cwr = 0;           // flag 0x80
    uint64_t ece = 0;           // flag 0x40
    uint64_t urg = 0;           // flag 0x20
    uint64_t ack = 0;           // flag 0x10
    uint64_t psh = 0;           // flag 0x08
    uint64_t rst = 0;           // flag 0x04
    uint64_t syn = 0;           // flag 0x02
    uint64_t fin = 0;           // flag 0x01
    uint64_t segmentCount = 0;  // every TCP segment of the direction
    uint32_t synSeq = 0;        // sequence number of the last SYN segment
    uint32_t finSeq = 0;        // sequence number of the last FIN segment
    uint32_t spare = 0;         // never written
};

// ---- A connection's key ----
//
// What tells two TCP conversations apart: their two endpoints (address and port each), the path
// their frames came by (ConnectionPath) and, within those, the incarnation: the sequence space its
// segments continue (TcpSeqSpace; see TcpReassembly.cpp). Frames that differ in any part of the
// key never belong to one connection; each incarnation is a connection of its own.
//
// The path is a byte string, empty for a frame read as it was sent on an untagged link of the
// capture's first interface, so a plain capture's connections are keyed by their endpoints
// alone. Each part adds an item (ConnectionPath builds them): every VLAN ID of the frame's tags,
// outermost first; every tunnel opened on the way to the TCP frame, with its kind, its outer
// addresses (in an order that both directions share) and its own identifier (the VXLAN or
// Geneve VNI, the GRE key, the ERSPAN session). The capture interface and the input file are not
// part of it: the sequence space tells. One conversation captured on two interfaces of one pcapng
// file, or cut into several files read one after another into one array, continues one space and
// reads as one connection whose repeated bytes are kept once; two conversations there continue
// two spaces and read as two. The batch reads each input file into connections of its own.
namespace capture {
// The tunnels a path names.
enum class TunnelKind : uint8_t { Gre = 1, Vxlan, Erspan, Geneve, IpInIp };
std::string TunnelKindName(TunnelKind kind);

class ConnectionPath {
public:
    void AddVlan(uint16_t vlanId);
    // A tunnel of the given kind between two outer addresses, with its identifier (0 for none).
    void AddTunnel(uint8_t kind, const IpAddress& a, const IpAddress& b, uint32_t id);
    const std::string& Bytes() const { return bytes_; }
    void Clear() { bytes_.clear(); }

private:
    std::string bytes_;
};
// The path's items as text for a remark ("VLAN 10, VXLAN 192.0.2.1-192.0.2.2 VNI 100");
// empty for the empty path.
std::string ConnectionPathText(const std::string& path);
}  // namespace capture

// Direction key -> counters. Key text: "<address>:<port>-><address>:<port>" with destination
// address and port first, then source address and port (an IPv6 address in brackets), then,
// for a connection whose path is not empty, " via " and the path's text.
using FlagStatsMap = std::map<std::string, TcpFlagStats>;

std::string FlagStatsKey(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
                         uint16_t sourcePort, const std::string& path = {});

// Counts one TCP segment under its direction's key (created zeroed when missing) and
// returns that entry.
TcpFlagStats& CountTcpFlags(FlagStatsMap& map, const Ipv4Address& destination, uint16_t destinationPort,
                            const Ipv4Address& source, uint16_t sourcePort, uint8_t flags, uint32_t seq,
                            const std::string& path = {});
// Counts one segment of the flags into the counters and returns them.
TcpFlagStats& AddTcpFlags(TcpFlagStats& stats, uint8_t flags, uint32_t seq);

// Two endpoints in order (address and port each) and the path between them: a connection's
// key (see above) as a hash key.
struct EndpointPair {
    IpAddress first;
    IpAddress second;
    uint16_t firstPort = 0;
    uint16_t secondPort = 0;
    std::string path;
    bool operator==(const EndpointPair&) const = default;
};
struct EndpointPairHash {
    size_t operator()(const EndpointPair& pair) const;
};

// CountTcpFlags for a reader of many segments: each direction's entry is found by its
// addresses and ports, so its text key is made once per direction, not once per segment. The
// map's entries must stay in place while the counter is used (nothing erased).
class FlagStatsCounter {
public:
    explicit FlagStatsCounter(FlagStatsMap& map) : map_(map) {}
    TcpFlagStats& Count(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
                        uint16_t sourcePort, uint8_t flags, uint32_t seq, const std::string& path = {});

private:
    FlagStatsMap& map_;
    std::unordered_map<EndpointPair, TcpFlagStats*, EndpointPairHash> entries_;  // destination first
};

// The file reader's flag counters: each direction's counters held in its entry, found by the
// direction's key (its two endpoints, destination first, and its path), which is the KEY of a
// direction as FlagStatsKey's text is of a FlagStatsMap entry. No text is made and nothing is
// held twice: a capture of many short connections holds two entries per connection for the
// whole read (about 200 bytes each, where a text key and its lookup entry took over 300).
class FlagStatsTable {
public:
    // Counts one TCP segment under its direction's entry (created zeroed) and returns it.
    TcpFlagStats& Count(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
                        uint16_t sourcePort, uint8_t flags, uint32_t seq, const std::string& path = {});
    // The direction's counters, created zeroed when missing.
    TcpFlagStats& At(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
                     uint16_t sourcePort, const std::string& path = {});
    // The direction's counters, or null when none were counted.
    const TcpFlagStats* Find(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
                             uint16_t sourcePort, const std::string& path = {}) const;
    size_t size() const { return entries_.size(); }
    // Takes the direction's counters out of the table (false, and `out` untouched, when none were
    // counted); Put files them again. A connection handed on keeps its key's counters with it.
    bool Take(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
              uint16_t sourcePort, const std::string& path, TcpFlagStats& out);
    void Put(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
             uint16_t sourcePort, const std::string& path, const TcpFlagStats& counts);

private:
    std::unordered_map<EndpointPair, TcpFlagStats, EndpointPairHash> entries_;  // destination first
};

// Sequence space: sequence numbers are compared as serial numbers (RFC 1982), so a stream
// may cross 2^32. SeqDistance is the signed distance from `from` to `to` (within +-2^31).
constexpr int64_t SeqDistance(uint32_t from, uint32_t to) { return static_cast<int32_t>(to - from); }
constexpr bool SeqBefore(uint32_t a, uint32_t b) { return SeqDistance(a, b) > 0; }

constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpSyn = 0x02;
constexpr uint8_t kTcpRst = 0x04;
constexpr uint8_t kTcpPsh = 0x08;
constexpr uint8_t kTcpAck = 0x10;
constexpr uint8_t kTcpUrg = 0x20;

// The sequence numbers one side of an incarnation has shown: its own segments' (a FIN or SYN
// counting one) and the acknowledgement numbers its peer sent, lowest and highest in sequence
// space. A stream longer than kWidth keeps its front: the low end follows the high one.
struct TcpSeqSpace {
    static constexpr uint32_t kWidth = uint32_t{1} << 30;
    bool known = false;
    uint32_t low = 0;
    uint32_t high = 0;

    void Add(uint32_t from, uint32_t to);
    // How far `seq` lies outside the space, in sequence space (0 inside it).
    uint32_t Distance(uint32_t seq) const;
};

// One stored segment. Its bytes lie either in its own copy (frames handed over in memory,
// which the segment owns and frees) or in the mapping of the capture file it was read from,
// which its connection keeps; the chain's owner (the connection) owns the segments, which lie in
// its SegmentBlocks (or, made on their own, are deleted when their chain is freed).
//
// A connection holds one of these per stretch of stream bytes for as long as it is in memory
// (a long association: one per PDU and more), so the record is kept at 64 bytes: its position
// in the stream is its sequence number with the count of wraps beside it; where its payload
// starts is an offset into its stored bytes, not a second pointer; its checksum is read from its
// stored TCP header, not kept twice; its flags, the wraps and the bits share one word.
struct TcpSegment {
    static constexpr uint32_t kNoPayload = UINT32_MAX;

    double frameKey = 0.0;          // frame number, or a value between neighbours' keys
    const uint8_t* stored = nullptr;    // TCP header followed by captured payload (bufferLength
                                        // bytes): its own copy, or the capture file's mapping; or null
    TcpSegment* next = nullptr;
    int32_t capturedLength = 0;     // payload bytes stored in the buffer
    int32_t wireLength = 0;         // payload length as sent
    int32_t consumed = 0;           // payload bytes taken by PDU extraction
    int32_t bufferLength = 0;       // TCP header plus captured payload
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    uint32_t seq = 0;               // host order
    uint32_t ack = 0;               // host order
    uint32_t payloadAt = kNoPayload;  // where the first captured payload byte lies in `stored`
    uint32_t flags : 8 = 0;
    uint32_t wraps : 21 = 0;        // the high half of the position (placement bookkeeping)
    uint32_t repeatDiffers : 1 = 0; // a later copy of some of its bytes carried other values
    uint32_t ownsStored : 1 = 0;    // `stored` is the segment's own copy (Own)
    uint32_t pooled : 1 = 0;        // it lies in its connection's SegmentBlocks (not on its own)

    TcpSegment() = default;
    ~TcpSegment();
    TcpSegment(const TcpSegment&) = delete;
    TcpSegment& operator=(const TcpSegment&) = delete;

    // The sequence number unwrapped along the chain: its low half is always `seq`. A stream
    // crosses 2^32 at most 2^21 times (8 PiB a direction).
    uint64_t Position() const { return (uint64_t{wraps} << 32) | seq; }
    void SetPosition(uint64_t position) { wraps = static_cast<uint32_t>(position >> 32) & ((uint32_t{1} << 21) - 1); }
    // The first captured payload byte (inside stored), or null.
    const uint8_t* Payload() const { return stored != nullptr && payloadAt != kNoPayload ? stored + payloadAt : nullptr; }
    // Sets where the payload starts, inside the stored bytes (null: none).
    void SetPayload(const uint8_t* payload) {
        payloadAt = payload != nullptr && stored != nullptr ? static_cast<uint32_t>(payload - stored) : kNoPayload;
    }
    // The two checksum bytes as captured (memory order), read from the stored TCP header; 0 when
    // no header is stored (a SYN without payload, a chain made of payloads alone).
    uint16_t Checksum() const;
    // Takes a copy (from AllocateFrameBytes) as the stored bytes: `stored` points at it and the
    // segment frees it. A null copy leaves the segment without stored bytes.
    void Own(capture::FrameBytesPtr bytes);
    bool OwnsBytes() const { return ownsStored; }
    // The owned copy, writable (null when the bytes are not owned).
    uint8_t* OwnedBytes() const { return ownsStored ? const_cast<uint8_t*>(stored) : nullptr; }
};

// The flat blocks a connection's segments lie in, both chains': a block holds many records, so a
// stored segment costs its record and no allocation of its own (8 bytes a segment, and a call of
// the allocator, less). Each block is as large as all before it, from kFirst records (a connection
// of one SYN takes two) to kLargest (a C-ECHO association's eight take three); they never move, so a segment's address stays its handle for as long as its
// connection lives. A segment taken out of its chain gives back its own copy at once and its room
// with the blocks. Segments made on their own (`new`, in tests) may share a chain with pooled
// ones: FreeSegment tells them apart.
//
// Blocks that allow paging (the batch's reads, AllowPaging) take their blocks of kLargest records
// from the read's temporary file (capture::SegmentPager) when it can give them, and page out each
// such block once two newer ones were begun: the read has passed it, and a late copy placed into it
// reads it back. Walks over the whole chains page out what they pass (capture::PassedBlocks). A
// paged block's records own no copy once their chains were freed (FreeSegment gives it back), so
// the blocks are given back without touching their records.
class SegmentBlocks {
public:
    static constexpr uint32_t kFirst = 2;
    static constexpr uint32_t kLargest = 4096;
    static constexpr uint32_t kResidentWhileRead = 2;  // paged blocks the read keeps resident

    SegmentBlocks() = default;
    ~SegmentBlocks();
    SegmentBlocks(const SegmentBlocks&) = delete;
    SegmentBlocks& operator=(const SegmentBlocks&) = delete;

    // A fresh record (default fields, `pooled` set) in the last block, a new block when it is full.
    TcpSegment* New();
    // Lets the blocks of kLargest records lie in the temporary file (see above).
    void AllowPaging() { paging_ = true; }
    size_t BlockCount() const { return blocks_.size(); }
    size_t PagedBlockCount() const;

private:
    struct Block {
        TcpSegment* records = nullptr;
        uint32_t size = 0;
        bool paged = false;  // in the temporary file (SegmentPager), not in anonymous memory
    };
    std::vector<Block> blocks_;
    uint32_t used_ = 0;      // records handed out of the last block
    uint32_t capacity_ = 0;  // records of the last block
    size_t total_ = 0;       // records of every block
    bool paging_ = false;
};

// Ends a segment taken out of its chain: one on its own is deleted, a pooled one gives back its
// own copy (its room goes with its connection's blocks).
void FreeSegment(TcpSegment* segment);

// Private bookkeeping that keeps segment placement away from walking the whole chain.
struct TcpChainIndex;

// The acknowledgement numbers one side sent until its own FIN, lowest and highest in sequence
// space: how far the other side's bytes reached as this side saw them.
struct TcpAckSpan {
    bool known = false;
    bool closed = false;  // the side sent its FIN: later acknowledgements count its peer's FIN
    uint32_t low = 0;
    uint32_t high = 0;

    void Add(uint32_t ack, bool fin);
    // The bytes between the lowest and the highest acknowledgement number (0 when unknown).
    int64_t Bytes() const { return known ? SeqDistance(low, high) : 0; }
};

struct TcpConnection {
    Ipv4Address acceptorIp{};   // receiver of the connection's first stored segment (its sender
    Ipv4Address requestorIp{};  // for a SYN-ACK); the other peer
    uint16_t acceptorPort = 0;
    uint16_t requestorPort = 0;
    std::string path;  // the connection's path (capture::ConnectionPath): VLANs, tunnels
    TcpFlagStats acceptorSent;   // segments the acceptor sent
    TcpFlagStats requestorSent;  // segments the requestor sent
    TcpSegment* requestorChain = nullptr;
    TcpSegment* acceptorChain = nullptr;
    SegmentBlocks segmentBlocks;  // where the chains' segments lie (outlives them)
    TcpAckSpan requestorAcks;  // acknowledgements the requestor sent
    TcpAckSpan acceptorAcks;   // acknowledgements the acceptor sent
    // Each side's sequence space as read so far: what tells this incarnation's segments from
    // another's of the same key (see TcpReassembly.cpp).
    TcpSeqSpace requestorSpace;
    TcpSeqSpace acceptorSpace;
    // Where each side's first FIN lies in its sequence space (its sequence number plus its
    // payload as sent): no byte from there on belongs to that side's stream.
    bool requestorFinKnown = false;
    bool acceptorFinKnown = false;
    uint32_t requestorFinAt = 0;
    uint32_t acceptorFinAt = 0;
    // The capture file mappings that segments' bytes point into, each once: none when every
    // segment holds a copy, more than one when reads of several files filled the connection.
    // Released after the chains.
    std::vector<std::shared_ptr<const CaptureMapping>> mappings;

    TcpConnection();
    ~TcpConnection();  // frees both chains
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Placement bookkeeping for the two chains; rebuilt when a chain was changed elsewhere.
    std::unique_ptr<TcpChainIndex> requestorIndex;
    std::unique_ptr<TcpChainIndex> acceptorIndex;

    // Port reuse: one connection per incarnation of an endpoint pair. A FIN or RST of this
    // incarnation was seen (ended); a later SYN started a new incarnation, which takes the
    // pair's segments from then on (superseded: the flag counters hold this incarnation's
    // final counts). The counters of the pair when this incarnation began are subtracted
    // when the reader's counts are merged.
    bool ended = false;
    bool superseded = false;
    // How the incarnation closed: a reset of either side, or each side's FIN acknowledged by the
    // other (an acknowledgement number past the FIN). Either is what lets a file read hand the
    // connection on before the file ends (ClosedConnections.h).
    bool reset = false;
    bool requestorFinAcked = false;
    bool acceptorFinAcked = false;
    bool handOnQueued = false;  // the file read has it among the connections to hand on
    // The last frame that reached the incarnation, and its place in its array (TcpConnectionArray
    // sets it when the connection is added).
    int64_t lastFrame = 0;
    size_t arrayPosition = 0;
    // The pair's counters when this incarnation began, held only by a later incarnation (the
    // first one's are zero): a connection of a capture of many short ones keeps no room for them.
    struct CountsBefore {
        TcpFlagStats acceptor;
        TcpFlagStats requestor;
    };
    std::unique_ptr<CountsBefore> before;
    const TcpFlagStats& AcceptorBefore() const;
    const TcpFlagStats& RequestorBefore() const;
};

// Whether the incarnation is done with: reset, or closed both ways with each FIN acknowledged.
inline bool ClosedBothWays(const TcpConnection& c) {
    return c.reset || (c.requestorFinAcked && c.acceptorFinAcked);
}

// The caller's array of connections, in order of first appearance. It owns nothing: the
// caller frees the connections with FreeConnections. Lookups by address pair are hashed.
//
// A file read into an array that allows it hands the connections it is done with on to a
// temporary file while it goes on (ClosedConnections.h): their entries are then null until they
// are taken (Take), and HandedOn tells which they are. Arrays allow it only when asked.
//
// The entries lie in blocks of capture::PagedVector: in an array that pages its segments (the
// batch) the blocks lie in the read's temporary file, and those the read and the extraction have
// left are paged out, so that a capture of many associations keeps a few blocks of entries in
// memory, not an entry for each; the windows' arrays hold theirs in memory. The entries are read
// by value (operator[], the iterator) and written only through the array.
// **Key** of an entry: its place is the order its connection was added in (the order of the
// report's associations, and the connection's arrayPosition); it never changes while the array
// lives, whether the connection is held, handed on or taken, and whether its block is resident or
// read back from the file (erase, which moves every later entry down one and tells their
// connections, is the one exception); Append adds the other array's entries after these, in
// their order.
class TcpConnectionArray {
public:
    using const_iterator = capture::PagedVector<TcpConnection*>::const_iterator;

    TcpConnectionArray();
    ~TcpConnectionArray();
    TcpConnectionArray(const TcpConnectionArray&) = delete;
    TcpConnectionArray& operator=(const TcpConnectionArray&) = delete;
    TcpConnectionArray(TcpConnectionArray&&) noexcept;
    TcpConnectionArray& operator=(TcpConnectionArray&&) noexcept;

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    TcpConnection* operator[](size_t i) const { return items_[i]; }
    TcpConnection* front() const { return items_.front(); }
    TcpConnection* back() const { return items_.back(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    void push_back(TcpConnection* connection);
    // Files `fresh` (a new incarnation of the endpoint pair of `old`) in place of `old` for
    // lookups; `old` stays in the array, marked superseded, and among the key's incarnations
    // (the latest kMostEarlierIncarnations of them). TakeSuperseded hands the pair of the latest
    // such change over once (nulls when there was none since).
    void Supersede(TcpConnection* old, TcpConnection* fresh);
    std::pair<TcpConnection*, TcpConnection*> TakeSuperseded();
    void erase(size_t position);  // removes the entry only; the connection is not freed
    void clear();                 // removes all entries (and what was handed on); the connections are not freed

    // ---- Connections handed on during a file read ----
    // Lets the reads into this array hand on the connections they are done with, once no frame
    // reached their key for `lagFrames` frames.
    static constexpr int64_t kHandOnLag = 4096;
    void AllowHandingOn(int64_t lagFrames = kHandOnLag) {
        handOnAllowed_ = true;
        handOnLag_ = lagFrames < 1 ? 1 : lagFrames;
    }
    bool HandingOnAllowed() const { return handOnAllowed_; }
    // Lets the reads into this array page the long blocks of their connections' segments to a
    // temporary file once they have passed them (SegmentBlocks::AllowPaging; capture::SegmentPager),
    // and so the connections read back from what was handed on. For a reader that goes through
    // each connection in order once (the batch export); a reader that comes back to every
    // segment at random (the windows) would read the blocks back again and again.
    void AllowPagingSegments();
    bool PagingSegmentsAllowed() const { return pagingAllowed_; }
    // The store of what was handed on, made at the first call (null when it cannot be made, and
    // not tried again).
    capture::ClosedConnections* HandOnStore();
    // Why connections stopped being handed on (the store could not be made, or its file not
    // written): the rest were held in memory. Empty when nothing failed.
    std::string HandOnFailure() const;
    capture::ClosedConnections* HandedOnStore() const { return closed_.get(); }
    // Whether the entry at `position` was handed on (it is null until taken).
    bool HandedOn(size_t position) const;
    // The captured bytes of the connection at `position`, handed on or not.
    uint64_t CapturedBytesAt(size_t position) const;
    // Takes the connection at `position` out of the array: the one held, or the one handed on,
    // read back whole (its flag counts and trimmed chains as the read left those held). Null
    // when the entry is null and was not handed on, or it cannot be read back (`failure` says
    // why). Distinct positions may be taken on several threads at once once reading is over.
    std::unique_ptr<TcpConnection> Take(size_t position, std::string* failure = nullptr);
    // A copy of a connection handed on, read back with the entry left as it is (null when
    // the entry was not handed on or cannot be read back).
    std::unique_ptr<TcpConnection> CopyHandedOn(size_t position) const;
    // Appends the other array's connections (those it handed on too) and empties it.
    void Append(TcpConnectionArray& other);
    // A watch on the connections as they are handed on: called with each one just before it
    // leaves memory, it may note small numbers that the array keeps (they move with it and are
    // cleared with it), so that a caller learns what it needs of the connections handed on
    // without reading their records back.
    using HandOnWatch = std::function<void(const TcpConnection&, std::set<uint32_t>& notes)>;
    void WatchHandingOn(HandOnWatch watch) { handOnWatch_ = std::move(watch); }
    const HandOnWatch& HandOnWatcher() const { return handOnWatch_; }
    // What the watch noted of the connections handed on into this array.
    const std::set<uint32_t>& HandedOnNotes() const { return handedOnNotes_; }
    // No more reads go into the array: what finds a handed-on connection by its key is freed.
    void FinishedReading();

    // Used by the reading side (ClosedConnections): where a connection is filed for lookups.
    struct Filing {
        enum Kind : uint8_t { Unfiled = 0, Current = 1, Earlier = 2 } kind = Unfiled;
        uint64_t order = 0;  // an earlier incarnation's place among the superseded ones
    };
    // Takes the connection out of the lookups and leaves its entry null, handed on at `record`.
    Filing Detach(TcpConnection* connection);
    void MarkHandedOn(size_t position, uint64_t record, uint64_t capturedBytes);
    // Lets the watch, if any, note a connection about to leave memory.
    void NoteHandingOn(const TcpConnection& connection) {
        if (handOnWatch_) handOnWatch_(connection, handedOnNotes_);
    }
    // Files a connection read back at its entry again, as it was filed.
    void Reattach(TcpConnection* connection, const Filing& filing);
    uint64_t HandedOnRecord(size_t position) const;

    // The first connection (in array order) that joins the two endpoints in either
    // direction, with forward set when the first endpoint is its acceptor. Null if none.
    // A superseded incarnation is no longer found: its successor is.
    // Only a connection of the same path (the rest of its key) is found.
    TcpConnection* Find(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
                        uint16_t sourcePort, bool& forward, const std::string& path = {}) const;

    // Every incarnation of the key that may still take segments: the current one (Find's) first,
    // then the superseded ones that are still filed, the latest first; each with its direction
    // as Find gives it. Returns how many were written to `out`.
    struct Incarnation {
        TcpConnection* connection = nullptr;
        bool forward = true;
    };
    static constexpr size_t kMostEarlierIncarnations = 8;
    static constexpr size_t kMostIncarnations = 1 + 2 * kMostEarlierIncarnations;
    size_t Incarnations(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
                        uint16_t sourcePort, const std::string& path,
                        std::array<Incarnation, kMostIncarnations>& out) const;

private:
    using Key = EndpointPair;  // acceptor first
    using KeyHash = EndpointPairHash;
    static Key MakeKey(const Ipv4Address& acceptor, uint16_t acceptorPort, const Ipv4Address& requestor,
                       uint16_t requestorPort, const std::string& path);
    size_t PositionOf(const TcpConnection* connection) const;
    void Unindex(const TcpConnection* connection);
    std::unique_ptr<TcpConnection> ReadHandedOn(size_t position, std::string* failure) const;

    // The entries, in blocks paged to the read's temporary file behind the read and the
    // extraction when the segments are paged (capture::PagedVector); held in memory otherwise.
    capture::PagedVector<TcpConnection*> items_;
    std::unordered_multimap<Key, TcpConnection*, KeyHash> index_;
    // Superseded incarnations, filed by their key with the order they were superseded in.
    std::unordered_multimap<Key, std::pair<uint64_t, TcpConnection*>, KeyHash> earlier_;
    uint64_t supersededCount_ = 0;
    std::pair<TcpConnection*, TcpConnection*> superseded_{nullptr, nullptr};
    // Handing on: allowed, the store, and per entry where its record lies and its captured bytes
    // (zero bytes when it was not handed on); filled only once something was handed on. The
    // entries grow with the capture's connections, so they lie in paged blocks when the segments
    // are paged (capture::PagedEntries): the read and the extraction meet them nearly in order.
    static constexpr uint64_t kNotHandedOn = ~uint64_t{0};
    struct HandedOnEntry {
        uint64_t recordPlusOne = 0;  // 0: not handed on
        uint64_t capturedBytes = 0;
    };
    bool handOnAllowed_ = false;
    bool pagingAllowed_ = false;
    int64_t handOnLag_ = kHandOnLag;
    std::string handOnFailure_;  // the store could not be made
    std::unique_ptr<capture::ClosedConnections> closed_;
    capture::PagedEntries<HandedOnEntry> handedOn_;
    HandOnWatch handOnWatch_;
    std::set<uint32_t> handedOnNotes_;
};

// Swaps the connection's roles: addresses, ports, counters and chains. For a connection whose
// first captured segment came from the acceptor. An array that holds the connection still finds
// it, in the right direction.
void SwapConnectionRoles(TcpConnection& connection);

// Places a segment offer in its connection (creating the connection when needed) and
// returns the segment to fill, or null when the offer has no place (see TcpReassembly.cpp).
// CCaptureReader::InsertSegment forwards here.
TcpSegment* InsertTcpSegment(TcpConnectionArray& connections, const Ipv4Address& destination,
                             const Ipv4Address& source, uint16_t destinationPort, uint16_t sourcePort,
                             double frameNumber, uint32_t seq, uint32_t ack, uint8_t flags, bool keep,
                             bool replace, const std::string& path = {});

// Frees the connection's placement bookkeeping (an entry per segment) once no more segments
// are expected; a later InsertTcpSegment into the connection builds it again.
void ReleasePlacementIndex(TcpConnection& connection);

// One piece of an Internet checksum. A 16-bit word may span two pieces.
struct ChecksumPiece {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// RFC 1071 checksum over the pieces one after another, as the two bytes it would occupy in a
// header read into a uint16_t (memory order). No pieces: 0xFFFF.
uint16_t InternetChecksum(const ChecksumPiece* pieces, size_t count);

// TCP checksum of the stored copy (pseudo header + stored bytes), in the order of `checksum`,
// with the two checksum bytes inside the stored header counted as zero (the segment keeps
// the captured value in `checksum`). A copy whose payload was captured short never matches.
uint16_t ComputeSegmentChecksum(const TcpSegment& segment, const Ipv4Address& source, const Ipv4Address& destination);

// Reverses the bytes of each unit in place. 1, or 0 when total is not a multiple of unit
// (a zero total or a null buffer give 1).
[[nodiscard]] int SwapBytes(uint32_t unitSize, uint32_t totalSize, uint8_t* buffer);

// Gives bytes stored twice in a chain to the earlier segment only: a later copy (a keep-alive,
// a retransmission) never replaces bytes already held. The later segment starts after them;
// one that held nothing else keeps no bytes. Where the repeated bytes differ, the segment
// that keeps them is marked (repeatDiffers), unless the repeat is a keep-alive (at most one
// byte, the last one held).
void TrimChainOverlaps(TcpSegment* chain);
void TrimSegmentOverlaps(TcpConnectionArray& connections);

// ---- Storing a frame's segment (the part of the frame rules both readers share) ----

// What a reader parsed from one frame's IPv4 and TCP headers.
struct TcpFrameInfo {
    Ipv4Address source{};
    Ipv4Address destination{};
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    uint32_t seq = 0;
    uint32_t ack = 0;
    uint8_t flags = 0;
    uint16_t checksum = 0;         // the two stored bytes, memory order
    int32_t tcpHeaderLength = 0;   // bytes
    int32_t wireLength = 0;        // payload as sent
    int32_t capturedLength = 0;    // payload captured (may be 0 or less)
    double frameNumber = 0.0;
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    std::string path;              // the rest of the connection's key (capture::ConnectionPath)
};

enum class TcpStoreResult {
    Stored,       // a segment received the frame's copy (or a SYN without payload was stored)
    Ignored,      // no payload and no SYN, or a TCP header below 20 bytes: only statistics
    NoPlace,      // InsertSegment found no place (payload dropped)
    Retransmit,   // an intact stored copy at least as long exists: frame dropped
    NoMemory,     // the buffer could not be allocated: payload dropped
    ReadError,    // the reader could not supply the bytes: payload dropped, stored copy kept
    PastFin,      // some or all payload lay at or past its direction's FIN: those bytes left out
    ResetPayload, // an RST carried payload (diagnostic text, RFC 1122): never stream data, left out
};

// Reads the TCP header and captured payload (tcpHeaderLength + capturedLength bytes) into
// `destination`; returns false when the bytes cannot be had.
using TcpBytesReader = bool (*)(void* context, uint8_t* destination, size_t length);

// Applies the payload rules to one parsed frame: stores a SYN without payload (replacing
// an equal one), or offers the payload segment, keeps an intact stored copy, otherwise
// allocates a buffer, fills it through `read` and gives the segment its fields.
// `placed`, when given, receives the incarnation the frame went to (null when none).
TcpStoreResult StoreTcpFrame(TcpConnectionArray& connections, const TcpFrameInfo& info, bool keep,
                             TcpBytesReader read, void* context, TcpConnection** placed = nullptr);
// The same for a frame whose TCP header and captured payload lie in a capture file mapping:
// the segment refers to them there (no copy) and its connection keeps the mapping with the
// others its segments refer to.
TcpStoreResult StoreMappedTcpFrame(TcpConnectionArray& connections, const TcpFrameInfo& info, bool keep,
                                   const uint8_t* tcpBytes, const std::shared_ptr<const CaptureMapping>& mapping,
                                   TcpConnection** placed = nullptr);

// Gives back the memory that the mapped bytes of a connection's segments occupy (see
// ReleaseCapturedBytes); the bytes stay readable. Nothing happens to copied segments.
void ReleaseConnectionBytes(const TcpConnection& connection);

// Frees every segment of a chain with its buffer and sets the head to null (the room of pooled
// segments goes with their blocks, which the chain's connection frees after it).
void FreeSegmentChain(TcpSegment*& chain);
