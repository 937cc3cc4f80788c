/*
 * Parses box headers and writes big-endian numbers. ReadBoxHeader fills box step by step and
 * reports a problem as text, so box.length counts only after an empty result.
 */
#include "deidentify/pixel/BoxHeader.h"

#include <algorithm>
#include <cstring>

#include "core/TextFormat.h"

namespace {

uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

std::string ReadBoxHeader(const uint8_t* in, size_t n, size_t pos, BoxHeader& box, const char* format) {
    if (pos > n || n - pos < 8) return FormatText("The %s box at %zu is cut short.", format, pos);
    box.lbox = Be32(in + pos);
    box.type = in + pos + 4;
    box.header = 8;
    uint64_t length = box.lbox;
    if (box.lbox == 1) {
        if (n - pos < 16) return FormatText("The %s box at %zu is cut short.", format, pos);
        box.header = 16;
        length = (static_cast<uint64_t>(Be32(in + pos + 8)) << 32) | Be32(in + pos + 12);
    } else if (box.lbox == 0) {
        length = n - pos;
    }
    // Refuses a length shorter than the header itself, such as 5, with which a walk by box.length
    // could land inside this header. Comparing with n - pos rather than adding to pos cannot wrap
    // around.
    if (length < box.header || length > n - pos) return FormatText("The %s box at %zu is longer than the frame.", format, pos);
    box.length = static_cast<size_t>(length);
    return "";
}

// Takes the highest wanted byte first: 0x1234 in 4 bytes becomes 00 00 12 34, while in 1 byte only
// 34 is kept.
void PutBigEndian(uint8_t* out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

bool BoxTypeIs(const uint8_t* type, std::initializer_list<const char*> types) {
    return std::any_of(types.begin(), types.end(), [type](const char* t) { return std::memcmp(type, t, 4) == 0; });
}
