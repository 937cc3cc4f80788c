// UTF-8 text as the bytes of a Japanese, Korean or Chinese Specific Character Set with code
// extensions ("ISO 2022 IR 13", "ISO 2022 IR 87", "ISO 2022 IR 159", "ISO 2022 IR 149", "ISO 2022
// IR 58" beside the first value's set).
//
// Each character goes into the first set of the value that holds it (half-width katakana in
// JIS X 0201, else by the order of the terms): ASCII in the default G0 set, JIS X 0208 and JIS X
// 0212 by designating them to G0 (ESC $ B, ESC $ ( D), KS X 1001, GB 2312 and half-width katakana
// as 8-bit bytes of G1 (ESC $ ) C, ESC $ ) A, ESC ) I). The first value's sets are in force at the start of a
// value, of a line and, for person names, of a component: before a control character, "\"
// (and "^" and "=" in a person name) G0 returns to its default (ESC ( B, or ESC ( J where the
// first value is "ISO 2022 IR 13"), and the G1 set a segment needs is designated once at the
// segment's start. The value ends in the default G0 set.
#pragma once

#include <string>
#include <string_view>

// False, with out undefined, when the text is not valid UTF-8, holds ESC or a character none
// of the value's sets holds. A set holds the cells its standard assigns, never a vendor's
// additions: JIS X 0208 rows 1 to 8 as far as assigned and 16 to 84 (so no circled digits of
// row 13), JIS X 0212 rows 2, 6, 7, 9 to 11 and 16 to 77, KS X 1001 without its user-defined
// rows 41 and 94, GB 2312 rows 1 to 9 and 16 to 87, half-width katakana only where "ISO 2022 IR
// 13" or "ISO_IR 13" is named.
[[nodiscard]] bool DcmEncodeIso2022Text(std::string_view utf8, std::string_view specificCharacterSet,
                                        bool personName, std::string& out);
