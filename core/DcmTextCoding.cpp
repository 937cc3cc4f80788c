#include "core/DcmTextCoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/CCharsetConverter.h"
#include "core/DcmElemNode.h"
#include "core/DcmIso2022Text.h"

namespace {

// Code points of the Windows-1252 bytes 80 to 9F; the unassigned ones map to themselves.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};


// Next code point of UTF-8 text; false at invalid input.
bool NextCodePoint(std::string_view s, size_t& i, uint32_t& cp) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    int extra = 0;
    if (b0 < 0x80) {
        cp = b0;
    } else if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2) {
        cp = b0 & 0x1F;
        extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
        cp = b0 & 0x0F;
        extra = 2;
    } else if ((b0 & 0xF8) == 0xF0 && b0 <= 0xF4) {
        cp = b0 & 0x07;
        extra = 3;
    } else {
        return false;
    }
    if (i + static_cast<size_t>(extra) >= s.size() && extra != 0) return false;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return false;
    }
    i += extra + 1;
    return true;
}

// The byte values a single-byte set leaves unassigned although ICU's table for it has them:
// the C1 controls (not graphic characters of any set), and what later editions or vendors
// added. ISO-IR 126 is the Greek set of 1986, without the euro, drachma and ypogegrammeni of
// 2003; ISO-IR 138 has no direction marks; ISO-IR 166 (TIS 620) has only the Thai letters,
// where ICU's table is Windows-874's.
bool UnassignedByte(uint8_t b, std::string_view converter) {
    if (b >= 0x80 && b <= 0x9F) return true;
    if (converter == "iso-ir-126") return b == 0xA4 || b == 0xA5 || b == 0xAA;
    if (converter == "iso-ir-138") return b == 0xFD || b == 0xFE;
    if (converter == "TIS-620") return b == 0xA0;
    return false;
}

bool IsSingleByteSet(std::string_view converter) {
    return converter.substr(0, 7) == "iso-ir-" || converter == "TIS-620";
}

// GBK leaves three areas to the user (ICU's table maps them to private use characters), and has
// no single byte above 7F (ICU's table, Windows-936's, has the euro sign at 80).
bool OutsideGbk(uint8_t lead, uint8_t trail) {
    return (lead >= 0xAA && lead <= 0xAF && trail >= 0xA1) || (lead >= 0xF8 && trail >= 0xA1) ||
           (lead >= 0xA1 && lead <= 0xA7 && trail >= 0x40 && trail <= 0xA0);
}

// The offset of the first character in the bytes ICU wrote that the set does not hold, or npos.
size_t OutsideRepertoire(std::string_view bytes, std::string_view converter) {
    if (IsSingleByteSet(converter)) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (UnassignedByte(static_cast<uint8_t>(bytes[i]), converter)) return i;
        }
    } else if (converter == "GBK") {
        for (size_t i = 0; i < bytes.size();) {
            const auto lead = static_cast<uint8_t>(bytes[i]);
            if (lead < 0x80) {
                ++i;
                continue;
            }
            if (lead == 0x80 || i + 1 >= bytes.size() || OutsideGbk(lead, static_cast<uint8_t>(bytes[i + 1]))) return i;
            i += 2;
        }
    }
    return std::string_view::npos;
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

bool DcmDecodeText(std::string_view bytes, std::string_view specificCharacterSet, std::string& utf8) {
    utf8.clear();
    const std::string converter = DcmCharsetToConverterName(specificCharacterSet);
    if (converter.empty()) {
        if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
            utf8.assign(bytes);  // ASCII is its own UTF-8
            return true;
        }
        utf8.reserve(bytes.size());
        for (char c : bytes) {
            const auto b = static_cast<uint8_t>(c);
            DcmAppendUtf8(utf8, b >= 0x80 && b <= 0x9F ? kWindows1252High[b - 0x80] : b);
        }
        return true;
    }
    if (bytes.empty()) return true;
    CCharsetConverter conv(bytes.data(), static_cast<uint32_t>(bytes.size()), converter);
    if (conv.Convert("utf8") == 0) return false;
    utf8 = conv.GetOutputBytes();
    return true;
}

bool DcmWritesCodeExtensions(std::string_view specificCharacterSet) {
    const std::string converter = DcmCharsetToConverterName(specificCharacterSet);
    if (converter == "JIS" || converter == "iso-ir-149") return true;
    if (!converter.empty()) return false;
    // GB 2312 beside the default repertoire ("\ISO 2022 IR 58", "ISO 2022 IR 6\ISO 2022 IR 58").
    for (size_t pos = 0;;) {
        const size_t next = specificCharacterSet.find('\\', pos);
        std::string_view term = specificCharacterSet.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        while (!term.empty() && term.front() == ' ') term.remove_prefix(1);
        while (!term.empty() && (term.back() == ' ' || term.back() == '\0')) term.remove_suffix(1);
        if (term.size() == 14 && std::equal(term.begin(), term.end(), "ISO 2022 IR 58", [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == b;
            })) {
            return true;
        }
        if (next == std::string_view::npos) return false;
        pos = next + 1;
    }
}

bool DcmEncodeText(std::string_view utf8, std::string_view specificCharacterSet, std::string& out,
                   bool personName) {
    out.clear();
    if (DcmWritesCodeExtensions(specificCharacterSet)) return DcmEncodeIso2022Text(utf8, specificCharacterSet, personName, out);
    const std::string converter = DcmCharsetToConverterName(specificCharacterSet);
    if (converter.empty()) {
        // The default repertoire is ASCII: a value outside it would be read as whatever set the
        // reader guesses.
        for (size_t i = 0; i < utf8.size();) {
            uint32_t cp = 0;
            if (!NextCodePoint(utf8, i, cp) || cp >= 0x80) return false;
            out += static_cast<char>(cp);
        }
        return true;
    }
    if (DcmWritesCodeExtensions(specificCharacterSet)) return DcmEncodeIso2022Text(utf8, specificCharacterSet, personName, out);
    // Any other set through ICU, stopping at the first character it cannot hold.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> source(ucnv_open("utf8", &status));
    std::unique_ptr<UConverter, ConverterCloser> target(ucnv_open(converter.c_str(), &status));
    if (U_FAILURE(status)) return false;
    ucnv_setToUCallBack(source.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(target.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return false;
    // Piece by piece through a small buffer: a long value is never held more than once more.
    out.reserve(utf8.size());
    std::array<char, 1 << 16> piece;
    std::array<UChar, 1024> pivot;
    UChar* pivotSource = pivot.data();
    UChar* pivotTarget = pivot.data();
    const char* inPtr = utf8.data();
    bool reset = true;
    do {
        status = U_ZERO_ERROR;
        char* outPtr = piece.data();
        ucnv_convertEx(target.get(), source.get(), &outPtr, piece.data() + piece.size(), &inPtr,
                       utf8.data() + utf8.size(), pivot.data(), &pivotSource, &pivotTarget, pivot.data() + pivot.size(),
                       reset, true, &status);
        reset = false;
        out.append(piece.data(), static_cast<size_t>(outPtr - piece.data()));
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    if (U_FAILURE(status)) return false;
    return OutsideRepertoire(out, converter) == std::string::npos;
}

size_t DcmFindUnencodable(std::string_view utf8, std::string_view specificCharacterSet, std::string& character) {
    character.clear();
    std::string bytes;
    for (size_t i = 0; i < utf8.size();) {
        const size_t start = i;
        uint32_t cp = 0;
        if (!NextCodePoint(utf8, i, cp)) {
            character.assign(1, utf8[start]);
            return start;
        }
        const std::string_view one = utf8.substr(start, i - start);
        if (!DcmEncodeText(one, specificCharacterSet, bytes)) {
            character.assign(one);
            return start;
        }
    }
    return utf8.size();
}

size_t DcmNextUtf8(std::string_view text, size_t i, uint32_t& cp) {
    if (i >= text.size()) return 0;
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t n = 0;
    uint32_t least = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2, cp = b & 0x1Fu, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, cp = b & 0x0Fu, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, cp = b & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto t = static_cast<uint8_t>(text[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (t & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void DcmAppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool DcmVRFollowsCharacterSet(uint16_t vr) {
    return vr == DcmVRCode('S', 'H') || vr == DcmVRCode('L', 'O') || vr == DcmVRCode('S', 'T') ||
           vr == DcmVRCode('L', 'T') || vr == DcmVRCode('P', 'N') || vr == DcmVRCode('U', 'T');
}
