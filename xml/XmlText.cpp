/*
 * Decides whether a text may enter the tree, by decoding it as UTF-8 and testing each character
 * against the XML 1.0 range. The comment and instruction checks run that test first and then look
 * for the sequences that would end or break their markup, while names go to libxml2's own
 * validator. Nothing is repaired: a text passes as it is or a DomError is thrown.
 */
#include "xml/XmlText.h"

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstdint>
#include <string>

#include "xml/DomError.h"

namespace xml::detail {
namespace {

// Of the control characters below 0x20 just tab, line feed and carriage return pass; 0xFFFE and
// 0xFFFF fail.
bool IsXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The offset of the first byte that is not part of a well-formed UTF-8 sequence of an
// allowed character, or npos.
size_t FirstBadChar(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<uint8_t>(text[i]);
        uint32_t c = 0;
        size_t n = 0;
        if (b0 < 0x80) {
            c = b0;
            n = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            c = b0 & 0x1F;
            n = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            // The lead byte gives the top bits and each later byte adds six. E2 82 AC starts with
            // 0x2, becomes 0x82 and ends as 0x20AC.
            c = b0 & 0x0F;
            n = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            c = b0 & 0x07;
            n = 4;
        } else {
            // A stray continuation byte, C0 or C1, which could only start overlong forms, or a
            // byte above F4.
            return i;
        }
        // The text ends in the middle of a sequence. The subtraction cannot wrap, as i is below
        // the size here.
        if (text.size() - i < n) return i;
        for (size_t k = 1; k < n; ++k) {
            const auto b = static_cast<uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80) return i;
            c = (c << 6) | (b & 0x3F);
        }
        // Overlong forms and surrogates are not characters.
        if ((n == 3 && c < 0x800) || (n == 4 && c < 0x10000) || (c >= 0xD800 && c <= 0xDFFF)) return i;
        if (!IsXmlChar(c)) return i;
        i += n;
    }
    return std::string_view::npos;
}

}  // namespace

// The offset counts bytes and names the start of the bad sequence, even when a later byte of it is
// at fault.
void RequireXmlText(std::string_view text) {
    const size_t bad = FirstBadChar(text);
    if (bad != std::string_view::npos)
        throw DomError(XML_ERR_INVALID_CHAR,
                       "text holds a byte that is no XML character at offset " + std::to_string(bad));
}

void RequireCommentText(std::string_view text) {
    RequireXmlText(text);
    if (text.find("--") != std::string_view::npos || (!text.empty() && text.back() == '-'))
        throw DomError(XML_ERR_HYPHEN_IN_COMMENT, "a comment may not hold \"--\" or end in \"-\"");
}

void RequireInstructionData(std::string_view data) {
    RequireXmlText(data);
    if (data.find("?>") != std::string_view::npos)
        throw DomError(XML_ERR_PI_NOT_FINISHED, "processing instruction data may not hold \"?>\"");
}

// A zero byte inside the name would end it early for libxml2, so "ab", a zero and "<" would be
// judged as "ab"; comparing the two lengths catches that.
void RequireName(std::string_view name) {
    const std::string copy(name);
    if (name.empty() || copy.size() != std::char_traits<char>::length(copy.c_str()) ||
        xmlValidateName(reinterpret_cast<const xmlChar*>(copy.c_str()), 0) != 0)
        throw DomError(XML_ERR_NAME_REQUIRED, "not an XML name: \"" + copy + "\"");
}

}  // namespace xml::detail
