// Helpers of the PDU and item tests: a buffer over test bytes, a sink that collects what a
// writer produced, a builder of big-endian byte strings and a small capture-file reader that
// gives the TCP payload of each direction of one loopback connection.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/upperlayer/DcmBuffer.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"

namespace pdutest {

using Bytes = std::vector<uint8_t>;

// A big-endian buffer over a copy of the bytes (the source has nothing more).
inline std::unique_ptr<DcmMemorySourceBuffer> BufferOver(const Bytes& bytes) {
    auto copy = std::make_unique<uint8_t[]>(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return std::make_unique<DcmMemorySourceBuffer>(std::move(copy), static_cast<uint32_t>(bytes.size()), DcmBigEndian);
}

// Collects everything flushed into it; output byte order big endian.
class ByteSink : public DcmBuffer {
public:
    ByteSink() { SetOutputByteOrder(DcmBigEndian); }
    Bytes bytes;

protected:
    int32_t ReadBlock(uint8_t*, uint32_t) override { return -1; }
    int32_t WriteBlock(const uint8_t* source, uint32_t n) override {
        bytes.insert(bytes.end(), source, source + n);
        return 1;
    }
};

// Builds wire bytes: u8/u16/u32 big endian, text and raw runs.
class Wire {
public:
    Wire& u8(uint32_t v) { b_.push_back(static_cast<uint8_t>(v)); return *this; }
    Wire& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Wire& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Wire& text(std::string_view s) { b_.insert(b_.end(), s.begin(), s.end()); return *this; }
    Wire& fill(size_t n, uint8_t v) { b_.insert(b_.end(), n, v); return *this; }
    Wire& raw(const Bytes& r) { b_.insert(b_.end(), r.begin(), r.end()); return *this; }
    // Item header and name: type, 0, 16-bit length, text.
    Wire& item(uint8_t type, std::string_view name) { return u8(type).u8(0).u16(static_cast<uint32_t>(name.size())).text(name); }
    const Bytes& bytes() const { return b_; }
    size_t size() const { return b_.size(); }

private:
    Bytes b_;
};

// The two directions of the first TCP connection of a capture (IPv4; Ethernet, Linux cooked
// or null link types), payloads joined in sequence order with repeated bytes dropped.
struct CapturedConnection {
    uint16_t serverPort = 0;
    Bytes toServer;
    Bytes toClient;
    bool ok = false;
};

inline uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
inline uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline CapturedConnection ReadCapture(const std::filesystem::path& path) {
    CapturedConnection c;
    std::ifstream in(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (file.size() < 24 || Le32(file.data()) != 0xA1B2C3D4u) return c;
    const uint32_t linkType = Le32(file.data() + 20);
    std::map<uint16_t, uint32_t> nextSeq;  // by source port
    size_t pos = 24;
    bool first = true;
    while (pos + 16 <= file.size()) {
        const uint32_t caplen = Le32(file.data() + pos + 8);
        pos += 16;
        if (pos + caplen > file.size()) break;
        const uint8_t* f = file.data() + pos;
        pos += caplen;
        size_t l2 = linkType == 1 ? 14 : linkType == 113 ? 16 : linkType == 0 ? 4 : 0;
        if (l2 == 0 || caplen < l2 + 20) continue;
        const uint8_t* ip = f + l2;
        if ((ip[0] >> 4) != 4 || ip[9] != 6) continue;
        const size_t ipHeader = (ip[0] & 0x0F) * 4u;
        const size_t ipTotal = Be16(ip + 2);
        if (l2 + ipTotal > caplen || ipHeader + 20 > ipTotal) continue;
        const uint8_t* tcp = ip + ipHeader;
        const uint16_t src = Be16(tcp);
        const uint16_t dst = Be16(tcp + 2);
        const uint32_t seq = Be32(tcp + 4);
        const size_t tcpHeader = (tcp[12] >> 4) * 4u;
        const uint8_t flags = tcp[13];
        if (first) {
            c.serverPort = dst;
            first = false;
        }
        if (flags & 0x02) {  // SYN
            nextSeq[src] = seq + 1;
            continue;
        }
        if (ipHeader + tcpHeader > ipTotal) continue;
        const size_t payload = ipTotal - ipHeader - tcpHeader;
        if (payload == 0 || !nextSeq.count(src)) continue;
        uint32_t& expected = nextSeq[src];
        const uint32_t skip = expected - seq;  // bytes already taken
        if (static_cast<int32_t>(seq - expected) > 0 || skip >= payload) continue;
        Bytes& out = src == c.serverPort ? c.toClient : c.toServer;
        const uint8_t* data = tcp + tcpHeader + skip;
        out.insert(out.end(), data, data + (payload - skip));
        expected += static_cast<uint32_t>(payload - skip);
    }
    c.ok = c.serverPort != 0;
    return c;
}

}  // namespace pdutest
