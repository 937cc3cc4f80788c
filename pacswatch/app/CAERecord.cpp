/*
 * Creates the identifiers of entities and converts and checks the texts of their addresses and
 * titles. ParseIp is the one test for an IPv4 address, and AddressProblem builds on it to explain
 * a refusal; FormatIp is its inverse, both using the host-order number of CAERecord::ip.
 */
#include "pacswatch/app/CAERecord.h"

#include <cstdio>
#include <random>

#include <arpa/inet.h>

ProbeGuid CAERecord::NewGuid() {
    // One generator per thread, seeded once, so threads need no lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    ProbeGuid guid;
    for (size_t i = 0; i < guid.size(); i += 8) {
        const uint64_t value = generator();
        for (size_t j = 0; j < 8; ++j) guid[i + j] = static_cast<uint8_t>(value >> (8 * j));
    }
    // Only the marker bits change: 0xAB in byte 6 becomes 0x4B, 0xFF in byte 8 becomes 0xBF.
    guid[6] = static_cast<uint8_t>((guid[6] & 0x0F) | 0x40);  // version 4
    guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);  // variant 1
    return guid;
}

std::string FormatGuid(const ProbeGuid& guid) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < guid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        std::snprintf(digits, sizeof digits, "%02X", guid[i]);
        text += digits;
    }
    return text;
}

std::string FormatIp(uint32_t ip) {
    // Four numbers of three digits, three dots and the NUL fill exactly 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return text;
}

std::optional<uint32_t> ParseIp(const std::string& text) {
    // inet_pton reads up to a NUL: a text holding one is no address.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

std::string AddressProblem(const std::string& text) {
    if (ParseIp(text)) return {};
    in6_addr address6{};
    if (text.find('\0') == std::string::npos && ::inet_pton(AF_INET6, text.c_str(), &address6) == 1) {
        return "\"" + text + "\" is an IPv6 address; the probes reach IPv4 addresses only";
    }
    return "\"" + text + "\" is not an IPv4 address";
}

std::string AddressText(const CAERecord& entity) { return entity.invalidAddress ? *entity.invalidAddress : FormatIp(entity.ip); }

std::string CheckAETitle(const std::string& title) {
    if (title.empty()) return "The AE title is empty.";
    if (title.size() > 16) return "An AE title has at most 16 characters.";
    // Read as unsigned, bytes from 0x80 up pass; as negative chars they would fall below 0x20 and
    // be refused. The length above counts bytes too.
    for (unsigned char c : title) {
        if (c == ',' || c == '\\' || c < 0x20 || c == 0x7F) return "An AE title may not contain \",\", \"\\\" or control characters.";
    }
    return {};
}
