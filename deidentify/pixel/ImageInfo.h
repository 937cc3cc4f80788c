// The image and overlay layout of one data set level, read from its top-level elements, and the
// palette entry that shows a fill colour in a palette-colour image.
//
//   ImageInfo info;
//   ReadImageInfo(level, info);          // never fails; missing elements leave defaults
//   OverlayInfo overlay;
//   if (ReadOverlayInfo(level, 0x6000, overlay) == 0) ...
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/DcmElemNode.h"

enum PhotometricKind : int32_t {
    PhotometricUnknown = 0,
    PhotometricMonochrome1 = 1,
    PhotometricMonochrome2 = 2,
    PhotometricPaletteColor = 3,
    PhotometricRgb = 4,
    PhotometricHsv = 5,
    PhotometricArgb = 6,
    PhotometricCmyk = 7,
    PhotometricYbrFull = 8,
    PhotometricYbrFull422 = 9,
    PhotometricYbrPartial422 = 10,
    PhotometricYbrPartial420 = 11,
    PhotometricYbrIct = 12,
    PhotometricYbrRct = 13,
};

// The kind of a Photometric Interpretation text (white space at both ends ignored, case counts).
PhotometricKind PhotometricKindOf(const std::string& text);

struct ImageInfo {
    int32_t frames = 1;
    uint16_t samplesPerPixel = 0;
    PhotometricKind photometric = PhotometricUnknown;
    uint16_t rows = 0;
    uint16_t columns = 0;
    uint16_t bitsAllocated = 0;
    uint16_t bitsStored = 0;
    uint16_t highBit = 0;
    uint8_t pixelRepresentation = 0;
    uint8_t planarConfiguration = 0;
    int32_t aspectRatio[2] = {1, 1};
    int16_t smallestPixelValue = 0;
    int16_t largestPixelValue = 0;
    // R, G, B palette descriptors (number of entries, first mapped value, bits per entry) as the
    // value bytes, and copies of the palette data.
    std::array<std::array<uint8_t, 6>, 3> paletteDescriptor{};
    std::array<std::vector<uint8_t>, 3> paletteData;
};

struct OverlayInfo {
    int32_t rows = -1;
    int32_t columns = -1;
    int32_t frames = -1;
    std::string type;
    int32_t originRow = -1;
    int32_t originColumn = -1;
    int32_t imageFrameOrigin = -1;
    int32_t bitsAllocated = -1;
    int32_t bitPosition = -1;
    uint32_t dataLength = 0;
    uint8_t* data = nullptr;  // borrowed from (60xx,3000); valid while the tree is unchanged
    std::string description;
    std::string subtype;
    std::string label;
    int32_t roiArea = -1;
    double roiMean = -1.0;
    double roiStandardDeviation = -1.0;
};

// Fills info from the top level of list; 0, or 2 without a list.
int32_t ReadImageInfo(DcmElemNode* list, ImageInfo& info);
// Refreshes only the palette descriptors and data copies of info from list; 0, or 2 without a
// list (the palette is then empty).
int32_t ReadPaletteInfo(DcmElemNode* list, ImageInfo& info);
// Releases the palette copies; 0.
int32_t FreeImageInfo(ImageInfo& info);

// Fills overlay from group (an even group 6000 to 601E); 0 when every required element was
// found, 2500 when one is missing or too short, 2 for another group.
int32_t ReadOverlayInfo(DcmElemNode* list, uint16_t group, OverlayInfo& overlay);

// The stored pixel value that shows colour (r, g, b) of 8-bit components: 0 and the index, 2
// when the palette attributes are missing or inconsistent, 3 without memory. Appends the
// colour to the palette elements while the table has room and the new pixel value stays within
// Bits Stored, else takes the nearest entry. A descriptor count of 0 means 65536 entries.
int32_t FindPaletteIndex(DcmElemNode* list, int32_t r, int32_t g, int32_t b, int32_t& index);

// base to the power exponent (exponent >= 0) with 32-bit wrap-around.
int32_t IntPow(int32_t base, int32_t exponent);

// Small readers of element values shared by the pixel code: the first 16-bit word (machine
// order, as the reader holds it) when the value holds at least two bytes, and an integer or
// real read from a decimal text value.
bool ReadU16(DcmElemNode* list, uint16_t group, uint16_t element, uint16_t& value);
bool ReadDecimalText(DcmElemNode* list, uint16_t group, uint16_t element, int32_t& value);
