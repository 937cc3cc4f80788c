#include "deidentify/engine/passes/ValueLimits.h"

#include "core/DcmElem.h"

namespace {

// The start of the piece holding at most max characters of piece [begin, end).
size_t CutPoint(const std::string& text, size_t begin, size_t end, size_t max) {
    size_t characters = 0;
    for (size_t i = begin; i < end; ++i) {
        // A character starts at every byte that is no UTF-8 continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (characters == max) return i;
            ++characters;
        }
    }
    return end;
}

}  // namespace

size_t MaxCharacters(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('A', 'E'): case DcmVRCode('C', 'S'): case DcmVRCode('S', 'H'): case DcmVRCode('D', 'S'):
            return 16;
        case DcmVRCode('I', 'S'):
            return 12;
        case DcmVRCode('L', 'O'): case DcmVRCode('P', 'N'):
            return 64;
        case DcmVRCode('S', 'T'):
            return 1024;
        case DcmVRCode('L', 'T'):
            return 10240;
        default:
            return 0;
    }
}

bool CutToVRMaximum(std::string& utf8, uint16_t vr) {
    const size_t max = MaxCharacters(vr);
    if (max == 0) return false;
    // LT and ST hold one value whatever backslashes they hold.
    const bool multiValued = vr != DcmVRCode('L', 'T') && vr != DcmVRCode('S', 'T');
    const bool personName = vr == DcmVRCode('P', 'N');
    std::string out;
    out.reserve(utf8.size());
    bool cut = false;
    size_t begin = 0;
    while (begin <= utf8.size()) {
        size_t end = begin;
        while (end < utf8.size() && !((multiValued && utf8[end] == '\\') || (personName && utf8[end] == '='))) ++end;
        const size_t keep = CutPoint(utf8, begin, end, max);
        cut = cut || keep != end;
        out.append(utf8, begin, keep - begin);
        if (end == utf8.size()) break;
        out += utf8[end];  // the separator
        begin = end + 1;
    }
    if (cut) utf8 = std::move(out);
    return cut;
}
