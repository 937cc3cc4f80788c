/*
 * Blanks rectangles in uncompressed pixel data and in overlays, working directly on the caller's
 * byte buffers. For pixel data, ApplyPixelAreas turns each area into fill values, and SampleIndex
 * turns frame, row, column and sample into a position that is written as a whole 8, 16 or 32 bit
 * unit or, for other cell widths, bit by bit. Overlay bits kept inside pixel cells are cleared in
 * a second pass there, while overlays with data of their own go through EraseOverlayPlanes.
 * Rectangles have inclusive, zero-based edges and must be clipped to the image before any index is
 * computed.
 */
#include "deidentify/pixel/AreaFill.h"

#include <algorithm>
#include <cstring>

namespace {

// Returns 0 for a kind that cannot be masked. PixelLayoutProblem reports it, and the area
// functions take it as a signal to touch nothing.
int32_t SamplesOf(PhotometricKind kind) {
    switch (kind) {
        case PhotometricMonochrome1:
        case PhotometricMonochrome2:
        case PhotometricPaletteColor:
            return 1;
        case PhotometricRgb:
        case PhotometricHsv:
        case PhotometricYbrFull:
        // The 422 kinds count three samples for each pixel too, because SampleIndex gives every
        // pixel its own three positions. The buffer must therefore hold the chroma samples at full
        // width.
        case PhotometricYbrFull422:
        case PhotometricYbrPartial422:
            return 3;
        default:
            return 0;
    }
}

// Sample index of sample k of pixel (c, r) in frame f.
uint64_t SampleIndex(const ImageInfo& info, int32_t samples, uint64_t f, uint64_t r, uint64_t c, uint64_t k) {
    const uint64_t rows = info.rows;
    const uint64_t columns = info.columns;
    // One sample per pixel ignores the planar configuration, which has no meaning there.
    if (samples == 1) return (f * rows + r) * columns + c;
    // Planar frames hold three full planes one after the other, so 3 * f + k counts the planes
    // before this one. With 2 rows and 4 columns, f=1, r=1, c=3, k=2 gives 3 + (1 + 5 * 2) * 4 =
    // 47, the last of the 48 samples in two frames.
    if (info.planarConfiguration != 0) return c + (r + (3 * f + k) * rows) * columns;
    return 3 * ((f * rows + r) * columns + c) + k;
}

// Masks of bits [first, first + count) within a unit of width bits.
uint32_t BitMask(int32_t first, int32_t count, int32_t width) {
    uint64_t mask = 0;
    // Bits below 0 or at width and above are dropped, not wrapped: first 12 and count 8 in a 16
    // bit unit give 0xF000. The 64 bit shift also keeps bit 31 well defined.
    for (int32_t bit = std::max(first, 0); bit < first + count && bit < width; ++bit) mask |= uint64_t{1} << bit;
    return static_cast<uint32_t>(mask);
}

// Clears the masked bits of unit q and keeps the others. A unit that does not lie wholly within
// length is skipped without notice, so a short buffer is never overrun. The memcpy calls are there
// because the buffer need not be aligned for Unit.
template <typename Unit>
void ClearUnit(uint8_t* buffer, uint64_t length, uint64_t q, uint32_t mask) {
    const uint64_t offset = q * sizeof(Unit);
    if (offset + sizeof(Unit) > length) return;
    Unit unit;
    std::memcpy(&unit, buffer + offset, sizeof(Unit));
    unit = static_cast<Unit>(unit & ~static_cast<Unit>(mask));
    std::memcpy(buffer + offset, &unit, sizeof(Unit));
}

// Puts x into the stored bits of unit q and keeps the bits around them, where overlays may lie.
// With 12 bits stored and high bit 15, low is 4 and the mask 0xFFF0, so writing 5 over 0xABCD
// gives 0x005D. Needs the limits that PixelLayoutProblem checks, since otherwise low could be an
// invalid shift.
template <typename Unit>
void WriteUnit(uint8_t* buffer, uint64_t length, uint64_t q, const ImageInfo& info, int32_t x) {
    const uint64_t offset = q * sizeof(Unit);
    if (offset + sizeof(Unit) > length) return;
    const int32_t low = info.highBit + 1 - info.bitsStored;
    const uint32_t stored = BitMask(0, info.bitsStored, 32);
    const uint32_t mask = stored << low;
    Unit unit;
    std::memcpy(&unit, buffer + offset, sizeof(Unit));
    // Going through uint32_t and the stored mask cuts a negative x to its two's complement bits:
    // -1 in 12 stored bits becomes 0xFFF and does not spill into the bits above.
    unit = static_cast<Unit>((unit & ~static_cast<Unit>(mask)) |
                             static_cast<Unit>((static_cast<uint32_t>(x) & stored) << low));
    std::memcpy(buffer + offset, &unit, sizeof(Unit));
}

// Shared loop behind the ClearBits functions for cells that are exactly one Unit wide. Frames f0
// to f0 + fc - 1 are counted within the buffer. The right and bottom edges are not compared with
// cols and rows, so the caller must clip them: a column past the end would land in the next row.
template <typename Unit>
void ClearFamily(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc,
                 int32_t bit, int32_t count, int32_t samples, bool planar) {
    const uint32_t mask = BitMask(bit, count, static_cast<int32_t>(8 * sizeof(Unit)));
    // Negative edges must stop here, because the casts below would turn them into huge unsigned
    // positions.
    if (mask == 0 || r.Empty() || r.left < 0 || r.top < 0) return;
    ImageInfo geometry;
    geometry.rows = rows;
    geometry.columns = cols;
    geometry.planarConfiguration = planar ? 1 : 0;
    // The end is computed in 64 bits so that a large f0 plus fc cannot overflow. Frames past the
    // end of the buffer are dropped one unit at a time by ClearUnit.
    for (int64_t f = std::max(f0, 0); f < int64_t{f0} + fc; ++f) {
        for (int64_t row = r.top; row <= r.bottom; ++row) {
            for (int64_t column = r.left; column <= r.right; ++column) {
                for (int32_t k = 0; k < samples; ++k) {
                    const uint64_t q = SampleIndex(geometry, samples, static_cast<uint64_t>(f), static_cast<uint64_t>(row),
                                                   static_cast<uint64_t>(column), static_cast<uint64_t>(k));
                    ClearUnit<Unit>(b, n, q, mask);
                }
            }
        }
    }
}

// cellBit is the cell's first bit counted from the start of the buffer, while length is in bytes.
// The whole allocated cell has to fit, not just its stored bits.
bool CellFits(uint64_t length, const ImageInfo& info, uint64_t cellBit) {
    return cellBit + info.bitsAllocated <= 8 * length;
}

// Writes the stored bits of x one at a time, lowest first, so a cell may start and end inside a
// byte. With 12 bit cells and all bits stored, writing 0xABC to the cell at bit 12 puts C in the
// upper half of byte 1 and 0xAB in byte 2. The cell's other bits keep their value.
void WriteCellBits(uint8_t* buffer, uint64_t length, const ImageInfo& info, uint64_t cellBit, int32_t x) {
    if (!CellFits(length, info, cellBit)) return;
    const uint64_t first = cellBit + static_cast<uint64_t>(info.highBit + 1 - info.bitsStored);
    for (int32_t i = 0; i < info.bitsStored; ++i) {
        const uint64_t bit = first + static_cast<uint64_t>(i);
        const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        if (((static_cast<uint32_t>(x) >> i) & 1u) != 0) {
            buffer[bit / 8] |= mask;
        } else {
            buffer[bit / 8] &= static_cast<uint8_t>(~mask);
        }
    }
}

// Whether the level holds any element of overlay group.
bool LevelHoldsGroup(DcmElemNode* level, uint16_t group) {
    for (DcmElemNode* node = level; node != nullptr; node = node->next) {
        if (node->group == group) return true;
    }
    return false;
}

// Gives four upper-case hex digits for the messages, highest digit first: the shifts are 12, 8, 4
// and 0, so group 0x6002 reads "6002".
std::string GroupText(uint16_t group) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 0; i < 4; ++i) text[static_cast<size_t>(i)] = kDigits[(group >> (12 - 4 * i)) & 0xF];
    return text;
}

}  // namespace

// Inputs that do not overlap give crossed edges, such as left 20 and right 9 for columns 0 to 9
// and 20 to 29. Callers must test Empty() before they use the result.
PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
    return PixelRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                     std::min(a.bottom, b.bottom)};
}

// Returns the first reason why the layout cannot be masked, or an empty text when it can. The fill
// functions do not repeat these checks, and their shifts depend on them.
std::string PixelLayoutProblem(const ImageInfo& info) {
    const int32_t samples = SamplesOf(info.photometric);
    if (samples == 0) return "The photometric interpretation cannot be masked.";
    if (info.samplesPerPixel != samples) return "Samples per pixel do not fit the photometric interpretation.";
    if (info.rows == 0 || info.columns == 0 || info.frames < 1) return "The image size is missing.";
    // 32 is the limit because masks and fill values are 32 bits wide. The high bit tests keep the
    // stored bits within the cell: 12 bits stored with high bit 10 would start at bit -1. Widths
    // such as 12 pass and are handled bit by bit.
    if (info.bitsAllocated == 0 || info.bitsAllocated > 32 || info.bitsStored == 0 ||
        info.bitsStored > info.bitsAllocated || info.highBit + 1 < info.bitsStored ||
        info.highBit >= info.bitsAllocated) {
        return "The bit depth attributes are unusable.";
    }
    return {};
}

uint64_t PixelBufferBytes(const ImageInfo& info) {
    const uint64_t frames = info.frames < 1 ? 0 : static_cast<uint64_t>(info.frames);
    // The 64 bit frame count comes first so that the whole product is computed in 64 bits. A
    // samples value of 0 counts as 1, and a frame count below 1 gives 0 bytes.
    const uint64_t bits = frames * info.rows * info.columns * std::max<uint16_t>(info.samplesPerPixel, 1) *
                          info.bitsAllocated;
    // Cells are packed without padding and only the total is rounded up: 9 cells of 12 bits are
    // 108 bits and need 14 bytes.
    return (bits + 7) / 8;
}

// This and the eight functions after it fix the unit width and the sample order for ClearFamily
// and add no checks of their own, so its rule on clipped rectangles holds for their callers too.
void ClearBitsMono8(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count) {
    ClearFamily<uint8_t>(b, n, rows, cols, r, f0, fc, bit, count, 1, false);
}
void ClearBitsMono16(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count) {
    ClearFamily<uint16_t>(b, n, rows, cols, r, f0, fc, bit, count, 1, false);
}
void ClearBitsMono32(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count) {
    ClearFamily<uint32_t>(b, n, rows, cols, r, f0, fc, bit, count, 1, false);
}
// Planar here means three samples with each plane stored whole, so k selects a plane.
void ClearBitsPlanar8(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count) {
    ClearFamily<uint8_t>(b, n, rows, cols, r, f0, fc, bit, count, 3, true);
}
void ClearBitsPlanar16(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count) {
    ClearFamily<uint16_t>(b, n, rows, cols, r, f0, fc, bit, count, 3, true);
}
void ClearBitsPlanar32(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count) {
    ClearFamily<uint32_t>(b, n, rows, cols, r, f0, fc, bit, count, 3, true);
}
// Interleaved here means that the three samples of a pixel are neighbours, so k is added to three
// times the pixel's position.
void ClearBitsInterleaved8(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count) {
    ClearFamily<uint8_t>(b, n, rows, cols, r, f0, fc, bit, count, 3, false);
}
void ClearBitsInterleaved16(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count) {
    ClearFamily<uint16_t>(b, n, rows, cols, r, f0, fc, bit, count, 3, false);
}
void ClearBitsInterleaved32(uint8_t* b, uint64_t n, uint16_t rows, uint16_t cols, const PixelRect& r, int32_t f0, int32_t fc, int32_t bit, int32_t count) {
    ClearFamily<uint32_t>(b, n, rows, cols, r, f0, fc, bit, count, 3, false);
}

// Clears bits counted from the lowest bit of the cell, for cells of any width. Stopping at
// bitsAllocated keeps an oversized bitCount from reaching into the next cell.
void ClearCellBits(uint8_t* buffer, uint64_t length, const ImageInfo& info, uint64_t cellBit, int32_t firstBit,
                   int32_t bitCount) {
    if (!CellFits(length, info, cellBit)) return;
    for (int32_t i = std::max(firstBit, 0); i < firstBit + bitCount && i < info.bitsAllocated; ++i) {
        const uint64_t bit = cellBit + static_cast<uint64_t>(i);
        buffer[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
    }
}

void WriteCellValueOB(uint8_t* buffer, uint64_t length, const ImageInfo& info, uint64_t cellBit, int32_t x) {
    WriteCellBits(buffer, length, info, cellBit, x);
}

// The core holds OW values as machine-order words; on this little-endian machine their bytes
// are the bit stream of OB.
void WriteCellValueOW(uint8_t* buffer, uint64_t length, const ImageInfo& info, uint64_t cellBit, int32_t x) {
    WriteCellBits(buffer, length, info, cellBit, x);
}

// Clears the same bits in each sample of the rectangle, choosing the access by cell width. The
// rectangle must already lie within the image, and firstFrame counts from the start of this
// buffer, not of the whole image.
void ClearBitsInArea(uint8_t* buffer, uint64_t length, const ImageInfo& info, const PixelRect& rect, int32_t firstBit,
                     int32_t bitCount, int32_t firstFrame, int32_t frameCount) {
    const int32_t samples = SamplesOf(info.photometric);
    if (samples == 0 || rect.Empty() || rect.left < 0 || rect.top < 0) return;
    const bool planar = samples == 3 && info.planarConfiguration != 0;
    switch (info.bitsAllocated) {
        case 8:
            ClearFamily<uint8_t>(buffer, length, info.rows, info.columns, rect, firstFrame, frameCount, firstBit, bitCount,
                                 samples, planar);
            return;
        case 16:
            ClearFamily<uint16_t>(buffer, length, info.rows, info.columns, rect, firstFrame, frameCount, firstBit,
                                  bitCount, samples, planar);
            return;
        case 32:
            ClearFamily<uint32_t>(buffer, length, info.rows, info.columns, rect, firstFrame, frameCount, firstBit,
                                  bitCount, samples, planar);
            return;
        default:
            break;
    }
    // Other widths, such as 1 or 12, have no matching integer type. Cell q then starts at bit q *
    // bitsAllocated, so sample 3 at 12 bits starts at bit 36, in the middle of byte 4.
    for (int64_t f = std::max(firstFrame, 0); f < int64_t{firstFrame} + frameCount; ++f) {
        for (int64_t row = rect.top; row <= rect.bottom; ++row) {
            for (int64_t column = rect.left; column <= rect.right; ++column) {
                for (int32_t k = 0; k < samples; ++k) {
                    const uint64_t q = SampleIndex(info, samples, static_cast<uint64_t>(f), static_cast<uint64_t>(row),
                                                   static_cast<uint64_t>(column), static_cast<uint64_t>(k));
                    ClearCellBits(buffer, length, info, q * info.bitsAllocated, firstBit, bitCount);
                }
            }
        }
    }
}

// Clears the single bit plane of an overlay that is kept inside the pixel cells. Returns 0 when
// there is nothing of that kind to clear: no overlay, an overlay with its own data, an unsuitable
// bit position or no common area. Returns 1 otherwise, even if none of the overlay's frames is in
// this buffer.
int32_t EraseEmbeddedOverlay(uint8_t* buffer, uint64_t length, const ImageInfo& info, const OverlayInfo* overlay,
                             const PixelRect& area, const PixelRect& image, int32_t firstFrame) {
    if (overlay == nullptr || overlay->data != nullptr) return 0;
    const int32_t lowStored = info.highBit - info.bitsStored + 1;
    // A position among the stored bits is refused because clearing it would change pixel values.
    // With 16 bits allocated, 12 stored and high bit 11, positions 0 to 11 are refused and 12 to
    // 15 accepted.
    if ((overlay->bitPosition >= lowStored && overlay->bitPosition <= info.highBit) ||
        overlay->bitPosition >= info.bitsAllocated) {
        return 0;
    }
    // firstFrame is the number of image frames before this buffer and info.frames the number
    // within it, so this is the image frame just after the buffer.
    const int64_t totalFrames = firstFrame + int64_t{info.frames};
    // Overlay origins count from 1 and the edges are inclusive, hence the -1 and -2: origin column
    // 5 with 10 columns covers image columns 4 to 13. An origin below 1 gives negative edges,
    // which the cut with image removes.
    const PixelRect placement{overlay->originColumn - 1, overlay->originRow - 1,
                              overlay->originColumn + overlay->columns - 2, overlay->originRow + overlay->rows - 2};
    const PixelRect rect = Intersect(Intersect(placement, image), area);
    if (rect.Empty()) return 0;
    // The frame origin counts from 1, and a value below 1 is taken as the first frame. Without a
    // usable frame count the overlay runs on to the end of the buffer.
    const int64_t start = overlay->imageFrameOrigin < 1 ? 0 : overlay->imageFrameOrigin - 1;
    int64_t end = start + (overlay->frames >= 1 ? overlay->frames : int64_t{1} << 31);
    // Only the frames this buffer holds.
    const int64_t from = std::max<int64_t>(start, firstFrame);
    end = std::min<int64_t>(end, totalFrames);
    if (from < end) {
        // Image frames become buffer frames here. A buffer of 5 frames with firstFrame 10 and an
        // overlay of 2 frames from origin 12 give start 11 and end 13, so buffer frames 1 and 2
        // are cleared.
        ClearBitsInArea(buffer, length, info, rect, overlay->bitPosition, 1, static_cast<int32_t>(from - firstFrame),
                        static_cast<int32_t>(end - from));
    }
    return 1;
}

// Fills pixel values first, then clears overlay bits in the same cells. Returns 0 only when an
// overlay named by an area is present but unreadable. The buffer has already been changed by then,
// so a caller must not take it as untouched. A null buffer or an unsupported photometric
// interpretation changes nothing and returns 1.
int32_t ApplyPixelAreas(uint8_t* buffer, uint64_t length, uint16_t vr, const ImageInfo& info,
                        const std::vector<CPixelEraseArea>& areas, int32_t largest, int32_t smallest,
                        OverlayInfoCache& cache, DcmElemNode* level, int32_t firstFrame, std::string* problem) {
    const int32_t samples = SamplesOf(info.photometric);
    if (samples == 0 || buffer == nullptr) return 1;
    const PixelRect image{0, 0, info.columns - 1, info.rows - 1};
    const bool ow = vr == DcmVRCode('O', 'W');
    for (const CPixelEraseArea& area : areas) {
        if (area.kind == AreaOverlays) continue;
        PixelRect rect{area.left, area.top, area.right, area.bottom};
        // Clipping comes before any index is computed, so the unsigned casts below see no negative
        // edge and no column runs on into the next row.
        rect = Intersect(rect, image);
        if (rect.Empty()) continue;
        const FillNumbers fill = ComputeFillNumbers(area, info, largest, smallest, level);
        // One sample takes the fill's s number, three take c1 to c3 in sample order. The loop over
        // k stops at samples, so the last two entries go unread for one sample.
        const int32_t values[3] = {samples == 1 ? fill.s : fill.c1, fill.c2, fill.c3};
        // Every frame of the buffer is filled. firstFrame matters only for overlays, whose frame
        // ranges refer to the whole image.
        for (int64_t f = 0; f < info.frames; ++f) {
            for (int64_t row = rect.top; row <= rect.bottom; ++row) {
                for (int64_t column = rect.left; column <= rect.right; ++column) {
                    for (int32_t k = 0; k < samples; ++k) {
                        const uint64_t q = SampleIndex(info, samples, static_cast<uint64_t>(f), static_cast<uint64_t>(row),
                                                       static_cast<uint64_t>(column), static_cast<uint64_t>(k));
                        switch (info.bitsAllocated) {
                            case 8:
                                WriteUnit<uint8_t>(buffer, length, q, info, values[k]);
                                break;
                            case 16:
                                WriteUnit<uint16_t>(buffer, length, q, info, values[k]);
                                break;
                            case 32:
                                WriteUnit<uint32_t>(buffer, length, q, info, values[k]);
                                break;
                            default:
                                if (ow) {
                                    WriteCellValueOW(buffer, length, info, q * info.bitsAllocated, values[k]);
                                } else {
                                    WriteCellValueOB(buffer, length, info, q * info.bitsAllocated, values[k]);
                                }
                                break;
                        }
                    }
                }
            }
        }
    }
    // This pass clears only bits outside the stored range, while the fill above wrote only stored
    // bits, so neither undoes the other.
    for (const CPixelEraseArea& area : areas) {
        if (area.kind == AreaPixels) continue;
        const PixelRect rect{area.left, area.top, area.right, area.bottom};
        if (!area.groups.empty()) {
            for (const uint16_t group : area.groups) {
                const OverlayInfo* overlay = GetOverlayInfo(cache, level, group);
                // A missing overlay is no error, since an area may name a group this level does
                // not have. Only when the level holds elements of an even group from 6000 to 601E
                // and no overlay could be made of them does the run stop, as its bit position is
                // then unknown.
                if (overlay == nullptr && group >= 0x6000 && group <= 0x601E && (group & 1) == 0 &&
                    LevelHoldsGroup(level, group)) {
                    if (problem != nullptr) *problem = "The attributes of overlay " + GroupText(group) + " are unusable.";
                    return 0;
                }
                EraseEmbeddedOverlay(buffer, length, info, overlay, rect, image, firstFrame);
            }
            continue;
        }
        // Without named groups, every bit outside the stored range is cleared, whether or not an
        // overlay describes it. With 16 bits allocated, 12 stored and high bit 13, these are bits
        // 14 and 15, then bits 0 and 1.
        const PixelRect clipped = Intersect(rect, image);
        if (clipped.Empty()) continue;
        if (info.bitsAllocated > info.highBit + 1) {
            ClearBitsInArea(buffer, length, info, clipped, info.highBit + 1, info.bitsAllocated - info.highBit - 1, 0,
                            info.frames);
        }
        if (info.highBit + 1 > info.bitsStored) {
            ClearBitsInArea(buffer, length, info, clipped, 0, info.highBit - info.bitsStored + 1, 0, info.frames);
        }
    }
    return 1;
}

// Clears the area in an overlay that has its own data. No data or no overlap counts as done and
// returns 1; 0 means that the overlay is null or its plane cannot be addressed.
int32_t EraseOverlayPlaneArea(const OverlayInfo* overlay, const PixelRect& area) {
    if (overlay == nullptr) return 0;
    if (overlay->data == nullptr || overlay->dataLength == 0) return 1;
    // A plane of no cells or of cells wider than a word cannot be laid over the data.
    if (overlay->rows <= 0 || overlay->columns <= 0 || overlay->bitsAllocated < 1 || overlay->bitsAllocated > 16) {
        return 0;
    }
    const PixelRect placement{overlay->originColumn - 1, overlay->originRow - 1,
                              overlay->originColumn + overlay->columns - 2, overlay->originRow + overlay->rows - 2};
    PixelRect rect = Intersect(placement, area);
    if (rect.Empty()) return 1;
    // Subtracting these offsets turns image coordinates into plane coordinates: with origin column
    // 5, image column 6 is plane column 2. The cut with placement keeps the results within the
    // plane, so the casts below are never given negative numbers.
    const int64_t dc = overlay->originColumn - 1;
    const int64_t dr = overlay->originRow - 1;
    const uint64_t cellBits = static_cast<uint64_t>(overlay->bitsAllocated);
    const uint64_t frameBits = static_cast<uint64_t>(overlay->rows) * static_cast<uint64_t>(overlay->columns) * cellBits;
    const uint64_t dataBits = static_cast<uint64_t>(overlay->dataLength) * 8u;
    // Every frame the data holds, whatever Number of Frames in Overlay says, and every bit of
    // each cell (a cell wider than one bit keeps the overlay in one of them).
    for (uint64_t frameStart = 0; frameStart < dataBits; frameStart += frameBits) {
        for (int64_t row = rect.top - dr; row <= rect.bottom - dr; ++row) {
            for (int64_t column = rect.left - dc; column <= rect.right - dc; ++column) {
                const uint64_t cell = frameStart + cellBits * (static_cast<uint64_t>(row) *
                                                                   static_cast<uint64_t>(overlay->columns) +
                                                               static_cast<uint64_t>(column));
                // The test against dataBits is needed for a last frame that the data holds only in
                // part.
                for (uint64_t bit = cell; bit < cell + cellBits && bit < dataBits; ++bit) {
                    overlay->data[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
                }
            }
        }
    }
    return 1;
}

// Applies each area to the overlays in groups, or to those the area names. It stops at the first
// overlay that cannot be read or cleared and returns 0 with the reason in problem, if given.
// Overlays handled before that stay cleared.
int32_t EraseOverlayPlanes(const std::vector<uint16_t>& groups, OverlayInfoCache& cache, DcmElemNode* level,
                           const std::vector<CPixelEraseArea>& areas, std::string* problem) {
    for (const CPixelEraseArea& area : areas) {
        if (area.kind == AreaPixels) continue;
        // Not clipped to the image, since an overlay plane may reach beyond it;
        // EraseOverlayPlaneArea cuts the area to the plane instead.
        const PixelRect rect{area.left, area.top, area.right, area.bottom};
        for (const uint16_t group : area.groups.empty() ? groups : area.groups) {
            // A group named by an area but not in groups is skipped, so naming an absent overlay
            // does not count as a failure. For a listed group, a null overlay does.
            if (std::find(groups.begin(), groups.end(), group) == groups.end()) continue;
            const OverlayInfo* overlay = GetOverlayInfo(cache, level, group);
            if (overlay == nullptr) {
                if (problem != nullptr) *problem = "The attributes of overlay " + GroupText(group) + " are unusable.";
                return 0;
            }
            if (EraseOverlayPlaneArea(overlay, rect) == 0) {
                if (problem != nullptr) *problem = "The overlay " + GroupText(group) + " cannot be cleared.";
                return 0;
            }
        }
    }
    return 1;
}
