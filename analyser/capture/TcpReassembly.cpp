// Placing TCP segments in their connection's chains.
//
// A chain is a singly linked list in "sequence order as far as the rules place it". The
// rules are those of a walk from the head: the offer goes to the first stored copy with its
// sequence and acknowledgement numbers, into the first gap in front of a higher sequence
// number, or to the end. To keep chains of millions of segments cheap, each chain carries an
// index that cuts it into consecutive blocks, each non-decreasing in sequence numbers and
// held in a flat run ordered by position (SegmentRun: a pointer a segment; a new block starts
// only where a kept disordered copy was appended or a chain was rebuilt). The walk then becomes one ordered lookup per block: a chain in
// sequence order is one block, and an offer above every stored sequence number is appended
// at once.
//
// Two points differ from a literal walk, both to keep byte streams whole:
//  - An offer is placed out of arrival order only behind the chain's last SYN and only when
//    its sequence number is above that SYN's. (Testing "a later SYN" from the insertion
//    point instead would put the data of a reused port's new connection in front of the old
//    connection's SYN whenever the new initial sequence number is the lower one.)
//  - An offer that finds no gap at its place (kept because the caller asked to keep
//    disordered copies) is appended at the end; it is not pushed on into some later,
//    unrelated gap of the stream. A stored copy with the same numbers further on still wins.
//    Extraction takes each byte of the stream once, so such a copy never enters the data.
//
// Sequence numbers are compared in sequence space: each offer is unwrapped to a 64-bit
// position relative to the highest position stored so far, so a stream that crosses 2^32
// stays in order and its holes are still found after the wrap.
#include "analyser/capture/TcpConnection.h"
#include "analyser/capture/CaptureMapping.h"
#include "analyser/capture/SegmentPager.h"
#include "analyser/capture/SegmentRun.h"

#include "analyser/capture/CCaptureReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>
#include <new>

namespace {
using SeqMap = capture::SegmentRun;  // by position; equal positions in chain order

// One block with its lowest and highest sequence number kept beside it, so that a walk over
// the blocks reads a compact array and opens only the blocks that can answer.
struct ChainBlock {
    uint64_t minSeq = 0;
    uint64_t maxSeq = 0;
    SeqMap map;
    void Refresh() {
        if (map.empty()) return;
        minSeq = map.front()->Position();
        maxSeq = map.back()->Position();
    }
};
}  // namespace

struct TcpChainIndex {
    TcpSegment* head = nullptr;     // the head this index describes
    TcpSegment* tail = nullptr;
    TcpSegment* lastSyn = nullptr;  // last segment with SYN in chain order
    bool lastSynKnown = true;
    uint64_t maxSeq = 0;            // no stored position is above it (0: empty chain)
    std::vector<ChainBlock> blocks; // the chain, cut into non-decreasing blocks, in order
    // The byte ranges the segments hold, for the overlap rule: no segment reaches beyond
    // heldEnd, and none is longer than maxLength (both counted with the bytes a segment was
    // sent with but not captured). Bounds only: they never shrink.
    uint64_t heldEnd = 0;
    uint64_t maxLength = 0;
};

// A connection holds one segment per stretch of its stream for as long as it is in memory.
static_assert(sizeof(void*) != 8 || sizeof(TcpSegment) <= 64, "a stored segment grew past 64 bytes");

TcpSegment::~TcpSegment() {
    if (ownsStored) capture::FrameBytesDelete{}(const_cast<uint8_t*>(stored));
}

uint16_t TcpSegment::Checksum() const {
    // A segment stored from a frame holds its TCP header (20 bytes or more) in front of its payload.
    if (stored == nullptr || payloadAt == kNoPayload || payloadAt < 20 || bufferLength < 20) return 0;
    uint16_t value = 0;
    std::memcpy(&value, stored + 16, sizeof value);
    return value;
}

void TcpSegment::Own(capture::FrameBytesPtr bytes) {
    if (ownsStored) capture::FrameBytesDelete{}(const_cast<uint8_t*>(stored));
    ownsStored = bytes != nullptr;
    stored = bytes.release();
}

TcpConnection::TcpConnection() = default;

void ReleasePlacementIndex(TcpConnection& connection) {
    connection.requestorIndex.reset();
    connection.acceptorIndex.reset();
}

TcpConnection::~TcpConnection() {
    if (!mappings.empty()) ReleaseConnectionBytes(*this);
    FreeSegmentChain(requestorChain);
    FreeSegmentChain(acceptorChain);
}

namespace {

// The first stored segment takes the position 2^32 + seq; later ones lie within 2^31 of the
// highest position so far.
uint64_t PositionOf(uint64_t maxPosition, uint32_t seq) {
    if (maxPosition == 0) return (uint64_t{1} << 32) + seq;
    return static_cast<uint64_t>(static_cast<int64_t>(maxPosition) +
                                 SeqDistance(static_cast<uint32_t>(maxPosition), seq));
}

SeqMap::iterator Prev(SeqMap::iterator it) { return --it; }

SeqMap::iterator FindInBlock(SeqMap& block, const TcpSegment* s) {
    for (auto it = block.lower_bound(s->Position()); it != block.end() && (*it)->Position() == s->Position(); ++it)
        if (*it == s) return it;
    return block.end();
}

void Rebuild(TcpChainIndex& x, TcpSegment* head) {
    x = TcpChainIndex{};
    x.head = head;
    const TcpSegment* prev = nullptr;
    for (TcpSegment* s = head; s; s = s->next) {
        s->SetPosition(PositionOf(x.maxSeq, s->seq));
        if (!prev || s->Position() < prev->Position()) x.blocks.emplace_back();
        x.blocks.back().map.push_back(s);
        if (s->flags & kTcpSyn) x.lastSyn = s;
        x.maxSeq = std::max(x.maxSeq, s->Position());
        const uint64_t length = static_cast<uint64_t>(std::max({s->wireLength, s->capturedLength, 0}));
        x.maxLength = std::max(x.maxLength, length);
        x.heldEnd = std::max(x.heldEnd, s->Position() + length);
        x.tail = s;
        prev = s;
    }
    for (ChainBlock& b : x.blocks) b.Refresh();
}

const TcpSegment* LastSyn(TcpChainIndex& x) {
    if (!x.lastSynKnown) {
        x.lastSyn = nullptr;
        for (TcpSegment* s = x.head; s; s = s->next)
            if (s->flags & kTcpSyn) x.lastSyn = s;
        x.lastSynKnown = true;
    }
    return x.lastSyn;
}

TcpSegment* NewSegment(SegmentBlocks& blocks, double key, uint64_t position, uint32_t seq, uint32_t ack,
                       uint8_t flags) {
    TcpSegment* s = blocks.New();
    s->frameKey = key;
    s->SetPosition(position);
    s->seq = seq;
    s->ack = ack;
    s->flags = flags;
    return s;
}

// Bookkeeping shared by every link operation; `s` is already linked.
void NoteLinked(TcpChainIndex& x, TcpSegment*& head, TcpSegment* s) {
    x.head = head;
    if (!s->next) x.tail = s;
    x.maxSeq = std::max(x.maxSeq, s->Position());
    if (s->flags & kTcpSyn) {
        if (!s->next || (x.lastSynKnown && !x.lastSyn)) {
            x.lastSyn = s;
            x.lastSynKnown = true;
        } else {
            x.lastSynKnown = false;
        }
    }
}

// In front of the head; the caller makes sure that s->Position() is below the head's.
void LinkFront(TcpChainIndex& x, TcpSegment*& head, TcpSegment* s) {
    s->next = head;
    head = s;
    if (x.blocks.empty()) x.blocks.emplace_back();
    ChainBlock& b = x.blocks.front();
    b.map.insert(b.map.begin(), s);
    b.Refresh();
    NoteLinked(x, head, s);
}

void LinkTail(TcpChainIndex& x, TcpSegment*& head, TcpSegment* s) {
    TcpSegment* last = x.tail;
    s->next = nullptr;
    if (last)
        last->next = s;
    else
        head = s;
    if (!last || x.blocks.empty() || s->Position() < last->Position()) x.blocks.emplace_back();
    ChainBlock& b = x.blocks.back();
    b.map.push_back(s);
    b.Refresh();
    NoteLinked(x, head, s);
}

// Between `cur` (in block `block`) and its successor, which is at `at` in the same block
// or, with `at` at the block's end, the first of the next block. cur->Position() <= s->Position().
void LinkBetween(TcpChainIndex& x, TcpSegment*& head, size_t block, TcpSegment* cur, SeqMap::iterator at,
                 TcpSegment* s) {
    s->next = cur->next;
    cur->next = s;
    ChainBlock& b = x.blocks[block];
    b.map.insert(at, s);
    b.Refresh();
    NoteLinked(x, head, s);
}

// Unlinks and frees the segment at `at` in block `block`, whose chain predecessor is `prev`.
void Unlink(TcpChainIndex& x, TcpSegment*& head, size_t block, SeqMap::iterator at, TcpSegment* prev) {
    TcpSegment* s = *at;
    if (prev)
        prev->next = s->next;
    else
        head = s->next;
    x.head = head;
    if (x.tail == s) x.tail = prev;
    if (x.lastSyn == s) x.lastSynKnown = false;
    ChainBlock& b = x.blocks[block];
    b.map.erase(at);
    if (b.map.empty())
        x.blocks.erase(x.blocks.begin() + static_cast<std::ptrdiff_t>(block));
    else
        b.Refresh();
    FreeSegment(s);
}

// The key of a segment placed between two neighbours: between the frames of the other
// direction that it could have followed and preceded.
double ComputeOrderingKey(double before, double after, uint32_t seq, const TcpSegment* other) {
    const TcpSegment* q = nullptr;  // highest sequence number acknowledging at most `seq`
    const TcpSegment* r = nullptr;  // lowest sequence number acknowledging beyond `seq`
    for (const TcpSegment* o = other; o; o = o->next) {
        if (SeqDistance(seq, o->ack) <= 0) {
            if (!q || SeqBefore(q->seq, o->seq)) q = o;
        } else if (!r || SeqBefore(o->seq, r->seq)) {
            r = o;
        }
    }
    const double g = q ? std::max(before, q->frameKey) : before;
    const double l = r ? std::min(after, r->frameKey) : after;
    if (other && g < l) return (g + l) / 2;
    return (before + after) / 2;
}

struct Offer {
    double frame;
    uint64_t position;  // seq unwrapped against the chain
    uint32_t seq;
    uint32_t ack;
    uint8_t flags;
    bool keep;
    bool replace;
    bool urgent() const { return (flags & kTcpUrg) != 0; }
};

enum class Step { Done, Restart };

// The walk from the head, one block at a time. Within a block the copies with the offered
// sequence number come before every higher one, so a block answers with two lookups, and
// only blocks whose range can answer are opened.
Step PlaceInBlocks(SegmentBlocks& store, TcpChainIndex& x, TcpSegment*& head, const Offer& o,
                   const TcpSegment* other, TcpSegment*& result) {
    const TcpSegment* syn = LastSyn(x);
    // Placement needs the insertion point at or behind the last SYN and an offer above it.
    bool placing = !o.urgent() && (!syn || o.position > syn->Position());
    size_t synBlock = 0;  // the block that holds the last SYN
    if (syn) {
        while (synBlock < x.blocks.size()) {
            ChainBlock& b = x.blocks[synBlock];
            if (b.minSeq <= syn->Position() && syn->Position() <= b.maxSeq && FindInBlock(b.map, syn) != b.map.end())
                break;
            ++synBlock;
        }
    }
    for (size_t i = 0; i < x.blocks.size(); ++i) {
        ChainBlock& blk = x.blocks[i];
        const bool mayMatch = blk.minSeq <= o.position && o.position <= blk.maxSeq;
        const bool mayPlace = placing && i >= synBlock && blk.maxSeq > o.position;
        if (!mayMatch && !mayPlace) continue;
        SeqMap& m = blk.map;
        const SeqMap::iterator lo = m.lower_bound(o.position);
        const SeqMap::iterator hi = m.upper_bound(o.position);
        for (auto it = lo; it != hi; ++it) {
            TcpSegment* match = *it;
            if (match == head || match->ack != o.ack) continue;
            if (!o.replace) {
                result = match;
                return Step::Done;
            }
            TcpSegment* prev = it != m.begin() ? *Prev(it) : x.blocks[i - 1].map.back();
            Unlink(x, head, i, it, prev);
            return Step::Restart;
        }
        if (!mayPlace) continue;
        // The first pair (cur, succ) of this block with succ above the offer and not below
        // cur. Every segment from `hi` on is above the offer. A pair whose cur is above the
        // offer too would lie behind an earlier pair of the walk, so it never is the first;
        // it is left out, which also keeps every block in order.
        TcpSegment* cur = nullptr;
        size_t curBlock = i;
        SeqMap::iterator at = hi;
        if (hi != m.begin()) {
            cur = *Prev(hi);
        } else if (i > 0 && i > synBlock) {
            SeqMap& before = x.blocks[i - 1].map;
            TcpSegment* prevLast = before.back();
            if (prevLast->Position() <= o.position) {
                cur = prevLast;  // across the block boundary
                curBlock = i - 1;
                at = before.end();
            }
        }
        if (!cur) continue;
        TcpSegment* succ = cur->next;
        if (succ->Position() - cur->Position() > static_cast<uint64_t>(std::max(cur->wireLength, 0))) {
            TcpSegment* s = NewSegment(store, ComputeOrderingKey(cur->frameKey, succ->frameKey, o.seq, other),
                                       o.position, o.seq, o.ack, o.flags);
            LinkBetween(x, head, curBlock, cur, at, s);
            result = s;
            return Step::Done;
        }
        if (!o.keep) {
            result = nullptr;
            return Step::Done;
        }
        placing = false;  // kept: it goes to the end unless a stored copy matches
    }
    TcpSegment* s = NewSegment(store, o.frame, o.position, o.seq, o.ack, o.flags);
    LinkTail(x, head, s);
    result = s;
    return Step::Done;
}

TcpSegment* PlaceInChain(SegmentBlocks& store, TcpSegment*& head, std::unique_ptr<TcpChainIndex>& index,
                         const TcpSegment* other, const Offer& offer) {
    if (!index) index = std::make_unique<TcpChainIndex>();
    TcpChainIndex& x = *index;
    if (x.head != head) Rebuild(x, head);  // the chain was changed elsewhere

    for (;;) {
        Offer o = offer;
        o.position = PositionOf(x.maxSeq, o.seq);
        if (!head) {
            TcpSegment* s = NewSegment(store, o.frame, o.position, o.seq, o.ack, o.flags);
            LinkTail(x, head, s);
            return s;
        }
        if (head->seq == o.seq && head->ack == o.ack) {
            if (!o.replace) return head;
            Unlink(x, head, 0, x.blocks[0].map.begin(), nullptr);
            continue;
        }
        if (o.position < head->Position() && !o.urgent() && LastSyn(x) == nullptr) {
            TcpSegment* s = NewSegment(store, ComputeOrderingKey(0.0, head->frameKey, o.seq, other), o.position,
                                       o.seq, o.ack, o.flags);
            LinkFront(x, head, s);
            return s;
        }
        if (o.position > x.maxSeq) {
            TcpSegment* s = NewSegment(store, o.frame, o.position, o.seq, o.ack, o.flags);
            LinkTail(x, head, s);
            return s;
        }
        TcpSegment* result = nullptr;
        if (PlaceInBlocks(store, x, head, o, other, result) == Step::Done) return result;
    }
}

// How far in front of a side's first stored byte its SYN may lie (bytes lost after it).
constexpr uint64_t kSynLead = uint64_t{1} << 16;

// Whether a SYN offered to connection c (forward: from its requestor) opens a new incarnation
// of the endpoint pair (port reuse) instead of belonging to c: always after c ended (a reset or
// a close), whatever its sequence number (stacks with fixed initial numbers reuse them); when
// this side's SYN had another sequence number; when it does not lie in front of this side's
// first stored byte (or lies far in front of it); or when it opens a connection (no ACK) and the
// other side has already sent data.
bool StartsNewIncarnation(TcpConnection& c, bool forward, uint32_t seq, uint8_t flags) {
    if (!(flags & kTcpSyn)) return false;
    if (c.ended) return true;
    TcpSegment*& head = forward ? c.requestorChain : c.acceptorChain;
    std::unique_ptr<TcpChainIndex>& index = forward ? c.requestorIndex : c.acceptorIndex;
    if (head == nullptr) {
        if (flags & kTcpAck) return false;
        for (const TcpSegment* o = forward ? c.acceptorChain : c.requestorChain; o != nullptr; o = o->next)
            if (!(o->flags & kTcpSyn)) return true;
        return false;
    }
    if (!index) index = std::make_unique<TcpChainIndex>();
    TcpChainIndex& x = *index;
    if (x.head != head) Rebuild(x, head);
    const TcpSegment* syn = LastSyn(x);
    if (syn != nullptr) return syn->seq != seq;
    uint64_t lowest = UINT64_MAX;
    for (const ChainBlock& b : x.blocks) lowest = std::min(lowest, b.minSeq);
    const uint64_t first = PositionOf(x.maxSeq, seq) + 1;  // the first byte after the SYN
    return first > lowest || lowest - first > kSynLead;
}

// ---- The incarnation an offer belongs to ----
//
// KEY: an incarnation of a connection key is its sequence space. Each side's space is what the
// side's own segments and its peer's acknowledgements showed (TcpSeqSpace); an offer belongs to
// the incarnation whose spaces it continues: its sequence number near its side's space, its
// acknowledgement number (when it carries one) near the other side's. A later copy of the same
// conversation (a retransmission, the copy of a second interface or of the next file of a cut
// capture) continues it; another conversation on the same key (merged probes' files, another
// interface, interleaved in time) does not, its initial numbers being another draw. Of the
// incarnations the offer continues the nearest is taken, the latest on a tie. A SYN goes by the
// port reuse rules (StartsNewIncarnation) first. An offer that continues none (every one's space
// contradicts it) and that carries payload or a SYN starts a new incarnation, which supersedes
// the current one; the others keep taking what continues them. An offer without payload
// (an acknowledgement, a FIN, a reset) never starts one: it goes to the current incarnation.

// How far from a side's space an offer may lie and still continue it: bytes lost from the
// capture, a window's worth of data in flight.
constexpr uint32_t kSpaceSpan = uint32_t{1} << 24;

enum class Fit : uint8_t {
    Contradicted,  // the evidence says another conversation
    Unknown,       // nothing to judge by (a side that showed nothing yet)
    Mixed,         // one number continues it, the other does not (a gap in one side's capture)
    Continues,     // every number the incarnation can judge continues it
};

struct Judgement {
    Fit fit = Fit::Unknown;
    uint64_t distance = 0;  // of the numbers that continue it
};

// Data at or past its side's FIN continues an incarnation at most in part: a later incarnation
// with nearby numbers (a stack whose initial numbers follow a clock) takes it before an ended one.
Judgement Judge(TcpConnection& c, bool forward, uint32_t seq, uint32_t ack, uint8_t flags, bool payload) {
    if ((flags & kTcpSyn) && StartsNewIncarnation(c, forward, seq, flags)) return {Fit::Contradicted, 0};
    const TcpSeqSpace& own = forward ? c.requestorSpace : c.acceptorSpace;
    const TcpSeqSpace& peer = forward ? c.acceptorSpace : c.requestorSpace;
    int continues = 0;
    int contradicts = 0;
    uint64_t distance = 0;
    auto weigh = [&](const TcpSeqSpace& space, uint32_t number) {
        if (!space.known) return;
        const uint32_t d = space.Distance(number);
        if (d <= kSpaceSpan) {
            ++continues;
            distance += d;
        } else {
            ++contradicts;
        }
    };
    weigh(own, seq);
    if (flags & kTcpAck) weigh(peer, ack);
    if (payload && (forward ? c.requestorFinKnown : c.acceptorFinKnown) &&
        SeqDistance(forward ? c.requestorFinAt : c.acceptorFinAt, seq) >= 0)
        ++contradicts;
    if (continues == 0) return {contradicts > 0 ? Fit::Contradicted : Fit::Unknown, 0};
    return {contradicts > 0 ? Fit::Mixed : Fit::Continues, distance};
}

// The connection and direction an offer belongs to: an incarnation of its key, or none (a new
// connection, or a new incarnation of the key's, is made when the offer is placed).
struct Located {
    TcpConnection* connection = nullptr;
    bool forward = true;
    bool reused = false;  // the offer opens a new incarnation of the connection's endpoint pair
    bool Fresh() const { return connection == nullptr || reused; }
};

Located Locate(TcpConnectionArray& connections, const Ipv4Address& destination, const Ipv4Address& source,
               uint16_t destinationPort, uint16_t sourcePort, uint32_t seq, uint32_t ack, uint8_t flags,
               bool payload, const std::string& path) {
    Located l;
    std::array<TcpConnectionArray::Incarnation, TcpConnectionArray::kMostIncarnations> found;
    const size_t count = connections.Incarnations(destination, destinationPort, source, sourcePort, path, found);
    if (count == 0) return l;
    // The best by fit, then by distance; the latest (found first) on a tie.
    size_t best = 0;
    Judgement bestJudgement = Judge(*found[0].connection, found[0].forward, seq, ack, flags, payload);
    for (size_t i = 1; i < count; ++i) {
        const Judgement j = Judge(*found[i].connection, found[i].forward, seq, ack, flags, payload);
        if (j.fit > bestJudgement.fit || (j.fit == bestJudgement.fit && j.fit >= Fit::Mixed &&
                                          j.distance < bestJudgement.distance)) {
            best = i;
            bestJudgement = j;
        }
    }
    if (bestJudgement.fit == Fit::Contradicted) {
        l.connection = found[0].connection;
        l.forward = found[0].forward;
        l.reused = (flags & kTcpSyn) != 0 || (payload && !(flags & kTcpRst));
        return l;
    }
    l.connection = found[best].connection;
    l.forward = found[best].forward;
    return l;
}

// Where an offer was placed: the segment, its connection and the index of its chain.
struct Placed {
    TcpSegment* segment = nullptr;
    TcpConnection* connection = nullptr;
    TcpChainIndex* index = nullptr;
};

Placed PlaceLocated(TcpConnectionArray& connections, const Located& l, const Ipv4Address& destination,
                    const Ipv4Address& source, uint16_t destinationPort, uint16_t sourcePort, const Offer& o,
                    const std::string& path) {
    Placed p;
    if (l.Fresh()) {
        auto* created = new TcpConnection;
        created->path = path;
        if (connections.PagingSegmentsAllowed()) created->segmentBlocks.AllowPaging();
        // The receiver of the first segment is the acceptor, unless that segment answers a SYN
        // that was not captured: a SYN-ACK comes from the acceptor.
        const bool fromAcceptor = (o.flags & (kTcpSyn | kTcpAck)) == (kTcpSyn | kTcpAck);
        created->acceptorIp = fromAcceptor ? source : destination;
        created->acceptorPort = fromAcceptor ? sourcePort : destinationPort;
        created->requestorIp = fromAcceptor ? destination : source;
        created->requestorPort = fromAcceptor ? destinationPort : sourcePort;
        std::unique_ptr<TcpChainIndex>& index = fromAcceptor ? created->acceptorIndex : created->requestorIndex;
        p.segment = PlaceInChain(created->segmentBlocks, fromAcceptor ? created->acceptorChain : created->requestorChain, index, nullptr, o);
        p.index = index.get();
        p.connection = created;
        if (l.reused) {
            ReleasePlacementIndex(*l.connection);  // the old incarnation takes no more segments
            connections.Supersede(l.connection, created);
        } else {
            connections.push_back(created);
        }
        return p;
    }
    TcpConnection* c = l.connection;
    p.connection = c;
    std::unique_ptr<TcpChainIndex>& index = l.forward ? c->requestorIndex : c->acceptorIndex;
    p.segment = l.forward ? PlaceInChain(c->segmentBlocks, c->requestorChain, index, c->acceptorChain, o)
                          : PlaceInChain(c->segmentBlocks, c->acceptorChain, index, c->requestorChain, o);
    p.index = index.get();
    return p;
}

}  // namespace

TcpSegment* InsertTcpSegment(TcpConnectionArray& connections, const Ipv4Address& destination,
                             const Ipv4Address& source, uint16_t destinationPort, uint16_t sourcePort,
                             double frameNumber, uint32_t seq, uint32_t ack, uint8_t flags, bool keep,
                             bool replace, const std::string& path) {
    const Located l = Locate(connections, destination, source, destinationPort, sourcePort, seq, ack, flags, false, path);
    const Offer o{frameNumber, 0, seq, ack, flags, keep, replace};
    return PlaceLocated(connections, l, destination, source, destinationPort, sourcePort, o, path).segment;
}

namespace {

// Where a frame's TCP header and captured payload come from: copied through a reader, or
// referred to inside a capture file mapping.
struct FrameBytes {
    TcpBytesReader read = nullptr;
    void* context = nullptr;
    const uint8_t* mapped = nullptr;
    const std::shared_ptr<const CaptureMapping>* mapping = nullptr;
};

// One stretch of a frame's captured payload that no stored segment holds yet.
struct NewStretch {
    uint64_t from = 0;  // positions in the chain's sequence space
    uint64_t to = 0;
    int64_t wire = 0;   // the bytes it stands for as sent (beyond `to` when the frame was cut)
};

// The byte-range rule for one frame's payload at `from` (captured up to capturedEnd, sent up to
// wireEnd) against the segments held in the chain: every byte already held stays as held. Fills
// `fresh` with the stretches the frame adds, in order. Held bytes that the frame repeats with
// other values mark the segment holding them (repeatDiffers), unless the frame is a keep-alive
// (one byte). A held segment sent longer than it was captured claims the bytes after its
// captured ones only until a copy brings some of them.
void SplitByHeldBytes(TcpChainIndex& x, uint64_t from, uint64_t capturedEnd, uint64_t wireEnd, const uint8_t* payload,
                      bool keepAlive, std::vector<NewStretch>& fresh) {
    fresh.clear();
    if (x.blocks.empty() || from >= x.heldEnd) {
        fresh.push_back({from, capturedEnd, static_cast<int64_t>(wireEnd - from)});
        return;
    }
    // Every segment whose bytes may meet the frame's: it starts less than maxLength in front.
    std::vector<TcpSegment*> met;
    const uint64_t low = from > x.maxLength ? from - x.maxLength : 0;
    for (ChainBlock& b : x.blocks) {
        if (b.minSeq >= wireEnd || b.maxSeq < low) continue;
        for (auto it = b.map.lower_bound(low); it != b.map.end() && (*it)->Position() < wireEnd; ++it) {
            TcpSegment* s = *it;
            const uint64_t reach = static_cast<uint64_t>(std::max({s->wireLength, s->capturedLength, 0}));
            if (s->Position() + reach > from) met.push_back(s);
        }
    }
    // The captured bytes held within the frame's, compared with the frame's own.
    std::vector<std::pair<uint64_t, uint64_t>> held;
    uint64_t nextHeld = wireEnd;  // the first held byte behind the frame's captured ones
    for (TcpSegment* s : met) {
        if (s->Payload() == nullptr || s->capturedLength <= 0) continue;
        const uint64_t start = s->Position();
        const uint64_t end = start + static_cast<uint64_t>(s->capturedLength);
        if (start >= capturedEnd) {
            nextHeld = std::min(nextHeld, start);
            continue;
        }
        const uint64_t a = std::max(from, start);
        const uint64_t b = std::min(capturedEnd, end);
        if (a >= b) continue;
        held.emplace_back(a, b);
        if (!keepAlive && !s->repeatDiffers &&
            std::memcmp(s->Payload() + (a - start), payload + (a - from), static_cast<size_t>(b - a)) != 0)
            s->repeatDiffers = true;
    }
    std::sort(held.begin(), held.end());
    uint64_t at = from;
    for (const auto& [a, b] : held) {
        if (a > at) fresh.push_back({at, a, static_cast<int64_t>(a - at)});
        at = std::max(at, b);
    }
    if (at < capturedEnd) {
        const uint64_t sentTo = std::max(capturedEnd, std::min(wireEnd, nextHeld));
        fresh.push_back({at, capturedEnd, static_cast<int64_t>(sentTo - at)});
    }
    // Bytes a held segment was sent with but not captured are a hole only until a copy brings them.
    for (const NewStretch& n : fresh) {
        for (TcpSegment* s : met) {
            const uint64_t capturedTo = s->Position() + static_cast<uint64_t>(std::max(s->capturedLength, 0));
            const uint64_t sentTo = s->Position() + static_cast<uint64_t>(std::max(s->wireLength, 0));
            if (capturedTo <= n.from && n.from < sentTo) s->wireLength = static_cast<int32_t>(n.from - s->Position());
        }
    }
}

// After a segment received its bytes: the bounds its chain's index keeps.
void NoteHeld(TcpChainIndex* x, const TcpSegment& s) {
    if (x == nullptr) return;
    const uint64_t length = static_cast<uint64_t>(std::max({s.wireLength, s.capturedLength, 0}));
    x->maxLength = std::max(x->maxLength, length);
    x->heldEnd = std::max(x->heldEnd, s.Position() + length);
}

// A frame contributes only the bytes of its payload not yet held, each stretch of them as a
// segment of its own; bytes already held stay whatever the later frame's start, length or
// position (a retransmission, a copy from another interface, a longer or shorter copy). A frame
// that adds nothing is a retransmission. `connection` receives the connection the frame went to.
TcpStoreResult PlaceFrame(TcpConnectionArray& connections, const TcpFrameInfo& f, bool keep, const FrameBytes& bytes,
                          TcpConnection*& connection) {
    const Located l = Locate(connections, f.destination, f.source, f.destinationPort, f.sourcePort, f.seq, f.ack,
                             f.flags, f.capturedLength > 0 && f.tcpHeaderLength >= 20, f.path);
    connection = l.Fresh() ? nullptr : l.connection;
    // A fresh connection takes one offer only: the frame adds all its bytes at once.
    auto offer = [&](uint32_t seq, bool replace) {
        const Offer o{f.frameNumber, 0, seq, f.ack, f.flags, keep, replace};
        Placed p = PlaceLocated(connections, l, f.destination, f.source, f.destinationPort, f.sourcePort, o, f.path);
        if (p.connection != nullptr) connection = p.connection;
        return p;
    };
    // An RST's payload is no stream data (a stack may put diagnostic text there).
    const bool resetPayload = (f.flags & kTcpRst) != 0 && f.capturedLength > 0;
    if (f.capturedLength <= 0 || resetPayload) {
        if (!(f.flags & kTcpSyn)) return resetPayload ? TcpStoreResult::ResetPayload : TcpStoreResult::Ignored;
        TcpSegment* s = offer(f.seq, true).segment;
        if (!s) return TcpStoreResult::NoPlace;
        s->seconds = f.seconds;
        s->microseconds = f.microseconds;
        return TcpStoreResult::Stored;
    }
    // A header shorter than the fixed 20 bytes leaves no place where the payload begins.
    if (f.tcpHeaderLength < 20) return TcpStoreResult::Ignored;

    const int64_t length = int64_t{f.tcpHeaderLength} + f.capturedLength;
    if (length > std::numeric_limits<int32_t>::max()) return TcpStoreResult::NoMemory;
    capture::FrameBytesPtr buffer;
    const uint8_t* stored = bytes.mapped;
    if (stored == nullptr) {
        buffer = capture::AllocateFrameBytes(static_cast<size_t>(length));
        if (!buffer) return TcpStoreResult::NoMemory;
        if (!bytes.read || !bytes.read(bytes.context, buffer.get(), static_cast<size_t>(length)))
            return TcpStoreResult::ReadError;
        stored = buffer.get();
    }
    const uint8_t* payload = stored + f.tcpHeaderLength;
    int64_t wire = std::max<int64_t>(f.wireLength, f.capturedLength);
    int64_t captured = f.capturedLength;
    // Bytes at or past the direction's FIN are no stream data: the frame keeps those before it.
    bool pastFin = false;
    if (!l.Fresh()) {
        const TcpConnection& c = *l.connection;
        if (l.forward ? c.requestorFinKnown : c.acceptorFinKnown) {
            const int64_t room = SeqDistance(f.seq, l.forward ? c.requestorFinAt : c.acceptorFinAt);
            if (room <= 0) return TcpStoreResult::PastFin;
            if (room < wire) {
                pastFin = true;
                wire = room;
                captured = std::min(captured, room);
            }
        }
    }

    // The stretches the frame adds, as offsets into its payload.
    std::vector<NewStretch> fresh;
    if (l.Fresh()) {
        fresh.push_back({0, static_cast<uint64_t>(captured), wire});
    } else {
        TcpConnection& c = *l.connection;
        TcpSegment*& head = l.forward ? c.requestorChain : c.acceptorChain;
        std::unique_ptr<TcpChainIndex>& index = l.forward ? c.requestorIndex : c.acceptorIndex;
        if (!index) index = std::make_unique<TcpChainIndex>();
        if (index->head != head) Rebuild(*index, head);
        const uint64_t from = PositionOf(index->maxSeq, f.seq);
        SplitByHeldBytes(*index, from, from + static_cast<uint64_t>(captured), from + static_cast<uint64_t>(wire),
                         payload, f.wireLength <= 1, fresh);
        for (NewStretch& n : fresh) {
            n.from -= from;
            n.to -= from;
        }
    }
    if (fresh.empty()) return pastFin ? TcpStoreResult::PastFin : TcpStoreResult::Retransmit;

    TcpStoreResult result = TcpStoreResult::NoPlace;
    for (size_t i = 0; i < fresh.size(); ++i) {
        const NewStretch& n = fresh[i];
        capture::FrameBytesPtr own;
        const uint8_t* bytesOfStretch = stored;
        if (bytes.mapped == nullptr) {
            if (i + 1 == fresh.size()) {
                own = std::move(buffer);
            } else {
                // Each segment owns its copy of the frame's bytes.
                own = capture::AllocateFrameBytes(static_cast<size_t>(length));
                if (!own) return TcpStoreResult::NoMemory;
                std::memcpy(own.get(), stored, static_cast<size_t>(length));
            }
            bytesOfStretch = own.get();
        }
        const Placed p = offer(f.seq + static_cast<uint32_t>(n.from), false);
        TcpSegment* s = p.segment;
        if (s == nullptr || s->stored != nullptr) continue;
        s->bufferLength = static_cast<int32_t>(length);
        s->capturedLength = static_cast<int32_t>(n.to - n.from);
        s->wireLength = static_cast<int32_t>(n.wire);
        s->seconds = f.seconds;
        s->microseconds = f.microseconds;
        if (own)
            s->Own(std::move(own));
        else
            s->stored = bytesOfStretch;
        s->SetPayload(bytesOfStretch + f.tcpHeaderLength + n.from);
        NoteHeld(p.index, *s);
        result = TcpStoreResult::Stored;
    }
    // The connection keeps every mapping its segments point into: a segment stored from an
    // earlier mapping (another file read into the same array) must not lose its bytes.
    if (result == TcpStoreResult::Stored && bytes.mapped != nullptr && connection != nullptr) {
        std::vector<std::shared_ptr<const CaptureMapping>>& kept = connection->mappings;
        if (std::find(kept.begin(), kept.end(), *bytes.mapping) == kept.end()) kept.push_back(*bytes.mapping);
    }
    return pastFin && result == TcpStoreResult::Stored ? TcpStoreResult::PastFin : result;
}

// Places the frame; it then adds to its incarnation's sequence spaces, and a FIN or RST ends
// the incarnation.
TcpStoreResult StoreFrame(TcpConnectionArray& connections, const TcpFrameInfo& f, bool keep, const FrameBytes& bytes,
                          TcpConnection** placedOut) {
    TcpConnection* c = nullptr;
    const TcpStoreResult result = PlaceFrame(connections, f, keep, bytes, c);
    if (placedOut != nullptr) *placedOut = c;
    if (c == nullptr) return result;
    const bool fromRequestor = c->requestorIp == f.source && c->requestorPort == f.sourcePort;
    // A reset's sequence number may be any (one answering a segment without ACK is 0).
    if (!(f.flags & kTcpRst)) {
        const uint32_t span = static_cast<uint32_t>(std::max<int32_t>(f.wireLength, 0)) +
                              ((f.flags & kTcpSyn) ? 1u : 0u) + ((f.flags & kTcpFin) ? 1u : 0u);
        (fromRequestor ? c->requestorSpace : c->acceptorSpace).Add(f.seq, f.seq + span);
    }
    if (f.flags & kTcpAck) (fromRequestor ? c->acceptorSpace : c->requestorSpace).Add(f.ack, f.ack);
    if (!(f.flags & (kTcpFin | kTcpRst | kTcpAck))) return result;
    if (f.flags & kTcpAck) (fromRequestor ? c->requestorAcks : c->acceptorAcks).Add(f.ack, (f.flags & kTcpFin) != 0);
    if (f.flags & kTcpFin) {
        bool& known = fromRequestor ? c->requestorFinKnown : c->acceptorFinKnown;
        if (!known) {
            known = true;
            (fromRequestor ? c->requestorFinAt : c->acceptorFinAt) =
                f.seq + static_cast<uint32_t>(std::max<int32_t>(f.wireLength, 0));
        }
    }
    // Closed both ways: a reset, or each side's FIN acknowledged by the other.
    if (f.flags & kTcpRst) c->reset = true;
    if (f.flags & kTcpAck) {
        if (fromRequestor && c->acceptorFinKnown && SeqDistance(c->acceptorFinAt + 1, f.ack) >= 0)
            c->acceptorFinAcked = true;
        if (!fromRequestor && c->requestorFinKnown && SeqDistance(c->requestorFinAt + 1, f.ack) >= 0)
            c->requestorFinAcked = true;
    }
    if (f.flags & (kTcpFin | kTcpRst)) {
        c->ended = true;
        // A connection both sides closed, or one reset, expects no more bytes: its placement
        // bookkeeping (an entry per segment) goes now, not when the whole capture is read, so
        // that memory follows the connections still open. A late copy builds it again.
        if ((f.flags & kTcpRst) != 0 || (c->requestorAcks.closed && c->acceptorAcks.closed)) ReleasePlacementIndex(*c);
    }
    return result;
}

}  // namespace

TcpStoreResult StoreTcpFrame(TcpConnectionArray& connections, const TcpFrameInfo& f, bool keep, TcpBytesReader read,
                             void* context, TcpConnection** placed) {
    return StoreFrame(connections, f, keep, FrameBytes{read, context, nullptr, nullptr}, placed);
}

TcpStoreResult StoreMappedTcpFrame(TcpConnectionArray& connections, const TcpFrameInfo& f, bool keep,
                                   const uint8_t* tcpBytes, const std::shared_ptr<const CaptureMapping>& mapping,
                                   TcpConnection** placed) {
    if (placed != nullptr) *placed = nullptr;
    if (tcpBytes == nullptr || !mapping) return TcpStoreResult::ReadError;
    return StoreFrame(connections, f, keep, FrameBytes{nullptr, nullptr, tcpBytes, &mapping}, placed);
}

void ReleaseConnectionBytes(const TcpConnection& connection) {
    for (const TcpSegment* chain : {connection.requestorChain, connection.acceptorChain}) {
        CapturedBytesRelease release;
        capture::PassedBlocks passed;
        for (const TcpSegment* s = chain; s != nullptr; s = s->next) {
            passed.Reach(s);
            if (s->stored != nullptr && !s->OwnsBytes() && s->bufferLength > 0)
                release.Add(s->stored, static_cast<size_t>(s->bufferLength));
        }
    }
}

TcpSegment* CCaptureReader::InsertSegment(TcpConnectionArray& connections, const Ipv4Address& destination,
                                          const Ipv4Address& source, uint16_t destinationPort, uint16_t sourcePort,
                                          double frameNumber, uint32_t seq, uint32_t ack, uint8_t flags, bool keep,
                                          bool replace) {
    return InsertTcpSegment(connections, destination, source, destinationPort, sourcePort, frameNumber, seq, ack,
                            flags, keep, replace);
}
