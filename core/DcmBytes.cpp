/*
 * Copies, clears, measures and compares raw bytes and C texts, and packs or splits 16-bit values.
 * The functions share no state; the comparison passes both texts through Trim first.
 */
#include "core/DcmBytes.h"

#include <cstring>
#include <string_view>

int DcmMemCopy(void* destination, const void* source, size_t length) {
    // The test lets null pointers pass when there is nothing to copy.
    if (length) std::memmove(destination, source, length);
    return 1;
}

int DcmMemZero(void* buffer, size_t length) {
    if (length) std::memset(buffer, 0, length);
    return 1;
}

size_t DcmStrLen(const char* text) { return text ? std::strlen(text) : 0; }

void DcmCopyBounded(char* destination, size_t size, const char* source) {
    if (destination == nullptr || size == 0) return;
    // Looks at no more than size - 1 characters, so a longer or unterminated source is cut and one
    // byte is left for the ending zero.
    size_t n = source ? strnlen(source, size - 1) : 0;
    if (n) std::memcpy(destination, source, n);
    destination[n] = '\0';
}

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trim(const char* text, size_t length) {
    if (text == nullptr) return {};
    size_t n = strnlen(text, length);  // a zero byte inside ends the text
    size_t b = 0, e = n;
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    // The view points into the caller's text; nothing is copied.
    return {text + b, e - b};
}
}  // namespace

int DcmCompareTrimmed(const char* a, const char* b, size_t lengthA, size_t lengthB) {
    std::string_view ta = Trim(a, lengthA);
    std::string_view tb = Trim(b, lengthB);
    // Length decides before content, so "b" against "aaa" gives -2; the sign is not alphabetical
    // order.
    if (ta.size() != tb.size()) return static_cast<int>(ta.size()) - static_cast<int>(tb.size());
    for (size_t i = 0; i < ta.size(); ++i) {
        auto ca = static_cast<unsigned char>(ta[i]);
        auto cb = static_cast<unsigned char>(tb[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

int DcmPackU16(uint8_t high, uint8_t low, uint16_t& out) {
    out = static_cast<uint16_t>((high << 8) | low);
    return 1;
}

int DcmMakeU16(uint8_t high, uint8_t low, uint16_t& out) {
    // Same value as DcmPackU16, but the result is 0 instead of 1, so the two are not
    // interchangeable where the result is checked.
    out = static_cast<uint16_t>((high << 8) | low);
    return 0;
}

int DcmUnpackU16(uint16_t value, uint8_t& high, uint8_t& low) {
    high = static_cast<uint8_t>(value >> 8);
    low = static_cast<uint8_t>(value & 0xFF);
    return 1;
}
