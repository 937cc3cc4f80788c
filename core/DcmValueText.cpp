/*
 * Escapes value bytes for display, and counts or searches the characters of encoded values.
 * Counting and searching first pick a coding from the character set name. Plain values are handled
 * directly by bytes; the others are walked unit by unit from offset 0, since an earlier escape
 * sequence can decide how later bytes are read. Positions taken and returned are byte offsets.
 */
#include "core/DcmValueText.h"

#include <cstdio>

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kShiftOut = 0x0E;
constexpr uint8_t kShiftIn = 0x0F;

enum class Coding { Plain, Jis, Korean, Gb18030, Utf8 };

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Names must match whole and with case, apart from outer spaces; a list of several sets falls to
// Plain. With forFind false, the GB18030 and UTF-8 names are Plain too, so DcmCountCharacters
// returns their byte count.
Coding CodingOf(std::string_view charset, bool forFind) {
    const std::string_view name = TrimBlanks(charset);
    if (name == "ISO 2022 IR 87" || name == "JIS") return Coding::Jis;
    if (name == "ISO 2022 IR 149" || name == "iso-ir-149") return Coding::Korean;
    if (forFind && (name == "GB18030" || name == "gb18030" || name == "GBK")) return Coding::Gb18030;
    if (forFind && (name == "ISO_IR 192" || name == "utf8")) return Coding::Utf8;
    return Coding::Plain;
}

uint8_t At(std::string_view v, size_t i) { return static_cast<uint8_t>(v[i]); }

// KS X 1001 characters are byte pairs in the upper half (A1-FE).
bool IsKoreanLead(uint8_t b) { return b >= 0xA1 && b <= 0xFE; }
// GB18030 multi-byte characters start with 81-FE.
bool IsGbLead(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
bool IsDigit(uint8_t b) { return b >= 0x30 && b <= 0x39; }

// One step of the walk over a value: how many bytes the unit at i spans, how many of them
// count, and whether it is a single byte that may be compared.
struct Unit {
    size_t length;
    int32_t counted;
    bool comparable;
};

// Use a fresh walker for each pass, start at 0 and advance by the returned length, because the
// two-byte state carries over between calls. Next reads the byte at i unchecked, so i must be
// below the size. Each length is at least 1, so the loops end.
class Walker {
public:
    Walker(std::string_view value, Coding coding) : v_(value), coding_(coding) {}

    Unit Next(size_t i) {
        const size_t n = v_.size();
        const uint8_t b = At(v_, i);
        switch (coding_) {
        case Coding::Jis:
            // An escape sequence switches the state and counts nothing. One that is cut short or
            // not recognised falls through and is treated as ordinary bytes.
            if (b == kEsc && i + 2 < n) {
                const uint8_t b1 = At(v_, i + 1), b2 = At(v_, i + 2);
                if (b1 == '$' && (b2 == 'B' || b2 == '@')) {
                    twoByte_ = true;
                    return {3, 0, false};
                }
                // JIS X 0212 (ESC $ ( D) is double-byte as well.
                if (b1 == '$' && b2 == '(' && i + 3 < n && At(v_, i + 3) == 'D') {
                    twoByte_ = true;
                    return {4, 0, false};
                }
                if (b1 == '(' && (b2 == 'B' || b2 == 'J')) {
                    twoByte_ = false;
                    return {3, 0, false};
                }
            }
            if (b == kShiftOut || b == kShiftIn) {
                twoByte_ = false;
                return {1, 1, false};
            }
            // Both bytes of a pair can lie in the ASCII range. After ESC $ B, the pair 30 5C is
            // stepped over whole, so its 5C is not found as a backslash.
            if (twoByte_) return {i + 1 < n ? size_t{2} : size_t{1}, 2, false};
            return {1, 1, true};
        case Coding::Korean:
            if (b == kEsc && i + 3 < n && At(v_, i + 1) == '$' && At(v_, i + 2) == ')' && At(v_, i + 3) == 'C')
                return {4, 0, false};
            if (IsKoreanLead(b)) return {i + 1 < n ? size_t{2} : size_t{1}, 2, false};
            return {1, 1, true};
        case Coding::Gb18030:
            if (IsGbLead(b)) {
                // The four-byte form must be tested before the pair: 81 30 81 30 would otherwise
                // be split into two units.
                if (i + 3 < n && IsDigit(At(v_, i + 1)) && IsGbLead(At(v_, i + 2)) && IsDigit(At(v_, i + 3)))
                    return {4, 4, false};
                return {i + 1 < n ? size_t{2} : size_t{1}, i + 1 < n ? 2 : 1, false};
            }
            return {1, 1, true};
        case Coding::Utf8:
            // Bytes of a multi-byte sequence are stepped singly; all are 80 or above, so none can
            // pass for an ASCII character.
            if (b >= 0x80) return {1, 1, false};
            return {1, 1, true};
        case Coding::Plain:
            break;
        }
        return {1, 1, true};
    }

private:
    std::string_view v_;
    Coding coding_;
    bool twoByte_ = false;
};

}  // namespace

std::string DcmEscapeValueText(std::string_view value, uint16_t group, uint16_t element) {
    // For these two elements a backslash stays single; elsewhere it is doubled, to tell it from
    // the one that starts a hex escape. Thus "a(b" becomes "a\28b".
    const bool singleBackslash = (group == 0x2010 && element == 0x0010) || (group == 0x0004 && element == 0x1500);
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const auto b = static_cast<uint8_t>(c);
        if (c == '\\') {
            out += singleBackslash ? "\\" : "\\\\";
            continue;
        }
        const bool reserved = c == '"' || c == '#' || c == '\'' || c == '(' || c == ')' || c == ',' || c == '[' ||
                              c == ']' || c == '|';
        if (b >= 0x20 && b <= 0x7E && !reserved) {
            out += c;
        } else {
            // Exactly enough for the backslash, two hex digits and the terminator, as b never
            // exceeds FF.
            char hex[4];
            std::snprintf(hex, sizeof hex, "\\%.2X", b);
            out += hex;
        }
    }
    return out;
}

int32_t DcmCountCharacters(std::string_view value, std::string_view charset) {
    const Coding coding = CodingOf(charset, false);
    if (coding == Coding::Plain) return static_cast<int32_t>(value.size());
    Walker walker(value, coding);
    int32_t count = 0;
    for (size_t i = 0; i < value.size();) {
        const Unit u = walker.Next(i);
        count += u.counted;
        i += u.length;
    }
    return count;
}

// Returns the byte offset of the match or -1, with count covering what was passed from start on.
// In Plain text, searching "ab^c" for "^" from 0 gives offset 2 and count 2; without a match,
// count covers the rest. A start at or past the end gives -1 and 0.
int32_t DcmFindInValue(std::string_view value, char character, int32_t start, std::string_view charset,
                       int32_t& count) {
    const Coding coding = CodingOf(charset, true);
    const size_t n = value.size();
    const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
    count = 0;
    if (coding == Coding::Plain) {
        if (from >= n) return -1;
        const size_t at = value.find(character, from);
        count = static_cast<int32_t>((at == std::string_view::npos ? n : at) - from);
        return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
    }
    if (from >= n) return -1;
    Walker walker(value, coding);
    // If start falls inside a multi-byte unit, the comparison begins after that unit.
    size_t i = 0;
    // Bring the coding state up to the start without comparing.
    while (i < from) i += walker.Next(i).length;
    for (; i < n;) {
        const Unit u = walker.Next(i);
        if (u.comparable && value[i] == character) return static_cast<int32_t>(i);
        // Multi-byte units add their bytes and escape sequences add nothing, so count can be less
        // than the distance walked. With ESC $ B, one pair, ESC ( B and "^", the match is at
        // offset 8 but count is 2.
        count += u.comparable ? 1 : static_cast<int32_t>(u.counted == 0 ? 0 : u.length);
        i += u.length;
    }
    return -1;
}
