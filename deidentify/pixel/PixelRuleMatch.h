// Which pixel erase rules apply to a data set level, the numbers an area writes, and the
// overlay attributes of the level read once per pass.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/DcmElemNode.h"
#include "deidentify/pixel/ImageInfo.h"
#include "deidentify/pixel/PixelRules.h"

// Appends to matched every rule whose conditions all hold. A condition looks in level (beside
// the pixel data) or in root for the first non-sequence element whose tag fits its tag text
// ("x" stands for any digit) and hands it to the criteria matcher.
void MatchPixelRules(const std::vector<CPixelEraseRule>& rules, DcmElemNode* root, DcmElemNode* level,
                     std::vector<const CPixelEraseRule*>& matched);

// Usable overlay attributes by group, for one pass.
using OverlayInfoCache = std::map<uint16_t, std::unique_ptr<OverlayInfo>>;

// The usable attributes of group (rows, columns, bits allocated above 0, bit position 0 or
// more), or null; only usable records are kept.
const OverlayInfo* GetOverlayInfo(OverlayInfoCache& cache, DcmElemNode* level, uint16_t group);
void FreeOverlayInfoCache(OverlayInfoCache& cache);

struct HsvColor {
    float h = 0;
    float s = 0;
    float v = 0;
};
// Hue in sixths of a turn (above 0, up to 6; -1 for grey), saturation 0 to 1, value the largest.
HsvColor RgbToHsv(float r, float g, float b);

// The numbers one area writes: c1..c3 for three samples, s for one.
struct FillNumbers {
    int32_t c1 = 0;
    int32_t c2 = 0;
    int32_t c3 = 0;
    int32_t s = 0;
};
// From the area's fill value and colour space, the value range and the image's kind; a palette
// image may get the colour appended to its palette elements in level.
FillNumbers ComputeFillNumbers(const CPixelEraseArea& area, const ImageInfo& info, int32_t largest,
                               int32_t smallest, DcmElemNode* level);
