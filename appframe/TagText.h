// Checks of a typed DICOM tag text, shared by the tag entry boxes of the programs.
//
//   CheckTagText("0010xxxx")        // 1: eight letters or digits
//   TagTextForLookup("0010xx10xyz") // "00100010": the first eight characters, "x" read as "0"
//   TagTextOfTyped("(0010,0010) Patient's Name")  // "00100010 Patient's Name"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace appframe {

// 1 for exactly eight ASCII letters or digits (any letter, not only hexadecimal ones), else 0.
int32_t CheckTagText(std::string_view text);

// The first eight characters of text with every lower-case "x" replaced by "0", or an empty
// text when those eight are not accepted by CheckTagText.
std::string TagTextForLookup(std::string_view text);

// A tag typed as "gggg,eeee" or "(gggg,eeee)" (blanks inside the parentheses and around the
// comma allowed) written as "ggggeeee", followed by the rest of the text; leading blanks are
// dropped. Any other text comes back as it is, "ggggeeee..." included.
std::string TagTextOfTyped(std::string_view text);

}  // namespace appframe
