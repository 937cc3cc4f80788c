/*
 * Converts element values to text for the XML document and back again. ValueFormOfVR sorts the VRs
 * into a few forms, and both ElemValueText and SetElemValueFromText branch on that form, so a
 * change to one side usually needs its match on the other. Several numbers in one element are
 * joined with "|" and split again by SplitBars. Text passes through the character set coding, with
 * control characters swapped for private-use ones on the way out and restored on the way in.
 */
#include "reportbrowser/convert/ValueText.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/DcmElemCalls.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmErrorText.h"
#include "core/DcmTextCoding.h"

namespace {

std::string CodeText(int code) { return DcmErrorTextOrCode(code); }

void Note(std::string* errorText, const char* what, int code) {
    if (errorText != nullptr) *errorText += std::string("RIVEDUVuzo - ") + what + " - " + CodeText(code) + "\n";
}

std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Empty pieces are kept: "1||3" gives "1", "" and "3", and an empty text gives one empty piece.
// The pieces are views into the argument, so it must outlive them.
std::vector<std::string_view> SplitBars(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (size_t pos = 0;;) {
        const size_t bar = text.find('|', pos);
        pieces.push_back(text.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos));
        if (bar == std::string_view::npos) break;
        pos = bar + 1;
    }
    return pieces;
}

// Returns an empty vector both for an empty value and for a failure; ok tells the two apart. A
// failed read of an element of length 0 is not counted as an error.
std::vector<uint8_t> RawValue(DcmHandle* elem, int32_t ts, std::string* errorText, bool& ok) {
    uint32_t length = 0;
    ok = true;
    if (int rc = DcmGetElemLength(elem, &length); rc != DcmSuccess) {
        ok = false;
        return {};
    }
    std::vector<uint8_t> bytes(length);
    uint32_t size = length;
    if (int rc = DcmGetElemRaw(elem, bytes.data(), &size, ts, 0); rc != DcmSuccess && length != 0) {
        Note(errorText, "can not get raw value from elem", rc);
        ok = false;
        return {};
    }
    // The read may report fewer bytes than the length asked for, so the buffer is cut to what was
    // delivered.
    bytes.resize(size);
    return bytes;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Takes one whole number between lo and hi, blanks around it allowed: " 12 " gives 12, while "12a"
// and "" are refused. On false, out is left alone.
bool ParseSigned(std::string_view piece, int64_t lo, int64_t hi, int64_t& out) {
    // Copied because strtoll needs a terminating zero, which a view into a longer text does not
    // have.
    const std::string text(Trim(piece));
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it, so an earlier error would otherwise
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool ParseUnsigned(std::string_view piece, uint64_t hi, uint64_t& out) {
    const std::string text(Trim(piece));
    // The minus sign is refused by hand because strtoull accepts it and would turn "-1" into the
    // largest value.
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

ValueForm ValueFormOfVR(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('A', 'E'): case DcmVRCode('A', 'S'): case DcmVRCode('C', 'S'): case DcmVRCode('D', 'A'):
        case DcmVRCode('D', 'S'): case DcmVRCode('D', 'T'): case DcmVRCode('I', 'S'): case DcmVRCode('L', 'O'):
        case DcmVRCode('L', 'T'): case DcmVRCode('P', 'N'): case DcmVRCode('S', 'H'): case DcmVRCode('S', 'T'):
        case DcmVRCode('T', 'M'): case DcmVRCode('U', 'I'): case DcmVRCode('U', 'T'): case DcmVRCode('U', 'C'):
        case DcmVRCode('U', 'R'):
            return ValueForm::Text;
        case DcmVRCode('O', 'B'): case DcmVRCode('O', 'D'): case DcmVRCode('O', 'F'): case DcmVRCode('O', 'L'):
        case DcmVRCode('O', 'V'): case DcmVRCode('O', 'W'): case DcmVRCode('O', 'X'): case DcmVRCode('U', 'N'):
            return ValueForm::Hex;
        case DcmVRCode('S', 'L'): case DcmVRCode('S', 'S'): case DcmVRCode('X', 'S'):
            return ValueForm::Integer;
        case DcmVRCode('U', 'L'): case DcmVRCode('U', 'S'):
            return ValueForm::Unsigned;
        case DcmVRCode('F', 'D'): case DcmVRCode('F', 'L'):
            return ValueForm::Float;
        case DcmVRCode('S', 'V'): case DcmVRCode('U', 'V'):
            return ValueForm::Integer64;
        case DcmVRCode('A', 'T'):
            return ValueForm::Tag;
        default:
            return ValueForm::None;
    }
}

std::string VRText(uint16_t vr) {
    // Codes that stand for no VR give an empty string. Otherwise the high byte is the first
    // letter: 0x4C4F gives "LO".
    if (vr == 0 || vr == kDcmNoVR) return {};
    return {static_cast<char>(vr >> 8), static_cast<char>(vr & 0xFF)};
}

uint16_t VRFromText(std::string_view text) {
    // Lower case is not accepted, so "un" gives 0 just as a text of the wrong length does.
    if (text.size() != 2 || text[0] < 'A' || text[0] > 'Z' || text[1] < 'A' || text[1] > 'Z') return 0;
    return DcmVRCode(text[0], text[1]);
}

// XML 1.0 cannot hold control characters other than tab, line feed and carriage return, so each is
// moved to U+E000 plus its code. ESC, 0x1B, becomes U+E01B, in UTF-8 the bytes EE 80 9B. The count
// lets the caller report the change.
uint32_t HideXmlControls(std::string& utf8) {
    uint32_t count = 0;
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
            out += "\xEE\x80";
            out += static_cast<char>(0x80 | b);
            ++count;
        } else {
            out += c;
        }
    }
    // Without any replacement the copy equals the input, so the string is left as it is.
    if (count != 0) utf8.swap(out);
    return count;
}

void RestoreXmlControls(std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        // The mask accepts third bytes 0x80 to 0x9F, which are U+E000 to U+E01F; EE 80 9B goes
        // back to 0x1B, while U+E020 and above stay as they are.
        if (i + 2 < utf8.size() && utf8[i] == '\xEE' && utf8[i + 1] == '\x80' &&
            (static_cast<uint8_t>(utf8[i + 2]) & 0xE0) == 0x80) {
            out += static_cast<char>(static_cast<uint8_t>(utf8[i + 2]) & 0x1F);
            i += 2;
        } else {
            out += utf8[i];
        }
    }
    utf8.swap(out);
}

uint16_t VRWithoutDictionary(uint32_t tag) {
    const uint32_t group = tag >> 16;
    const uint32_t element = tag & 0xFFFFu;
    // Private creator elements have odd groups and element numbers 0x10 to 0xFF: 0x00290010 gives
    // LO, 0x00291010 gives 0.
    const bool privateCreator = (group & 1u) != 0 && group > 8 && element >= 0x0010 && element <= 0x00FF;
    return privateCreator ? DcmVRCode('L', 'O') : 0;
}

// Gives six decimals when they read back as the same number, otherwise the fewest significant
// digits that do. 0.5 becomes "0.500000", but 0.0000001 would print as "0.000000" and so becomes
// "1e-07".
std::string FormatDouble(double value, bool isFloat) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    const double back = std::strtod(text, nullptr);
    // FL values are compared as float, since digits beyond float precision would only show noise
    // from the widening to double.
    const bool same = isFloat ? static_cast<float>(back) == static_cast<float>(value) : back == value;
    // Infinity and NaN leave here; NaN is never equal to itself, so the search below could not
    // settle on a text.
    if (same || !std::isfinite(value)) return text;
    // 9 digits are enough to restore any float and 17 any double, so the last round fits even if
    // no shorter one does.
    for (int digits = 1; digits <= (isFloat ? 9 : 17); ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        const double again = std::strtod(text, nullptr);
        if (isFloat ? static_cast<float>(again) == static_cast<float>(value) : again == value) break;
    }
    return text;
}

std::string ElemValueText(DcmHandle* elem, uint16_t vr, int32_t ts, std::string_view characterSet,
                          std::string* errorText) {
    const ValueForm form = ValueFormOfVR(vr);
    switch (form) {
        case ValueForm::None:
            return {};
        case ValueForm::Text: {
            bool ok = false;
            const std::vector<uint8_t> bytes = RawValue(elem, ts, errorText, ok);
            std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            // Cuts at the first zero byte, which also removes zero padding.
            if (size_t zero = raw.find('\0'); zero != std::string_view::npos) raw = raw.substr(0, zero);
            std::string text;
            // When decoding fails the raw bytes are used as they stand, so the value is not lost
            // at this point.
            if (!DcmDecodeText(raw, characterSet, text)) text.assign(raw);
            text = std::string(Trim(text));
            // Comes after decoding, because character sets with code extensions use ESC inside the
            // value, and after trimming, so blanks such as form feed at the ends are removed and
            // not turned into private-use characters.
            if (HideXmlControls(text) != 0 && errorText != nullptr) {
                *errorText += "RIVEDUVuzo - control characters held as U+E000 plus their code\n";
            }
            return text;
        }
        case ValueForm::Hex: {
            bool ok = false;
            const std::vector<uint8_t> bytes = RawValue(elem, ts, errorText, ok);
            static const char kDigits[] = "0123456789ABCDEF";
            std::string text;
            text.reserve(bytes.size() * 2);
            for (uint8_t b : bytes) {
                text += kDigits[b >> 4];
                text += kDigits[b & 15];
            }
            return text;
        }
        case ValueForm::Integer64: {
            bool ok = false;
            const std::vector<uint8_t> bytes = RawValue(elem, ts, errorText, ok);
            std::string text;
            // Takes whole groups of 8 bytes: 20 bytes give two values and the last 4 are ignored.
            for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
                uint64_t v = 0;
                std::memcpy(&v, bytes.data() + i, 8);
                char piece[32];
                if (vr == DcmVRCode('S', 'V')) {
                    std::snprintf(piece, sizeof piece, "%" PRId64, static_cast<int64_t>(v));
                } else {
                    std::snprintf(piece, sizeof piece, "%" PRIu64, v);
                }
                if (i != 0) text += '|';
                text += piece;
            }
            return text;
        }
        default:
            break;
    }
    uint32_t count = 0;
    if (int rc = DcmGetElemValueCount(elem, &count); rc != DcmSuccess) {
        Note(errorText, "can not get value count", rc);
        // A count of 0 skips the loop, so the value comes out empty after the line in errorText.
        count = 0;
    }
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        // The bar is added before the value is read, so a value that fails leaves its place empty,
        // as in "1||3", and the others keep their positions.
        if (i != 0) text += '|';
        char piece[64] = {};
        if (form == ValueForm::Float) {
            double v = 0;
            if (int rc = DcmGetElemDouble(elem, &v, i, ts, 0); rc != DcmSuccess) {
                Note(errorText, "can not get float value from elem", rc);
                continue;
            }
            text += FormatDouble(v, vr == DcmVRCode('F', 'L'));
            continue;
        }
        int32_t v = 0;
        if (int rc = DcmGetElemInt(elem, &v, i, ts, 0); rc != DcmSuccess) {
            Note(errorText, "can not get int value from elem", rc);
            continue;
        }
        if (form == ValueForm::Tag) {
            // Tags and unsigned values arrive in a signed integer and are cast back bit for bit,
            // so a UL of 4294967295 that arrives as -1 prints correctly.
            std::snprintf(piece, sizeof piece, "%.8X", static_cast<uint32_t>(v));
        } else if (form == ValueForm::Unsigned) {
            std::snprintf(piece, sizeof piece, "%u", static_cast<uint32_t>(v));
        } else {
            std::snprintf(piece, sizeof piece, "%d", v);
        }
        text += piece;
    }
    return std::string(Trim(text));
}

// Encodes the text one character at a time and returns the first that the set refuses, or an empty
// string when all of them fit.
std::string FirstCharacterOutsideSet(std::string_view utf8, std::string_view characterSet, bool personName) {
    for (size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        // The lead byte tells the length in UTF-8: 0xC3 starts two bytes, 0xE2 three, 0xF0 four. A
        // byte that starts no sequence is taken alone, so the loop always moves on.
        size_t size = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        // Keeps a sequence cut off at the end of the text from reaching past it.
        size = std::min(size, utf8.size() - at);
        const std::string_view character = utf8.substr(at, size);
        std::string bytes;
        if (!DcmEncodeText(character, characterSet, bytes, personName)) return std::string(character);
        at += size;
    }
    return {};
}

int SetElemValueFromText(DcmHandle* elem, uint16_t vr, std::string_view text, int32_t ts,
                         std::string_view characterSet) {
    // Empty text leaves the element untouched and counts as success.
    if (text.empty()) return DcmSuccess;
    const ValueForm form = ValueFormOfVR(vr);
    if (form == ValueForm::Text || form == ValueForm::None) {
        std::string plain(text);
        // Undoes HideXmlControls before encoding, since the private-use characters stand for
        // single control bytes and would not be in most character sets.
        RestoreXmlControls(plain);
        std::string bytes;
        if (!DcmEncodeText(plain, characterSet, bytes, vr == DcmVRCode('P', 'N'))) return DcmValueNotMatch;
        if (bytes.empty()) return DcmSuccess;
        return DcmSetElemValue(elem, bytes.data(), static_cast<uint32_t>(bytes.size()), ts, 0);
    }
    if (form == ValueForm::Hex) {
        // Pairs of digits; a lone last digit is dropped.
        std::vector<uint8_t> bytes(text.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const int hi = HexValue(text[2 * i]);
            const int lo = HexValue(text[2 * i + 1]);
            // Digits are all checked before the element is set, so a bad one leaves it unchanged.
            if (hi < 0 || lo < 0) return DcmValueNotMatch;
            bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        if (bytes.empty()) return DcmSuccess;
        return DcmSetElemValue(elem, bytes.data(), static_cast<uint32_t>(bytes.size()), ts, 0);
    }
    if (form == ValueForm::Integer64) {
        std::vector<uint8_t> bytes;
        // Collects all values first and sets them in one call, so one bad piece refuses the whole
        // text with nothing stored. The bytes are laid out the way ElemValueText reads them, 8 per
        // value.
        for (std::string_view piece : SplitBars(text)) {
            uint64_t v = 0;
            if (vr == DcmVRCode('S', 'V')) {
                int64_t s = 0;
                if (!ParseSigned(piece, INT64_MIN, INT64_MAX, s)) return DcmValueNotMatch;
                v = static_cast<uint64_t>(s);
            } else if (!ParseUnsigned(piece, UINT64_MAX, v)) {
                return DcmValueNotMatch;
            }
            const size_t at = bytes.size();
            bytes.resize(at + 8);
            std::memcpy(bytes.data() + at, &v, 8);
        }
        return DcmSetElemValue(elem, bytes.data(), static_cast<uint32_t>(bytes.size()), ts, 0);
    }
    // These forms are appended one value at a time, so for "1|x" the 1 is already in the element
    // when the x returns DcmValueNotMatch. Empty pieces are refused too.
    for (std::string_view piece : SplitBars(text)) {
        int rc = DcmSuccess;
        if (form == ValueForm::Float) {
            const std::string number(Trim(piece));
            char* end = nullptr;
            const double v = std::strtod(number.c_str(), &end);
            if (number.empty() || *end != '\0') return DcmValueNotMatch;
            rc = DcmAppendElemDouble(elem, v, ts, 0);
        } else if (form == ValueForm::Tag) {
            const std::string digits(Trim(piece));
            char* end = nullptr;
            const unsigned long v = std::strtoul(digits.c_str(), &end, 16);
            // The upper limit matters where unsigned long has 64 bits and would accept more than
            // eight digits.
            if (digits.empty() || *end != '\0' || v > 0xFFFFFFFFul) return DcmValueNotMatch;
            rc = DcmAppendElemInt(elem, static_cast<int32_t>(static_cast<uint32_t>(v)), ts, 0);
        } else if (form == ValueForm::Unsigned) {
            uint64_t v = 0;
            // US stops at 65535, so "65536" is refused; otherwise the full 32 bits are allowed and
            // pass through the signed parameter bit for bit.
            const uint64_t hi = vr == DcmVRCode('U', 'S') ? 0xFFFFu : 0xFFFFFFFFu;
            if (!ParseUnsigned(piece, hi, v)) return DcmValueNotMatch;
            rc = DcmAppendElemInt(elem, static_cast<int32_t>(static_cast<uint32_t>(v)), ts, 0);
        } else {
            int64_t v = 0;
            // SS and XS are held to 16 bits, -32768 to 32767; SL takes the whole int32_t range.
            const bool small = vr != DcmVRCode('S', 'L');
            if (!ParseSigned(piece, small ? -32768 : INT32_MIN, small ? 32767 : INT32_MAX, v)) return DcmValueNotMatch;
            rc = DcmAppendElemInt(elem, static_cast<int32_t>(v), ts, 0);
        }
        if (rc != DcmSuccess) return rc;
    }
    return DcmSuccess;
}
