/*
 * Turns the raw value of a DICOM element into text that can stand in an XML document.
 * FormatElementValue chooses the form by VR: text is decoded with the given character set and
 * passed through XmlSafeText, binary numbers are printed and joined with "|", and the O types
 * become hexadecimal digits. Elements with children, without a value or with another VR give empty
 * text.
 */
#include "analyser/statistics/StatisticsValueText.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/CDcmDictionary.h"
#include "core/DcmElemTree.h"
#include "core/DcmTextCoding.h"
#include "core/TextFormat.h"

namespace statistics {
namespace {

// constexpr lets the codes serve as case labels, and the array reference accepts just two-letter
// literals.
constexpr uint16_t VR(const char (&name)[3]) { return DcmVRCode(name[0], name[1]); }

bool IsTextVR(uint16_t vr) {
    switch (vr) {
        case VR("AE"): case VR("AS"): case VR("CS"): case VR("DA"): case VR("DS"): case VR("DT"):
        case VR("IS"): case VR("LO"): case VR("LT"): case VR("PN"): case VR("SH"): case VR("ST"):
        case VR("TM"): case VR("UI"): case VR("UN"): case VR("UT"):
            return true;
        default:
            return false;
    }
}

// Copies the bytes because a value inside the buffer need not be aligned for T. The byte order is
// the machine's own.
template <class T>
T Read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Pieces of size bytes, each formatted by print, joined with "|".
template <class Print>
std::string Pieces(const DcmElemNode* e, uint32_t size, Print print) {
    std::string text;
    // A remainder shorter than size prints nothing but still gets its separator: with size 4, ten
    // bytes give two numbers and a closing "|".
    for (uint32_t at = 0; at < e->valueLength; at += size) {
        if (!text.empty()) text += '|';
        if (e->valueLength - at >= size) text += print(e->value + at);
    }
    return text;
}

// The characters XML 1.0 allows. Other control characters may not appear in a document even as
// character references.
bool IsXmlChar(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

std::string SpecificCharacterSetOf(const DcmElemNode* dataSet) {
    DcmElemNode* node = nullptr;
    if (DcmFindElemNode(const_cast<DcmElemNode*>(dataSet), nullptr, 0x0008, 0x0005, &node) != 0 || node == nullptr ||
        node->hasChildren || node->value == nullptr)
        return {};
    // Built with the length, as the value need not end in a zero byte; any padding stays in the
    // result.
    return std::string(reinterpret_cast<const char*>(node->value), node->valueLength);
}

std::string XmlSafeText(std::string_view s) {
    constexpr uint32_t kReplacement = 0xFFFD;
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<uint8_t>(s[i]);
        uint32_t cp = 0;
        size_t n = 0;
        // The first byte gives the length of the sequence and the top bits of cp. C0 and C1 could
        // start just overlong forms and F5 upwards would pass U+10FFFF, so for these, and for a
        // stray continuation byte, n stays 0.
        if (b < 0x80) {
            cp = b;
            n = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            n = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            n = 4;
        }
        bool valid = n != 0 && i + n <= s.size();
        // Each further byte adds six bits: C3 A9 starts with cp = 3 and ends with 0xE9. The length
        // test above keeps s[i + k] within the text.
        for (size_t k = 1; valid && k < n; ++k) {
            const auto c = static_cast<uint8_t>(s[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
        if (valid && ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                      (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            DcmAppendUtf8(out, kReplacement);
            // Skips one byte, not the whole assumed sequence, so that a good character behind a
            // broken start is kept: C3 41 gives a replacement character and then "A".
            ++i;
            continue;
        }
        if (IsXmlChar(cp))
            out.append(s.substr(i, n));
        else
            DcmAppendUtf8(out, kReplacement);
        i += n;
    }
    return out;
}

std::string FormatElementValue(const DcmElemNode* e, std::string_view specificCharacterSet) {
    if (e == nullptr || e->hasChildren || e->value == nullptr) return {};
    uint16_t vr = e->vr;
    // An element that carries no VR of its own takes the one the dictionary has for its tag.
    if (vr == kDcmNoVR) {
        uint16_t found = 0;
        if (DcmDictGetVRAndName(e->group, e->element, &found, nullptr, 0) == 0) vr = found;
    }
    if (IsTextVR(vr)) {
        const auto* bytes = reinterpret_cast<const char*>(e->value);
        // Ends at the first zero byte, which drops zero padding, and reads no further than
        // valueLength.
        const size_t length = strnlen(bytes, e->valueLength);
        const std::string_view raw(bytes, length);
        std::string text;
        // Bytes that cannot be decoded are used as they are; XmlSafeText then replaces whatever is
        // not valid UTF-8.
        if (!DcmDecodeText(raw, specificCharacterSet, text)) text.assign(raw);
        return XmlSafeText(text);
    }
    switch (vr) {
        case VR("AT"):
            return Pieces(e, 4, [](const uint8_t* p) { return FormatText("%.8X", static_cast<unsigned>(Read<uint32_t>(p))); });
        case VR("FD"):
            // The 4 is a minimum width, and the six default decimals remain, so 1.5 becomes
            // 1.500000.
            return Pieces(e, 8, [](const uint8_t* p) { return FormatText("%4f", Read<double>(p)); });
        case VR("FL"):
            return Pieces(e, 4, [](const uint8_t* p) { return FormatText("%4f", static_cast<double>(Read<float>(p))); });
        case VR("SL"):
            return Pieces(e, 4, [](const uint8_t* p) { return FormatText("%d", static_cast<int>(Read<int32_t>(p))); });
        case VR("UL"):
            return Pieces(e, 4, [](const uint8_t* p) { return FormatText("%u", static_cast<unsigned>(Read<uint32_t>(p))); });
        case VR("SS"):
        // XS is read as signed, so the bytes FF FF give -1, while US gives 65535.
        case VR("XS"):
            return Pieces(e, 2, [](const uint8_t* p) { return FormatText("%d", static_cast<int>(Read<int16_t>(p))); });
        case VR("US"):
            return Pieces(e, 2, [](const uint8_t* p) { return FormatText("%u", static_cast<unsigned>(Read<uint16_t>(p))); });
        case VR("OB"):
        case VR("OF"):
        case VR("OW"):
        case VR("OX"): {
            static constexpr char kHex[] = "0123456789ABCDEF";
            std::string text;
            text.reserve(static_cast<size_t>(e->valueLength) * 2);
            for (uint32_t i = 0; i < e->valueLength; ++i) {
                // High half first and no separators, so the bytes 3F 0A become 3F0A.
                text += kHex[e->value[i] >> 4];
                text += kHex[e->value[i] & 0xF];
            }
            return text;
        }
        default:
            return {};
    }
}

}  // namespace statistics
