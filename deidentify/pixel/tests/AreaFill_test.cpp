// Area fills in native pixel buffers, embedded overlays and overlay planes, the value range
// and the palette lookup.
#include <gtest/gtest.h>

#include <cstring>

#include "deidentify/pixel/AreaFill.h"
#include "deidentify/pixel/ImageInfo.h"
#include "deidentify/pixel/PixelValueRange.h"
#include "deidentify/pixel/tests/PixelTree.h"

namespace {

ImageInfo Info(PhotometricKind kind, uint16_t samples, uint16_t rows, uint16_t columns, uint16_t allocated,
               uint16_t stored, uint16_t high, int32_t frames = 1, uint8_t planar = 0) {
    ImageInfo info;
    info.photometric = kind;
    info.samplesPerPixel = samples;
    info.rows = rows;
    info.columns = columns;
    info.bitsAllocated = allocated;
    info.bitsStored = stored;
    info.highBit = high;
    info.frames = frames;
    info.planarConfiguration = planar;
    return info;
}

CPixelEraseArea Area(int32_t l, int32_t t, int32_t r, int32_t b, const std::string& fill,
                     int32_t kind = AreaPixels, std::vector<uint16_t> groups = {}) {
    CPixelEraseArea area;
    area.left = l;
    area.top = t;
    area.right = r;
    area.bottom = b;
    area.fillValue = fill;
    area.kind = kind;
    area.groups = std::move(groups);
    return area;
}

void Apply(std::vector<uint8_t>& buffer, const ImageInfo& info, const std::vector<CPixelEraseArea>& areas,
           DcmElemNode* level = nullptr, uint16_t vr = DcmVRCode('O', 'W')) {
    OverlayInfoCache cache;
    ASSERT_EQ(ApplyPixelAreas(buffer.data(), buffer.size(), vr, info, areas, 0, 0, cache, level, 0, nullptr), 1);
}

// Which pixels of an 8-bit single-frame image an area writes.
TEST(AreaFill, RectanglesAreClippedToTheImageAndBoundsAreInclusive) {
    struct Case {
        CPixelEraseArea area;
        int32_t written;
        int32_t first;  // index of the first written pixel
    };
    const Case cases[] = {
        {Area(10, 10, 10, 10, "9"), 1, 10 * 16 + 10},
        {Area(-5, -5, 3, 3, "9"), 16, 0},
        {Area(15, 15, 40, 40, "9"), 1, 255},
        {Area(16, 0, 20, 4, "9"), 0, -1},
        {Area(5, 5, 4, 9, "9"), 0, -1},
        {Area(0, 0, 15, 15, "9", AreaOverlays), 0, -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels(16 * 16, 1);
        Apply(pixels, Info(PhotometricMonochrome2, 1, 16, 16, 8, 8, 7), {c.area});
        int32_t written = 0;
        int32_t first = -1;
        for (size_t i = 0; i < pixels.size(); ++i) {
            if (pixels[i] == 9) {
                if (first < 0) first = static_cast<int32_t>(i);
                ++written;
            }
        }
        EXPECT_EQ(written, c.written) << c.area.left << "," << c.area.top;
        EXPECT_EQ(first, c.first) << c.area.left << "," << c.area.top;
    }
    // A 512 x 512 image: (-5, -5, 3, 3) is the 4 x 4 square at the origin.
    std::vector<uint8_t> big(512 * 512, 0);
    Apply(big, Info(PhotometricMonochrome1, 1, 512, 512, 8, 8, 7), {Area(-5, -5, 3, 3, "200")});
    int32_t count = 0;
    for (size_t i = 0; i < big.size(); ++i) count += big[i] == 200 ? 1 : 0;
    EXPECT_EQ(count, 16);
    EXPECT_EQ(big[3 * 512 + 3], 200);
    EXPECT_EQ(big[4 * 512 + 3], 0);
}

TEST(AreaFill, StoredBitsTakeTheFillAndSpareBitsKeepTheirsUntilAnOverlayAreaClearsThem) {
    // 16-bit cells, 12 stored bits in 0..11, overlay bits in 12..15; two frames of 4 x 4.
    const ImageInfo info = Info(PhotometricMonochrome2, 1, 4, 4, 16, 12, 11, 2);
    std::vector<uint16_t> words(32, 0xF123);
    std::vector<uint8_t> bytes(64);
    std::memcpy(bytes.data(), words.data(), 64);
    Apply(bytes, info, {Area(1, 1, 1, 1, "4095")});
    std::memcpy(words.data(), bytes.data(), 64);
    EXPECT_EQ(words[5], 0xFFFF);
    EXPECT_EQ(words[16 + 5], 0xFFFF);  // every frame
    EXPECT_EQ(words[4], 0xF123);
    Apply(bytes, info, {Area(1, 1, 2, 1, "-1"), Area(1, 1, 1, 1, "", AreaOverlays)});
    std::memcpy(words.data(), bytes.data(), 64);
    EXPECT_EQ(words[5], 0x0FFF);  // negative fills are cut from two's complement; top bits cleared
    EXPECT_EQ(words[6], 0xFFFF);
    EXPECT_EQ(words[16 + 5], 0x0FFF);
    // High bit 15 with 12 stored bits: the fill goes into bits 4..15 and bits 0..3 are spare.
    std::vector<uint8_t> shifted(2 * 16, 0x0F);
    Apply(shifted, Info(PhotometricMonochrome2, 1, 4, 4, 16, 12, 15), {Area(0, 0, 0, 0, "1", AreaPixelsAndOverlays)});
    EXPECT_EQ(shifted[0], 0x10);
    EXPECT_EQ(shifted[1], 0x00);
}

TEST(AreaFill, ColourSamplesFollowTheLayout) {
    // 8-bit RGB interleaved: bytes 3p..3p+2.
    std::vector<uint8_t> interleaved(2 * 2 * 3, 7);
    Apply(interleaved, Info(PhotometricRgb, 3, 2, 2, 8, 8, 7), {Area(1, 0, 1, 0, "255\\0\\0")});
    EXPECT_EQ(std::vector<uint8_t>(interleaved.begin() + 3, interleaved.begin() + 6), std::vector<uint8_t>({255, 0, 0}));
    EXPECT_EQ(interleaved[0], 7);
    // Planar, 2 frames of 2 x 3: frame 1's red plane starts at byte 3 * rows * columns.
    std::vector<uint8_t> planar(2 * 3 * 2 * 3, 7);
    Apply(planar, Info(PhotometricRgb, 3, 2, 3, 8, 8, 7, 2, 1), {Area(2, 1, 2, 1, "10\\20\\30")});
    const size_t plane = 6;
    const size_t p = 1 * 3 + 2;
    for (size_t f = 0; f < 2; ++f) {
        EXPECT_EQ(planar[3 * plane * f + p], 10);
        EXPECT_EQ(planar[3 * plane * f + plane + p], 20);
        EXPECT_EQ(planar[3 * plane * f + 2 * plane + p], 30);
    }
    size_t changed = 0;
    for (uint8_t b : planar) changed += b != 7 ? 1 : 0;
    EXPECT_EQ(changed, 6u);
    // 16-bit YBR_FULL takes the three numbers in its three samples.
    std::vector<uint8_t> ybr(1 * 2 * 3 * 2, 0);
    Apply(ybr, Info(PhotometricYbrFull, 3, 1, 2, 16, 16, 15), {Area(0, 0, 0, 0, "81\\90\\240")});
    EXPECT_EQ(std::vector<uint8_t>(ybr.begin(), ybr.begin() + 6), std::vector<uint8_t>({81, 0, 90, 0, 240, 0}));
}

TEST(AreaFill, PackedCellsOfOtherWidthsAreWrittenUpToTheLastPixel) {
    // 12-bit packed: 3 x 3 pixels in 14 bytes (13.5 rounded up); the last pixel at bits 96..107.
    const ImageInfo info = Info(PhotometricMonochrome2, 1, 3, 3, 12, 12, 11);
    for (uint16_t vr : {DcmVRCode('O', 'B'), DcmVRCode('O', 'W')}) {
        std::vector<uint8_t> bytes(14, 0);
        Apply(bytes, info, {Area(2, 2, 2, 2, "2748")}, nullptr, vr);  // 0xABC
        EXPECT_EQ(bytes[12], 0xBC);
        EXPECT_EQ(bytes[13], 0x0A);
        EXPECT_EQ(bytes[11], 0x00);
        // A cell that would pass the buffer is left alone.
        std::vector<uint8_t> shortBuffer(13, 0);
        Apply(shortBuffer, info, {Area(2, 2, 2, 2, "2748")}, nullptr, vr);
        EXPECT_EQ(shortBuffer, std::vector<uint8_t>(13, 0));
    }
    // 6-bit cells with 4 stored bits in 1..4: neighbours and spare bits keep their values.
    std::vector<uint8_t> six(3, 0xFF);
    Apply(six, Info(PhotometricMonochrome2, 1, 1, 4, 6, 4, 4), {Area(1, 0, 1, 0, "0")});
    // Cell 1 is bits 6..11; stored bits 7..10 cleared.
    EXPECT_EQ(six[0], 0x7F);
    EXPECT_EQ(six[1], 0xF8);
    EXPECT_EQ(six[2], 0xFF);
}

TEST(AreaFill, EmbeddedOverlaysAndOverlayPlanesAreClearedInTheArea) {
    PixelTree level;
    level.Image(1, "MONOCHROME2", 4, 4, 16, 12, 11);
    // 6000: a plane of its own, 4 x 4 at origin (1, 1). 6002: embedded in bit 13.
    level.U16(0x6000, 0x0010, {4});
    level.U16(0x6000, 0x0011, {4});
    level.Text(0x6000, 0x0040, "G ");
    level.U16(0x6000, 0x0050, {1, 1});
    level.U16(0x6000, 0x0100, {1});
    level.U16(0x6000, 0x0102, {0});
    DcmElemNode* plane = level.Add(0x6000, 0x3000, {0xFF, 0xFF}, DcmVRCode('O', 'W'));
    level.U16(0x6002, 0x0010, {4});
    level.U16(0x6002, 0x0011, {4});
    level.Text(0x6002, 0x0040, "G ");
    level.U16(0x6002, 0x0050, {1, 1});
    level.U16(0x6002, 0x0100, {16});
    level.U16(0x6002, 0x0102, {13});
    ImageInfo info;
    ASSERT_EQ(ReadImageInfo(level.head(), info), 0);
    std::vector<uint16_t> words(16, 0xF000);
    std::vector<uint8_t> bytes(32);
    std::memcpy(bytes.data(), words.data(), 32);
    // Kind 1 naming 6000 (its own data): the pixels stay; the plane loses rows 1..2, column 1.
    OverlayInfoCache cache;
    const std::vector<CPixelEraseArea> onPlane{Area(1, 1, 1, 2, "", AreaOverlays, {0x6000})};
    ASSERT_EQ(ApplyPixelAreas(bytes.data(), bytes.size(), DcmVRCode('O', 'W'), info, onPlane, 0, 0, cache,
                              level.head(), 0, nullptr), 1);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), [] {
        std::vector<uint8_t> same(32);
        std::vector<uint16_t> w(16, 0xF000);
        std::memcpy(same.data(), w.data(), 32);
        return same;
    }());
    ASSERT_EQ(EraseOverlayPlanes({0x6000}, cache, level.head(), onPlane, nullptr), 1);
    EXPECT_EQ(plane->value[0], 0xFF & ~(1 << 5));
    EXPECT_EQ(plane->value[1], 0xFF & ~(1 << 1));
    // Kind 1 naming 6002 (in bit 13): only bit 13 of the area's cells goes.
    ASSERT_EQ(ApplyPixelAreas(bytes.data(), bytes.size(), DcmVRCode('O', 'W'), info,
                              {Area(0, 0, 0, 0, "", AreaOverlays, {0x6002})}, 0, 0, cache, level.head(), 0, nullptr),
              1);
    std::memcpy(words.data(), bytes.data(), 32);
    EXPECT_EQ(words[0], 0xD000);
    EXPECT_EQ(words[1], 0xF000);
    // An overlay group whose attributes are unusable cannot be cleared: the caller must fail.
    level.U16(0x6004, 0x0010, {4});
    std::string problem;
    EXPECT_EQ(ApplyPixelAreas(bytes.data(), bytes.size(), DcmVRCode('O', 'W'), info,
                              {Area(0, 0, 0, 0, "", AreaOverlays, {0x6004})}, 0, 0, cache, level.head(), 0, &problem),
              0);
    EXPECT_EQ(problem, "The attributes of overlay 6004 are unusable.");
    // A group the level does not hold is skipped.
    EXPECT_EQ(ApplyPixelAreas(bytes.data(), bytes.size(), DcmVRCode('O', 'W'), info,
                              {Area(0, 0, 0, 0, "", AreaOverlays, {0x6006})}, 0, 0, cache, level.head(), 0, nullptr),
              1);
}

TEST(AreaFill, OverlayPlanesAreClearedInEveryFrameAndEveryBitOfTheirCells) {
    // A 4 x 2 plane at (1, 1): one bit per cell and two frames, or eight bits per cell.
    struct Case {
        const char* name;
        uint16_t bitsAllocated;
        const char* frames;  // Number of Frames in Overlay, "" when absent
        size_t bytes;
        std::vector<uint8_t> want;  // the area is column 0, rows 0..1
    } cases[] = {
        {"two frames", 1, "2", 2, {0xEE, 0xEE}},
        {"frames not given", 1, "", 2, {0xEE, 0xEE}},
        {"wide cells", 8, "", 8, {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelTree level;
        level.U16(0x6000, 0x0010, {2});
        level.U16(0x6000, 0x0011, {4});
        if (*c.frames != 0) level.Text(0x6000, 0x0015, c.frames);
        level.Text(0x6000, 0x0040, "G ");
        level.U16(0x6000, 0x0050, {1, 1});
        level.U16(0x6000, 0x0100, {c.bitsAllocated});
        level.U16(0x6000, 0x0102, {0});
        DcmElemNode* plane = level.Add(0x6000, 0x3000, std::vector<uint8_t>(c.bytes, 0xFF), DcmVRCode('O', 'W'));
        OverlayInfoCache cache;
        ASSERT_EQ(EraseOverlayPlanes({0x6000}, cache, level.head(), {Area(0, 0, 0, 1, "", AreaOverlays)}, nullptr), 1);
        EXPECT_EQ(std::vector<uint8_t>(plane->value, plane->value + plane->valueLength), c.want);
    }
    // A plane whose cells cannot be laid out is not left as it was: the caller fails the file.
    PixelTree level;
    level.U16(0x6000, 0x0010, {2});
    level.U16(0x6000, 0x0011, {4});
    level.Text(0x6000, 0x0040, "G ");
    level.U16(0x6000, 0x0050, {1, 1});
    level.U16(0x6000, 0x0100, {32});  // cells wider than a word
    level.U16(0x6000, 0x0102, {0});
    level.Add(0x6000, 0x3000, {0xFF, 0xFF}, DcmVRCode('O', 'W'));
    OverlayInfoCache cache;
    std::string problem;
    EXPECT_EQ(EraseOverlayPlanes({0x6000}, cache, level.head(), {Area(0, 0, 0, 1, "", AreaOverlays)}, &problem), 0);
    EXPECT_EQ(problem, "The overlay 6000 cannot be cleared.");
}

TEST(AreaFill, LayoutsTheFillCannotHandleAreNamed) {
    EXPECT_EQ(PixelLayoutProblem(Info(PhotometricMonochrome2, 1, 2, 2, 16, 12, 11)), "");
    EXPECT_EQ(PixelLayoutProblem(Info(PhotometricRgb, 3, 2, 2, 8, 8, 7)), "");
    for (PhotometricKind kind : {PhotometricArgb, PhotometricCmyk, PhotometricYbrPartial420, PhotometricYbrIct,
                                 PhotometricYbrRct}) {
        EXPECT_EQ(PixelLayoutProblem(Info(kind, 3, 2, 2, 8, 8, 7)), "The photometric interpretation cannot be masked.");
    }
    EXPECT_NE(PixelLayoutProblem(Info(PhotometricMonochrome2, 1, 2, 2, 40, 12, 11)), "");
    EXPECT_NE(PixelLayoutProblem(Info(PhotometricMonochrome2, 1, 2, 2, 16, 12, 16)), "");
    EXPECT_NE(PixelLayoutProblem(Info(PhotometricMonochrome2, 1, 2, 2, 16, 12, 10)), "");
    EXPECT_NE(PixelLayoutProblem(Info(PhotometricRgb, 1, 2, 2, 8, 8, 7)), "");
}

TEST(PixelValueRange, ScansStoredValuesOfNativeSingleSampleImages) {
    struct Case {
        uint16_t allocated, stored, high, representation;
        std::vector<uint8_t> pixels;  // 2 x 2
        int32_t status, largest, smallest;
    };
    const Case cases[] = {
        {8, 8, 7, 0, {0, 0, 200, 0}, 0, 200, 0},
        {8, 8, 7, 1, {0x80, 1, 0x7F, 0}, 0, 127, -128},
        {16, 12, 11, 1, {0xFF, 0x0F, 0, 0, 1, 0, 0, 0}, 0, 1, -1},
        {16, 12, 15, 0, {0xF0, 0xFF, 0x10, 0, 0, 0, 0, 0}, 0, 4095, 0},
        {16, 12, 11, 0, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0, 4095, 0},
        // 12 bits packed: 0x123, 0x456 | 0x789, 0xABC; the second pair crosses a 32-bit word.
        {12, 12, 11, 0, {0x23, 0x61, 0x45, 0x89, 0xC7, 0xAB}, 0, 0xABC, 0x123},
        {16, 12, 11, 0, {0, 0, 0, 0, 0, 0, 0}, 2, 0, 0},  // one byte short
        {40, 12, 11, 0, std::vector<uint8_t>(20, 0), 2, 0, 0},
        {8, 1, 0, 0, {0, 1, 0, 1}, 2, 0, 0},  // High Bit 0 has no range
    };
    for (const Case& c : cases) {
        PixelTree level;
        level.Image(1, "MONOCHROME2", 2, 2, c.allocated, c.stored, c.high, c.representation);
        level.Add(0x7FE0, 0x0010, c.pixels, DcmVRCode('O', 'W'));
        int32_t largest = 0, smallest = 0;
        EXPECT_EQ(ComputePixelValueRange(level.head(), largest, smallest), c.status) << c.allocated << "/" << c.stored;
        if (c.status == 0) {
            EXPECT_EQ(largest, c.largest) << c.allocated << "/" << c.stored;
            EXPECT_EQ(smallest, c.smallest) << c.allocated << "/" << c.stored;
        }
    }
}

TEST(PixelValueRange, ColourAndCompressedImagesGiveTheWholeStoredRange) {
    PixelTree colour;
    colour.Image(3, "RGB", 2, 2, 8, 8, 7);  // no pixel data at all
    int32_t largest = 0, smallest = 1;
    EXPECT_EQ(ComputePixelValueRange(colour.head(), largest, smallest), 0);
    EXPECT_EQ(largest, 255);
    EXPECT_EQ(smallest, 0);
    PixelTree fragments;
    fragments.Add(kDcmItemGroup, kDcmItemElement, {});
    PixelTree jpeg;
    jpeg.Image(1, "MONOCHROME2", 2, 2, 16, 12, 11);
    jpeg.Parent(0x7FE0, 0x0010, fragments, DcmVRCode('O', 'B'));
    EXPECT_EQ(ComputePixelValueRange(jpeg.head(), largest, smallest), 0);
    EXPECT_EQ(largest, 4095);
}

TEST(ImageAttributes, ReadWithTheirDefaults) {
    PixelTree level;
    level.Text(0x0028, 0x0004, "MONOCHROME2 ");
    level.Text(0x0028, 0x0034, "4\\3");
    level.Add(0x0028, 0x1101, {0, 1, 0, 0, 8, 0, 0, 0});  // 8 bytes: not taken
    ImageInfo info;
    ASSERT_EQ(ReadImageInfo(level.head(), info), 0);
    EXPECT_EQ(info.photometric, PhotometricMonochrome2);
    EXPECT_EQ(info.frames, 1);
    EXPECT_EQ(info.aspectRatio[0], 4);
    EXPECT_EQ(info.aspectRatio[1], 3);
    EXPECT_EQ(info.paletteDescriptor[0], (std::array<uint8_t, 6>{}));
    EXPECT_EQ(PhotometricKindOf("monochrome2"), PhotometricUnknown);
    EXPECT_EQ(PhotometricKindOf("YBR_FULL_422"), PhotometricYbrFull422);
    EXPECT_EQ(ReadImageInfo(nullptr, info), 2);
    OverlayInfo overlay;
    EXPECT_EQ(ReadOverlayInfo(level.head(), 0x6001, overlay), 2);
    EXPECT_EQ(ReadOverlayInfo(level.head(), 0x6020, overlay), 2);
    PixelTree noType;
    noType.U16(0x6000, 0x0010, {2});
    noType.U16(0x6000, 0x0011, {2});
    noType.Add(0x6000, 0x3000, {0, 0});
    EXPECT_EQ(ReadOverlayInfo(noType.head(), 0x6000, overlay), 2500);
    EXPECT_EQ(overlay.bitPosition, -1);
    EXPECT_EQ(IntPow(2, 12), 4096);
    EXPECT_EQ(IntPow(2, 32), 0);
    EXPECT_EQ(IntPow(3, 0), 1);
}

// A palette of count entries (descriptor count word as given) of 8 or 16 bits.
void Palette(PixelTree& level, uint16_t stored, uint16_t countWord, uint32_t entries, uint16_t first, uint16_t bits,
             const std::vector<std::array<uint16_t, 3>>& colours) {
    level.U16(0x0028, 0x0101, {stored});
    for (uint16_t c = 0; c < 3; ++c) level.U16(0x0028, static_cast<uint16_t>(0x1101 + c), {countWord, first, bits});
    for (uint16_t c = 0; c < 3; ++c) {
        std::vector<uint8_t> data(entries * bits / 8, 0);
        for (size_t i = 0; i < colours.size(); ++i) {
            if (bits == 8) {
                data[i] = static_cast<uint8_t>(colours[i][c]);
            } else {
                std::memcpy(data.data() + 2 * i, &colours[i][c], 2);
            }
        }
        level.Add(0x0028, static_cast<uint16_t>(0x1201 + c), data, DcmVRCode('O', 'W'));
    }
}

TEST(PaletteLookup, AppendsWhileThereIsRoomElseTakesTheNearestEntry) {
    {
        PixelTree level;
        Palette(level, 8, 200, 200, 0, 8, {{1, 2, 3}});
        int32_t index = -1;
        ASSERT_EQ(FindPaletteIndex(level.head(), 255, 0, 0, index), 0);
        EXPECT_EQ(index, 200);
        uint16_t count = 0;
        ASSERT_TRUE(ReadU16(level.head(), 0x0028, 0x1103, count));
        EXPECT_EQ(count, 201);
        DcmElemNode* red = level.head();
        while (red->element != 0x1201) red = red->next;
        ASSERT_EQ(red->valueLength, 201u);
        EXPECT_EQ(red->value[200], 255);
    }
    {
        // Full 8-bit table: the nearest, the lower of two at the same distance; nothing changes.
        PixelTree level;
        std::vector<std::array<uint16_t, 3>> colours(256, {0, 0, 0});
        colours[7] = {250, 0, 0};
        colours[9] = {250, 0, 0};
        Palette(level, 8, 256, 256, 0, 8, colours);
        int32_t index = -1;
        ASSERT_EQ(FindPaletteIndex(level.head(), 255, 0, 0, index), 0);
        EXPECT_EQ(index, 7);
    }
    {
        // 16-bit entries compare on the 16-bit scale.
        PixelTree level;
        std::vector<std::array<uint16_t, 3>> colours(16, {0, 0, 0});
        colours[5] = {65535, 0, 0};
        Palette(level, 4, 16, 16, 0, 16, colours);
        int32_t index = -1;
        ASSERT_EQ(FindPaletteIndex(level.head(), 255, 0, 0, index), 0);
        EXPECT_EQ(index, 5);
    }
    {
        // Room in the table, but the new entry's pixel value (first mapped 10 + 6) would pass 4
        // stored bits: the nearest entry.
        PixelTree level;
        std::vector<std::array<uint16_t, 3>> colours(6, {0, 0, 0});
        colours[2] = {200, 0, 0};
        Palette(level, 4, 6, 6, 10, 8, colours);
        int32_t index = -1;
        ASSERT_EQ(FindPaletteIndex(level.head(), 255, 0, 0, index), 0);
        EXPECT_EQ(index, 12);
    }
    {
        // A count of 0 means 65536 entries: full, the nearest is taken (data checked for length).
        PixelTree level;
        std::vector<std::array<uint16_t, 3>> colours(4, {0, 0, 0});
        colours[3] = {255, 0, 0};
        Palette(level, 16, 0, 65536, 0, 8, colours);
        int32_t index = -1;
        ASSERT_EQ(FindPaletteIndex(level.head(), 255, 0, 0, index), 0);
        EXPECT_EQ(index, 3);
        PixelTree shortData;
        Palette(shortData, 16, 0, 300, 0, 8, colours);
        EXPECT_EQ(FindPaletteIndex(shortData.head(), 255, 0, 0, index), 2);
    }
    PixelTree missing;
    int32_t index = 0;
    EXPECT_EQ(FindPaletteIndex(missing.head(), 1, 2, 3, index), 2);
}

// A colour added for one area is found, not added again, by the next area and the next buffer
// of the same image (the pass's own copy of the palette is older than the tree's).
TEST(PaletteLookup, AColourAddedOnceServesEveryLaterAreaAndBuffer) {
    PixelTree level;
    Palette(level, 8, 200, 200, 0, 8, {{1, 2, 3}});
    ImageInfo info = Info(PhotometricPaletteColor, 1, 2, 2, 8, 8, 7);
    ASSERT_EQ(ReadPaletteInfo(level.head(), info), 0);
    CPixelEraseArea first = Area(0, 0, 0, 0, "255\\0\\0");
    CPixelEraseArea second = Area(1, 1, 1, 1, "255\\0\\0");
    first.colorSpace = second.colorSpace = "RGB";
    std::vector<uint8_t> frame(4, 0);
    Apply(frame, info, {first, second}, level.head(), DcmVRCode('O', 'B'));
    std::vector<uint8_t> next(4, 0);
    Apply(next, info, {first}, level.head(), DcmVRCode('O', 'B'));
    EXPECT_EQ(frame, (std::vector<uint8_t>{200, 0, 0, 200}));
    EXPECT_EQ(next[0], 200);
    uint16_t count = 0;
    ASSERT_TRUE(ReadU16(level.head(), 0x0028, 0x1101, count));
    EXPECT_EQ(count, 201);
}

}  // namespace
