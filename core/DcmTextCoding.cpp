#include "core/DcmTextCoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/CCharsetConverter.h"

namespace {

// Code points of the Windows-1252 bytes 80 to 9F; the unassigned ones map to themselves.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendUtf8(std::string& out, uint32_t cp) {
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

bool IsPlainAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<uint8_t>(c) >= 0x80 || c == 0x1B) return false;
    }
    return true;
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
            AppendUtf8(utf8, b >= 0x80 && b <= 0x9F ? kWindows1252High[b - 0x80] : b);
        }
        return true;
    }
    if (bytes.empty()) return true;
    CCharsetConverter conv(bytes.data(), static_cast<uint32_t>(bytes.size()), converter);
    if (conv.Convert("utf8") == 0) return false;
    utf8 = conv.GetOutputBytes();
    return true;
}

bool DcmEncodeText(std::string_view utf8, std::string_view specificCharacterSet, std::string& out) {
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
        if (!IsPlainAscii(utf8)) return false;
        out.assign(utf8);
        return true;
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
