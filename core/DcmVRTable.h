// The 27 value representations the dictionary knows, with their length limits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Length value meaning "no limit" (maximum) or "none" (second length).
inline constexpr uint32_t kDcmVRNoLength = 0xFFFFFFFFu;

// One row of the dictionary's VR table.
struct DcmVRInfo {
    std::string name;
    // Three descriptive texts; the built-in table leaves them empty.
    std::string text1;
    std::string text2;
    std::string text3;
    uint32_t maxLength = kDcmVRNoLength;     // longest value, kDcmVRNoLength for no limit
    uint32_t secondLength = kDcmVRNoLength;  // another allowed length, kDcmVRNoLength for none
    int32_t fixedLength = 1;                 // 1: every value has exactly maxLength (or secondLength)
};

// The VR choices of the insert-element dialogs, in alphabetical order.
inline constexpr std::array<std::string_view, 27> DcmVRNames{
    "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OF",
    "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "TM", "UI", "UL", "UN", "US", "UT"};

// The built-in row of a VR (two capital letters, compared with case); false when unknown.
bool DcmFindVRRow(std::string_view vr, DcmVRInfo& out);
