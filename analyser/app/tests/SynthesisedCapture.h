// A classic libpcap capture of N short associations, written in the test: each a connection of its
// own (the requestor's address and port count up), with the handshake, an A-ASSOCIATE-RQ and -AC,
// and the release request and reply. Association i (from 0) comes from 10.<i>>16>.<i>>8>.<i&255>,
// port 1024 + i % 50000, to 10.200.0.1 port 104, in that order in the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "analyser/capture/tests/TcpTestFrames.h"

namespace synthcap {

inline Ipv4Address RequestorAddress(uint32_t i) {
    return Ipv4Address{10, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
}
inline uint16_t RequestorPort(uint32_t i) { return static_cast<uint16_t>(1024 + i % 50000); }
inline const Ipv4Address kAcceptor{10, 200, 0, 1};

namespace detail {

inline void Be16(std::string& s, uint32_t v) {
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
}
inline void Be32(std::string& s, uint32_t v) {
    Be16(s, v >> 16);
    Be16(s, v & 0xFFFFu);
}
inline std::string Item(uint8_t type, const std::string& body) {
    std::string s(1, static_cast<char>(type));
    s += '\0';
    Be16(s, static_cast<uint32_t>(body.size()));
    return s + body;
}
inline std::string Pdu(uint8_t type, const std::string& body) {
    std::string s(1, static_cast<char>(type));
    s += '\0';
    Be32(s, static_cast<uint32_t>(body.size()));
    return s + body;
}
// An A-ASSOCIATE-RQ (type 1) or -AC (type 2) for Verification in implicit little endian.
inline std::string Associate(uint8_t type) {
    std::string body;
    Be16(body, 1);
    Be16(body, 0);
    body += "ANY-SCP         ";
    body += "ECHOSCU         ";
    body += std::string(32, '\0');
    body += Item(0x10, "1.2.840.10008.3.1.1.1");
    const std::string transfer = Item(0x40, "1.2.840.10008.1.2");
    if (type == 1) {
        body += Item(0x20, std::string("\x01\0\0\0", 4) + Item(0x30, "1.2.840.10008.1.1") + transfer);
    } else {
        body += Item(0x21, std::string("\x01\0\0\0", 4) + transfer);
    }
    std::string maxLength;
    Be32(maxLength, 16384);
    body += Item(0x50, Item(0x51, maxLength));
    return Pdu(type, body);
}

}  // namespace detail

// Writes the capture; false when it could not be written.
inline bool WriteAssociations(const std::filesystem::path& path, uint32_t count) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const uint32_t header[6] = {0xA1B2C3D4u, 0x00040002u, 0, 0, 65535, 1};
    bool ok = std::fwrite(header, sizeof header, 1, out) == 1;
    uint32_t seconds = 1700000000;
    uint32_t micro = 0;
    const auto put = [&](const tcptest::Bytes& frame) {
        micro += 10;
        if (micro >= 1000000) {
            micro = 0;
            ++seconds;
        }
        const uint32_t record[4] = {seconds, micro, static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(frame.size())};
        ok = ok && std::fwrite(record, sizeof record, 1, out) == 1 && std::fwrite(frame.data(), frame.size(), 1, out) == 1;
    };
    const std::string rq = detail::Associate(1);
    const std::string ac = detail::Associate(2);
    const std::string releaseRq = detail::Pdu(5, std::string(4, '\0'));
    const std::string releaseRp = detail::Pdu(6, std::string(4, '\0'));
    using tcptest::Frame;
    constexpr uint8_t kData = kTcpAck | kTcpPsh;
    for (uint32_t i = 0; i < count && ok; ++i) {
        const Ipv4Address a = RequestorAddress(i);
        const uint16_t port = RequestorPort(i);
        uint32_t sa = 1000, sb = 5000;  // the next sequence number of each side
        put(Frame(a, kAcceptor, port, 104, sa++, 0, kTcpSyn));
        put(Frame(kAcceptor, a, 104, port, sb++, sa, kTcpSyn | kTcpAck));
        put(Frame(a, kAcceptor, port, 104, sa, sb, kData, rq));
        sa += static_cast<uint32_t>(rq.size());
        put(Frame(kAcceptor, a, 104, port, sb, sa, kData, ac));
        sb += static_cast<uint32_t>(ac.size());
        put(Frame(a, kAcceptor, port, 104, sa, sb, kData, releaseRq));
        sa += static_cast<uint32_t>(releaseRq.size());
        put(Frame(kAcceptor, a, 104, port, sb, sa, kData, releaseRp));
    }
    return std::fclose(out) == 0 && ok;
}

}  // namespace synthcap
