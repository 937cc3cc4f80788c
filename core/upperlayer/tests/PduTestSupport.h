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

#include "core/DcmBytes.h"
#include "core/upperlayer/DcmBuffer.h"
#include "core/DcmCapturedExport.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "testsupport/ByteBuilder.h"

namespace pdutest {

using Bytes = std::vector<uint8_t>;

// A big-endian buffer over a copy of the bytes (the source has nothing more).
inline std::unique_ptr<DcmMemorySourceBuffer> BufferOver(const Bytes& bytes) {
    auto copy = std::make_unique<uint8_t[]>(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return std::make_unique<DcmMemorySourceBuffer>(std::move(copy), static_cast<uint32_t>(bytes.size()), DcmBigEndian);
}

// Collects everything flushed into it; output byte order big endian.
class ByteSink : public DcmVectorSink {
public:
    ByteSink() { SetOutputByteOrder(DcmBigEndian); }
};

// Builds wire bytes in network byte order.
using Wire = testsupport::WireBytes;

// The two directions of the first TCP connection of a capture (IPv4; Ethernet, Linux cooked
// or null link types), payloads joined in sequence order with repeated bytes dropped.
struct CapturedConnection {
    uint16_t serverPort = 0;
    Bytes toServer;
    Bytes toClient;
    bool ok = false;
};


inline CapturedConnection ReadCapture(const std::filesystem::path& path) {
    CapturedConnection c;
    std::ifstream in(path, std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (file.size() < 24 || ReadLE32(file.data()) != 0xA1B2C3D4u) return c;
    const uint32_t linkType = ReadLE32(file.data() + 20);
    std::map<uint16_t, uint32_t> nextSeq;  // by source port
    size_t pos = 24;
    bool first = true;
    while (pos + 16 <= file.size()) {
        const uint32_t caplen = ReadLE32(file.data() + pos + 8);
        pos += 16;
        if (pos + caplen > file.size()) break;
        const uint8_t* f = file.data() + pos;
        pos += caplen;
        size_t l2 = linkType == 1 ? 14 : linkType == 113 ? 16 : linkType == 0 ? 4 : 0;
        if (l2 == 0 || caplen < l2 + 20) continue;
        const uint8_t* ip = f + l2;
        if ((ip[0] >> 4) != 4 || ip[9] != 6) continue;
        const size_t ipHeader = (ip[0] & 0x0F) * 4u;
        const size_t ipTotal = ReadBE16(ip + 2);
        if (l2 + ipTotal > caplen || ipHeader + 20 > ipTotal) continue;
        const uint8_t* tcp = ip + ipHeader;
        const uint16_t src = ReadBE16(tcp);
        const uint16_t dst = ReadBE16(tcp + 2);
        const uint32_t seq = ReadBE32(tcp + 4);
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
