/*
 * Collects IP fragments until a datagram has no gap, then writes it out behind a made-up link
 * header and a patched copy of its own IP header. Add first checks a fragment against the
 * datagrams finished lately, then merges its bytes into the waiting entry, and either hands the
 * result over or trims the waiting map. The byte count shared by these steps follows buffer
 * capacity, so growing or removing an entry must adjust it. Finish turns whatever still waits into
 * counts, so it belongs after the last Add.
 */
#include "analyser/capture/IpFragments.h"

#include <algorithm>
#include <cstring>

namespace capture {

namespace {

// Inserts [from, to) into a sorted list of disjoint ranges, joining neighbours.
void Hold(std::vector<std::pair<uint32_t, uint32_t>>& held, uint32_t from, uint32_t to) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    out.reserve(held.size() + 1);
    bool placed = false;
    for (const auto& r : held) {
        // Both comparisons are strict so that ranges which only touch are joined too: [8,16) put
        // into [0,8) and [16,24) gives the single range [0,24). The test for a whole datagram
        // relies on that.
        if (r.second < from) {
            out.push_back(r);
        } else if (to < r.first) {
            if (!placed) out.emplace_back(from, to), placed = true;
            out.push_back(r);
        } else {
            from = std::min(from, r.first);
            to = std::max(to, r.second);
        }
    }
    if (!placed) out.emplace_back(from, to);
    held.swap(out);
}

}  // namespace

void IpFragmentReassembly::Conflict(int64_t frame) {
    if (notes_.conflicting++ == 0) notes_.firstConflicting = frame;
}

void IpFragmentReassembly::Oversize(int64_t frame) {
    if (notes_.oversized++ == 0) notes_.firstOversized = frame;
}

bool IpFragmentReassembly::Repeats(const Key& key, uint32_t offset, const uint8_t* data, size_t dataBytes,
                                   int64_t frame) {
    // A key that is waiting again belongs to a newer datagram, so its fragments are not measured
    // against the finished one.
    if (pending_.count(key) != 0) return false;
    for (auto it = done_.begin(); it != done_.end(); ++it) {
        if (it->key != key) continue;
        // The offset is tested first, so the subtraction cannot wrap. With 3000 bytes finished,
        // 100 bytes at 2960 exceed the 40 left.
        if (offset > it->data.size() || dataBytes > it->data.size() - offset) {
            done_.erase(it);  // bytes the datagram made whole did not hold: a new datagram
            return false;
        }
        if (std::memcmp(it->data.data() + offset, data, dataBytes) != 0) Conflict(frame);
        return true;
    }
    return false;
}

void IpFragmentReassembly::Drop(std::map<Key, Pending>::iterator at) {
    // Must run before the erase, and by capacity, the measure Add used when it counted them.
    bytes_ -= at->second.data.capacity() + at->second.header.capacity();
    pending_.erase(at);
}

void IpFragmentReassembly::KeepBound(const Key& keep) {
    while (pending_.size() > kMostDatagrams || bytes_ > kMostBytes) {
        auto oldest = pending_.end();
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->first != keep && (oldest == pending_.end() || it->second.arrival < oldest->second.arrival)) oldest = it;
        // Only the datagram just fed is left: it may exceed the byte bound alone, and the loop
        // would otherwise never end.
        if (oldest == pending_.end()) return;
        ++notes_.givenUp;
        if (pending_.size() <= kMostDatagrams) ++notes_.givenUpForBytes;
        Drop(oldest);
    }
}

bool IpFragmentReassembly::Add(const IpFragmentView& f, const uint8_t* header, const uint8_t* data, size_t dataBytes,
                               int64_t frame, std::vector<uint8_t>& datagram) {
    // A capture may hold less than the fragment carried. The missing tail stays a gap, while the
    // total still comes from the stated length.
    dataBytes = std::min<size_t>(dataBytes, f.dataLength);
    if (f.offset > kMostPayload || f.dataLength > kMostPayload - f.offset) {
        Oversize(frame);
        return false;
    }
    std::vector<uint8_t> addresses(f.source.begin(), f.source.end());
    addresses.insert(addresses.end(), f.destination.begin(), f.destination.end());
    Key key{f.v6, std::move(addresses), f.id, f.protocol};
    if (Repeats(key, f.offset, data, dataBytes, frame)) return false;
    auto [it, fresh] = pending_.try_emplace(key);
    Pending& p = it->second;
    if (fresh) {
        p.firstFrame = frame;
        p.arrival = arrivals_++;
    }
    ++p.fragments;
    const uint32_t from = f.offset;
    const uint32_t to = f.offset + f.dataLength;
    if (!f.more) {
        if (p.haveTotal && p.total != to) {
            Conflict(frame);  // a second last fragment that ends elsewhere: the first one stands
        } else {
            p.total = to;
            p.haveTotal = true;
        }
    }
    if (p.haveTotal && to > p.total) {
        Oversize(frame);
        return false;
    }
    if (f.offset == 0 && p.header.empty()) {
        p.header.assign(header, header + f.headerLength);
        bytes_ += p.header.capacity();
    }
    // The captured bytes: those not held yet are taken, those held are compared.
    const uint32_t end = from + static_cast<uint32_t>(dataBytes);
    // Growing fills gaps with zeros; only the held ranges tell which bytes really came.
    if (end > p.data.size()) {
        const size_t before = p.data.capacity();
        p.data.resize(end);
        bytes_ += p.data.capacity() - before;
    }
    bool differs = false;
    // Everything before this position is already copied or compared. With [0,1000) held, a
    // fragment [800,1600) has 800 to 1000 compared and 1000 to 1600 copied.
    uint32_t at = from;
    for (const auto& r : p.held) {
        if (r.second <= at) continue;
        if (r.first >= end) break;
        if (r.first > at) std::memcpy(p.data.data() + at, data + (at - from), r.first - at);
        const uint32_t overlapEnd = std::min(r.second, end);
        const uint32_t overlapFrom = std::max(r.first, at);
        if (std::memcmp(p.data.data() + overlapFrom, data + (overlapFrom - from), overlapEnd - overlapFrom) != 0)
            differs = true;
        at = overlapEnd;
    }
    if (at < end) std::memcpy(p.data.data() + at, data + (at - from), end - at);
    if (differs) Conflict(frame);
    // An empty range would become an entry of its own and spoil the single-range test below.
    if (end > from) Hold(p.held, from, end);

    // Held bytes may reach past the total if the last fragment ended earlier than one already
    // taken; the copies below stop at the total.
    const bool whole = p.haveTotal && !p.header.empty() && p.held.size() == 1 && p.held[0].first == 0 &&
                       p.held[0].second >= p.total;
    if (!whole) {
        KeepBound(key);
        return false;
    }
    // The datagram as one frame: its first fragment's header with the fragment fields cleared.
    const size_t headerLength = p.header.size();
    // The IPv4 length field includes the header, the IPv6 one leaves out the fixed 40 bytes.
    if (headerLength + p.total > kMostPayload + (f.v6 ? 40u : 0u)) {
        Oversize(frame);
        Drop(it);
        return false;
    }
    datagram.assign(14, 0);
    datagram[12] = f.v6 ? 0x86 : 0x08;
    datagram[13] = f.v6 ? 0xDD : 0x00;
    datagram.insert(datagram.end(), p.header.begin(), p.header.end());
    datagram.insert(datagram.end(), p.data.begin(), p.data.begin() + p.total);
    uint8_t* ip = datagram.data() + 14;
    if (f.v6) {
        // Extension headers count as payload: 48 header bytes and 3000 of data give 3008, stored
        // as 0x0B 0xC0.
        const uint32_t payload = static_cast<uint32_t>(headerLength - 40) + p.total;
        ip[4] = static_cast<uint8_t>(payload >> 8);
        ip[5] = static_cast<uint8_t>(payload);
        // The fragment header stays, saying offset 0 and no more fragments.
        ip[headerLength - 8 + 2] = 0;
        ip[headerLength - 8 + 3] = 0;
    } else {
        const uint32_t length = static_cast<uint32_t>(headerLength) + p.total;
        ip[2] = static_cast<uint8_t>(length >> 8);
        ip[3] = static_cast<uint8_t>(length);
        ip[6] &= 0x40;  // don't-fragment kept, more-fragments and offset cleared
        ip[7] = 0;
    }
    ++notes_.reassembled;
    if (done_.size() >= kRemembered) done_.erase(done_.begin());
    // Copied before Drop, which destroys the entry p refers to.
    done_.push_back({key, std::vector<uint8_t>(p.data.begin(), p.data.begin() + p.total)});
    Drop(it);
    return true;
}

void IpFragmentReassembly::Finish() {
    for (const auto& [key, p] : pending_) {
        ++notes_.incomplete;
        notes_.incompleteFragments += p.fragments;
        // The map runs in key order, not by arrival, so the earliest frame has to be searched for;
        // 0 means none yet.
        if (notes_.firstIncomplete == 0 || p.firstFrame < notes_.firstIncomplete) notes_.firstIncomplete = p.firstFrame;
    }
    pending_.clear();
    bytes_ = 0;
}

}  // namespace capture
