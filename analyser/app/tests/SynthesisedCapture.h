// Classic libpcap captures written in the test. WriteAssociations: N short associations, written in the test: each a connection of its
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

// A P-DATA-TF of one C-ECHO request or response (message id `id`), its command set in implicit
// little endian.
inline std::string Echo(uint32_t id, bool response, uint8_t context = 1) {
    const auto element = [](uint16_t tag, const std::string& value) {
        std::string e;
        for (uint32_t v : {0u, static_cast<uint32_t>(tag)}) {
            e += static_cast<char>(v & 0xFF);
            e += static_cast<char>(v >> 8);
        }
        const auto length = static_cast<uint32_t>(value.size());
        for (int shift = 0; shift < 32; shift += 8) e += static_cast<char>((length >> shift) & 0xFF);
        return e + value;
    };
    const auto u16 = [](uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; };
    std::string body = element(0x0002, std::string("1.2.840.10008.1.1\0", 18)) + element(0x0100, u16(response ? 0x8030 : 0x0030));
    body += element(response ? 0x0120 : 0x0110, u16(id & 0xFFFF)) + element(0x0800, u16(0x0101));
    if (response) body += element(0x0900, u16(0));
    const auto length = static_cast<uint32_t>(body.size());
    std::string group;
    for (int shift = 0; shift < 32; shift += 8) group += static_cast<char>((length >> shift) & 0xFF);
    body = element(0x0000, group) + body;
    std::string pdv;
    Be32(pdv, static_cast<uint32_t>(body.size() + 2));
    pdv += static_cast<char>(context);
    pdv += '\x03';
    return Pdu(4, pdv + body);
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

// One association (from RequestorAddress(0)) of `messages` C-ECHO requests and responses in turn,
// each in a P-DATA-TF of its own, with the handshake and the release; without `associate` no
// A-ASSOCIATE PDU is written, and the message at `stray` (from 0) goes on context 3, which was
// never proposed.
inline bool WriteEchoes(const std::filesystem::path& path, uint32_t messages, bool associate = true,
                        uint32_t stray = UINT32_MAX) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const uint32_t header[6] = {0xA1B2C3D4u, 0x00040002u, 0, 0, 65535, 1};
    bool ok = std::fwrite(header, sizeof header, 1, out) == 1;
    uint32_t micro = 0;
    const auto put = [&](const tcptest::Bytes& frame) {
        micro += 10;
        const uint32_t record[4] = {1700000000 + micro / 1000000, micro % 1000000, static_cast<uint32_t>(frame.size()),
                                    static_cast<uint32_t>(frame.size())};
        ok = ok && std::fwrite(record, sizeof record, 1, out) == 1 && std::fwrite(frame.data(), frame.size(), 1, out) == 1;
    };
    const auto echo = [](uint32_t id, bool response, uint8_t context) { return detail::Echo(id, response, context); };
    using tcptest::Frame;
    constexpr uint8_t kData = kTcpAck | kTcpPsh;
    const Ipv4Address a = RequestorAddress(0);
    const uint16_t port = RequestorPort(0);
    uint32_t sa = 1000, sb = 5000;
    const auto send = [&](bool fromRequestor, const std::string& pdu) {
        if (fromRequestor) {
            put(Frame(a, kAcceptor, port, 104, sa, sb, kData, pdu));
            sa += static_cast<uint32_t>(pdu.size());
        } else {
            put(Frame(kAcceptor, a, 104, port, sb, sa, kData, pdu));
            sb += static_cast<uint32_t>(pdu.size());
        }
    };
    put(Frame(a, kAcceptor, port, 104, sa++, 0, kTcpSyn));
    put(Frame(kAcceptor, a, 104, port, sb++, sa, kTcpSyn | kTcpAck));
    if (associate) {
        send(true, detail::Associate(1));
        send(false, detail::Associate(2));
    }
    for (uint32_t i = 0; i < messages && ok; ++i) send(i % 2 == 0, echo(i / 2 + 1, i % 2 != 0, i == stray ? 3 : 1));
    send(true, detail::Pdu(5, std::string(4, '\0')));
    send(false, detail::Pdu(6, std::string(4, '\0')));
    return std::fclose(out) == 0 && ok;
}

}  // namespace synthcap
