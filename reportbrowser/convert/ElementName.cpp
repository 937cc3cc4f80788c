/*
 * Builds the XML element name for a DICOM tag and reads the tag back from the end of such a name.
 */
#include "reportbrowser/convert/ElementName.h"

#include <cstdio>

namespace {

bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string XmlElementName(std::string_view dictionaryName, uint32_t tag) {
    std::string name;
    name.reserve(dictionaryName.size() + 9);
    for (char c : dictionaryName) {
        if (c == '\'' || c == '(' || c == ')' || c == '/') continue;
        name += IsNameChar(c) ? c : '_';
    }
    // The test runs on the cleaned name, so "3D Name" becomes "_3D_Name"; an empty name gets
    // nothing here, as the digits bring their own "_".
    if (!name.empty() && !IsNameStart(name.front())) name.insert(name.begin(), '_');
    char digits[16];
    std::snprintf(digits, sizeof digits, "_%.8X", tag);
    return name + digits;
}

std::optional<uint32_t> TagOfXmlElementName(std::string_view name) {
    if (name.size() < 8) return std::nullopt;
    const std::string_view last = name.substr(name.size() - 8);
    if (HexDigit(last.front()) < 0) return std::nullopt;
    uint32_t tag = 0;
    for (char c : last) {
        const int d = HexDigit(c);
        // A later character that is no digit ends the number early: "0040A7xx" gives 0x0040A7, not
        // 0x0040A700.
        if (d < 0) break;
        tag = (tag << 4) | static_cast<uint32_t>(d);
    }
    return tag;
}
