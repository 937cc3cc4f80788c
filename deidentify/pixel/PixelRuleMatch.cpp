/*
 * Decides which erase rules apply to a data set level and which numbers an erased area receives.
 * MatchPixelRules tests each rule's conditions against elements found by exact tag or by wildcard
 * mask, and ComputeFillNumbers turns an area's fill text into sample values, converting them when
 * the area gives its colour as RGB and the image stores another kind. Overlay attributes are read
 * on first use and kept in a cache that the caller owns and clears.
 */
#include "deidentify/pixel/PixelRuleMatch.h"

#include <cctype>
#include <cstring>
#include <string>

#include "criteria/CriteriaMatcher.h"

namespace {

bool IsSequence(const DcmElemNode* node) {
    return node->hasChildren != 0 || node->vr == DcmVRCode('S', 'Q');
}

// The tag text as a mask of eight characters when it holds an "x" wildcard, else empty.
std::string WildcardMask(const std::string& tag) {
    size_t i = 0;
    while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
    // The prefix is skipped only if eight characters remain after it: "0x60xx3000" gives
    // "60xx3000". In a text of just eight characters, a leading "0x" is a digit and a wildcard.
    if (tag.size() - i >= 10 && tag[i] == '0' && (tag[i + 1] == 'x' || tag[i + 1] == 'X')) i += 2;
    if (tag.size() - i < 8) return {};
    std::string mask = tag.substr(i, 8);
    bool wild = false;
    for (char& c : mask) {
        // Lower case is needed because FitsMask compares with lower-case digits.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == 'x') {
            wild = true;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return {};
        }
    }
    // A plain hexadecimal tag also returns empty, which sends the caller to the exact comparison.
    return wild ? mask : std::string();
}

bool FitsMask(const DcmElemNode* node, const std::string& mask) {
    static const char kDigits[] = "0123456789abcdef";
    const uint32_t tag = (uint32_t{node->group} << 16) | node->element;
    for (int i = 0; i < 8; ++i) {
        // Takes the digits from the most significant down: i = 0 shifts by 28 and reads the first
        // digit of the group, i = 7 shifts by 0 and reads the last digit of the element.
        const char digit = kDigits[(tag >> (28 - 4 * i)) & 0xF];
        if (mask[static_cast<size_t>(i)] != 'x' && mask[static_cast<size_t>(i)] != digit) return false;
    }
    return true;
}

// Walks one level only, without entering sequences, and returns the first fit. A wildcard that
// fits several elements therefore puts just the first of them before the criteria.
DcmElemNode* FindConditionElement(DcmElemNode* list, const std::string& tag) {
    const std::string mask = WildcardMask(tag);
    const int64_t exact = mask.empty() ? LenientHex(tag) : -1;
    // A tag text with neither a mask nor a hexadecimal digit finds nothing, so its condition
    // fails.
    if (mask.empty() && exact < 0) return nullptr;
    for (DcmElemNode* node = list; node != nullptr; node = node->next) {
        if (IsSequence(node)) continue;
        if (mask.empty() ? ((uint32_t{node->group} << 16) | node->element) == static_cast<uint32_t>(exact)
                         : FitsMask(node, mask)) {
            return node;
        }
    }
    return nullptr;
}

// Whether text is the first text.size() characters of word (an empty text is every word).
bool IsStartOf(const std::string& text, const char* word) {
    return text.size() <= std::strlen(word) && std::strncmp(text.c_str(), word, text.size()) == 0;
}

}  // namespace

// A rule without conditions holds for every data set. The matched pointers refer to elements of
// rules, so that vector must not be changed or destroyed while they are in use.
void MatchPixelRules(const std::vector<CPixelEraseRule>& rules, DcmElemNode* root, DcmElemNode* level,
                     std::vector<const CPixelEraseRule*>& matched) {
    for (const CPixelEraseRule& rule : rules) {
        bool holds = true;
        for (const CPixelEraseCond& cond : rule.conditions) {
            DcmElemNode* element = FindConditionElement(cond.siblingToPixel == 1 ? level : root, cond.tag);
            // A missing element fails the condition whatever its criteria say.
            if (element == nullptr ||
                MatchCriteria(element, cond.criteria, cond.matchWholeWord, cond.matchCase, 0,
                              CriteriaBounds::DecimalOnly) == 0) {
                holds = false;
                break;
            }
        }
        if (holds) matched.push_back(&rule);
    }
}

// The cache is keyed by group alone, so one cache must serve only one level. The returned pointer
// belongs to the cache and stays valid until its entry is removed.
const OverlayInfo* GetOverlayInfo(OverlayInfoCache& cache, DcmElemNode* level, uint16_t group) {
    if (auto found = cache.find(group); found != cache.end()) return found->second.get();
    auto overlay = std::make_unique<OverlayInfo>();
    (void)ReadOverlayInfo(level, group, *overlay);
    // The read's return value is ignored because these fields decide whether the record is usable.
    // A rejected group is not cached and is read again on the next call.
    if (overlay->rows <= 0 || overlay->columns <= 0 || overlay->bitsAllocated <= 0 || overlay->bitPosition < 0) {
        return nullptr;
    }
    return cache.emplace(group, std::move(overlay)).first->second.get();
}

void FreeOverlayInfoCache(OverlayInfoCache& cache) { cache.clear(); }

// The smallest channel selects the part of the colour circle. Pure green (0, 255, 0) has red as
// its minimum, giving 3 - 255 / 255 = 2; pure red has green as its minimum, giving 5 + 1 = 6.
HsvColor RgbToHsv(float r, float g, float b) {
    const float mn = std::min(r, std::min(g, b));
    const float mx = std::max(r, std::max(g, b));
    HsvColor hsv;
    // Equal channels have no hue, and d would be zero in the divisions below.
    if (mx == mn) {
        hsv.h = -1;
        hsv.s = 0;
        hsv.v = mx;
        return hsv;
    }
    const float d = mx - mn;
    if (r == mn) {
        hsv.h = 3 - (g - b) / d;
    } else if (g == mn) {
        hsv.h = 5 - (b - r) / d;
    } else {
        hsv.h = 1 - (r - g) / d;
    }
    hsv.s = d / mx;
    hsv.v = mx;
    return hsv;
}

FillNumbers ComputeFillNumbers(const CPixelEraseArea& area, const ImageInfo& info, int32_t largest,
                               int32_t smallest, DcmElemNode* level) {
    FillNumbers fill;
    const std::string& t = area.fillValue;
    // The sum is taken in 64 bits so that two large values cannot overflow; 4095 and 0 give 2047.
    const int32_t mid = static_cast<int32_t>((int64_t{largest} + smallest) / 2);
    const size_t p1 = t.find('\\');
    // Keywords are matched as case-sensitive prefixes in this order, so an empty text, "M" and
    // "Mi" all mean the smallest value.
    if (IsStartOf(t, "Min")) {
        fill.c1 = fill.c2 = fill.c3 = smallest;
    } else if (IsStartOf(t, "Mid")) {
        fill.c1 = fill.c2 = fill.c3 = mid;
    } else if (IsStartOf(t, "Max")) {
        fill.c1 = fill.c2 = fill.c3 = largest;
    } else if (p1 != std::string::npos && p1 > 0) {
        const size_t p2 = t.find('\\', p1 + 1);
        fill.c1 = LenientDecimal(t.substr(0, p1));
        if (p2 == std::string::npos) {
            fill.c2 = 0;
            fill.c3 = LenientDecimal(t);
        } else {
            // With two separators the text gives three numbers: "255\128\0" becomes 255, 128 and
            // 0.
            fill.c2 = LenientDecimal(t.substr(p1 + 1, p2 - p1 - 1));
            fill.c3 = LenientDecimal(t.substr(p2 + 1));
        }
    } else {
        fill.c1 = fill.c2 = fill.c3 = LenientDecimal(t);
    }
    // Set before any conversion, so only the palette case changes it afterwards.
    fill.s = fill.c1;
    if (area.colorSpace != "RGB") return fill;
    switch (info.photometric) {
        case PhotometricPaletteColor: {
            // The palette as the tree holds it now: an earlier area or frame may have added the
            // colour, which must then be found rather than added again.
            ImageInfo current;
            const ImageInfo& palette = level != nullptr && ReadPaletteInfo(level, current) == 0 ? current : info;
            const auto& d = palette.paletteDescriptor;
            auto word = [](const std::array<uint8_t, 6>& bytes, int at) {
                uint16_t value = 0;
                std::memcpy(&value, bytes.data() + at, 2);
                return value;
            };
            const uint16_t bits = word(d[0], 4);
            // The search needs three tables of equal entry count and width with data in each.
            // Otherwise s keeps the first number.
            if (word(d[1], 0) != word(d[0], 0) || word(d[2], 0) != word(d[0], 0) || word(d[1], 4) != bits ||
                word(d[2], 4) != bits || (bits != 8 && bits != 16) || palette.paletteData[0].empty() ||
                palette.paletteData[1].empty() || palette.paletteData[2].empty()) {
                break;
            }
            const int16_t count = static_cast<int16_t>(word(d[0], 0));
            const size_t entryBytes = bits / 8u;
            bool found = false;
            for (int32_t i = 0; count > 0 && i < count; ++i) {
                // The colours are compared with the high byte of each entry: with 16-bit entries,
                // entry 3 is tested at byte 3 * 2 + 1 = 7.
                const size_t at = static_cast<size_t>(i) * entryBytes + (entryBytes - 1);  // high byte of a word
                if (at >= palette.paletteData[0].size() || at >= palette.paletteData[1].size() ||
                    at >= palette.paletteData[2].size()) {
                    break;
                }
                if (palette.paletteData[0][at] == fill.c1 && palette.paletteData[1][at] == fill.c2 &&
                    palette.paletteData[2][at] == fill.c3) {
                    // A pixel value is the table position plus the first mapped value of the
                    // descriptor.
                    fill.s = i + static_cast<int16_t>(word(d[2], 2));
                    found = true;
                    break;
                }
            }
            int32_t index = 0;
            // Reached only if the colour is not in the table; on failure s stays the first number.
            if (!found && FindPaletteIndex(level, fill.c1, fill.c2, fill.c3, index) == 0) fill.s = index;
            break;
        }
        case PhotometricHsv: {
            const HsvColor hsv = RgbToHsv(static_cast<float>(fill.c1), static_cast<float>(fill.c2),
                                          static_cast<float>(fill.c3));
            fill.c1 = static_cast<int32_t>(hsv.h);
            fill.c2 = static_cast<int32_t>(hsv.s);
            fill.c3 = static_cast<int32_t>(hsv.v);
            break;
        }
        case PhotometricYbrFull:
        case PhotometricYbrFull422: {
            // Copies are taken because c1 is overwritten before c2 and c3 are computed. Red (255,
            // 0, 0) becomes 76, 84 and 255, as the casts drop the fraction.
            const double r = fill.c1, g = fill.c2, b = fill.c3;
            fill.c1 = static_cast<int32_t>(0.299 * r + 0.587 * g + 0.114 * b);
            fill.c2 = static_cast<int32_t>(0.5 * b - 0.1687 * r - 0.3313 * g + 128);
            fill.c3 = static_cast<int32_t>(0.5 * r - 0.4187 * g - 0.0813 * b + 128);
            break;
        }
        default:
            break;
    }
    return fill;
}
