// Integer texts for the report's hot lines, appended to a string without a format string: the
// same characters as printf's "%u", "%d" (with a minimum width, blanks in front: "%2u", "%4d"),
// "%x", "%X" and their zero-padded forms ("%04X", "%08X", "%.6u"). A report writes several per
// element and per PDU, where parsing a format string each time was a fifth of the run.
#pragma once

#include <cstdint>
#include <string>

namespace number_texts {

// Decimal digits of v (at least `least`, zeros in front) right-aligned in `width` blanks.
inline void AppendDecimal(std::string& out, uint64_t v, bool negative, int width, int least = 1) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n < least && n < static_cast<int>(sizeof digits)) digits[n++] = '0';
    const int used = n + (negative ? 1 : 0);
    if (width > used) out.append(static_cast<size_t>(width - used), ' ');
    if (negative) out.push_back('-');
    while (n > 0) out.push_back(digits[--n]);
}

// "%<width>u"; with `least`, "%.<least>u".
inline void AppendUnsigned(std::string& out, uint64_t v, int width = 0, int least = 1) {
    AppendDecimal(out, v, false, width, least);
}

// "%<width>d".
inline void AppendSigned(std::string& out, int64_t v, int width = 0) {
    const bool negative = v < 0;
    const uint64_t magnitude = negative ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    AppendDecimal(out, magnitude, negative, width);
}

// "%x" / "%X" with `least` digits at least, zeros in front ("%04X" is least 4, upper).
inline void AppendHex(std::string& out, uint64_t v, int least = 1, bool upper = true) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
        digits[n++] = alphabet[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (n < least && n < static_cast<int>(sizeof digits)) digits[n++] = '0';
    while (n > 0) out.push_back(digits[--n]);
}

inline std::string UnsignedText(uint64_t v, int width = 0) {
    std::string out;
    AppendUnsigned(out, v, width);
    return out;
}

inline std::string SignedText(int64_t v, int width = 0) {
    std::string out;
    AppendSigned(out, v, width);
    return out;
}

}  // namespace number_texts
