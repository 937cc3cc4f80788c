/*
 * Decides whether one DICOM data element satisfies a criterion given as text, answering 1 or 0.
 * MatchCriteria first settles empty criteria and missing values, then finds the value
 * representation, from the dictionary if the element has none, and picks the comparison by it.
 * Where a criterion is cut at backslashes, all its pieces must pass, while a range piece passes as
 * soon as one value of the element lies in it. Ranges are written with "~" and go through
 * MatchRange, which is handed a parser for the type being compared; binary numbers take that path
 * even without "~".
 */
#include "criteria/CriteriaMatcher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "criteria/FindTextMatch.h"
#include "core/CDcmDictionary.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Returns a narrower view of the same characters, so the result is valid only as long as the text
// it was cut from.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The bound as scanf("%f") or ("%lf") reads it; 0 when it does not parse.
template <class T>
T ParseReal(std::string_view bound) {
    // strtof and strtod need a terminating zero, which a view cut out of a longer criterion does
    // not have.
    const std::string text(bound);
    char* end = nullptr;
    T value;
    // Parsing in the type's own precision matters for equality: "0.1" read as a float equals a
    // stored float 0.1, but read as a double it would not.
    if constexpr (std::is_same_v<T, float>)
        value = std::strtof(text.c_str(), &end);
    else
        value = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? T{} : value;
}

// "%ld" with a 32-bit long: out-of-range values saturate, as strtol does.
int32_t ParseLong32(std::string_view bound) {
    const std::string text(bound);
    char* end = nullptr;
    errno = 0;
    // Parsing in 64 bits lets the checks below see a 32-bit overflow: "3000000000" becomes
    // 2147483647.
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) return 0;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// "%lu" (base 10) or "%lx" (base 16, "0x" allowed) with a 32-bit unsigned long: a minus sign
// negates modulo 2^32, a magnitude beyond 32 bits saturates.
uint32_t ParseULong32(std::string_view bound, int base) {
    const std::string text(bound);
    const char* p = text.c_str();
    while (IsSpace(*p)) ++p;
    bool negative = false;
    // The sign is taken off here because strtoull would negate in 64 bits and "-1" would then look
    // too large. This way "-1" has magnitude 1 and ends as 0 - 1, which is 4294967295.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // strtoull skips blanks and a sign of its own, so without this test "-+5" would be read as a
    // number; here it gives 0.
    if (!(base == 16 ? IsHexDigit(*p) : IsDigit(*p))) return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(p, &end, base);
    // This comes before the sign is applied, so "-5000000000" also gives 4294967295.
    if (errno == ERANGE || magnitude > UINT32_MAX) return UINT32_MAX;
    const auto value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

// Looks at the first two characters, so callers pass trimmed text. With HexOrDecimal "0x10" means
// 16 and "10" stays decimal. Otherwise "0x10" is read in base 10, stops at the x and gives 0.
int UnsignedBase(std::string_view bound, CriteriaBounds bounds) {
    const bool hex = bounds == CriteriaBounds::HexOrDecimal && bound.size() >= 2 && bound[0] == '0' &&
                     (bound[1] == 'x' || bound[1] == 'X');
    return hex ? 16 : 10;
}

// A range piece cut at its first "~" (both bounds trimmed); without "~" both bounds are the
// piece, which makes the range an equality test.
template <class T, class Parse>
int MatchRange(std::string_view piece, const T& value, Parse parse) {
    piece = Trim(piece);
    std::string_view low = piece;
    std::string_view high = piece;
    if (const size_t tilde = piece.find('~'); tilde != std::string_view::npos) {
        low = Trim(piece.substr(0, tilde));
        high = Trim(piece.substr(tilde + 1));
    }
    // A lone "~" or a blank piece sets no limit and matches whatever the value is.
    if (low.empty() && high.empty()) return 1;
    if (low.empty()) return value <= parse(high) ? 1 : 0;
    if (high.empty()) return value >= parse(low) ? 1 : 0;
    T lower = parse(low);
    T upper = parse(high);
    // Bounds may come in either order: "10~5" becomes 5 to 10, so 7 lies inside. The order is
    // judged after parsing, since as text "10" sorts before "5".
    if (upper < lower) std::swap(lower, upper);
    return lower <= value && value <= upper ? 1 : 0;
}

// Calls test for every non-empty trimmed piece of the criterion; all must pass.
template <class Test>
bool EveryPiece(std::string_view criterion, Test test) {
    size_t start = 0;
    for (;;) {
        const size_t cut = criterion.find('\\', start);
        const std::string_view piece =
            Trim(criterion.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
        // Empty pieces are skipped, so a criterion of nothing but backslashes passes without a
        // single call of test.
        if (!piece.empty() && !test(piece)) return false;
        if (cut == std::string_view::npos) return true;
        start = cut + 1;
    }
}

// Whether some trimmed part of a multi-valued text (empty parts included) passes the test.
template <class Test>
bool SomeTextValue(std::string_view valueText, Test test) {
    if (valueText.empty()) return false;
    size_t start = 0;
    for (;;) {
        const size_t cut = valueText.find('\\', start);
        const std::string_view part =
            Trim(valueText.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
        if (test(part)) return true;
        if (cut == std::string_view::npos) return false;
        start = cut + 1;
    }
}

// Whether some binary value (machine byte order) passes the test.
template <class T, class Test>
bool SomeBinaryValue(const DcmElemNode& element, Test test) {
    // The division drops an incomplete last value: 10 bytes of a 4-byte type give 2 values.
    const uint32_t count = element.valueLength / static_cast<uint32_t>(sizeof(T));
    for (uint32_t i = 0; i < count; ++i) {
        T value;
        std::memcpy(&value, element.value + static_cast<size_t>(i) * sizeof(T), sizeof(T));
        if (test(value)) return true;
    }
    return false;
}

// Each piece searches the values afresh, so different values may satisfy different pieces: an
// element holding 3 and 50 passes "1~5\40~60".
template <class T, class Range>
int MatchBinary(const DcmElemNode& element, std::string_view criterion, Range range) {
    return EveryPiece(criterion,
                      [&](std::string_view piece) {
                          return SomeBinaryValue<T>(element, [&](T value) { return range(piece, value) != 0; });
                      })
               ? 1
               : 0;
}

std::string BlanksForBackslashes(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\\') c = ' ';
    return out;
}

}  // namespace

int MatchFloatRange(std::string_view piece, float value) { return MatchRange(piece, value, ParseReal<float>); }

int MatchDoubleRange(std::string_view piece, double value) { return MatchRange(piece, value, ParseReal<double>); }

int MatchLongRange(std::string_view piece, int32_t value) { return MatchRange(piece, value, ParseLong32); }

int MatchShortRange(std::string_view piece, int16_t value) {
    return MatchRange(piece, value, [](std::string_view bound) { return static_cast<int16_t>(ParseLong32(bound)); });
}

int MatchULongRange(std::string_view piece, uint32_t value, CriteriaBounds bounds) {
    return MatchRange(piece, value, [bounds](std::string_view bound) { return ParseCriterionULong(bound, bounds); });
}

int MatchUShortRange(std::string_view piece, uint16_t value, CriteriaBounds bounds) {
    return MatchRange(piece, value, [bounds](std::string_view bound) { return ParseCriterionUShort(bound, bounds); });
}

// Compares characters, not numbers: "0930" lies in "0800~1200", but "120000" does not, because a
// longer text sorts after its own prefix "1200".
int MatchTextRange(std::string_view piece, std::string_view value) {
    return MatchRange(piece, value, [](std::string_view bound) { return bound; });
}

uint32_t ParseCriterionULong(std::string_view bound, CriteriaBounds bounds) {
    return ParseULong32(bound, UnsignedBase(Trim(bound), bounds));
}

uint16_t ParseCriterionUShort(std::string_view bound, CriteriaBounds bounds) {
    return static_cast<uint16_t>(ParseULong32(bound, UnsignedBase(Trim(bound), bounds)));
}

// Wants eight hex digits without comma or parentheses, such as "00100020". With exact at 0 an x is
// accepted in any position too, as in "0010xx20".
int IsValidTagText(std::string_view text, int exact) {
    if (text.size() != 8) return 0;
    for (char c : text)
        if (!IsHexDigit(c) && (exact || (c != 'x' && c != 'X'))) return 0;
    return 1;
}

int MatchCriteria(const DcmElemNode* element, std::string_view criterion, int wholeWord, int matchCase, int exact,
                  CriteriaBounds bounds) {
    if (element == nullptr || element->hasChildren) return 0;
    criterion = Trim(criterion);
    // The undefined length is a marker, not a byte count, so it has to be ruled out before
    // valueLength sizes the view below.
    const bool hasValue =
        element->value != nullptr && element->valueLength != 0 && element->valueLength != kDcmUndefinedLength;
    if (criterion.empty()) return hasValue ? 0 : 1;
    if (!hasValue) return 0;

    uint16_t vr = element->vr;
    if (vr == kDcmNoVR) {
        uint16_t fromDictionary = 0;
        // A lookup result other than 0 leaves the VR at 0, which reaches the default case and does
        // not match.
        vr = DcmDictGetVRAndName(element->group, element->element, &fromDictionary, nullptr, 0) == 0 ? fromDictionary
                                                                                                     : 0;
    }

    const std::string_view bytes(reinterpret_cast<const char*>(element->value), element->valueLength);
    // Text ends at the first zero byte, which drops the zero padding a UID may carry. Without a
    // zero byte the whole value is kept.
    const std::string_view valueText = bytes.substr(0, bytes.find('\0'));
    auto found = [&](std::string_view text, std::string_view piece) {
        return FindTextMatch(text, piece, wholeWord, matchCase) >= 0;
    };
    auto foundInValues = [&](std::string_view piece) { return found(BlanksForBackslashes(valueText), piece); };
    auto result = [](bool yes) { return yes ? 1 : 0; };

    switch (vr) {
        case DcmVRCode('A', 'E'):
        case DcmVRCode('A', 'S'):
        case DcmVRCode('C', 'S'):
        case DcmVRCode('L', 'O'):
        case DcmVRCode('P', 'N'):
        case DcmVRCode('S', 'H'):
        case DcmVRCode('U', 'I'):
            // The whole trimmed criterion, backslashes included, must equal the value text;
            // wholeWord and matchCase play no part.
            if (exact) return result(criterion == valueText);
            return result(EveryPiece(criterion, foundInValues));

        case DcmVRCode('L', 'T'):
        case DcmVRCode('S', 'T'):
        case DcmVRCode('U', 'T'):
            if (exact) return result(criterion == valueText);
            // In these text kinds a backslash is an ordinary character, so neither criterion nor
            // value is split.
            return result(found(valueText, criterion));

        case DcmVRCode('D', 'A'):
        case DcmVRCode('D', 'T'):
        case DcmVRCode('T', 'M'):
            if (exact) return result(criterion == valueText);
            return result(EveryPiece(criterion, [&](std::string_view piece) {
                // Without "~" the piece is searched for as text, so part of a date can match. A
                // range needs each value on its own.
                if (piece.find('~') == std::string_view::npos) return foundInValues(piece);
                return SomeTextValue(valueText, [&](std::string_view part) { return MatchTextRange(piece, part) != 0; });
            }));

        case DcmVRCode('D', 'S'):
            if (exact) return result(criterion == valueText);
            return result(EveryPiece(criterion, [&](std::string_view piece) {
                if (piece.find('~') == std::string_view::npos) return foundInValues(piece);
                return SomeTextValue(valueText, [&](std::string_view part) {
                    // The value is parsed as well, so numbers are compared: "9.5" lies in "9~10",
                    // although "10" sorts before "9" as text.
                    return MatchDoubleRange(piece, ParseReal<double>(part)) != 0;
                });
            }));

        case DcmVRCode('I', 'S'):
            if (exact) return result(criterion == valueText);
            return result(EveryPiece(criterion, [&](std::string_view piece) {
                if (piece.find('~') == std::string_view::npos) return foundInValues(piece);
                return SomeTextValue(valueText,
                                     [&](std::string_view part) { return MatchLongRange(piece, ParseLong32(part)) != 0; });
            }));

        case DcmVRCode('A', 'T'):
            return result(EveryPiece(criterion, [&](std::string_view piece) {
                // The first four characters are the group and the next four the element:
                // "00100020" gives 0x0010 and 0x0020. A piece of four characters or fewer gives
                // element 0.
                const auto group = static_cast<uint16_t>(ParseULong32(piece.substr(0, 4), 16));
                const auto elem = static_cast<uint16_t>(ParseULong32(piece.size() > 4 ? piece.substr(4, 4) : "", 16));
                return SomeBinaryValue<uint32_t>(*element, [&](uint32_t both) {
                    uint16_t pair[2];
                    // The value is two 16-bit words with the group first in memory. Copying the
                    // bytes keeps that order on machines of either byte order, which shifting the
                    // 32-bit value would not.
                    std::memcpy(pair, &both, sizeof pair);
                    return pair[0] == group && pair[1] == elem;
                });
            }));

        // As for AT above, the binary kinds from here on do not look at exact, wholeWord or
        // matchCase.
        case DcmVRCode('F', 'L'): return MatchBinary<float>(*element, criterion, MatchFloatRange);
        case DcmVRCode('F', 'D'): return MatchBinary<double>(*element, criterion, MatchDoubleRange);
        case DcmVRCode('S', 'L'): return MatchBinary<int32_t>(*element, criterion, MatchLongRange);
        case DcmVRCode('S', 'S'):
        case DcmVRCode('X', 'S'): return MatchBinary<int16_t>(*element, criterion, MatchShortRange);
        case DcmVRCode('U', 'L'):
            // The lambda carries bounds along, because MatchBinary passes its range function just
            // a piece and a value.
            return MatchBinary<uint32_t>(*element, criterion, [bounds](std::string_view piece, uint32_t value) {
                return MatchULongRange(piece, value, bounds);
            });
        case DcmVRCode('U', 'S'):
            return MatchBinary<uint16_t>(*element, criterion, [bounds](std::string_view piece, uint16_t value) {
                return MatchUShortRange(piece, value, bounds);
            });
        // Kinds without a case, such as OB or UN, do not match a criterion that has text in it.
        default: return 0;
    }
}
