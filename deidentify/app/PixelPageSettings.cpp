/*
 * Stores the pixel erase rules and converts the texts of their conditions and areas. One section
 * lists the rule names; each name is in turn a section holding two counts, and each condition or
 * area has its own numbered section derived from that name. Loading follows the counts, so they
 * decide which sections are live. The remaining functions check and convert colours, bounds,
 * kinds, fills and overlay groups without writing to the store.
 */
#include "deidentify/app/PixelPageSettings.h"

#include "core/CIniStore.h"
#include "deidentify/app/PageStore.h"
#include "core/TextFormat.h"
#include "deidentify/app/ElementPageSettings.h"
#include "deidentify/engine/stores/AnonymizationMap.h"

namespace {

using pagestore::ReadInt;
using pagestore::ReadText;
using pagestore::WriteInt;
using pagestore::WriteText;

constexpr const char* kRuleSection = "PixelEraseRule";
// The order is the column order of a criteria row, shifted by one because column 0 holds the tag's
// name. Moving a key here would put stored values under the wrong column.
constexpr const char* kCondKeys[] = {"PixelEraseCondTag", "PixelEraseCondValue", "PixelEraseCondPTP",
                                     "PixelEraseCondValueMatchCase", "PixelEraseCondValueMatchWholeWord"};
// Position c is column c of a region row, so there must be at least as many keys as columns.
constexpr const char* kAreaKeys[] = {"PixelEraseAreaLeft",  "PixelEraseAreaTop",   "PixelEraseAreaRight",
                                     "PixelEraseAreaBottom", "PixelEraseAreaValue", "ColorSpace",
                                     "PixelEraseAreaOverlayAndPixel", "PixelEraseAreaOverlayGroup"};

// An empty text is refused, which is how ValidateColorValue rejects a colour with a missing part.
bool IsDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The decimal digits at the start of text, cut to their low 8 bits.
uint32_t LowByteOf(const std::string& text) {
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10u + static_cast<uint32_t>(c - '0');
    }
    // Unsigned overflow wraps at 2^32, a multiple of 256, so even a very long number keeps its
    // correct low byte. "255" gives 255, "256" gives 0 and "300" gives 44.
    return value & 0xFFu;
}

}  // namespace

std::vector<std::string> LoadPixelRuleNames() {
    std::vector<std::string> names;
    // A missing count reads as -1 and gives an empty list.
    const int32_t count = ReadInt(kRuleSection, "PixelEraseRuleCount");
    for (int32_t i = 0; i < count; ++i) names.push_back(ReadText(kRuleSection, FormatText("PixelEraseRule_%d", i)));
    return names;
}

void SavePixelRuleNames(const std::vector<std::string>& names) {
    // When the list shrinks, the old higher-numbered entries stay in the store, but the new count
    // keeps them from being read.
    WriteInt(kRuleSection, "PixelEraseRuleCount", static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) WriteText(kRuleSection, FormatText("PixelEraseRule_%zu", i), names[i]);
}

PixelRuleRows LoadPixelRuleRows(const std::string& name) {
    PixelRuleRows rows;
    const int32_t conditions = ReadInt(name, "PixelEraseCondCount");
    for (int32_t j = 0; j < conditions; ++j) {
        // For a rule named R1 the first condition is in section "R1_PixelEraseCond_0".
        // SavePixelRuleRows must build the same names, or saved rows would not be found.
        const std::string section = FormatText("%s_%s_%d", name.c_str(), "PixelEraseCond", j);
        CriteriaRow row;
        for (size_t k = 0; k < 5; ++k) row[k + 1] = ReadText(section, kCondKeys[k]);
        // Needs the tag in column 1, so it runs after the keys are read. The name comes from the
        // dictionary and stays empty for an unknown tag.
        row[0] = CriteriaTagName(row[1]);
        rows.criteria.push_back(row);
    }
    const int32_t areas = ReadInt(name, "PixelEraseAreaCount");
    for (int32_t k = 0; k < areas; ++k) {
        const std::string section = FormatText("%s_%s_%d", name.c_str(), "PixelEraseArea", k);
        RegionRow row;
        for (size_t c = 0; c < row.size(); ++c) row[c] = ReadText(section, kAreaKeys[c]);
        rows.regions.push_back(row);
    }
    return rows;
}

void SavePixelRuleRows(const std::string& name, const PixelRuleRows& rows) {
    WriteInt(name, "PixelEraseCondCount", static_cast<int32_t>(rows.criteria.size()));
    for (size_t j = 0; j < rows.criteria.size(); ++j) {
        const std::string section = FormatText("%s_%s_%zu", name.c_str(), "PixelEraseCond", j);
        // Column 0 is skipped, since loading works it out again from the tag.
        for (size_t k = 0; k < 5; ++k) WriteText(section, kCondKeys[k], rows.criteria[j][k + 1]);
    }
    WriteInt(name, "PixelEraseAreaCount", static_cast<int32_t>(rows.regions.size()));
    for (size_t k = 0; k < rows.regions.size(); ++k) {
        const std::string section = FormatText("%s_%s_%zu", name.c_str(), "PixelEraseArea", k);
        for (size_t c = 0; c < rows.regions[k].size(); ++c) WriteText(section, kAreaKeys[c], rows.regions[k][c]);
    }
}

// Makes the rule load with no rows; its numbered sections are left in the store.
void ZeroPixelRuleCounts(const std::string& name) {
    WriteInt(name, "PixelEraseCondCount", 0);
    WriteInt(name, "PixelEraseAreaCount", 0);
}

// The name serves as a section name, and brackets or line breaks would clash with the [section]
// line of an INI file.
bool IsValidPixelRuleName(const std::string& name) { return name.find_first_of("[]\r\n") == std::string::npos; }

std::string CriteriaTagName(const std::string& tag) {
    std::string name;
    std::string vr;
    LookupTag(tag, name, vr);
    return name;
}

// Accepts one number or exactly three: "128" and "10\20\30" pass, "10\20" fails for want of a
// second separator, and "10\20\30\40" fails because the last part, "30\40", is not all digits. The
// search starts at 1, so a leading backslash stays in the first part and fails the digit test.
int32_t ValidateColorValue(const std::string& text) {
    const size_t first = text.size() > 1 ? text.find('\\', 1) : std::string::npos;
    if (first == std::string::npos) return IsDigits(text) ? 1 : 0;
    const size_t second = text.find('\\', first + 1);
    if (second == std::string::npos) return 0;
    return IsDigits(text.substr(0, first)) && IsDigits(text.substr(first + 1, second - first - 1)) &&
                   IsDigits(text.substr(second + 1))
               ? 1
               : 0;
}

// Lenient where ValidateColorValue is strict: "128" gives grey 128, 128, 128, and "10\20" gives
// 10, 20, 0. Each part goes through LowByteOf, so a part without leading digits counts as 0.
std::array<uint32_t, 3> ColorOfManualValue(const std::string& text) {
    const size_t first = text.size() > 1 ? text.find('\\', 1) : std::string::npos;
    if (first == std::string::npos) {
        const uint32_t grey = LowByteOf(text);
        return {grey, grey, grey};
    }
    const size_t second = text.find('\\', first + 1);
    const std::string green = second == std::string::npos ? text.substr(first + 1) : text.substr(first + 1, second - first - 1);
    const std::string blue = second == std::string::npos ? std::string() : text.substr(second + 1);
    return {LowByteOf(text.substr(0, first)), LowByteOf(green), LowByteOf(blue)};
}

std::string ManualValueOfColor(uint32_t red, uint32_t green, uint32_t blue) {
    return FormatText("%u\\%u\\%u", red, green, blue);
}

// Equal edges pass, so left and right may both be 5. An empty text means the bounds are accepted.
std::string CheckRegionBounds(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (left < 0 || top < 0 || right < 0 || bottom < 0 || right < left || bottom < top) return "Invalid area.";
    return {};
}

std::string ColorSpaceText(bool photometric) { return photometric ? kPhotometricSpace : "RGB"; }

// Case is ignored but blanks are not: "Overlay&Pixel" gives 2, while "overlay & pixel" gives -1.
int32_t KindIndexOf(const std::string& text) {
    const std::string folded = FoldAsciiCase(text);
    if (folded == "pixel") return 0;
    if (folded == "overlay") return 1;
    if (folded == "overlay&pixel" || folded == "pixel&overlay") return 2;
    return -1;
}

// Any other text, including a number such as "128", gives 3.
int32_t FillIndexOf(const std::string& text) {
    const std::string folded = FoldAsciiCase(text);
    if (folded == "min") return 0;
    if (folded == "mid") return 1;
    if (folded == "max") return 2;
    return 3;
}

std::vector<std::string> OverlayGroupNames() {
    std::vector<std::string> names;
    // Steps by 2 because DICOM overlays use even groups: 6000, 6002 and so on to 601E, sixteen
    // names. The hex digits are upper case.
    for (uint32_t g = 0x6000; g <= 0x601E; g += 2) names.push_back(FormatText("%04X", g));
    return names;
}

// Looks for each name anywhere in the text, so the separator does not matter: "6000, 6004" sets
// entries 0 and 2. Case does matter, as "601e" does not match "601E".
std::vector<bool> GroupChecksOf(const std::string& text) {
    std::vector<bool> checks;
    for (const std::string& name : OverlayGroupNames()) checks.push_back(text.find(name) != std::string::npos);
    return checks;
}

// The reverse of GroupChecksOf: entries 0 and 2 give "6000, 6004". A short list leaves the
// remaining groups out, and entries past the sixteenth are ignored.
std::string JoinCheckedGroups(const std::vector<bool>& checks) {
    const std::vector<std::string> names = OverlayGroupNames();
    std::string text;
    for (size_t i = 0; i < checks.size() && i < names.size(); ++i) {
        if (!checks[i]) continue;
        if (!text.empty()) text += ", ";
        text += names[i];
    }
    return text;
}
