// Drawing the areas of one matched rule into a pixel buffer: fill numbers into the stored bits
// of every pixel of an area, embedded overlay bits in the spare bits of the cells cleared, and
// the bits of separate overlay planes (60xx,3000) cleared.
//
// Geometry: pixel p = (f * rows + r) * columns + c; one-sample images use sample index p, three-
// sample images 3p + k (interleaved) or c + (r + (3f + k) * rows) * columns (planar). Samples of
// 8, 16 and 32 bits are whole units in machine order; any other Bits Allocated makes the buffer a
// little-endian bit stream with the cell of sample q at bit q * Bits Allocated. Rectangles are
// columns and rows, all four bounds inclusive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DcmElemNode.h"
#include "deidentify/pixel/ImageInfo.h"
#include "deidentify/pixel/PixelRuleMatch.h"
#include "deidentify/pixel/PixelRules.h"

struct PixelRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = -1;
    int32_t bottom = -1;
    bool Empty() const { return right < left || bottom < top; }
};
PixelRect Intersect(const PixelRect& a, const PixelRect& b);

// Why the areas cannot be drawn into images of this layout (a kind without a fill, samples per
// pixel that do not fit the kind, bit widths the cells cannot hold), or empty when they can.
std::string PixelLayoutProblem(const ImageInfo& info);

// The buffer bytes frames x rows x columns samples of info need, rounded up to whole bytes.
uint64_t PixelBufferBytes(const ImageInfo& info);

// Draws every area of one rule into buffer, which holds info.frames frames starting at image
// frame firstFrame (0 for native pixel data; the frame's index for one decoded frame). 1 when
// done; 0 when an embedded overlay to clear has unusable attributes (problem says which).
int32_t ApplyPixelAreas(uint8_t* buffer, uint64_t length, uint16_t vr, const ImageInfo& info,
                        const std::vector<CPixelEraseArea>& areas, int32_t largest, int32_t smallest,
                        OverlayInfoCache& cache, DcmElemNode* level, int32_t firstFrame, std::string* problem);

// Clears bits firstBit .. firstBit + bitCount - 1 of every sample of rect in frames
// [firstFrame, firstFrame + frameCount) of the buffer (frames relative to the buffer).
void ClearBitsInArea(uint8_t* buffer, uint64_t length, const ImageInfo& info, const PixelRect& rect, int32_t firstBit,
                     int32_t bitCount, int32_t firstFrame, int32_t frameCount);

// One member per kind, layout and sample width.
void ClearBitsMono8(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count);
void ClearBitsMono16(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count);
void ClearBitsMono32(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count);
void ClearBitsPlanar8(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count);
void ClearBitsPlanar16(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count);
void ClearBitsPlanar32(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count);
void ClearBitsInterleaved8(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count);
void ClearBitsInterleaved16(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count);
void ClearBitsInterleaved32(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count);

// One cell of another width at bit offset cellBit: clear bits, or write x into the stored bits.
void ClearCellBits(uint8_t* buffer, uint64_t length, const ImageInfo& info, uint64_t cellBit, int32_t firstBit,
                   int32_t bitCount);
void WriteCellValueOB(uint8_t* buffer, uint64_t length, const ImageInfo& info, uint64_t cellBit, int32_t x);
void WriteCellValueOW(uint8_t* buffer, uint64_t length, const ImageInfo& info, uint64_t cellBit, int32_t x);

// Clears the overlay bits that an embedded overlay keeps in the spare bits of the cells within
// the area: 1 when the overlay is such an overlay, 0 when it is not (none, own data, bit
// position within the stored bits).
int32_t EraseEmbeddedOverlay(uint8_t* buffer, uint64_t length, const ImageInfo& info, const OverlayInfo* overlay,
                             const PixelRect& area, const PixelRect& image, int32_t firstFrame);

// Clears the areas of kind 1 and 2 in the overlay planes of groups (the level's groups with
// overlay data). 1 when done; 0 when a plane to clear has unusable attributes (problem says
// which group).
int32_t EraseOverlayPlanes(const std::vector<uint16_t>& groups, OverlayInfoCache& cache, DcmElemNode* level,
                           const std::vector<CPixelEraseArea>& areas, std::string* problem);
// Clears the area in every frame of an overlay plane with data of its own and in every bit of
// its cells. 1 when done (or nothing to clear); 0 when the plane's layout is unusable.
int32_t EraseOverlayPlaneArea(const OverlayInfo* overlay, const PixelRect& area);
