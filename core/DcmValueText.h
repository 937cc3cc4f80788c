// Byte-level work on DICOM text values that may hold ISO 2022 escape sequences or
// multi-byte characters: counting, searching without splitting a character, and escaping
// for script output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The value written for a script: printable ASCII stays except " # ' ( ) , [ ] \ |;
// every other byte becomes "\" and two upper-case hex digits; a backslash stays single in
// (2010,0010) and (0004,1500) and is doubled elsewhere.
std::string DcmEscapeValueText(std::string_view value, uint16_t group, uint16_t element);

// The number of value bytes that are not part of an escape sequence, for the ISO 2022
// Japanese ("ISO 2022 IR 87", "JIS") and Korean ("ISO 2022 IR 149", "iso-ir-149") codings;
// the byte length for every other name. The name is trimmed of blanks and compared with case.
int32_t DcmCountCharacters(std::string_view value, std::string_view charset);

// The index of the next occurrence of character at or after start that is a character of
// its own in the value's coding, or -1. For the multi-byte codings (the two above,
// "GB18030"/"gb18030", "GBK", "ISO_IR 192"/"utf8") escape sequences, shift bytes and every byte
// of a multi-byte character are passed over and never match; the coding state at start is
// found by walking the value from its beginning, so a start inside a character never
// splits it. For every other name it is a plain byte search. count receives the bytes
// passed over between start and the result (or the end), escape sequences not counted.
int32_t DcmFindInValue(std::string_view value, char character, int32_t start, std::string_view charset,
                       int32_t& count);
