/*
 * Finds a pattern in a text by searching copies of both, lower-cased first unless case matters. A
 * plain search returns the first hit; a whole-word search goes from hit to hit until one has no
 * word character on either side.
 */
#include "criteria/FindTextMatch.h"

#include <climits>
#include <string>

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Positions past INT_MAX are still found (the sign is all callers read).
int Position(size_t at) { return at > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(at); }

}  // namespace

int FindTextMatch(std::string_view text, std::string_view pattern, int wholeWord, int matchCase) {
    std::string t(text);
    std::string p(pattern);
    if (!matchCase) {
        for (char& c : t) c = Lower(c);
        for (char& c : p) c = Lower(c);
    }
    if (!wholeWord) {
        const size_t at = t.find(p);
        return at == std::string::npos ? -1 : Position(at);
    }
    std::string_view rest(t);
    for (;;) {
        const size_t at = rest.find(p);
        if (at == std::string_view::npos) return -1;
        const size_t end = at + p.size();
        const bool before = at > 0 && IsWordChar(rest[at - 1]);
        const bool after = end < rest.size() && IsWordChar(rest[end]);
        // In "a_name b name" the hit at 2 is refused for its "_"; rest then starts after it, and
        // "name" is found at 3 of " b name". The result counts from rest, not from text.
        if (!before && !after) return Position(at);
        // Dropping at least one character keeps an empty pattern from standing still.
        if (rest.empty()) return -1;
        rest.remove_prefix(end > at ? end : at + 1);
    }
}
