// The text under which a report counts a data element's value.
//
// Texts are decoded by the data set's Specific Character Set (Windows-1252 when there is none)
// and every character XML 1.0 cannot hold, or a byte that is no valid UTF-8, becomes U+FFFD,
// so a report always loads again; ASCII values come out unchanged.
#pragma once

#include <string>
#include <string_view>

#include "core/DcmElemNode.h"

namespace statistics {

// The raw value of (0008,0005) at the top level of a data set; empty when absent.
std::string SpecificCharacterSetOf(const DcmElemNode* dataSet);

// The element's value by its VR (its own, else the dictionary's): texts up to the first zero
// byte with trailing blanks kept; AT as "%.8X" words; FD/FL "%4f"; SL, SS, XS "%d"; UL, US
// "%u"; OB, OF, OW, OX as upper-case hexadecimal bytes; numbers joined with "|" (a short last
// piece gives an empty piece). Other VRs and a missing element: empty.
std::string FormatElementValue(const DcmElemNode* element, std::string_view specificCharacterSet = {});

// UTF-8 text with every character XML 1.0 forbids (and every invalid byte) replaced by U+FFFD.
std::string XmlSafeText(std::string_view utf8);

}  // namespace statistics
