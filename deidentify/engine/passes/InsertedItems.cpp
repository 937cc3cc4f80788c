/*
 * Reads the text of an insert rule into items by cutting it twice, at backslashes and then at
 * bars, and reading each piece as a tag, "=" and a value. One bad piece makes the whole parse
 * return nothing, so a caller never gets part of the items. The split keeps empty parts, so a
 * doubled or trailing separator yields a piece without "=" and fails the parse too.
 */
#include "deidentify/engine/passes/InsertedItems.h"

#include <algorithm>

namespace {

// The parts of text between separators, empty parts included.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::optional<uint32_t> ReadTag(std::string_view text) {
    // Exactly eight digits, four bits each, fill the 32 bits of the tag, so the shift below loses
    // nothing.
    if (text.size() != 8) return std::nullopt;
    uint32_t tag = 0;
    for (const char c : text) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        tag = tag << 4 | digit;
    }
    return tag;
}

}  // namespace

std::optional<std::vector<InsertedItem>> ParseInsertedItems(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::vector<InsertedItem> items;
    for (const std::string_view itemText : Split(text, '\\')) {
        InsertedItem item;
        for (const std::string_view elementText : Split(itemText, '|')) {
            const size_t equals = elementText.find('=');
            if (equals == std::string_view::npos) return std::nullopt;
            const std::optional<uint32_t> tag = ReadTag(elementText.substr(0, equals));
            if (!tag) return std::nullopt;
            // Only the first "=" divides: "00080102=A=B" gives the value "A=B", and an empty value
            // is accepted.
            item.emplace_back(*tag, std::string(elementText.substr(equals + 1)));
        }
        // Sorting puts equal tags side by side, so comparing neighbours finds every duplicate.
        std::sort(item.begin(), item.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 1; i < item.size(); ++i) {
            if (item[i].first == item[i - 1].first) return std::nullopt;
        }
        items.push_back(std::move(item));
    }
    return items;
}
