/*
 * Holds the parts TCP connections are built from: address and path text, flag counters per
 * direction, segment storage, and the array that finds a connection by its two endpoints. Pooled
 * segments come from SegmentBlocks::New and live as long as their blocks, so freeing a chain gives
 * back only the bytes they own. TcpConnectionArray files a connection under its roles when added;
 * these may be swapped later, so lookups and removals try both orders. A connection handed on
 * leaves a null place and a record number, from which it is read back. Checksums and overlap
 * trimming work on the segments themselves.
 */
#include "analyser/capture/TcpConnection.h"

#include "analyser/capture/ClosedConnections.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/SegmentPager.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

IpAddress IpAddress::V4(const uint8_t* four) { return IpAddress(four[0], four[1], four[2], four[3]); }

IpAddress IpAddress::V6(const uint8_t* sixteen) {
    IpAddress a;
    std::memcpy(a.bytes_.data(), sixteen, 16);
    a.size_ = 16;
    return a;
}

std::string IpAddress::Text() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(IsV6() ? AF_INET6 : AF_INET, bytes_.data(), text, sizeof text) == nullptr) return {};
    return text;
}

// The brackets keep the colons of an IPv6 address apart from the one FlagStatsKey puts in front of
// the port.
std::string IpAddress::EndpointText() const { return IsV6() ? "[" + Text() + "]" : Text(); }

std::string FlagStatsKey(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
                         uint16_t sourcePort, const std::string& path) {
    std::string key = destination.EndpointText() + ":" + std::to_string(destinationPort) + "->" +
                      source.EndpointText() + ":" + std::to_string(sourcePort);
    if (!path.empty()) key += " via " + capture::ConnectionPathText(path);
    return key;
}

namespace capture {

namespace {

constexpr char kPathVlan = 'v';
constexpr char kPathTunnel = 't';

void PutBe32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t Be32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(in[at + i]);
    return v;
}

void PutAddress(std::string& out, const IpAddress& a) {
    out.push_back(static_cast<char>(a.size()));
    out.append(reinterpret_cast<const char*>(a.data()), a.size());
}

}  // namespace

// Keeps the low 12 bits, the VLAN ID of an 802.1Q tag, so a change in the priority bits above them
// does not make another path. 0x2064 is stored as 0x00 0x64 and reads as VLAN 100.
void ConnectionPath::AddVlan(uint16_t vlanId) {
    bytes_.push_back(kPathVlan);
    bytes_.push_back(static_cast<char>((vlanId >> 8) & 0x0F));
    bytes_.push_back(static_cast<char>(vlanId & 0xFF));
}

void ConnectionPath::AddTunnel(uint8_t kind, const IpAddress& a, const IpAddress& b, uint32_t id) {
    // Both directions of a tunnel name its ends in one order.
    const bool aFirst = a.size() != b.size() ? a.size() < b.size()
                                             : !std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
    // For two IPv4 ends the item takes 16 bytes: the mark, the kind, twice a length byte with four
    // address bytes, and four bytes of id. ConnectionPathText reads them in this order.
    bytes_.push_back(kPathTunnel);
    bytes_.push_back(static_cast<char>(kind));
    PutAddress(bytes_, aFirst ? a : b);
    PutAddress(bytes_, aFirst ? b : a);
    PutBe32(bytes_, id);
}

// Walks the packed bytes item by item and stops at the first one that is unknown or cut short; the
// text made up to there is returned. `at` does not pass the end, so the subtractions from
// path.size() can not wrap.
std::string ConnectionPathText(const std::string& path) {
    std::string text;
    auto next = [&](std::string item) {
        if (!text.empty()) text += ", ";
        text += item;
    };
    size_t at = 0;
    auto address = [&](IpAddress& a) {
        if (at >= path.size()) return false;
        const size_t size = static_cast<uint8_t>(path[at]);
        if ((size != 4 && size != 16) || path.size() - at - 1 < size) return false;
        const auto* bytes = reinterpret_cast<const uint8_t*>(path.data() + at + 1);
        a = size == 4 ? IpAddress::V4(bytes) : IpAddress::V6(bytes);
        at += 1 + size;
        return true;
    };
    while (at < path.size()) {
        const char kind = path[at++];
        if (kind == kPathVlan && path.size() - at >= 2) {
            next("VLAN " + std::to_string((static_cast<uint8_t>(path[at]) << 8) | static_cast<uint8_t>(path[at + 1])));
            at += 2;
        } else if (kind == kPathTunnel && at < path.size()) {
            const auto tunnel = static_cast<TunnelKind>(path[at++]);
            IpAddress a, b;
            if (!address(a) || !address(b) || path.size() - at < 4) break;
            const uint32_t id = Be32(path, at);
            at += 4;
            std::string item = TunnelKindName(tunnel) + " " + a.Text() + "-" + b.Text();
            // GRE names its key only when it is not 0. The VNI and session numbers are shown even
            // when 0, and an IP in IP tunnel shows no id.
            if (tunnel == TunnelKind::Vxlan || tunnel == TunnelKind::Geneve) item += " VNI " + std::to_string(id);
            else if (tunnel == TunnelKind::Erspan) item += " session " + std::to_string(id);
            else if (tunnel == TunnelKind::Gre && id != 0) item += " key " + std::to_string(id);
            next(item);
        } else {
            break;
        }
    }
    return text;
}

std::string TunnelKindName(TunnelKind kind) {
    switch (kind) {
        case TunnelKind::Gre: return "GRE";
        case TunnelKind::Vxlan: return "VXLAN";
        case TunnelKind::Erspan: return "ERSPAN";
        case TunnelKind::Geneve: return "Geneve";
        case TunnelKind::IpInIp: return "IP in IP";
    }
    return "tunnel";
}

}  // namespace capture

TcpFlagStats& AddTcpFlags(TcpFlagStats& s, uint8_t flags, uint32_t seq) {
    ++s.segmentCount;
    if (flags & 0x80) ++s.cwr;
    if (flags & 0x40) ++s.ece;
    if (flags & kTcpUrg) ++s.urg;
    if (flags & kTcpAck) ++s.ack;
    if (flags & kTcpPsh) ++s.psh;
    if (flags & kTcpRst) ++s.rst;
    // A later SYN or FIN replaces the sequence number kept from an earlier one, while the counts
    // keep rising.
    if (flags & kTcpSyn) {
        ++s.syn;
        s.synSeq = seq;
    }
    if (flags & kTcpFin) {
        ++s.fin;
        s.finSeq = seq;
    }
    return s;
}

void TcpSeqSpace::Add(uint32_t from, uint32_t to) {
    // A range that ends before it starts counts as the single point `from`.
    if (SeqBefore(to, from)) to = from;
    if (!known) {
        known = true;
        low = from;
        high = to;
    } else {
        if (SeqBefore(from, low)) low = from;
        if (SeqBefore(high, to)) high = to;
    }
    // Keeps the span at most kWidth wide by giving up the low end. The subtraction is modulo 2^32,
    // so a span across the wrap measures right: from 0xFFFFFF00 to 0x100 is 0x200.
    if (static_cast<uint32_t>(high - low) > kWidth) low = high - kWidth;
}

// Both ends count as inside. With low 1000 and high 2000, 900 is 100 away and 2500 is 500 away.
// `known` is not looked at, so the answer means something only after an Add.
uint32_t TcpSeqSpace::Distance(uint32_t seq) const {
    if (SeqBefore(seq, low)) return low - seq;
    if (SeqBefore(high, seq)) return seq - high;
    return 0;
}

TcpFlagStats& CountTcpFlags(FlagStatsMap& map, const Ipv4Address& destination, uint16_t destinationPort,
                            const Ipv4Address& source, uint16_t sourcePort, uint8_t flags, uint32_t seq,
                            const std::string& path) {
    return AddTcpFlags(map[FlagStatsKey(destination, destinationPort, source, sourcePort, path)], flags, seq);
}


TcpFlagStats& FlagStatsCounter::Count(const Ipv4Address& destination, uint16_t destinationPort,
                                      const Ipv4Address& source, uint16_t sourcePort, uint8_t flags, uint32_t seq,
                                      const std::string& path) {
    const EndpointPair key{destination, source, destinationPort, sourcePort, path};
    auto found = entries_.find(key);
    // The text key is built only the first time a direction is seen; later segments go through the
    // pointer kept here. That needs the map's elements to stay where they are while the counter is
    // in use.
    if (found == entries_.end()) {
        found = entries_.emplace(key, &map_[FlagStatsKey(destination, destinationPort, source, sourcePort, path)]).first;
    }
    return AddTcpFlags(*found->second, flags, seq);
}

namespace {
const TcpFlagStats kNoCounts{};
}  // namespace

const TcpFlagStats& TcpConnection::AcceptorBefore() const { return before ? before->acceptor : kNoCounts; }

const TcpFlagStats& TcpConnection::RequestorBefore() const { return before ? before->requestor : kNoCounts; }

TcpFlagStats& FlagStatsTable::Count(const Ipv4Address& destination, uint16_t destinationPort,
                                    const Ipv4Address& source, uint16_t sourcePort, uint8_t flags, uint32_t seq,
                                    const std::string& path) {
    return AddTcpFlags(At(destination, destinationPort, source, sourcePort, path), flags, seq);
}

TcpFlagStats& FlagStatsTable::At(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
                                 uint16_t sourcePort, const std::string& path) {
    return entries_[EndpointPair{destination, source, destinationPort, sourcePort, path}];
}

const TcpFlagStats* FlagStatsTable::Find(const Ipv4Address& destination, uint16_t destinationPort,
                                         const Ipv4Address& source, uint16_t sourcePort,
                                         const std::string& path) const {
    const auto found = entries_.find(EndpointPair{destination, source, destinationPort, sourcePort, path});
    return found == entries_.end() ? nullptr : &found->second;
}

bool FlagStatsTable::Take(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
                          uint16_t sourcePort, const std::string& path, TcpFlagStats& out) {
    const auto found = entries_.find(EndpointPair{destination, source, destinationPort, sourcePort, path});
    if (found == entries_.end()) return false;
    // Copied before the erase, which ends the entry `found` points to. `out` is left alone when
    // there is no entry.
    out = found->second;
    entries_.erase(found);
    return true;
}

void FlagStatsTable::Put(const Ipv4Address& destination, uint16_t destinationPort, const Ipv4Address& source,
                         uint16_t sourcePort, const std::string& path, const TcpFlagStats& counts) {
    // Replaces counts already there; it does not add to them.
    entries_[EndpointPair{destination, source, destinationPort, sourcePort, path}] = counts;
}

// Hands out records one after another and does not reuse one that was freed. The records stay put
// when blocks_ grows, so a returned pointer stays good until the destructor.
TcpSegment* SegmentBlocks::New() {
    if (used_ == capacity_) {
        // Each block as large as all before it: the capacity doubles, from kFirst to kLargest a block.
        const uint32_t size = static_cast<uint32_t>(std::clamp<size_t>(total_, kFirst, kLargest));
        Block block;
        block.size = size;
        // Only blocks of the largest size match the pager's fixed block size. When the pager has
        // no room, the block comes from the heap instead.
        void* room = paging_ && size == kLargest ? capture::SegmentPager::Take() : nullptr;
        if (room != nullptr) {
            static_assert(capture::SegmentPager::kBlockBytes == sizeof(TcpSegment) * kLargest,
                          "a paged block holds kLargest records");
            block.records = static_cast<TcpSegment*>(room);
            // The mapped room is raw memory, so each record has to be constructed before it is
            // used.
            for (uint32_t i = 0; i < size; ++i) new (&block.records[i]) TcpSegment;
            block.paged = true;
        } else {
            block.records = new TcpSegment[size];
        }
        blocks_.push_back(block);
        capacity_ = size;
        total_ += size;
        used_ = 0;
        // The read has passed the block begun kResidentWhileRead blocks before this one.
        if (blocks_.size() > kResidentWhileRead) {
            // The index moves up by one with each new block, so a paged block is paged out here
            // once. If kResidentWhileRead were 2, the fifth block would page out the third and
            // leave the last two.
            const Block& passed = blocks_[blocks_.size() - 1 - kResidentWhileRead];
            if (passed.paged) capture::SegmentPager::PageOut(passed.records);
        }
    }
    TcpSegment* s = &blocks_.back().records[used_++];
    // Tells FreeSegment and FreeSegmentChain that the record belongs to a block and must not be
    // deleted.
    s->pooled = true;
    return s;
}

SegmentBlocks::~SegmentBlocks() {
    for (const Block& block : blocks_) {
        if (block.paged) {
            // Its records own nothing (their chains were freed first): the room goes back as it is.
            capture::SegmentPager::Give(block.records);
        } else {
            delete[] block.records;
        }
    }
}

size_t SegmentBlocks::PagedBlockCount() const {
    return static_cast<size_t>(std::count_if(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.paged; }));
}

void FreeSegment(TcpSegment* segment) {
    if (segment == nullptr) return;
    if (!segment->pooled) {
        delete segment;  // the buffer goes with it
        return;
    }
    segment->Own(nullptr);
    segment->stored = nullptr;
    segment->SetPayload(nullptr);
    segment->next = nullptr;
}

void FreeSegmentChain(TcpSegment*& chain) {
    TcpSegment* s = chain;
    chain = nullptr;
    capture::PassedBlocks passed;
    while (s) {
        passed.Reach(s);
        TcpSegment* next = s->next;
        // A pooled segment gives back only its own copy: its room goes with the blocks, so a
        // paged block is read and not written again on its way out.
        if (!s->pooled) FreeSegment(s);
        else if (s->OwnsBytes()) s->Own(nullptr);
        s = next;
    }
}

// ---- connections array ----

size_t EndpointPairHash::operator()(const EndpointPair& pair) const {
    // The order of the endpoints matters to the hash, as it does to the key, so a lookup for both
    // directions takes two searches. The path's characters are cast to uint8_t so that the result
    // does not depend on whether char is signed.
    uint64_t h = (uint64_t{pair.firstPort} << 16 | pair.secondPort) * 0x9E3779B97F4A7C15ull;
    for (const IpAddress* a : {&pair.first, &pair.second}) {
        for (size_t i = 0; i < a->size(); ++i) h ^= (*a)[i] + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    }
    for (const char c : pair.path) h ^= static_cast<uint8_t>(c) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
}

TcpConnectionArray::Key TcpConnectionArray::MakeKey(const Ipv4Address& acceptor, uint16_t acceptorPort,
                                                    const Ipv4Address& requestor, uint16_t requestorPort,
                                                    const std::string& path) {
    return Key{acceptor, requestor, acceptorPort, requestorPort, path};
}

TcpConnectionArray::TcpConnectionArray() = default;
TcpConnectionArray::~TcpConnectionArray() = default;
TcpConnectionArray::TcpConnectionArray(TcpConnectionArray&&) noexcept = default;
TcpConnectionArray& TcpConnectionArray::operator=(TcpConnectionArray&&) noexcept = default;

void TcpConnectionArray::push_back(TcpConnection* connection) {
    // The place the entry is about to take. A null entry takes a place too, but is not filed in
    // index_.
    if (connection) connection->arrayPosition = items_.size();
    items_.push_back(connection);
    if (connection)
        index_.emplace(MakeKey(connection->acceptorIp, connection->acceptorPort, connection->requestorIp,
                               connection->requestorPort, connection->path),
                       connection);
}

// The connection has to be alive still, since Unindex reads its endpoints.
void TcpConnectionArray::erase(size_t position) {
    if (position >= items_.size()) return;
    TcpConnection* c = items_[position];
    items_.erase(position);
    // The marks of handed-on connections are kept by position, so they move down with the entries;
    // otherwise a mark would stand at another connection's place.
    if (!handedOn_.empty()) {
        for (size_t i = position; i + 1 < handedOn_.capacity(); ++i) handedOn_.Set(i, handedOn_.Get(i + 1));
        handedOn_.Set(handedOn_.capacity() - 1, HandedOnEntry{});
    }
    // Places behind the gap moved down by one, and PositionOf relies on the number kept in the
    // connection.
    for (size_t i = position; i < items_.size(); ++i)
        if (TcpConnection* moved = items_[i]; moved != nullptr) moved->arrayPosition = i;
    if (superseded_.first == c || superseded_.second == c) superseded_ = {nullptr, nullptr};
    if (c) Unindex(c);
}

void TcpConnectionArray::Unindex(const TcpConnection* c) {
    // The connection was filed under its roles when it was added; they may have been swapped
    // since (SwapConnectionRoles).
    const Key keys[] = {MakeKey(c->acceptorIp, c->acceptorPort, c->requestorIp, c->requestorPort, c->path),
                        MakeKey(c->requestorIp, c->requestorPort, c->acceptorIp, c->acceptorPort, c->path)};
    // A key can hold several connections, so the entry is told by its pointer. The loop ends right
    // after the erase, as `it` is no longer valid then.
    if (!earlier_.empty()) {
        for (const Key& key : keys) {
            auto range = earlier_.equal_range(key);
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second.second == c) {
                    earlier_.erase(it);
                    break;
                }
            }
        }
    }
    for (const Key& key : keys) {
        auto range = index_.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == c) {
                index_.erase(it);
                return;
            }
        }
    }
}

void TcpConnectionArray::Supersede(TcpConnection* old, TcpConnection* fresh) {
    old->superseded = true;
    // Taken out before the fresh one is filed, so Find does not meet the old incarnation. It also
    // has to come before the entry in earlier_ is made, because Unindex removes from there as
    // well.
    Unindex(old);
    push_back(fresh);
    superseded_ = {old, fresh};
    // The superseded incarnation stays one of its key's, the oldest leaving past the bound.
    const Key key = MakeKey(old->acceptorIp, old->acceptorPort, old->requestorIp, old->requestorPort, old->path);
    earlier_.emplace(key, std::make_pair(supersededCount_++, old));
    auto range = earlier_.equal_range(key);
    // The count given at filing rises with each call, so the smallest one in the key's range is
    // the oldest.
    if (static_cast<size_t>(std::distance(range.first, range.second)) > kMostEarlierIncarnations) {
        auto oldest = range.first;
        for (auto it = range.first; it != range.second; ++it)
            if (it->second.first < oldest->second.first) oldest = it;
        earlier_.erase(oldest);
    }
}

size_t TcpConnectionArray::Incarnations(const Ipv4Address& destination, uint16_t destinationPort,
                                        const Ipv4Address& source, uint16_t sourcePort, const std::string& path,
                                        std::array<Incarnation, kMostIncarnations>& out) const {
    size_t n = 0;
    bool forward = true;
    if (TcpConnection* current = Find(destination, destinationPort, source, sourcePort, forward, path))
        out[n++] = {current, forward};
    if (earlier_.empty()) return n;
    std::array<std::pair<uint64_t, Incarnation>, 2 * kMostEarlierIncarnations> found;
    size_t count = 0;
    // A superseded connection is filed under one order of its endpoints, so both orders are
    // searched. Where both endpoints are the same, the two keys are equal and the connection is
    // found twice, once for each direction.
    for (const bool keyForward : {true, false}) {
        const Key key = keyForward ? MakeKey(destination, destinationPort, source, sourcePort, path)
                                   : MakeKey(source, sourcePort, destination, destinationPort, path);
        auto range = earlier_.equal_range(key);
        for (auto it = range.first; it != range.second && count < found.size(); ++it) {
            TcpConnection* c = it->second.second;
            // With equal endpoints the roles can not tell the direction, so the direction of the
            // key is taken.
            const bool selfConnected = c->acceptorIp == c->requestorIp && c->acceptorPort == c->requestorPort;
            const bool isForward =
                selfConnected ? keyForward : c->acceptorIp == destination && c->acceptorPort == destinationPort;
            found[count++] = {it->second.first, {c, isForward}};
        }
    }
    std::sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < count && n < out.size(); ++i) out[n++] = found[i].second;
    return n;
}

// Each pair is handed out once: a second call gives nulls until the next Supersede.
std::pair<TcpConnection*, TcpConnection*> TcpConnectionArray::TakeSuperseded() {
    return std::exchange(superseded_, {nullptr, nullptr});
}

void TcpConnectionArray::clear() {
    items_.clear();
    index_.clear();
    earlier_.clear();
    superseded_ = {nullptr, nullptr};
    handedOn_.Clear();
    closed_.reset();
    // Clearing the text lets HandOnStore try again to make a store.
    handOnFailure_.clear();
    handedOnNotes_.clear();
}

// ---- connections handed on ----

capture::ClosedConnections* TcpConnectionArray::HandOnStore() {
    // The store is made when it is first asked for. Once a failure text is there it is not tried
    // again, and callers get null.
    if (!closed_ && handOnFailure_.empty()) {
        closed_ = capture::ClosedConnections::Make(handOnLag_, handOnFailure_);
        if (closed_) closed_->PageSegments(pagingAllowed_);
    }
    return closed_.get();
}

void TcpConnectionArray::AllowPagingSegments() {
    pagingAllowed_ = true;
    items_.AllowPaging(true);
    if (closed_) closed_->PageSegments(true);
}

std::string TcpConnectionArray::HandOnFailure() const {
    if (!handOnFailure_.empty()) return handOnFailure_;
    return closed_ ? closed_->Failure() : std::string();
}

bool TcpConnectionArray::HandedOn(size_t position) const {
    // Entries keep the record number plus one, so a cleared entry means not handed on and record 0
    // can still be named.
    return position < handedOn_.capacity() && handedOn_.Get(position).recordPlusOne != 0;
}

uint64_t TcpConnectionArray::HandedOnRecord(size_t position) const {
    return position < handedOn_.capacity() ? handedOn_.Get(position).recordPlusOne - 1 : kNotHandedOn;
}

uint64_t TcpConnectionArray::CapturedBytesAt(size_t position) const {
    // The count noted at the hand-on answers without reading the connection back.
    if (HandedOn(position)) return handedOn_.Get(position).capturedBytes;
    const TcpConnection* c = position < items_.size() ? items_[position] : nullptr;
    return c != nullptr ? CapturedBytes(*c) : 0;
}

// Takes the connection out of the lookups but keeps its place, which then holds null, so no other
// position shifts. The Filing says where it was filed, for Reattach to put it back.
TcpConnectionArray::Filing TcpConnectionArray::Detach(TcpConnection* c) {
    Filing filing;
    const Key keys[] = {MakeKey(c->acceptorIp, c->acceptorPort, c->requestorIp, c->requestorPort, c->path),
                        MakeKey(c->requestorIp, c->requestorPort, c->acceptorIp, c->acceptorPort, c->path)};
    // Has to run before Unindex, which removes the very entries looked for here.
    for (const Key& key : keys) {
        auto range = index_.equal_range(key);
        for (auto it = range.first; it != range.second && filing.kind == Filing::Unfiled; ++it) {
            if (it->second == c) filing.kind = Filing::Current;
        }
        auto earlier = earlier_.equal_range(key);
        for (auto it = earlier.first; it != earlier.second && filing.kind == Filing::Unfiled; ++it) {
            if (it->second.second == c) filing = {Filing::Earlier, it->second.first};
        }
    }
    if (superseded_.first == c || superseded_.second == c) superseded_ = {nullptr, nullptr};
    Unindex(c);
    if (c->arrayPosition < items_.size() && items_[c->arrayPosition] == c) items_.Set(c->arrayPosition, nullptr);
    return filing;
}

void TcpConnectionArray::MarkHandedOn(size_t position, uint64_t record, uint64_t capturedBytes) {
    if (position >= items_.size()) return;
    if (handedOn_.empty()) handedOn_ = capture::PagedEntries<HandedOnEntry>(pagingAllowed_);
    handedOn_.Reserve(position + 1);
    handedOn_.Set(position, {record + 1, capturedBytes});
}

void TcpConnectionArray::Reattach(TcpConnection* c, const Filing& filing) {
    if (c->arrayPosition >= items_.size()) return;
    items_.Set(c->arrayPosition, c);
    if (c->arrayPosition < handedOn_.capacity()) handedOn_.Set(c->arrayPosition, HandedOnEntry{});
    // Filed under the roles as they are now, which is enough because Find and Unindex try both
    // orders. An earlier incarnation gets its old order number back, so it keeps its age among the
    // others.
    const Key key = MakeKey(c->acceptorIp, c->acceptorPort, c->requestorIp, c->requestorPort, c->path);
    if (filing.kind == Filing::Current) index_.emplace(key, c);
    if (filing.kind == Filing::Earlier) earlier_.emplace(key, std::make_pair(filing.order, c));
}

std::unique_ptr<TcpConnection> TcpConnectionArray::Take(size_t position, std::string* failure) {
    if (position >= items_.size()) return nullptr;
    if (!HandedOn(position) || !closed_) {
        // Ownership passes to the caller and the place turns null. A handed-on connection is read
        // back instead and its mark stays, so it can be read again.
        std::unique_ptr<TcpConnection> held(items_[position]);
        items_.Set(position, nullptr);
        return held;
    }
    return ReadHandedOn(position, failure);
}

std::unique_ptr<TcpConnection> TcpConnectionArray::CopyHandedOn(size_t position) const {
    if (!HandedOn(position) || !closed_) return nullptr;
    return ReadHandedOn(position, nullptr);
}

std::unique_ptr<TcpConnection> TcpConnectionArray::ReadHandedOn(size_t position, std::string* failure) const {
    capture::ClosedConnections::ReadBack back = closed_->Read(HandedOnRecord(position), failure);
    if (!back.connection) return nullptr;
    // What the end of the read does to the connections it holds: their counts from the key's
    // counters, their chains' repeated bytes trimmed.
    TcpConnection& c = *back.connection;
    MergeFlagCounts(c, back.hasAcceptorCounts ? &back.acceptorCounts : nullptr,
                    back.hasRequestorCounts ? &back.requestorCounts : nullptr);
    TrimChainOverlaps(c.requestorChain);
    TrimChainOverlaps(c.acceptorChain);
    return std::move(back.connection);
}

void TcpConnectionArray::Append(TcpConnectionArray& other) {
    bool handedOn = false;
    for (size_t i = 0; i < other.size() && !handedOn; ++i) handedOn = other.HandedOn(i);
    // An empty array without a store takes over the other one whole, store included, so the
    // handed-on connections need not be read back into memory.
    if (handedOn && items_.empty() && !closed_) {
        // Saved because the move overwrites them. Afterwards this array's lag holds again, while
        // handing on and paging are allowed when either array allowed them.
        const bool allowed = handOnAllowed_;
        const bool paging = pagingAllowed_;
        const int64_t lag = handOnLag_;
        *this = std::move(other);
        handOnAllowed_ = allowed || handOnAllowed_;
        if (paging) AllowPagingSegments();
        handOnLag_ = lag;
        other.clear();
        return;
    }
    for (size_t i = 0; i < other.size(); ++i) {
        // A handed-on connection is read back in full here, since its record number means
        // something only in the other array's store.
        push_back(other.HandedOn(i) ? other.Take(i).release() : other[i]);
    }
    other.clear();
}

void TcpConnectionArray::FinishedReading() {
    if (closed_) {
        closed_->Flush();
        closed_->ForgetKeys();
    }
}

size_t TcpConnectionArray::PositionOf(const TcpConnection* connection) const {
    // The place the connection was given when added (entries out of memory are not walked).
    if (connection->arrayPosition < items_.size() && items_[connection->arrayPosition] == connection)
        return connection->arrayPosition;
    // Falls back to a walk when the noted place does not hold the connection; size() says it is
    // not in the array.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == connection) return i;
    return items_.size();
}

TcpConnection* TcpConnectionArray::Find(const Ipv4Address& destination, uint16_t destinationPort,
                                        const Ipv4Address& source, uint16_t sourcePort, bool& forward,
                                        const std::string& path) const {
    // Forward: the destination is the acceptor. Backward: the source is the acceptor.
    // Normally at most one connection joins two endpoints; when several do, the first in
    // array order wins, as a scan from the front would find it.
    TcpConnection* best = nullptr;
    // Stands for not looked up yet: positions are fetched only once a second candidate appears, so
    // the usual lookup needs none.
    size_t bestPosition = items_.size();
    auto consider = [&](const Key& key, bool keyForward) {
        auto range = index_.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            // The direction by the connection's roles as they are now (they may have been
            // swapped after it was filed).
            const TcpConnection* c = it->second;
            const bool selfConnected = c->acceptorIp == c->requestorIp && c->acceptorPort == c->requestorPort;
            const bool isForward =
                selfConnected ? keyForward : c->acceptorIp == destination && c->acceptorPort == destinationPort;
            if (!best) {
                best = it->second;
                forward = isForward;
                continue;
            }
            if (bestPosition == items_.size()) bestPosition = PositionOf(best);
            size_t p = PositionOf(it->second);
            if (p < bestPosition || (p == bestPosition && isForward && !forward)) {
                best = it->second;
                bestPosition = p;
                forward = isForward;
            }
        }
    };
    consider(MakeKey(destination, destinationPort, source, sourcePort, path), true);
    consider(MakeKey(source, sourcePort, destination, destinationPort, path), false);
    return best;
}

// The connection stays filed in its array under the old roles, as nothing here touches index_.
// That is why Find takes the direction from the roles and Unindex tries both keys.
void SwapConnectionRoles(TcpConnection& connection) {
    std::swap(connection.acceptorIp, connection.requestorIp);
    std::swap(connection.acceptorPort, connection.requestorPort);
    std::swap(connection.acceptorSent, connection.requestorSent);
    std::swap(connection.acceptorChain, connection.requestorChain);
    std::swap(connection.acceptorAcks, connection.requestorAcks);
    std::swap(connection.acceptorFinKnown, connection.requestorFinKnown);
    std::swap(connection.acceptorFinAt, connection.requestorFinAt);
    std::swap(connection.acceptorIndex, connection.requestorIndex);
    std::swap(connection.acceptorSpace, connection.requestorSpace);
}

void TcpAckSpan::Add(uint32_t ack, bool fin) {
    if (closed) return;
    // Set before the number is taken in, so the call that brings `fin` still counts and later ones
    // are ignored. Acks of 500, 900 and 700 give the span 500 to 900.
    closed = fin;
    if (!known) {
        low = high = ack;
        known = true;
    } else if (SeqBefore(ack, low)) {
        low = ack;
    } else if (SeqBefore(high, ack)) {
        high = ack;
    }
}

// ---- checksums ----

uint16_t InternetChecksum(const ChecksumPiece* pieces, size_t count) {
    // Sums the pieces as if they were one run of bytes, so a piece of odd length pairs its last
    // byte with the next piece's first. The pieces 0x12 and 0x34 0x56 add 0x1234 and 0x5600 to
    // 0x6834, and the complement is 0x97CB.
    uint64_t sum = 0;
    bool odd = false;  // a high byte is waiting for its low byte
    uint32_t pending = 0;
    for (size_t p = 0; p < count; ++p) {
        const uint8_t* d = pieces[p].data;
        size_t n = d ? pieces[p].length : 0;
        size_t i = 0;
        if (odd && n > 0) {
            sum += (pending << 8) | d[0];
            odd = false;
            i = 1;
        }
        for (; i + 1 < n; i += 2) sum += (uint32_t{d[i]} << 8) | d[i + 1];
        if (i < n) {
            pending = d[i];
            odd = true;
        }
    }
    // A last byte without a partner is the high byte of a word whose low byte is 0.
    if (odd) sum += pending << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t value = static_cast<uint16_t>(~sum & 0xFFFF);  // big-endian value
    // The result lies in memory in network byte order, so on any host it compares directly with a
    // checksum field copied from the segment.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
    uint16_t stored;
    std::memcpy(&stored, bytes, 2);
    return stored;
}

uint16_t ComputeSegmentChecksum(const TcpSegment& segment, const Ipv4Address& source, const Ipv4Address& destination) {
    const uint32_t length =
        segment.stored != nullptr && segment.bufferLength > 0 ? static_cast<uint32_t>(segment.bufferLength) : 0;
    // Zero, protocol 6 for TCP and the length, as in the IPv4 pseudo header. IPv6 has a longer
    // form, but its extra bytes are zero for lengths below 64 KiB and add nothing to the sum.
    const uint8_t pseudo[4] = {0, 6, static_cast<uint8_t>((length >> 8) & 0xFF), static_cast<uint8_t>(length & 0xFF)};
    // The stored bytes may be a read-only mapping: the checksum field counts as zero without
    // being written.
    static constexpr uint8_t kZero[2] = {0, 0};
    // Too short to hold the whole checksum field at bytes 16 and 17, so the bytes are summed as
    // they are.
    if (length < 18) {
        ChecksumPiece pieces[4] = {
            {source.data(), source.size()}, {destination.data(), destination.size()}, {pseudo, 4}, {segment.stored, length}};
        return InternetChecksum(pieces, 4);
    }
    ChecksumPiece pieces[6] = {{source.data(), source.size()}, {destination.data(), destination.size()},
                               {pseudo, 4},          {segment.stored, 16},
                               {kZero, 2},           {segment.stored + 18, length - 18}};
    return InternetChecksum(pieces, 6);
}

int SwapBytes(uint32_t unitSize, uint32_t totalSize, uint8_t* buffer) {
    // No bytes is a success whatever the unit, as this test comes before the one that refuses
    // unitSize 0. A total that is not a multiple of the unit gives 0 and leaves the buffer
    // untouched.
    if (totalSize == 0 || buffer == nullptr) return 1;
    if (unitSize == 0 || totalSize % unitSize != 0) return 0;
    // Units of 4 turn 01 02 03 04 into 04 03 02 01; units of 1 stay as they are.
    for (uint32_t at = 0; at < totalSize; at += unitSize) {
        uint8_t* lo = buffer + at;
        uint8_t* hi = lo + unitSize - 1;
        while (lo < hi) std::swap(*lo++, *hi--);
    }
    return 1;
}

// ---- overlaps ----

void TrimChainOverlaps(TcpSegment* chain) {
    // Compares each segment with the one linked before it and cuts the repeated bytes off the
    // later one's front. With 500 bytes at 1000 and 400 at 1300, d is 300 and 200 bytes repeat, so
    // the second then starts at 1500 with 200 left.
    capture::PassedBlocks passed;
    for (TcpSegment* s = chain; s && s->next; s = s->next) {
        passed.Reach(s);
        TcpSegment* n = s->next;
        const int64_t d = SeqDistance(s->seq, n->seq);
        // Left alone are a segment that starts at or before the one in front of it, one that
        // starts at or behind its end, and one without payload.
        if (d <= 0 || d >= s->capturedLength || n->capturedLength <= 0 || n->Payload() == nullptr) continue;
        // A segment that lies wholly inside the one before it is cut to length 0.
        const int32_t repeated = static_cast<int32_t>(std::min<int64_t>(s->capturedLength - d, n->capturedLength));
        // A TCP keep-alive may repeat the last byte sent with other content, so a difference there
        // does not set repeatDiffers. Behind 500 bytes at 1000, that is a one-byte segment at
        // 1499.
        const bool keepAlive = n->wireLength <= 1 && d + n->wireLength == s->capturedLength;
        // The comparison has to come before the cut, which moves the payload pointer.
        if (!keepAlive && s->Payload() != nullptr &&
            std::memcmp(s->Payload() + d, n->Payload(), static_cast<size_t>(repeated)) != 0)
            s->repeatDiffers = true;
        // Sequence number, payload and both lengths move together. `stored` and bufferLength stay,
        // so ComputeSegmentChecksum still covers the untrimmed bytes.
        n->seq += static_cast<uint32_t>(repeated);
        n->SetPayload(n->Payload() + repeated);
        n->capturedLength -= repeated;
        n->wireLength -= repeated;
    }
}

void TrimSegmentOverlaps(TcpConnectionArray& connections) {
    for (TcpConnection* c : connections) {
        // Handed-on places hold null; ReadHandedOn trims those connections when they are read
        // back.
        if (!c) continue;
        TrimChainOverlaps(c->requestorChain);
        TrimChainOverlaps(c->acceptorChain);
        ReleasePlacementIndex(*c);  // sequence numbers moved: placement starts over if needed
    }
}
