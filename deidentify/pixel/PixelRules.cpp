/*
 * Reads the pixel erase rules from the settings store and holds the lenient number parsers they
 * need. One section lists the rule names; each name is itself a section holding the counts, and
 * also the prefix of the sections of its conditions and areas. LoadPixelRules follows these links
 * from top to bottom and fills each rule before moving it into the result. The parsers accept
 * malformed text instead of failing, and other code uses them for tags and fill values too.
 */
#include "deidentify/pixel/PixelRules.h"

#include <cctype>

#include "core/CIniStore.h"

namespace {

// More rules, conditions or areas than this are not read (a count beyond the sections present
// only costs reports, but a huge count would never end).
constexpr int32_t kMaxEntries = 4096;

// Both texts must end together, so a mere prefix such as "Pix" does not equal "Pixel".
bool EqualFolded(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

int32_t ReadCount(CIniStore& store, const std::string& section, const char* key) {
    // A count that is not found stays -1, and the loops that use it then do not run.
    int32_t count = -1;
    store.ReadInt(section, key, &count);
    return count > kMaxEntries ? kMaxEntries : count;
}

// The value passed in is the fallback: it is handed to the store as the starting content and
// returned as the store leaves it.
std::string ReadText(CIniStore& store, const std::string& section, const char* key, std::string value = {}) {
    store.ReadString(section, key, &value, 0);
    return value;
}

int32_t ReadFlag(CIniStore& store, const std::string& section, const char* key) {
    // Only "Y" or "y" sets the flag; a missing key, "Yes" or "1" gives 0.
    return EqualFolded(ReadText(store, section, key), "Y") ? 1 : 0;
}

// Splits at commas and blanks, so "6000, 6002" gives 0x6000 and 0x6002. Order and duplicates are
// kept, and a piece that does not start as a hexadecimal number is left out.
std::vector<uint16_t> ParseGroups(const std::string& text) {
    std::vector<uint16_t> groups;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ',' || text[i] == ' ')) ++i;
        size_t end = i;
        while (end < text.size() && text[end] != ',' && text[end] != ' ') ++end;
        if (end > i) {
            const int64_t value = LenientHex(text.substr(i, end - i));
            // Only the low 16 bits are kept, since a group number has no more.
            if (value >= 0) groups.push_back(static_cast<uint16_t>(value & 0xFFFF));
        }
        i = end;
    }
    return groups;
}

}  // namespace

int32_t LenientDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Unsigned arithmetic makes long digit strings wrap instead of overflowing a signed type:
    // "4294967297" gives 1.
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
}

int64_t LenientHex(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // The prefix is skipped only when a hexadecimal digit follows it. A bare "0x" is thus read as
    // the digit 0 and gives 0, not -1.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        i += 2;
    }
    uint32_t value = 0;
    bool any = false;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        // The shift pushes the oldest digits out, so "123456789" keeps 0x23456789.
        value = (value << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        any = true;
    }
    // The 64-bit result keeps "no digits" (-1) apart from the valid value FFFFFFFF.
    return any ? static_cast<int64_t>(value) : -1;
}

std::vector<CPixelEraseRule> LoadPixelRules(CIniStore& store) {
    std::vector<CPixelEraseRule> rules;
    const int32_t count = ReadCount(store, "PixelEraseRule", "PixelEraseRuleCount");
    for (int32_t i = 0; i < count; ++i) {
        CPixelEraseRule rule;
        // The name is also a section key: for a rule named "Head", its first condition is read
        // from "Head_PixelEraseCond_0" and its first area from "Head_PixelEraseArea_0".
        rule.name = ReadText(store, "PixelEraseRule", ("PixelEraseRule_" + std::to_string(i)).c_str());
        const int32_t conditions = ReadCount(store, rule.name, "PixelEraseCondCount");
        for (int32_t j = 0; j < conditions; ++j) {
            const std::string section = rule.name + "_PixelEraseCond_" + std::to_string(j);
            CPixelEraseCond cond;
            cond.tag = ReadText(store, section, "PixelEraseCondTag");
            cond.criteria = ReadText(store, section, "PixelEraseCondValue");
            cond.siblingToPixel = ReadFlag(store, section, "PixelEraseCondPTP");
            cond.matchCase = ReadFlag(store, section, "PixelEraseCondValueMatchCase");
            cond.matchWholeWord = ReadFlag(store, section, "PixelEraseCondValueMatchWholeWord");
            rule.conditions.push_back(std::move(cond));
        }
        const int32_t areas = ReadCount(store, rule.name, "PixelEraseAreaCount");
        for (int32_t k = 0; k < areas; ++k) {
            const std::string section = rule.name + "_PixelEraseArea_" + std::to_string(k);
            CPixelEraseArea area;
            area.left = LenientDecimal(ReadText(store, section, "PixelEraseAreaLeft"));
            area.top = LenientDecimal(ReadText(store, section, "PixelEraseAreaTop"));
            area.right = LenientDecimal(ReadText(store, section, "PixelEraseAreaRight"));
            area.bottom = LenientDecimal(ReadText(store, section, "PixelEraseAreaBottom"));
            // The member's own default is passed as the fallback, so an area without this key
            // keeps "Mid".
            area.fillValue = ReadText(store, section, "PixelEraseAreaValue", area.fillValue);
            area.colorSpace = ReadText(store, section, "ColorSpace");
            const std::string kind = ReadText(store, section, "PixelEraseAreaOverlayAndPixel");
            // A missing or unknown kind selects both pixels and overlays.
            area.kind = EqualFolded(kind, "Pixel") ? AreaPixels : EqualFolded(kind, "Overlay") ? AreaOverlays
                                                                                               : AreaPixelsAndOverlays;
            area.groups = ParseGroups(ReadText(store, section, "PixelEraseAreaOverlayGroup"));
            rule.areas.push_back(std::move(area));
        }
        // Moved last, because the section names above are built from rule.name.
        rules.push_back(std::move(rule));
    }
    return rules;
}
