// Test helpers: Ethernet/IPv4/TCP frames built from bytes with correct checksums, a frame
// feeder that applies the reader's frame rules, and a small classic-libpcap walker.
#pragma once

#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/TcpConnection.h"
#include "core/DcmBytes.h"
#include "testsupport/ByteBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <string>
#include <vector>

namespace tcptest {

using Bytes = std::vector<uint8_t>;

inline const Ipv4Address kA{10, 0, 0, 1};
inline const Ipv4Address kB{10, 0, 0, 2};

// Ones' complement sum over big-endian 16-bit words, with an odd last byte taken as the high half
// of a word. Bytes 45 00 01 give 0x4500 + 0x0100 = 0x4600, which is inverted to 0xB9FF. The field
// that will hold the result must still be zero when this runs.
inline uint16_t Sum16(const Bytes& data) {
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2) s += (data[i] << 8) | data[i + 1];
    if (data.size() % 2) s += data.back() << 8;
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return static_cast<uint16_t>(~s & 0xFFFF);
}

// One frame; `spoil` replaces the payload after the checksum was computed (a damaged copy).
inline Bytes Frame(const Ipv4Address& src, const Ipv4Address& dst, uint16_t sport, uint16_t dport, uint32_t seq,
                   uint32_t ack, uint8_t flags, const std::string& payload = "", const std::string* spoil = nullptr) {
    Bytes tcp(20, 0);
    testsupport::PutBe16(tcp, 0, sport);
    testsupport::PutBe16(tcp, 2, dport);
    testsupport::PutBe32(tcp, 4, seq);
    testsupport::PutBe32(tcp, 8, ack);
    // The header length sits in the high nibble, in 32-bit words: 5 means 20 bytes, so the payload
    // starts at offset 20.
    tcp[12] = 5 << 4;
    tcp[13] = flags;
    testsupport::PutBe16(tcp, 14, 65535);
    tcp.insert(tcp.end(), payload.begin(), payload.end());
    // The TCP checksum also covers a 12-byte pseudo-header of both addresses, a zero, protocol 6
    // and the TCP length. It exists only for the sum and never enters the frame.
    Bytes pseudo(src.begin(), src.end());
    pseudo.insert(pseudo.end(), dst.begin(), dst.end());
    pseudo.insert(pseudo.end(), {0, 6, static_cast<uint8_t>(tcp.size() >> 8), static_cast<uint8_t>(tcp.size())});
    pseudo.insert(pseudo.end(), tcp.begin(), tcp.end());
    testsupport::PutBe16(tcp, 16, Sum16(pseudo));
    // Only the overlapping prefix is overwritten, so a shorter or longer spoil leaves the frame
    // length and the stored checksum as they were.
    if (spoil) std::memcpy(tcp.data() + 20, spoil->data(), std::min(spoil->size(), payload.size()));

    Bytes ip(20, 0);
    ip[0] = 0x45;
    testsupport::PutBe16(ip, 2, static_cast<uint16_t>(20 + tcp.size()));
    ip[8] = 64;
    ip[9] = 6;
    std::copy(src.begin(), src.end(), ip.begin() + 12);
    std::copy(dst.begin(), dst.end(), ip.begin() + 16);
    testsupport::PutBe16(ip, 10, Sum16(ip));

    // No padding to the Ethernet minimum is added: a frame without payload is 14 + 20 + 20 = 54
    // bytes.
    Bytes f = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
    f.insert(f.end(), ip.begin(), ip.end());
    f.insert(f.end(), tcp.begin(), tcp.end());
    return f;
}

// An Ethernet frame with VLAN tags after its addresses, outermost first (QinQ's 0x88A8 for the
// outer one of several).
inline Bytes Tagged(const Bytes& frame, std::initializer_list<uint16_t> vlanIds) {
    // Tags go between the two 6-byte addresses and the original EtherType. One id gives 0x8100;
    // two give 0x88A8, then 0x8100. Feed refuses the result because it expects 0x0800 at offset
    // 12.
    Bytes f(frame.begin(), frame.begin() + 12);
    bool outer = vlanIds.size() > 1;
    for (uint16_t id : vlanIds) {
        const uint16_t tpid = outer ? 0x88A8 : 0x8100;
        outer = false;
        f.insert(f.end(), {static_cast<uint8_t>(tpid >> 8), static_cast<uint8_t>(tpid), static_cast<uint8_t>(id >> 8),
                           static_cast<uint8_t>(id)});
    }
    f.insert(f.end(), frame.begin() + 12, frame.end());
    return f;
}

struct ByteSource {
    const uint8_t* data;
    size_t length;
};

// All or nothing: a request beyond the source fails without copying. The source doesn't advance,
// so each call starts again at its first byte.
inline bool ReadFromMemory(void* context, uint8_t* destination, size_t length) {
    auto* s = static_cast<ByteSource*>(context);
    if (length > s->length) return false;
    std::memcpy(destination, s->data, length);
    return true;
}


// The frame rules as a reader applies them to an Ethernet II frame held in memory.
// Returns false for frames that are no IPv4 TCP segment.
inline bool Feed(TcpConnectionArray& connections, FlagStatsMap& stats, const Bytes& f, double frameNumber,
                 bool keep, TcpStoreResult* result = nullptr, uint32_t seconds = 0, uint32_t microseconds = 0,
                 size_t wireLength = 0) {
    // Zero means the frame was captured whole; a larger value simulates a capture cut short.
    if (wireLength == 0) wireLength = f.size();
    // 34 bytes are the Ethernet header plus a minimal IPv4 header, which makes the fixed offsets
    // up to 23 readable.
    if (f.size() < 34 || f[12] != 0x08 || f[13] != 0x00 || (f[14] >> 4) != 4 || f[23] != 6) return false;
    // A header length nibble of 0 is read as 20 bytes, while 1 to 4 give 4 to 16 and are refused
    // below.
    const int32_t ipLength = (f[14] & 0x0F) ? (f[14] & 0x0F) * 4 : 20;
    if (ipLength < 20 || f.size() < 14u + ipLength + 20u) return false;
    const uint8_t* ip = f.data() + 14;
    const uint8_t* tcp = ip + ipLength;
    TcpFrameInfo info;
    info.source = IpAddress::V4(ip + 12);
    info.destination = IpAddress::V4(ip + 16);
    info.sourcePort = ReadBE16(tcp);
    info.destinationPort = ReadBE16(tcp + 2);
    info.seq = ReadBE32(tcp + 4);
    info.ack = ReadBE32(tcp + 8);
    info.tcpHeaderLength = (tcp[12] >> 4) * 4;
    info.flags = tcp[13];
    // Copied raw, so the checksum stays in wire byte order, unlike the ports and sequence numbers.
    std::memcpy(&info.checksum, tcp + 16, 2);
    CountTcpFlags(stats, info.destination, info.destinationPort, info.source, info.sourcePort, info.flags, info.seq);
    const int64_t overhead = 14 + ipLength + info.tcpHeaderLength;
    int64_t wire = int64_t{ReadBE16(ip + 2)} - ipLength - info.tcpHeaderLength;
    // The IP total length decides the payload size, so Ethernet padding isn't counted. With total
    // length 140, wireLength 154 and 94 bytes held, the overhead is 54, wire is 100 and captured
    // is 40.
    wire = std::min<int64_t>(wire, static_cast<int64_t>(wireLength) - overhead);
    const int64_t captured = std::min<int64_t>(wire, static_cast<int64_t>(f.size()) - overhead);
    info.wireLength = static_cast<int32_t>(wire);
    info.capturedLength = static_cast<int32_t>(captured);
    info.frameNumber = frameNumber;
    info.seconds = seconds;
    info.microseconds = microseconds;
    // The source starts at the TCP header, not at the payload, and lives only until this function
    // returns.
    ByteSource src{tcp, f.size() - static_cast<size_t>(tcp - f.data())};
    const TcpStoreResult r = StoreTcpFrame(connections, info, keep, &ReadFromMemory, &src);
    if (result) *result = r;
    return true;
}

// Frames into a classic little-endian libpcap file with Ethernet frames, a second apart.
inline std::string PcapOf(const std::vector<Bytes>& frames) {
    testsupport::ByteBuilder file;
    file.Le32(0xA1B2C3D4).Le16(2).Le16(4).Le32(0).Le32(0).Le32(65535).Le32(1);
    uint32_t second = 1;
    for (const Bytes& f : frames) {
        // Captured and original size are equal, so every record reads as an uncut frame.
        const auto size = static_cast<uint32_t>(f.size());
        file.Le32(second++).Le32(0).Le32(size).Le32(size).Raw(f);
    }
    return file.Text();
}

// Frames of a classic little-endian libpcap file with Ethernet frames.
inline std::vector<Bytes> ReadPcapFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> frames;
    // Does no bounds check, so callers test the size first. The value is in host order, so the
    // magic matches on a little-endian host.
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, all.data() + at, 4);
        return v;
    };
    if (all.size() < 24 || u32(0) != 0xA1B2C3D4u) return frames;
    for (size_t at = 24; at + 16 <= all.size();) {
        const uint32_t caplen = u32(at + 8);
        // The loop condition keeps this subtraction from wrapping. A truncated last record ends
        // the walk, and the frames before it are still returned.
        if (caplen > all.size() - at - 16) break;
        frames.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at + 16),
                            all.begin() + static_cast<std::ptrdiff_t>(at + 16 + caplen));
        at += 16 + caplen;
    }
    return frames;
}

// The payload bytes of a chain, segment after segment.
inline std::string StreamOf(const TcpSegment* chain) {
    // Follows the chain order and leaves no mark for segments without stored bytes, so a gap joins
    // its neighbours. A null chain gives an empty string.
    std::string out;
    for (const TcpSegment* s = chain; s; s = s->next)
        if (s->Payload() && s->capturedLength > 0) out.append(reinterpret_cast<const char*>(s->Payload()), s->capturedLength);
    return out;
}

// Frames fed one after another with running frame numbers.
struct Capture {
    TcpConnectionArray connections;
    FlagStatsMap stats;
    double frame = 1;
    ~Capture() { FreeConnections(&connections); }

    TcpStoreResult Add(const Bytes& f, bool keep = false) {
        TcpStoreResult r{};
        // The frame number advances even if the frame is refused; the test then fails but
        // continues, with a zeroed result. Timestamps stay at 0.
        EXPECT_TRUE(Feed(connections, stats, f, frame++, keep, &r));
        return r;
    }
    // A:3000 -> B:104 data
    TcpStoreResult A(uint32_t seq, uint32_t ack, const std::string& data, bool keep = false,
                     uint8_t flags = kTcpAck | kTcpPsh) {
        return Add(Frame(kA, kB, 3000, 104, seq, ack, flags, data), keep);
    }
    // The reverse direction of the same port pair, always with ACK and PSH; other flags from this
    // side need Add with a Frame.
    TcpStoreResult B(uint32_t seq, uint32_t ack, const std::string& data, bool keep = false) {
        return Add(Frame(kB, kA, 104, 3000, seq, ack, kTcpAck | kTcpPsh, data), keep);
    }
    // Needs at least one stored connection, and the reference must not outlive this Capture, whose
    // destructor frees them.
    const TcpConnection& Conn() const { return *connections[0]; }
};

}  // namespace tcptest
