/*
 * Compares texts byte by byte on lower-case copies, so the caller's texts keep their spelling.
 */
#include "appframe/CompletionMatch.h"

#include <cctype>
#include <string>

namespace appframe {

namespace {

// The cast matters: std::tolower is undefined for negative values other than EOF, which a plain
// char above 127 can be.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool IsMatch(std::string_view typed, std::string_view candidate) {
    if (typed.empty()) return true;
    if (candidate.size() < typed.size()) return false;
    std::string t(typed.size(), ' ');
    std::string c(candidate.size(), ' ');
    for (size_t i = 0; i < typed.size(); ++i) t[i] = Lower(typed[i]);
    for (size_t i = 0; i < candidate.size(); ++i) c[i] = Lower(candidate[i]);

    bool tagLike = true;
    for (char ch : t) {
        if (!IsHex(ch) && ch != 'x') {
            tagLike = false;
            break;
        }
    }
    if (!tagLike) return c.find(t) != std::string::npos;

    // Typed "12x4" against "1234ab": the "3" becomes "x" in the copy, all four places agree, and
    // the rest is ignored.
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == 'x' && IsHex(c[i])) c[i] = 'x';
        else if (c[i] == 'x' && IsHex(t[i])) t[i] = 'x';
        if (c[i] != t[i]) return false;
    }
    return true;
}

bool IsShrinking(std::string_view text, std::string_view previous) {
    // Empty text is the start of any previous text, so it counts as shrinking.
    return text.size() <= previous.size() && previous.substr(0, text.size()) == text;
}

}  // namespace appframe
