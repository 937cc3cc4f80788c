/*
 * Checks and rewrites typed DICOM tag text by its form alone, with no dictionary lookup; both
 * rewriting functions rely on CheckTagText to decide which characters are accepted.
 */
#include "appframe/TagText.h"

namespace appframe {

int32_t CheckTagText(std::string_view text) {
    if (text.size() != 8) return 0;
    for (const char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) return 0;
    }
    return 1;
}

std::string TagTextForLookup(std::string_view text) {
    // A shorter text gives a shorter head, which the size check in CheckTagText then refuses.
    const std::string_view head = text.substr(0, 8);
    if (CheckTagText(head) == 0) return {};
    std::string tag(head);
    for (char& c : tag) {
        if (c == 'x') c = '0';
    }
    return tag;
}

std::string TagTextOfTyped(std::string_view text) {
    std::string_view rest = text;
    auto skipBlanks = [&rest] {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    };
    auto takeFour = [&rest](std::string& out) {
        // Four zeros pad the group to the eight characters CheckTagText requires, so one character
        // rule serves both uses.
        if (rest.size() < 4 || CheckTagText(std::string(rest.substr(0, 4)) + "0000") == 0) return false;
        out += rest.substr(0, 4);
        rest.remove_prefix(4);
        return true;
    };
    skipBlanks();
    const bool parenthesis = !rest.empty() && rest.front() == '(';
    if (parenthesis) {
        rest.remove_prefix(1);
        skipBlanks();
    }
    std::string tag;
    if (!takeFour(tag)) return std::string(text);
    skipBlanks();
    if (rest.empty() || rest.front() != ',') return std::string(text);
    rest.remove_prefix(1);
    skipBlanks();
    if (!takeFour(tag)) return std::string(text);
    if (parenthesis) {
        skipBlanks();
        if (rest.empty() || rest.front() != ')') return std::string(text);
        rest.remove_prefix(1);
    }
    // For " 0008 , 0060 CT" the two groups give "00080060" and the rest, " CT", follows with its
    // blank kept.
    return tag + std::string(rest);
}

}  // namespace appframe
