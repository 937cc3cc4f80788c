/*
 * Finds, reads and appends plain XML elements, and converts between numbers and their texts. A
 * lookup goes from ChildText through ChildElement to IsElementNamed and sees direct children
 * without a namespace. The two readers skip leading white space, take the digits that follow and
 * ignore the rest, so malformed text gives a value and not an error. Nothing is kept between
 * calls.
 */
#include "analyser/statistics/StatisticsXml.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

namespace statistics {

bool IsElementNamed(xml::Node node, std::string_view name) {
    const xmlNodePtr n = node.raw();
    // libxml2 keeps the prefix out of n->name, so without the ns test a namespaced element with
    // the same local name would match too.
    if (n == nullptr || n->type != XML_ELEMENT_NODE || n->name == nullptr || n->ns != nullptr) return false;
    return std::string_view(reinterpret_cast<const char*>(n->name)) == name;
}

xml::Node ChildElement(xml::Node parent, std::string_view name) {
    if (!parent) return {};
    for (xml::Node c = parent.FirstChild(); c; c = c.NextSibling())
        if (IsElementNamed(c, name)) return c;
    return {};
}

std::string ChildText(xml::Node parent, std::string_view name) {
    xml::Node child = ChildElement(parent, name);
    return child ? child.Text() : std::string();
}

void AppendText(xml::Document& doc, xml::Node parent, std::string_view text) {
    parent.AppendChild(doc.CreateText(text));
}

xml::Node AppendTextElement(xml::Document& doc, xml::Node parent, std::string_view lead, std::string_view name,
                            std::string_view text) {
    if (!lead.empty()) AppendText(doc, parent, lead);
    xml::Node element = doc.CreateElement(name);
    // Empty text gets no text node, so the element stays without children.
    if (!text.empty()) element.AppendChild(doc.CreateText(text));
    return parent.AppendChild(element);
}

int64_t ReadDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t value = 0;
    constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > limit) {
            value = limit;
            while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
        }
    }
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

std::string CountText(int64_t value) { return std::to_string(value < 0 ? 0 : static_cast<uint64_t>(value)); }

std::string SecondsText(uint64_t seconds, uint32_t microseconds) {
    char text[48];
    // The padding keeps the fraction's place: 2 seconds and 5 microseconds read 2.000005, not 2.5.
    std::snprintf(text, sizeof text, "%" PRIu64 ".%.6u", seconds, static_cast<unsigned>(microseconds));
    return text;
}

uint32_t ReadTagNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    uint64_t value = 0;
    // Tells "0", which is tag number 0, from text without a hexadecimal digit, where value is 0 as
    // well.
    bool any = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        any = true;
        value = value * 16 + static_cast<uint64_t>(digit);
        // Checking after each digit keeps value within 32 bits before the next step, so value * 16
        // + 15 fits in 64 bits.
        if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    if (!any) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(value);
}

}  // namespace statistics
