// Text values between their Specific Character Set (0008,0005) and UTF-8, for programs that show
// and edit values as Unicode text and write them back.
//
// A value of (0008,0005) that is empty, "ISO_IR 6" or names no set the core knows is read as
// Windows-1252, whose five unassigned bytes stand for the code points of the same number, so
// that every byte of a file that breaks the rule is still shown; it is written as ASCII, the
// default repertoire, alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// True for the VRs whose values are written in the data set's Specific Character Set (SH, LO,
// ST, LT, PN, UT).
[[nodiscard]] bool DcmVRFollowsCharacterSet(uint16_t vr);

// Appends the UTF-8 bytes of one code point (at most U+10FFFF) to out.
void DcmAppendUtf8(std::string& out, uint32_t cp);

// The code point of the well-formed UTF-8 sequence at text[i] (ASCII included) and its length;
// 0 for a byte that starts no well-formed sequence (overlong forms, surrogates and sequences
// cut short included) or for i at or past the end.
[[nodiscard]] size_t DcmNextUtf8(std::string_view text, size_t i, uint32_t& cp);

// The value bytes (up to their end, no terminator) as UTF-8. Bytes that are invalid in a
// multi-byte set become ICU's substitution characters. False only when no converter opens.
[[nodiscard]] bool DcmDecodeText(std::string_view bytes, std::string_view specificCharacterSet, std::string& utf8);

// UTF-8 text as bytes of the set. False, with out undefined, when the text is not valid UTF-8
// or a character is outside the repertoire of the set: no character is ever replaced. The
// repertoire is the standard's, not that of the wider tables ICU keeps for it: ASCII for the
// default; no C1 controls in the single-byte sets (nor the 2003 additions to ISO-IR 126, the
// direction marks in ISO-IR 138, the Windows-874 additions in ISO-IR 166); GBK without its
// user-defined areas and the euro byte; for the sets with code extensions see DcmIso2022Text.h. The Japanese,
// Korean and Chinese sets with code extensions are written with escape sequences (DcmIso2022Text.h); for a
// person name (personName) "^" and "=" end a component there as "\" ends a value.
[[nodiscard]] bool DcmEncodeText(std::string_view utf8, std::string_view specificCharacterSet, std::string& out,
                                 bool personName = false);

// Whether DcmEncodeText writes the set's text with escape sequences: the Japanese and Korean
// sets with code extensions, and GB 2312 ("ISO 2022 IR 58") beside the default repertoire.
[[nodiscard]] bool DcmWritesCodeExtensions(std::string_view specificCharacterSet);

// Why DcmEncodeText refused a text: the byte offset of the first character the set cannot
// hold, with that character's UTF-8 bytes in character; the text's size when every character
// on its own has a code (a refusal then comes from invalid UTF-8 or a converter that does not
// open). At invalid UTF-8 the offset of the bad byte, with that byte in character.
size_t DcmFindUnencodable(std::string_view utf8, std::string_view specificCharacterSet, std::string& character);
