// Placing TCP segments in their connection's chains.
//
// A chain is a singly linked list in "sequence order as far as the rules place it". The
// rules are those of a walk from the head: the offer goes to the first stored copy with its
// sequence and acknowledgement numbers, into the first gap in front of a higher sequence
// number, or to the end. To keep millions of segments cheap, each chain carries an index:
// while the chain is non-decreasing in sequence numbers (the normal case) an ordered map
// mirrors it and answers the walk in logarithmic time; an offer above every stored sequence
// number is appended at once; only a chain that holds disordered copies at its end falls
// back to the walk itself.
//
// Two points differ from a literal walk, both to keep byte streams whole:
//  - An offer is placed out of arrival order only behind the chain's last SYN and only when
//    its sequence number is above that SYN's. (Testing "a later SYN" from the insertion
//    point instead would put the data of a reused port's new connection in front of the old
//    connection's SYN whenever the new initial sequence number is the lower one.)
//  - An offer that finds no gap at its place (kept because the caller asked to keep
//    disordered copies) is appended at the end; it is not pushed on into some later,
//    unrelated gap of the stream. A stored copy with the same numbers further on still wins.
#include "analyser/capture/TcpConnection.h"

#include "analyser/capture/CCaptureReader.h"

#include <algorithm>
#include <limits>
#include <map>
#include <new>

struct TcpChainIndex {
    TcpSegment* head = nullptr;     // the head this index describes
    TcpSegment* tail = nullptr;
    TcpSegment* lastSyn = nullptr;  // last segment with SYN in chain order
    bool lastSynKnown = true;
    uint32_t maxSeq = 0;            // no stored sequence number is above it
    bool sorted = true;             // bySeq mirrors the chain, equal keys in chain order
    std::multimap<uint32_t, TcpSegment*> bySeq;
};

TcpConnection::TcpConnection() = default;

TcpConnection::~TcpConnection() {
    FreeSegmentChain(requestorChain);
    FreeSegmentChain(acceptorChain);
}

namespace {

using SeqMap = std::multimap<uint32_t, TcpSegment*>;

SeqMap::iterator FindInMap(SeqMap& map, const TcpSegment* s) {
    auto range = map.equal_range(s->seq);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == s) return it;
    return map.end();
}

void Rebuild(TcpChainIndex& x, TcpSegment* head) {
    x = TcpChainIndex{};
    x.head = head;
    const TcpSegment* prev = nullptr;
    for (TcpSegment* s = head; s; s = s->next) {
        if (prev && s->seq < prev->seq) x.sorted = false;
        if (s->flags & kTcpSyn) x.lastSyn = s;
        x.maxSeq = std::max(x.maxSeq, s->seq);
        x.tail = s;
        prev = s;
    }
    if (x.sorted)
        for (TcpSegment* s = head; s; s = s->next) x.bySeq.emplace_hint(x.bySeq.end(), s->seq, s);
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

TcpSegment* NewSegment(double key, uint32_t seq, uint32_t ack, uint8_t flags) {
    auto* s = new TcpSegment;
    s->frameKey = key;
    s->seq = seq;
    s->ack = ack;
    s->flags = flags;
    return s;
}

// Links `s` after `prev` (in front of the head when prev is null).
void LinkAfter(TcpChainIndex& x, TcpSegment*& head, TcpSegment* prev, TcpSegment* s) {
    TcpSegment* next = prev ? prev->next : head;
    s->next = next;
    if (prev)
        prev->next = s;
    else
        head = s;
    x.head = head;
    if (!next) x.tail = s;
    x.maxSeq = std::max(x.maxSeq, s->seq);
    if (s->flags & kTcpSyn) {
        if (!next || (x.lastSynKnown && !x.lastSyn))
            x.lastSyn = s, x.lastSynKnown = true;
        else
            x.lastSynKnown = false;
    }
    if (!x.sorted) return;
    if ((prev && s->seq < prev->seq) || (next && next->seq < s->seq)) {
        x.sorted = false;
        x.bySeq.clear();
        return;
    }
    x.bySeq.insert(next ? FindInMap(x.bySeq, next) : x.bySeq.end(), {s->seq, s});
}

// Unlinks and frees `s`, whose predecessor is `prev` (null for the head).
void Unlink(TcpChainIndex& x, TcpSegment*& head, TcpSegment* prev, TcpSegment* s) {
    if (prev)
        prev->next = s->next;
    else
        head = s->next;
    x.head = head;
    if (x.tail == s) x.tail = prev;
    if (x.lastSyn == s) x.lastSynKnown = false;
    if (x.sorted) {
        auto it = FindInMap(x.bySeq, s);
        if (it != x.bySeq.end()) x.bySeq.erase(it);
    }
    delete s;
}

// The key of a segment placed between two neighbours: between the frames of the other
// direction that it could have followed and preceded.
double ComputeOrderingKey(double before, double after, uint32_t seq, const TcpSegment* other) {
    const TcpSegment* q = nullptr;  // highest sequence number acknowledging at most `seq`
    const TcpSegment* r = nullptr;  // lowest sequence number acknowledging beyond `seq`
    for (const TcpSegment* o = other; o; o = o->next) {
        if (o->ack <= seq) {
            if (!q || o->seq > q->seq) q = o;
        } else if (!r || o->seq < r->seq) {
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
    uint32_t seq;
    uint32_t ack;
    uint8_t flags;
    bool keep;
    bool replace;
    bool urgent() const { return (flags & kTcpUrg) != 0; }
};

TcpSegment* Append(TcpChainIndex& x, TcpSegment*& head, const Offer& o) {
    TcpSegment* s = NewSegment(o.frame, o.seq, o.ack, o.flags);
    LinkAfter(x, head, x.tail, s);
    return s;
}

TcpSegment* PlaceBetween(TcpChainIndex& x, TcpSegment*& head, TcpSegment* cur, TcpSegment* succ, const Offer& o,
                         const TcpSegment* other) {
    TcpSegment* s = NewSegment(ComputeOrderingKey(cur->frameKey, succ->frameKey, o.seq, other), o.seq, o.ack,
                               o.flags);
    LinkAfter(x, head, cur, s);
    return s;
}

bool HasGap(const TcpSegment* cur, const TcpSegment* succ) {
    return succ->seq - cur->seq > static_cast<uint32_t>(cur->wireLength);
}

enum class Step { Done, Restart };

// Ordered-map form of the walk for a chain that is non-decreasing in sequence numbers.
Step PlaceSorted(TcpChainIndex& x, TcpSegment*& head, const Offer& o, const TcpSegment* other,
                 TcpSegment*& result) {
    auto [lo, hi] = x.bySeq.equal_range(o.seq);
    for (auto it = lo; it != hi; ++it) {
        TcpSegment* match = it->second;
        if (match == head || match->ack != o.ack) continue;
        if (!o.replace) {
            result = match;
            return Step::Done;
        }
        Unlink(x, head, std::prev(it)->second, match);
        return Step::Restart;
    }
    if (hi == x.bySeq.end() || hi == x.bySeq.begin()) {
        result = Append(x, head, o);
        return Step::Done;
    }
    TcpSegment* cur = std::prev(hi)->second;
    TcpSegment* succ = hi->second;
    const TcpSegment* syn = LastSyn(x);
    const bool mayPlace = !o.urgent() && (!syn || syn->seq < o.seq);
    if (!mayPlace)
        result = Append(x, head, o);
    else if (HasGap(cur, succ))
        result = PlaceBetween(x, head, cur, succ, o, other);
    else
        result = o.keep ? Append(x, head, o) : nullptr;
    return Step::Done;
}

// The walk itself, for a chain that holds disordered copies.
Step PlaceByWalk(TcpChainIndex& x, TcpSegment*& head, const Offer& o, const TcpSegment* other,
                 TcpSegment*& result) {
    const TcpSegment* syn = LastSyn(x);
    bool synPassed = syn == nullptr;  // the last SYN is at or before `cur`
    bool placing = !o.urgent();
    for (TcpSegment* cur = head;; cur = cur->next) {
        if (cur == syn) synPassed = true;
        TcpSegment* succ = cur->next;
        if (!succ) {
            result = Append(x, head, o);
            return Step::Done;
        }
        if (succ->seq == o.seq && succ->ack == o.ack) {
            if (!o.replace) {
                result = succ;
                return Step::Done;
            }
            Unlink(x, head, cur, succ);
            return Step::Restart;
        }
        if (placing && o.seq < succ->seq && succ->seq >= cur->seq && synPassed && (!syn || o.seq > syn->seq)) {
            if (HasGap(cur, succ)) {
                result = PlaceBetween(x, head, cur, succ, o, other);
                return Step::Done;
            }
            if (!o.keep) {
                result = nullptr;
                return Step::Done;
            }
            placing = false;  // kept: it goes to the end unless a stored copy matches
        }
    }
}

TcpSegment* PlaceInChain(TcpSegment*& head, std::unique_ptr<TcpChainIndex>& index, const TcpSegment* other,
                         const Offer& o) {
    if (!index) index = std::make_unique<TcpChainIndex>();
    TcpChainIndex& x = *index;
    if (x.head != head) Rebuild(x, head);  // the chain was changed elsewhere

    for (;;) {
        if (!head) {
            TcpSegment* s = NewSegment(o.frame, o.seq, o.ack, o.flags);
            LinkAfter(x, head, nullptr, s);
            return s;
        }
        if (head->seq == o.seq && head->ack == o.ack) {
            if (!o.replace) return head;
            Unlink(x, head, nullptr, head);
            continue;
        }
        if (o.seq < head->seq && !o.urgent() && LastSyn(x) == nullptr) {
            TcpSegment* s = NewSegment(ComputeOrderingKey(0.0, head->frameKey, o.seq, other), o.seq, o.ack, o.flags);
            LinkAfter(x, head, nullptr, s);
            return s;
        }
        if (o.seq > x.maxSeq) return Append(x, head, o);

        TcpSegment* result = nullptr;
        const Step step = x.sorted ? PlaceSorted(x, head, o, other, result) : PlaceByWalk(x, head, o, other, result);
        if (step == Step::Done) return result;
    }
}

}  // namespace

TcpSegment* InsertTcpSegment(TcpConnectionArray& connections, const Ipv4Address& destination,
                             const Ipv4Address& source, uint16_t destinationPort, uint16_t sourcePort,
                             double frameNumber, uint32_t seq, uint32_t ack, uint8_t flags, bool keep,
                             bool replace) {
    bool forward = true;
    TcpConnection* c = connections.Find(destination, destinationPort, source, sourcePort, forward);
    const Offer o{frameNumber, seq, ack, flags, keep, replace};
    if (!c) {
        auto* created = new TcpConnection;
        created->acceptorIp = destination;
        created->acceptorPort = destinationPort;
        created->requestorIp = source;
        created->requestorPort = sourcePort;
        TcpSegment* s = PlaceInChain(created->requestorChain, created->requestorIndex, nullptr, o);
        connections.push_back(created);
        return s;
    }
    if (forward) return PlaceInChain(c->requestorChain, c->requestorIndex, c->acceptorChain, o);
    return PlaceInChain(c->acceptorChain, c->acceptorIndex, c->requestorChain, o);
}

TcpStoreResult StoreTcpFrame(TcpConnectionArray& connections, const TcpFrameInfo& f, bool keep, TcpBytesReader read,
                             void* context) {
    auto offer = [&](bool replace) {
        return InsertTcpSegment(connections, f.destination, f.source, f.destinationPort, f.sourcePort, f.frameNumber,
                                f.seq, f.ack, f.flags, keep, replace);
    };
    if (f.capturedLength <= 0) {
        if (!(f.flags & kTcpSyn)) return TcpStoreResult::Ignored;
        TcpSegment* s = offer(true);
        if (!s) return TcpStoreResult::NoPlace;
        s->seconds = f.seconds;
        s->microseconds = f.microseconds;
        return TcpStoreResult::Stored;
    }
    TcpSegment* s = offer(false);
    if (!s) return TcpStoreResult::NoPlace;
    if (s->buffer && s->capturedLength >= f.capturedLength &&
        ComputeSegmentChecksum(*s, f.source, f.destination) == s->checksum)
        return TcpStoreResult::Retransmit;

    const int64_t length = int64_t{f.tcpHeaderLength} + f.capturedLength;
    if (f.tcpHeaderLength < 20 || length > std::numeric_limits<int32_t>::max()) return TcpStoreResult::NoMemory;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
    if (!buffer) return TcpStoreResult::NoMemory;
    if (!read || !read(context, buffer.get(), static_cast<size_t>(length))) return TcpStoreResult::ReadError;
    if (s->buffer) {
        s = offer(true);
        if (!s) return TcpStoreResult::NoPlace;
    }
    s->bufferLength = static_cast<int32_t>(length);
    s->checksum = f.checksum;
    s->capturedLength = f.capturedLength;
    s->wireLength = f.wireLength;
    s->seconds = f.seconds;
    s->microseconds = f.microseconds;
    s->buffer = std::move(buffer);
    s->payload = s->buffer.get() + f.tcpHeaderLength;
    return TcpStoreResult::Stored;
}

TcpSegment* CCaptureReader::InsertSegment(TcpConnectionArray& connections, const Ipv4Address& destination,
                                          const Ipv4Address& source, uint16_t destinationPort, uint16_t sourcePort,
                                          double frameNumber, uint32_t seq, uint32_t ack, uint8_t flags, bool keep,
                                          bool replace) {
    return InsertTcpSegment(connections, destination, source, destinationPort, sourcePort, frameNumber, seq, ack,
                            flags, keep, replace);
}
