// Text helpers every module shares: printf-style formatting into a string of the size the text
// needs (never cut), and trimming of blanks.
//
//   std::string line = FormatText("Length %u of <%04X,%04X>\r\n", length, group, element);
//   std::string name = Trimmed("  CT ");  // "CT"
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// A tag as eight upper-case hexadecimal digits, group then element ("%08X" of the two), without
// the cost of formatting (it is written for every element of a pass).
std::string TagHex(uint16_t group, uint16_t element);

// The text without the blanks (space, tab, line ends, vertical tab, form feed) at both ends.
std::string Trimmed(std::string_view text);
