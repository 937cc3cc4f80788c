// The matching rules of the type-ahead completion of tag fields: "x" in a tag text stands for
// any hexadecimal digit, on either side.
#pragma once

#include <string_view>

namespace appframe {

// Whether candidate C is offered for typed text T. An empty T matches everything; a C shorter
// than T never matches. A T holding anything but hexadecimal digits and "x" matches every C that
// contains it (case-blind); otherwise C must begin with T, digit against "x" counting as equal.
bool IsMatch(std::string_view typed, std::string_view candidate);

// True when text equals the start of the previous text (with case): the user deleted characters
// at the end or changed nothing, so no completion is made.
bool IsShrinking(std::string_view text, std::string_view previous);

}  // namespace appframe
