// Whether a pattern occurs in a text, as the element find and the criteria matcher decide it.
//
//   FindTextMatch("Patient name", "name", 1, 0) >= 0   // found: a whole word, case ignored
//   FindTextMatch("PatientName", "name", 1, 0) == -1   // inside a word
//
// Without match case both texts are compared in ASCII lower case. With whole word an
// occurrence counts only when neither neighbour is a letter, digit or "_" (ASCII; bytes above
// 127 are no word characters); a rejected occurrence is skipped with the text before its end.
#pragma once

#include <string_view>

// -1 when no occurrence counts; otherwise 0 or more (callers test only the sign).
[[nodiscard]] int FindTextMatch(std::string_view text, std::string_view pattern, int wholeWord, int matchCase);
