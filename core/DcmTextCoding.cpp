#include "core/DcmTextCoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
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

// ICU's Japanese ISO 2022 decoder reads JIS X 0201 katakana only as the 7-bit set ESC ( I, not
// as the 8-bit G1 set that ESC ) I designates: such bytes become ESC ( I runs, after which the
// G0 set in force before is designated again. JIS X 0201 Roman (ESC ( J) is read as ASCII: its
// 05/12 is the value delimiter as everywhere else.
std::string KatakanaAsSevenBit(std::string_view bytes, bool katakanaFirst) {
    std::string out;
    std::string g0 = "\x1B(B";
    bool g1Katakana = katakanaFirst;
    for (size_t i = 0; i < bytes.size();) {
        if (bytes[i] == '\x1B') {
            // ESC, intermediate bytes 20-2F, one final byte 30-7E.
            size_t end = i + 1;
            while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2F) ++end;
            if (end < bytes.size() && end > i + 1 && bytes[end] >= 0x30 && bytes[end] <= 0x7E) {
                const std::string_view seq = bytes.substr(i, end + 1 - i);
                i = end + 1;
                if (seq == "\x1B)I") {
                    g1Katakana = true;  // handled here, unknown to ICU
                    continue;
                }
                if (seq[1] == '(' || (seq[1] == '$' && seq[2] != ')')) {
                    g0 = seq == "\x1B(J" ? std::string("\x1B(B") : std::string(seq);
                    out.append(g0);
                    continue;
                }
                if (seq[1] == ')' || seq[1] == '-' || (seq[1] == '$' && seq[2] == ')')) g1Katakana = false;
                out.append(seq);
                continue;
            }
        }
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (g1Katakana && b >= 0xA1 && b <= 0xDF) {
            out += "\x1B(I";
            while (i < bytes.size() && static_cast<uint8_t>(bytes[i]) >= 0xA1 && static_cast<uint8_t>(bytes[i]) <= 0xDF) {
                out += static_cast<char>(static_cast<uint8_t>(bytes[i++]) & 0x7F);
            }
            out += g0;
            continue;
        }
        out += bytes[i++];
    }
    return out;
}

bool FirstTermIsKatakana(std::string_view set) {
    const size_t end = std::min(set.find('\\'), set.size());
    std::string_view first = set.substr(0, end);
    while (!first.empty() && first.front() == ' ') first.remove_prefix(1);
    while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
    return first == "ISO 2022 IR 13" || first == "ISO_IR 13";
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

bool DcmDecodeText(std::string_view bytes, std::string_view specificCharacterSet, std::string& utf8) {
    utf8.clear();
    const std::string converter = DcmCharsetToConverterName(specificCharacterSet);
    if (converter.empty()) {
        utf8.reserve(bytes.size());
        for (char c : bytes) {
            const auto b = static_cast<uint8_t>(c);
            DcmAppendUtf8(utf8, b >= 0x80 && b <= 0x9F ? kWindows1252High[b - 0x80] : b);
        }
        return true;
    }
    if (bytes.empty()) return true;
    std::string prepared;
    if (converter == "JIS") {
        prepared = KatakanaAsSevenBit(bytes, FirstTermIsKatakana(specificCharacterSet));
        bytes = prepared;
    }
    CCharsetConverter conv(bytes.data(), static_cast<uint32_t>(bytes.size()), converter);
    if (conv.Convert("utf8") == 0) return false;
    utf8 = conv.GetOutputBytes();
    return true;
}

bool DcmEncodeText(std::string_view utf8, std::string_view specificCharacterSet, std::string& out,
                   bool personName) {
    out.clear();
    const std::string converter = DcmCharsetToConverterName(specificCharacterSet);
    if (converter.empty()) {
        for (size_t i = 0; i < utf8.size();) {
            uint32_t cp = 0;
            if (!NextCodePoint(utf8, i, cp)) return false;
            if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
                out += static_cast<char>(cp);
                continue;
            }
            bool found = false;
            for (int k = 0; k < 32 && !found; ++k) {
                if (kWindows1252High[k] == cp) {
                    out += static_cast<char>(0x80 + k);
                    found = true;
                }
            }
            if (!found) return false;
        }
        return true;
    }
    if (converter == "JIS" || converter == "iso-ir-149") {
        return DcmEncodeIso2022Text(utf8, specificCharacterSet, personName, out);
    }
    // Any other set through ICU, stopping at the first character it cannot hold.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> source(ucnv_open("utf8", &status));
    std::unique_ptr<UConverter, ConverterCloser> target(ucnv_open(converter.c_str(), &status));
    if (U_FAILURE(status)) return false;
    ucnv_setToUCallBack(source.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(target.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return false;
    std::vector<char> buffer(utf8.size() * 4 + 16);
    char* outPtr = buffer.data();
    const char* inPtr = utf8.data();
    ucnv_convertEx(target.get(), source.get(), &outPtr, buffer.data() + buffer.size(), &inPtr,
                   utf8.data() + utf8.size(), nullptr, nullptr, nullptr, nullptr, true, true, &status);
    if (U_FAILURE(status)) return false;
    out.assign(buffer.data(), static_cast<size_t>(outPtr - buffer.data()));
    return true;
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
