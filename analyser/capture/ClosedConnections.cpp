#include "analyser/capture/ClosedConnections.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include "analyser/capture/CaptureMapping.h"
#include "analyser/capture/CompressedCapture.h"
#include "analyser/capture/ConnectionStatistics.h"

namespace capture {

namespace {

constexpr uint32_t kRecordMark = 0x31434F48;  // "HOC1"
constexpr size_t kWriteAtOnce = size_t{1} << 20;

// ---- Records ----

class RecordWriter {
public:
    explicit RecordWriter(std::string& out) : out_(out) {}
    template <typename T>
    void Put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        out_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void PutBytes(const void* bytes, size_t length) { out_.append(static_cast<const char*>(bytes), length); }
    void PutAddress(const IpAddress& a) {
        Put(static_cast<uint8_t>(a.size()));
        PutBytes(a.data(), a.size());
    }
    void PutText(const std::string& text) {
        Put(static_cast<uint32_t>(text.size()));
        PutBytes(text.data(), text.size());
    }

private:
    std::string& out_;
};

// Reads what RecordWriter wrote; every length is checked against what is left.
class RecordReader {
public:
    RecordReader(const std::string& in) : in_(in) {}
    template <typename T>
    bool Get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (in_.size() - at_ < sizeof value) return false;
        std::memcpy(&value, in_.data() + at_, sizeof value);
        at_ += sizeof value;
        return true;
    }
    const uint8_t* Bytes(size_t length) {
        if (in_.size() - at_ < length) return nullptr;
        const auto* bytes = reinterpret_cast<const uint8_t*>(in_.data() + at_);
        at_ += length;
        return bytes;
    }
    bool GetAddress(IpAddress& a) {
        uint8_t size = 0;
        if (!Get(size) || (size != 4 && size != 16)) return false;
        const uint8_t* bytes = Bytes(size);
        if (bytes == nullptr) return false;
        a = size == 4 ? IpAddress::V4(bytes) : IpAddress::V6(bytes);
        return true;
    }
    bool GetText(std::string& text) {
        uint32_t length = 0;
        if (!Get(length)) return false;
        const uint8_t* bytes = Bytes(length);
        if (bytes == nullptr) return false;
        text.assign(reinterpret_cast<const char*>(bytes), length);
        return true;
    }

private:
    const std::string& in_;
    size_t at_ = 0;
};

// How a segment's stored bytes are kept in a record.
enum class StoredKind : uint8_t { None = 0, Mapped = 1, Copied = 2 };

struct SegmentFields {
    double frameKey;
    int32_t capturedLength;
    int32_t wireLength;
    int32_t consumed;
    int32_t bufferLength;
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t seq;
    uint32_t ack;
    uint64_t position;
    uint8_t flags;
    uint8_t repeatDiffers;
};

struct ConnectionFlags {
    uint8_t requestorFinKnown;
    uint8_t acceptorFinKnown;
    uint8_t ended;
    uint8_t superseded;
    uint8_t reset;
    uint8_t requestorFinAcked;
    uint8_t acceptorFinAcked;
    uint8_t hasBefore;
};

bool ReadAll(int fd, uint64_t offset, char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t done = ::pread(fd, bytes, length, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        offset += static_cast<uint64_t>(done);
        length -= static_cast<size_t>(done);
    }
    return true;
}

std::atomic<bool> gCollideKeys{false};

uint64_t Mix(uint64_t h, uint64_t value) {
    h ^= value + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}


}  // namespace

std::unique_ptr<ClosedConnections> ClosedConnections::Make(int64_t lag, std::string& failure) {
    const int fd = OpenUnnamedTemporary("sondrel-connections-");
    if (fd < 0) {
        failure = "no temporary file could be made in TMPDIR, /var/tmp or /tmp";
        return nullptr;
    }
    return std::unique_ptr<ClosedConnections>(new ClosedConnections(fd, lag));
}

ClosedConnections::~ClosedConnections() {
    if (fd_ >= 0) ::close(fd_);
}

uint64_t ClosedConnections::KeyHash(const IpAddress& a, uint16_t aPort, const IpAddress& b, uint16_t bPort,
                                    const std::string& path) {
    // The two endpoints in one order whichever direction names them.
    auto before = [](const IpAddress& x, uint16_t xPort, const IpAddress& y, uint16_t yPort) {
        if (x.size() != y.size()) return x.size() < y.size();
        const int order = std::memcmp(x.data(), y.data(), x.size());
        return order != 0 ? order < 0 : xPort < yPort;
    };
    const bool swap = before(b, bPort, a, aPort);
    const IpAddress& first = swap ? b : a;
    const IpAddress& second = swap ? a : b;
    uint64_t h = Mix(0xC0FFEE, (uint64_t{swap ? bPort : aPort} << 16) | (swap ? aPort : bPort));
    for (const IpAddress* address : {&first, &second}) {
        h = Mix(h, address->size());
        for (uint8_t byte : *address) h = Mix(h, byte);
    }
    for (const char c : path) h = Mix(h, static_cast<uint8_t>(c));
    return gCollideKeys.load(std::memory_order_relaxed) ? 0x5EED : h;
}

void ClosedConnections::CollideKeysForTesting(bool collide) { gCollideKeys.store(collide); }

void ClosedConnections::Stop(const std::string& why) {
    if (failure_.empty()) failure_ = why;
    queue_.clear();
}

bool ClosedConnections::Append(const std::string& record, uint64_t& offset) {
    if (!failure_.empty()) return false;
    if (size_ + record.size() > kMostBytes) {
        Stop("the temporary file of the read reached its bound of " + std::to_string(kMostBytes >> 30) + " GiB");
        return false;
    }
    offset = size_;
    std::lock_guard lock(flush_);
    buffer_ += record;
    size_ += record.size();
    // A failed write keeps what it could not write readable in the buffer: only what comes
    // after stays in memory.
    if (buffer_.size() >= kWriteAtOnce && !WriteBuffer()) queue_.clear();  // nothing more is handed on
    return true;
}

bool ClosedConnections::WriteBuffer() {
    size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : ENOSPC;
            buffer_.erase(0, done);
            written_ += done;
            if (failure_.empty())
                failure_ = std::string("the temporary file of the read could not be written: ") + std::strerror(error);
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    written_ += done;
    buffer_.clear();
    return true;
}

void ClosedConnections::Flush() {
    std::lock_guard lock(flush_);
    if (!buffer_.empty() && failure_.empty()) WriteBuffer();
}

void ClosedConnections::ForgetKeys() {
    keys_.Clear();
    std::deque<Due>().swap(queue_);
}

uint32_t ClosedConnections::MappingIndex(const std::shared_ptr<const CaptureMapping>& mapping) {
    for (size_t i = 0; i < mappings_.size(); ++i)
        if (mappings_[i] == mapping) return static_cast<uint32_t>(i);
    mappings_.push_back(mapping);
    return static_cast<uint32_t>(mappings_.size() - 1);
}

void ClosedConnections::Encode(const TcpConnection& c, std::string& out) {
    RecordWriter w(out);
    w.PutAddress(c.acceptorIp);
    w.PutAddress(c.requestorIp);
    w.Put(c.acceptorPort);
    w.Put(c.requestorPort);
    w.PutText(c.path);
    w.Put(c.acceptorSent);
    w.Put(c.requestorSent);
    w.Put(c.requestorAcks);
    w.Put(c.acceptorAcks);
    w.Put(c.requestorSpace);
    w.Put(c.acceptorSpace);
    w.Put(c.requestorFinAt);
    w.Put(c.acceptorFinAt);
    w.Put(ConnectionFlags{c.requestorFinKnown, c.acceptorFinKnown, c.ended, c.superseded, c.reset,
                          c.requestorFinAcked, c.acceptorFinAcked, static_cast<uint8_t>(c.before != nullptr)});
    if (c.before) {
        w.Put(c.before->acceptor);
        w.Put(c.before->requestor);
    }
    w.Put(c.lastFrame);
    std::vector<uint32_t> kept;  // the store's index of each of the connection's mappings
    for (const auto& mapping : c.mappings) kept.push_back(MappingIndex(mapping));
    w.Put(static_cast<uint32_t>(kept.size()));
    for (uint32_t index : kept) w.Put(index);
    for (const TcpSegment* chain : {c.requestorChain, c.acceptorChain}) {
        uint32_t count = 0;
        for (const TcpSegment* s = chain; s != nullptr; s = s->next) ++count;
        w.Put(count);
        for (const TcpSegment* s = chain; s != nullptr; s = s->next) {
            w.Put(SegmentFields{s->frameKey, s->capturedLength, s->wireLength, s->consumed, s->bufferLength, s->seconds,
                                s->microseconds, s->seq, s->ack, s->Position(), static_cast<uint8_t>(s->flags),
                                static_cast<uint8_t>(s->repeatDiffers)});
            const size_t length = static_cast<size_t>(std::max(s->bufferLength, 0));
            StoredKind kind = StoredKind::None;
            uint32_t mappingIndex = 0;
            if (s->stored != nullptr) {
                kind = StoredKind::Copied;
                if (!s->OwnsBytes()) {
                    for (size_t i = 0; i < c.mappings.size(); ++i) {
                        if (c.mappings[i]->Contains(s->stored, length)) {
                            kind = StoredKind::Mapped;
                            mappingIndex = kept[i];
                            break;
                        }
                    }
                }
            }
            w.Put(kind);
            if (kind == StoredKind::Mapped) {
                w.Put(mappingIndex);
                w.Put(static_cast<uint64_t>(s->stored - mappings_[mappingIndex]->data()));
            } else if (kind == StoredKind::Copied) {
                w.PutBytes(s->stored, length);
            }
            const int64_t payloadAt = s->stored != nullptr && s->Payload() != nullptr ? s->Payload() - s->stored : -1;
            w.Put(payloadAt);
        }
    }
}

ClosedConnections::ReadBack ClosedConnections::Read(uint64_t record, std::string* failure) const {
    ReadBack back;
    auto fail = [&](const char* why) {
        if (failure != nullptr) *failure = std::string("a connection handed on can not be read back: ") + why;
        back.connection.reset();
        return std::move(back);
    };
    std::string bytes;
    {
        std::lock_guard lock(flush_);
        const uint64_t written = written_;
        uint64_t length = 0;
        char head[sizeof(uint32_t) + sizeof(uint64_t)];
        if (record >= written) {
            const uint64_t at = record - written;
            if (at + sizeof head > buffer_.size()) return fail("its record lies outside the file");
            std::memcpy(head, buffer_.data() + at, sizeof head);
        } else if (!ReadAll(fd_, record, head, sizeof head)) {
            return fail(std::strerror(errno));
        }
        uint32_t mark = 0;
        std::memcpy(&mark, head, sizeof mark);
        std::memcpy(&length, head + sizeof mark, sizeof length);
        if (mark != kRecordMark || length < sizeof head || length > size_ - record)
            return fail("its record is damaged");
        bytes.resize(static_cast<size_t>(length - sizeof head));
        if (record >= written) {
            bytes.assign(buffer_, static_cast<size_t>(record - written + sizeof head), bytes.size());
        } else if (record + length > written) {
            // A record written in part before the buffer: not made by Append, which writes whole ones.
            return fail("its record is damaged");
        } else if (!ReadAll(fd_, record + sizeof head, bytes.data(), bytes.size())) {
            return fail(std::strerror(errno));
        }
    }
    RecordReader r(bytes);
    uint8_t filingKind = 0;
    uint8_t hasA = 0;
    uint8_t hasB = 0;
    if (!r.Get(filingKind) || filingKind > TcpConnectionArray::Filing::Earlier || !r.Get(back.filing.order) ||
        !r.Get(hasA) || !r.Get(back.acceptorCounts) || !r.Get(hasB) || !r.Get(back.requestorCounts))
        return fail("its record is damaged");
    back.filing.kind = static_cast<TcpConnectionArray::Filing::Kind>(filingKind);
    back.hasAcceptorCounts = hasA != 0;
    back.hasRequestorCounts = hasB != 0;
    uint64_t position = 0;
    if (!r.Get(position)) return fail("its record is damaged");

    auto c = std::make_unique<TcpConnection>();
    if (pageSegments_) c->segmentBlocks.AllowPaging();
    c->arrayPosition = static_cast<size_t>(position);
    ConnectionFlags flags{};
    if (!r.GetAddress(c->acceptorIp) || !r.GetAddress(c->requestorIp) || !r.Get(c->acceptorPort) ||
        !r.Get(c->requestorPort) || !r.GetText(c->path) || !r.Get(c->acceptorSent) || !r.Get(c->requestorSent) ||
        !r.Get(c->requestorAcks) || !r.Get(c->acceptorAcks) || !r.Get(c->requestorSpace) ||
        !r.Get(c->acceptorSpace) || !r.Get(c->requestorFinAt) || !r.Get(c->acceptorFinAt) || !r.Get(flags))
        return fail("its record is damaged");
    c->requestorFinKnown = flags.requestorFinKnown != 0;
    c->acceptorFinKnown = flags.acceptorFinKnown != 0;
    c->ended = flags.ended != 0;
    c->superseded = flags.superseded != 0;
    c->reset = flags.reset != 0;
    c->requestorFinAcked = flags.requestorFinAcked != 0;
    c->acceptorFinAcked = flags.acceptorFinAcked != 0;
    if (flags.hasBefore != 0) {
        c->before = std::make_unique<TcpConnection::CountsBefore>();
        if (!r.Get(c->before->acceptor) || !r.Get(c->before->requestor)) return fail("its record is damaged");
    }
    uint32_t mappingCount = 0;
    if (!r.Get(c->lastFrame) || !r.Get(mappingCount) || mappingCount > mappings_.size())
        return fail("its record is damaged");
    for (uint32_t i = 0; i < mappingCount; ++i) {
        uint32_t index = 0;
        if (!r.Get(index) || index >= mappings_.size()) return fail("its record is damaged");
        c->mappings.push_back(mappings_[index]);
    }
    for (TcpSegment** chain : {&c->requestorChain, &c->acceptorChain}) {
        uint32_t count = 0;
        if (!r.Get(count)) return fail("its record is damaged");
        TcpSegment** tail = chain;
        for (uint32_t i = 0; i < count; ++i) {
            SegmentFields f{};
            StoredKind kind = StoredKind::None;
            if (!r.Get(f) || !r.Get(kind)) return fail("its record is damaged");
            TcpSegment* s = c->segmentBlocks.New();
            *tail = s;  // owned by the chain from here on
            tail = &s->next;
            s->frameKey = f.frameKey;
            s->capturedLength = f.capturedLength;
            s->wireLength = f.wireLength;
            s->consumed = f.consumed;
            s->bufferLength = f.bufferLength;
            s->seconds = f.seconds;
            s->microseconds = f.microseconds;
            s->seq = f.seq;
            s->ack = f.ack;
            s->SetPosition(f.position);
            s->flags = f.flags;
            s->repeatDiffers = f.repeatDiffers != 0;
            const size_t length = static_cast<size_t>(std::max(f.bufferLength, 0));
            if (kind == StoredKind::Mapped) {
                uint32_t index = 0;
                uint64_t offset = 0;
                if (!r.Get(index) || !r.Get(offset) || index >= mappings_.size() ||
                    offset > mappings_[index]->size() || length > mappings_[index]->size() - offset)
                    return fail("its record is damaged");
                s->stored = mappings_[index]->data() + offset;
            } else if (kind == StoredKind::Copied) {
                const uint8_t* copy = r.Bytes(length);
                if (copy == nullptr) return fail("its record is damaged");
                FrameBytesPtr own = AllocateFrameBytes(length);
                if (!own && length > 0) return fail("no memory");
                if (length > 0) std::memcpy(own.get(), copy, length);
                s->Own(std::move(own));
            } else if (kind != StoredKind::None) {
                return fail("its record is damaged");
            }
            int64_t payloadAt = -1;
            if (!r.Get(payloadAt)) return fail("its record is damaged");
            if (payloadAt >= 0) {
                if (s->stored == nullptr || static_cast<uint64_t>(payloadAt) > length) return fail("its record is damaged");
                s->SetPayload(s->stored + payloadAt);
            }
        }
    }
    back.connection = std::move(c);
    return back;
}

void ClosedConnections::Closed(TcpConnection& connection, int64_t frame) {
    if (connection.handOnQueued || !failure_.empty()) return;
    connection.handOnQueued = true;
    queue_.push_back({connection.arrayPosition, frame + lag_});
}

void ClosedConnections::HandOnDue(TcpConnectionArray& connections, FlagStatsTable& counters, int64_t frame) {
    while (!queue_.empty() && queue_.front().frame <= frame) {
        const size_t position = queue_.front().position;
        queue_.pop_front();
        if (position >= connections.size()) continue;
        TcpConnection* c = connections[position];
        if (c == nullptr) continue;
        c->handOnQueued = false;
        if (!ClosedBothWays(*c)) continue;
        if (c->lastFrame + lag_ > frame) {
            // A frame reached it since: it waits its lag from that frame.
            c->handOnQueued = true;
            queue_.push_back({position, c->lastFrame + lag_});
            continue;
        }
        HandOnKey(connections, counters, *c, frame);
        if (!failure_.empty()) return;
    }
}

void ClosedConnections::HandOnKey(TcpConnectionArray& connections, FlagStatsTable& counters, TcpConnection& connection,
                                  int64_t frame) {
    // Every incarnation lookups find under the key goes, or none.
    std::array<TcpConnectionArray::Incarnation, TcpConnectionArray::kMostIncarnations> found;
    const size_t count = connections.Incarnations(connection.acceptorIp, connection.acceptorPort,
                                                  connection.requestorIp, connection.requestorPort, connection.path, found);
    std::vector<TcpConnection*> group;
    bool listed = false;
    for (size_t i = 0; i < count; ++i) {
        TcpConnection* c = found[i].connection;
        if (std::find(group.begin(), group.end(), c) != group.end()) continue;
        if (!ClosedBothWays(*c) || c->lastFrame + lag_ > frame) return;  // it comes when that one does
        listed = listed || c == &connection;
        group.push_back(c);
    }
    // An incarnation no lookup finds any more (superseded long ago) goes alone.
    if (!listed) group.push_back(&connection);
    const uint64_t hash = KeyHash(connection.acceptorIp, connection.acceptorPort, connection.requestorIp,
                                  connection.requestorPort, connection.path);
    // Records first: should one not be written, nothing leaves memory.
    struct Member {
        TcpConnectionArray::Filing filing;
        bool hasA = false;  // the acceptor's segments' counters
        bool hasB = false;  // the requestor's
        TcpFlagStats a{};
        TcpFlagStats b{};
        uint64_t offset = 0;
    };
    std::vector<Member> members(group.size());
    for (size_t i = 0; i < group.size(); ++i) {
        TcpConnection& c = *group[i];
        Member& m = members[i];
        m.filing = connections.Detach(&c);
        // The key's counters go with its current incarnation (the one the table counts for).
        if (m.filing.kind == TcpConnectionArray::Filing::Current) {
            m.hasA = counters.Take(c.requestorIp, c.requestorPort, c.acceptorIp, c.acceptorPort, c.path, m.a);
            m.hasB = counters.Take(c.acceptorIp, c.acceptorPort, c.requestorIp, c.requestorPort, c.path, m.b);
        }
    }
    std::string record;
    for (size_t i = 0; i < group.size(); ++i) {
        const TcpConnection& c = *group[i];
        Member& m = members[i];
        record.clear();
        RecordWriter w(record);
        w.Put(kRecordMark);
        w.Put(uint64_t{0});  // the record's length, set below
        w.Put(static_cast<uint8_t>(m.filing.kind));
        w.Put(m.filing.order);
        w.Put(static_cast<uint8_t>(m.hasA));
        w.Put(m.a);
        w.Put(static_cast<uint8_t>(m.hasB));
        w.Put(m.b);
        w.Put(static_cast<uint64_t>(c.arrayPosition));
        Encode(c, record);
        const uint64_t length = record.size();
        std::memcpy(record.data() + sizeof kRecordMark, &length, sizeof length);
        if (Append(record, m.offset)) continue;
        // Back as they were: every incarnation filed again with the key's counters.
        for (size_t k = 0; k < group.size(); ++k) {
            TcpConnection& back = *group[k];
            connections.Reattach(&back, members[k].filing);
            if (members[k].hasA)
                counters.Put(back.requestorIp, back.requestorPort, back.acceptorIp, back.acceptorPort, back.path,
                             members[k].a);
            if (members[k].hasB)
                counters.Put(back.acceptorIp, back.acceptorPort, back.requestorIp, back.requestorPort, back.path,
                             members[k].b);
        }
        return;
    }
    for (size_t i = 0; i < group.size(); ++i) {
        TcpConnection* c = group[i];
        connections.NoteHandingOn(*c);
        connections.MarkHandedOn(c->arrayPosition, members[i].offset, CapturedBytes(*c));
        keys_.Insert(hash, c->arrayPosition);
        if (!keys_.Failure().empty()) Stop(keys_.Failure());
        // The read did not bring its pages into memory: nothing to give back.
        c->mappings.clear();
        delete c;
    }
}

void ClosedConnections::BringBack(TcpConnectionArray& connections, FlagStatsTable& counters,
                                  const IpAddress& destination, uint16_t destinationPort, const IpAddress& source,
                                  uint16_t sourcePort, const std::string& path, int64_t frame) {
    // KEY of the shortcut: a key's incarnations leave memory together and come back together
    // (HandOnKey hands on every one lookups find, an unfindable one with them or alone; this
    // brings back every one filed under the key at its next frame). So while a lookup finds a
    // held incarnation of the key, none of the key's is filed here, and the frame needs no look in
    // the paged index (a frame of an open connection, nearly every frame of a capture).
    if (!lookEveryFrame_) {
        bool forward = true;
        if (connections.Find(destination, destinationPort, source, sourcePort, forward, path) != nullptr) return;
    }
    const uint64_t hash = KeyHash(destination, destinationPort, source, sourcePort, path);
    keys_.Visit(hash, [&](uint64_t filed) {
        const size_t position = static_cast<size_t>(filed);
        if (!connections.HandedOn(position)) return true;  // its entry was given up since (another record layout read)
        std::string failure;
        ReadBack back = Read(connections.HandedOnRecord(position), &failure);
        TcpConnection* c = back.connection.get();
        if (c == nullptr) {
            Stop(failure);
            lookEveryFrame_ = true;
            return false;
        }
        const bool sameKey = c->path == path &&
                             ((c->acceptorIp == destination && c->acceptorPort == destinationPort &&
                               c->requestorIp == source && c->requestorPort == sourcePort) ||
                              (c->acceptorIp == source && c->acceptorPort == sourcePort &&
                               c->requestorIp == destination && c->requestorPort == destinationPort));
        if (!sameKey) return false;  // another key of the same hash
        back.connection.release();
        connections.Reattach(c, back.filing);
        if (back.hasAcceptorCounts)
            counters.Put(c->requestorIp, c->requestorPort, c->acceptorIp, c->acceptorPort, c->path, back.acceptorCounts);
        if (back.hasRequestorCounts)
            counters.Put(c->acceptorIp, c->acceptorPort, c->requestorIp, c->requestorPort, c->path,
                         back.requestorCounts);
        Closed(*c, frame);
        return true;
    });
    if (!keys_.Failure().empty()) Stop(keys_.Failure());
}

}  // namespace capture
