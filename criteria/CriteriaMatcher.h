// Whether one data element's value satisfies a criterion a user typed: conditions separated by
// "\" that must all hold, each a text to find, a value to equal or a range "low~high" (either end
// may be left out; both ends included; a reversed range is swapped).
//
//   MatchCriteria(modality, "CT", 1, 1, 1)                 // statistics: exact text
//   MatchCriteria(studyDate, "20070101~20071231", 0, 0, 0) // file search: a date range
//   MatchCriteria(rows, "512", 0, 0, 0, CriteriaBounds::DecimalOnly)  // de-identifier's pixel rules
//
// Texts are taken as they stand (no character-set conversion); numbers are read from the value
// bytes in the machine's byte order. Bounds are read as the C scanf formats of the program this
// suite replaces would read them on a system with a 32-bit long: "%ld" and "%lu" saturate at the
// 32-bit limits, "%hd"/"%hu" keep the low 16 bits of that, and a bound that does not parse is 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/DcmElemNode.h"

// How UL and US bounds are read: "0x" starts a hexadecimal bound in the analyser; the
// de-identifier reads decimal only (there "0x10" reads as 0).
enum class CriteriaBounds { HexOrDecimal, DecimalOnly };

// 1 when the element satisfies the criterion, else 0. The flags are 0 or not 0. The
// de-identifier passes exact 0 and CriteriaBounds::DecimalOnly.
[[nodiscard]] int MatchCriteria(const DcmElemNode* element, std::string_view criterion, int wholeWord, int matchCase,
                                int exact, CriteriaBounds bounds = CriteriaBounds::HexOrDecimal);

// 1 when text is exactly eight hexadecimal digits; unless exact, "x" and "X" count as digits.
[[nodiscard]] int IsValidTagText(std::string_view text, int exact);

// One range piece ("low~high", "~high", "low~", "~", or a single value for equality) against
// one value: 1 inside, 0 outside.
[[nodiscard]] int MatchFloatRange(std::string_view piece, float value);
[[nodiscard]] int MatchDoubleRange(std::string_view piece, double value);
[[nodiscard]] int MatchLongRange(std::string_view piece, int32_t value);
[[nodiscard]] int MatchShortRange(std::string_view piece, int16_t value);
[[nodiscard]] int MatchULongRange(std::string_view piece, uint32_t value,
                                  CriteriaBounds bounds = CriteriaBounds::HexOrDecimal);
[[nodiscard]] int MatchUShortRange(std::string_view piece, uint16_t value,
                                   CriteriaBounds bounds = CriteriaBounds::HexOrDecimal);
// Byte-wise, case-sensitive comparison (dates and times compare as their texts).
[[nodiscard]] int MatchTextRange(std::string_view piece, std::string_view value);

// One trimmed bound of a UL or US range.
[[nodiscard]] uint32_t ParseCriterionULong(std::string_view bound, CriteriaBounds bounds = CriteriaBounds::HexOrDecimal);
[[nodiscard]] uint16_t ParseCriterionUShort(std::string_view bound, CriteriaBounds bounds = CriteriaBounds::HexOrDecimal);
