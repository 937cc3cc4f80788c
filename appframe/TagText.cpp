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
    const std::string_view head = text.substr(0, 8);
    if (CheckTagText(head) == 0) return {};
    std::string tag(head);
    for (char& c : tag) {
        if (c == 'x') c = '0';
    }
    return tag;
}

}  // namespace appframe
