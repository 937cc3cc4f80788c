/*
 * Turns running flag counters into counts per connection, and walks segment chains for byte
 * figures, exchange times and the list of registered segments. The counters belong to a directed
 * endpoint pair and path, so connections that reuse a pair share them. SplitFlagStatistics fixes
 * the old connection's share and leaves a baseline in the fresh one, which the merge functions
 * later subtract. The split therefore has to run before the frame opening the fresh connection is
 * counted.
 */
#include "analyser/capture/ConnectionStatistics.h"

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/SegmentPager.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// The counts of `now` that came after `before`; the SYN and FIN sequence numbers only when a
// SYN or FIN came after it.
TcpFlagStats CountsSince(const TcpFlagStats& now, const TcpFlagStats& before) {
    // `before` must be an earlier reading of the same counter, or the differences make no sense.
    // With syn 1 before and 2 now, one SYN is left and synSeq stays that of `now`.
    TcpFlagStats d = now;
    d.cwr -= before.cwr;
    d.ece -= before.ece;
    d.urg -= before.urg;
    d.ack -= before.ack;
    d.psh -= before.psh;
    d.rst -= before.rst;
    d.syn -= before.syn;
    d.fin -= before.fin;
    d.segmentCount -= before.segmentCount;
    if (d.syn == 0) d.synSeq = 0;
    if (d.fin == 0) d.finSeq = 0;
    return d;
}

}  // namespace

void SplitFlagStatistics(TcpConnection& old, TcpConnection& fresh, FlagStatsMap& map) {
    // The key names the receiving endpoint first, so the acceptor's segments are found under the
    // requestor's address. The subscript adds an entry for a direction that has none yet.
    const TcpFlagStats acceptor =
        map[FlagStatsKey(old.requestorIp, old.requestorPort, old.acceptorIp, old.acceptorPort, old.path)];
    const TcpFlagStats requestor =
        map[FlagStatsKey(old.acceptorIp, old.acceptorPort, old.requestorIp, old.requestorPort, old.path)];
    // The old connection may itself have followed another on this pair, so its own baseline comes
    // off: 25 segments now and 10 before it leave it 15.
    old.acceptorSent = CountsSince(acceptor, old.AcceptorBefore());
    old.requestorSent = CountsSince(requestor, old.RequestorBefore());
    // Counters follow endpoints, not roles. When the old acceptor's endpoint is not the fresh
    // acceptor, the two readings are swapped, so that each baseline matches the direction it is
    // later subtracted from.
    const bool sameRoles = fresh.acceptorIp == old.acceptorIp && fresh.acceptorPort == old.acceptorPort;
    fresh.before = std::make_unique<TcpConnection::CountsBefore>(
        TcpConnection::CountsBefore{sameRoles ? acceptor : requestor, sameRoles ? requestor : acceptor});
}

void MergeFlagStatistics(TcpConnectionArray& connections, FlagStatsMap& map, bool move,
                         TcpConnectionArray* finished) {
    // Going from last to first lets erase(i) run without shifting entries still to be visited.
    for (size_t i = connections.size(); i-- > 0;) {
        TcpConnection* c = connections[i];
        if (!c) continue;
        if (c->superseded) {  // its counts were fixed when the next incarnation began
            // The map keys are left in place here, because the connection that took over the pair
            // still counts under them.
            if (move && finished) {
                finished->push_back(c);
                connections.erase(i);
            }
            continue;
        }
        // A: toward the requestor, so the acceptor's segments. B: the requestor's segments.
        const std::string keyA = FlagStatsKey(c->requestorIp, c->requestorPort, c->acceptorIp, c->acceptorPort, c->path);
        const std::string keyB = FlagStatsKey(c->acceptorIp, c->acceptorPort, c->requestorIp, c->requestorPort, c->path);
        auto a = map.find(keyA);
        auto b = map.find(keyB);
        // Without move the directions are independent: one that has no counter keeps the figures
        // the connection already holds.
        if (!move) {
            if (a != map.end()) c->acceptorSent = CountsSince(a->second, c->AcceptorBefore());
            if (b != map.end()) c->requestorSent = CountsSince(b->second, c->RequestorBefore());
            continue;
        }
        // Moving needs counters for both directions; otherwise the connection stays and its
        // figures are not touched.
        if (a == map.end() || b == map.end()) continue;
        const TcpFlagStats sentA = CountsSince(a->second, c->AcceptorBefore());
        const TcpFlagStats sentB = CountsSince(b->second, c->RequestorBefore());
        const bool endedA = sentA.fin != 0 || sentA.rst != 0;
        const bool endedB = sentB.fin != 0 || sentB.rst != 0;
        const bool reset = sentA.rst != 0 || sentB.rst != 0;  // ends both sides at once
        if (!reset && (!endedA || !endedB)) continue;
        c->acceptorSent = sentA;
        c->requestorSent = sentB;
        // Dropping both keys makes a later connection on this pair start from zero. Without a
        // `finished` list the counts are still written, but the connection and its keys stay.
        if (finished) {
            finished->push_back(c);
            connections.erase(i);
            map.erase(a);
            map.erase(b);
        }
    }
}

// Same steps as the map version, including the swap of the baselines when the roles changed.
void SplitFlagStatistics(TcpConnection& old, TcpConnection& fresh, FlagStatsTable& table) {
    const TcpFlagStats acceptor = table.At(old.requestorIp, old.requestorPort, old.acceptorIp, old.acceptorPort, old.path);
    const TcpFlagStats requestor =
        table.At(old.acceptorIp, old.acceptorPort, old.requestorIp, old.requestorPort, old.path);
    old.acceptorSent = CountsSince(acceptor, old.AcceptorBefore());
    old.requestorSent = CountsSince(requestor, old.RequestorBefore());
    const bool sameRoles = fresh.acceptorIp == old.acceptorIp && fresh.acceptorPort == old.acceptorPort;
    fresh.before = std::make_unique<TcpConnection::CountsBefore>(
        TcpConnection::CountsBefore{sameRoles ? acceptor : requestor, sameRoles ? requestor : acceptor});
}

void MergeFlagStatistics(TcpConnectionArray& connections, const FlagStatsTable& table) {
    for (size_t i = connections.size(); i-- > 0;) {
        TcpConnection* c = connections[i];
        if (!c) continue;
        // A: toward the requestor, so the acceptor's segments. B: the requestor's segments.
        MergeFlagCounts(*c, table.Find(c->requestorIp, c->requestorPort, c->acceptorIp, c->acceptorPort, c->path),
                        table.Find(c->acceptorIp, c->acceptorPort, c->requestorIp, c->requestorPort, c->path));
    }
}

// The counts are replaced, not added to, so a repeated call with newer counters simply brings them
// up to date.
void MergeFlagCounts(TcpConnection& c, const TcpFlagStats* acceptorSegments, const TcpFlagStats* requestorSegments) {
    if (c.superseded) return;  // its counts were fixed when the next incarnation began
    if (acceptorSegments != nullptr) c.acceptorSent = CountsSince(*acceptorSegments, c.AcceptorBefore());
    if (requestorSegments != nullptr) c.requestorSent = CountsSince(*requestorSegments, c.RequestorBefore());
}

namespace {

// A copy of bytes the stream already carried (a kept retransmission or duplicate): it lies
// wholly at or before `front`, the sequence number just past the furthest byte seen so far.
bool IsRepeat(const TcpSegment& s, bool started, uint32_t front) {
    // With front 1500, a segment at 1000 of 500 bytes ends at 1500 and is a repeat; one at 1200 of
    // 500 bytes ends at 1700 and is not. A segment without payload at front counts as a repeat
    // too.
    return started && !(s.flags & kTcpSyn) && SeqDistance(s.seq + static_cast<uint32_t>(s.wireLength), front) >= 0;
}

}  // namespace

void GetByteStreamStatistics(const TcpSegment* chain, int64_t& bytes, int64_t& captured, int64_t& notCaptured,
                             int64_t& missed, ByteStreamGapMap* gaps) {
    bytes = captured = notCaptured = missed = 0;
    // Repeated copies count as captured bytes but span nothing: the distances are taken
    // between the segments that advance the stream, in sequence space.
    std::vector<const TcpSegment*> advancing;
    bool started = false;
    uint32_t front = 0;
    capture::PassedBlocks passed;  // a long connection's blocks are paged out behind the walk
    for (const TcpSegment* s = chain; s; s = s->next) {
        passed.Reach(s);
        captured += s->capturedLength;
        notCaptured += int64_t{s->wireLength} - s->capturedLength;
        // A SYN opens a new numbering, so the following segments must not be measured against the
        // old front.
        if (s->flags & kTcpSyn) started = false;
        if (IsRepeat(*s, started, front)) continue;
        advancing.push_back(s);
        // A SYN uses up one sequence number itself. Front only moves forward, so an overlapping
        // segment that ends earlier cannot pull it back.
        const uint32_t end = s->seq + static_cast<uint32_t>(s->wireLength) + ((s->flags & kTcpSyn) ? 1u : 0u);
        if (!started || SeqBefore(front, end)) front = end;
        started = true;
    }
    passed.Leave();
    // This second pass measures each segment against the next advancing one, which is known only
    // once the repeats have been dropped.
    for (size_t i = 0; i < advancing.size(); ++i) {
        const TcpSegment* s = advancing[i];
        passed.Reach(s);
        const TcpSegment* n = i + 1 < advancing.size() ? advancing[i + 1] : nullptr;
        if ((s->flags & kTcpSyn) && n && !(n->flags & kTcpSyn)) {
            // The stream's first byte follows the SYN's sequence number: bytes between them that
            // no segment carries were missed like any others.
            const uint32_t first = s->seq + 1 + static_cast<uint32_t>(s->wireLength);
            // A SYN at 100 without payload makes 101 the first byte expected; if the next segment
            // starts at 111, 10 bytes were missed. An earlier start counts as no gap.
            const int64_t d = SeqBefore(n->seq, first) ? 0 : SeqDistance(first, n->seq);
            bytes += s->wireLength + d;
            if (d > 0) {
                missed += d;
                // The key is the whole part of frameKey, and a later gap under the same number
                // replaces the earlier one. The map is not cleared here, so entries from before
                // the call remain.
                if (gaps) (*gaps)[static_cast<int64_t>(std::floor(s->frameKey))] = d;
            }
            continue;
        }
        // There is no usable distance to a successor here, so the segment counts with its own
        // length.
        if (!n || (s->flags & kTcpSyn) || SeqBefore(n->seq, s->seq)) {
            bytes += s->wireLength;
            continue;
        }
        // A segment at 1000 of 500 bytes followed by one at 1700 spans 700 bytes, 200 of them
        // missed. If the next starts at 1300, only 300 are counted here, so the overlap is not
        // counted twice.
        const int64_t d = SeqDistance(s->seq, n->seq);
        bytes += d;
        if (d > s->wireLength) {
            missed += d - s->wireLength;
            if (gaps) (*gaps)[static_cast<int64_t>(std::floor(s->frameKey))] = d - s->wireLength;
        }
    }
}

uint64_t CapturedBytes(const TcpConnection& connection) {
    uint64_t total = 0;
    capture::PassedBlocks passed;
    for (const TcpSegment* chain : {connection.requestorChain, connection.acceptorChain})
        for (const TcpSegment* s = chain; s != nullptr; s = s->next) {
            passed.Reach(s);
            // A negative length counts as zero; converted to unsigned as it is, it would become a
            // huge number.
            total += static_cast<uint64_t>(std::max(s->bufferLength, 0));
        }
    return total;
}

void FreeConnections(TcpConnectionArray* connections) {
    if (!connections) return;
    // Deleting a null entry does nothing. The array object itself stays with the caller, but
    // pointers to its connections or their segments are dangling afterwards.
    for (TcpConnection* c : *connections) delete c;  // a connection frees its chains
    connections->clear();
}

// ---- reader operations ----

TcpSegment* CCaptureReader::FindSegmentByFrame(TcpSegment* chain, double frameNumber) {
    // A frame between two segments belongs to the earlier one: with keys 10, 14 and 20, frame 12
    // finds the segment of 10. The last segment needs an exact match, so 20 finds it and 25 gives
    // null.
    for (TcpSegment* s = chain; s; s = s->next) {
        if (!s->next) return s->frameKey == frameNumber ? s : nullptr;
        if (frameNumber >= std::floor(s->frameKey) && frameNumber < std::floor(s->next->frameKey)) return s;
    }
    return nullptr;
}

namespace {

// The last segment of the burst that begins at `first`: the one just before `nextBurst`
// in the chain, or the chain's last.
const TcpSegment* BurstEnd(const TcpSegment* first, const TcpSegment* nextBurst) {
    const TcpSegment* s = first;
    while (s->next && s->next != nextBurst) s = s->next;
    return s;
}

void AddDuration(uint32_t& seconds, uint32_t& microseconds, uint32_t fromS, uint32_t fromU, uint32_t toS,
                 uint32_t toU) {
    // The carry keeps the microseconds below one million: a total of 2 s 700000 us plus 1 s 500000
    // us becomes 4 s 200000 us.
    uint32_t ds = 0, du = 0;
    SubtractTime(toS, toU, fromS, fromU, ds, du);
    seconds += ds;
    microseconds += du;
    if (microseconds >= 1000000) {
        seconds += microseconds / 1000000;
        microseconds %= 1000000;
    }
}

}  // namespace

// Pairs the bursts by index, the requestor's burst i being answered by the acceptor's burst i.
// Each side is timed from the end of the other's preceding burst to the end of its own. If the
// requestor's first burst runs from 1.0 to 1.2, the answer ends at 1.5 and the next request at
// 1.9, the requestor gets 0.2 + 0.4 s and the acceptor 0.3 s.
void CCaptureReader::GetTransferTimes(const TcpBurstArray* requestorBursts, const TcpBurstArray* acceptorBursts,
                                      uint32_t& requestorSeconds, uint32_t& requestorMicroseconds,
                                      uint32_t& acceptorSeconds, uint32_t& acceptorMicroseconds,
                                      std::vector<TimeSequenceItem>* requestorItems,
                                      std::vector<TimeSequenceItem>* acceptorItems) {
    // A null argument leaves the totals as they were, not zeroed. The item lists are appended to,
    // so the caller clears them if needed.
    if (!requestorBursts || !acceptorBursts || !requestorItems || !acceptorItems) return;
    requestorSeconds = requestorMicroseconds = acceptorSeconds = acceptorMicroseconds = 0;
    const TcpBurstArray& req = *requestorBursts;
    const TcpBurstArray& acc = *acceptorBursts;
    auto end = [](const TcpBurstArray& bursts, size_t i) {
        return BurstEnd(bursts[i], i + 1 < bursts.size() ? bursts[i + 1] : nullptr);
    };
    for (size_t i = 0; i < req.size(); ++i) {
        // A null requestor entry also skips the acceptor's burst of that index, which has no
        // starting time without it.
        if (!req[i]) continue;
        const TcpSegment* first = req[i];
        const TcpSegment* last = end(req, i);
        // Without a preceding acceptor burst, the time runs from the requestor burst's own first
        // segment.
        const TcpSegment* start = (i > 0 && i - 1 < acc.size() && acc[i - 1]) ? end(acc, i - 1) : first;
        requestorItems->push_back({start->seconds, start->microseconds, last->seconds, last->microseconds});
        AddDuration(requestorSeconds, requestorMicroseconds, start->seconds, start->microseconds, last->seconds,
                    last->microseconds);
        if (i < acc.size() && acc[i]) {
            const TcpSegment* accLast = end(acc, i);
            acceptorItems->push_back({last->seconds, last->microseconds, accLast->seconds, accLast->microseconds});
            AddDuration(acceptorSeconds, acceptorMicroseconds, last->seconds, last->microseconds, accLast->seconds,
                        accLast->microseconds);
        }
    }
}

uint64_t CCaptureReader::GetBufferedBytes(const TcpConnectionArray& connections) {
    uint64_t total = 0;
    for (const TcpConnection* c : connections) {
        if (!c) continue;
        for (const TcpSegment* chain : {c->requestorChain, c->acceptorChain})
            for (const TcpSegment* s = chain; s; s = s->next)
                if (s->bufferLength > 0) total += static_cast<uint64_t>(s->bufferLength);
    }
    return total;
}

// Enters the address of each segment of both chains; UnregisterSegments takes the same walk to
// remove them.
void CCaptureReader::RegisterSegments(const TcpConnectionArray& connections) {
    for (const TcpConnection* c : connections) {
        if (!c) continue;
        for (const TcpSegment* chain : {c->requestorChain, c->acceptorChain})
            for (const TcpSegment* s = chain; s; s = s->next) PackDataList().Add(s);
    }
}

// Has to run while the segments still exist, so before FreeConnections, since it follows the
// chains to find what to remove.
void CCaptureReader::UnregisterSegments(const TcpConnectionArray& connections) {
    for (const TcpConnection* c : connections) {
        if (!c) continue;
        for (const TcpSegment* chain : {c->requestorChain, c->acceptorChain})
            for (const TcpSegment* s = chain; s; s = s->next) PackDataList().Remove(s);
    }
}
