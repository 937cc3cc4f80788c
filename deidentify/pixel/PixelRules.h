// Pixel erase rules: when (conditions on the data set, all must hold) and where (rectangular
// areas of the image and of its overlay planes) pixels are overwritten; loaded from the
// settings file at the start of every run.
//
//   std::vector<CPixelEraseRule> rules = LoadPixelRules(*CIniStore::GetInstance());
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CIniStore;

struct CPixelEraseCond {
    std::string tag;       // "ggggeeee"; "x" stands for any digit
    std::string criteria;  // handed to MatchCriteria unchanged
    int32_t siblingToPixel = 0;
    int32_t matchCase = 0;
    int32_t matchWholeWord = 0;
};

// What an area overwrites.
enum PixelAreaKind : int32_t { AreaPixels = 0, AreaOverlays = 1, AreaPixelsAndOverlays = 2 };

struct CPixelEraseArea {
    int32_t kind = AreaPixelsAndOverlays;
    std::vector<uint16_t> groups;  // overlay groups; empty: every group
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;  // inclusive
    int32_t bottom = 0; // inclusive
    std::string fillValue = "Mid";
    std::string colorSpace;
};

struct CPixelEraseRule {
    std::string name;
    std::vector<CPixelEraseCond> conditions;
    std::vector<CPixelEraseArea> areas;
};

// The rules of the settings file, in file order. Missing keys take the defaults above and are
// reported by the store; loading never fails.
std::vector<CPixelEraseRule> LoadPixelRules(CIniStore& store);

// Lenient conversions of settings texts: leading blanks, an optional sign (decimal) or "0x"
// (hexadecimal), digits up to the first other character; 0 (decimal) or -1 (hexadecimal) when
// there are no digits. Values beyond 32 bits keep their low 32 bits.
int32_t LenientDecimal(const std::string& text);
int64_t LenientHex(const std::string& text);
