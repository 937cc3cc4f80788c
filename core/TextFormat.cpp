/*
 * Builds strings from printf-style formats, writes tags in hexadecimal and trims blanks.
 * Formatting takes a second pass only when the local buffer was too small.
 */
#include "core/TextFormat.h"

#include <cstdio>

std::string FormatTextV(const char* format, va_list args) {
    // Most texts are short: formatted once into a local buffer.
    char local[512];
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass gets a copy and args stays fresh
    // for the second.
    va_copy(copy, args);
    const int needed = std::vsnprintf(local, sizeof local, format, copy);
    va_end(copy);
    // 511 characters still fit beside the terminator; 512 take the second pass. A negative result,
    // a format error, ends as an empty text.
    if (needed >= 0 && static_cast<size_t>(needed) < sizeof local) return std::string(local, static_cast<size_t>(needed));
    std::string text;
    if (needed > 0) {
        text.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(needed));
    }
    return text;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    return text;
}

std::string TagHex(uint16_t group, uint16_t element) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    const uint32_t tag = (uint32_t{group} << 16) | element;
    std::string text(8, '0');
    // The shift runs from 28 down to 0, highest digit first: 0x0010 and 0x0020 give "00100020".
    for (int i = 0; i < 8; ++i) text[static_cast<size_t>(i)] = kDigits[(tag >> (28 - 4 * i)) & 0xF];
    return text;
}

std::string Trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}
