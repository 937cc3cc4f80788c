// Small helpers the statistics documents share: child lookups by name, the indenting text
// nodes, and the number rules of the report texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xml/XmlDocument.h"
#include "xml/XmlNode.h"

namespace statistics {

// Whether node is an element of that name (case counts), without building its name.
bool IsElementNamed(xml::Node node, std::string_view name);
// The first element child of parent with that name (case counts), or null.
xml::Node ChildElement(xml::Node parent, std::string_view name);
// The text of that child; empty when the child is missing.
std::string ChildText(xml::Node parent, std::string_view name);

// Appends a text node (the indentation before the next element).
void AppendText(xml::Document& doc, xml::Node parent, std::string_view text);
// Appends lead, then an element holding text; returns the element.
xml::Node AppendTextElement(xml::Document& doc, xml::Node parent, std::string_view lead, std::string_view name,
                            std::string_view text);

// Leading decimal digits with an optional sign after optional white space; anything else
// reads as 0. Saturates at the 64-bit limits.
int64_t ReadDecimal(std::string_view text);
// A count or sum as it is written: never negative, as unsigned decimal.
std::string CountText(int64_t value);
// "%u.%.6u" of seconds and microseconds.
std::string SecondsText(uint64_t seconds, uint32_t microseconds);

// A tag text "ggggeeee" read as one hexadecimal number as far as it holds hexadecimal
// digits (after leading white space); no leading digit reads as FFFFFFFF, and a number
// beyond 32 bits saturates there.
uint32_t ReadTagNumber(std::string_view text);

}  // namespace statistics
