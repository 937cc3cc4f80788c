/*
 * Finds the smallest and largest stored pixel value of an image level. ComputePixelValueRange
 * reads and checks the attributes, answers at once with the full range of Bits Stored where the
 * samples are not scanned, and otherwise hands the native pixel data to ScanPixelRange. The
 * scanner fetches one allocated unit per sample and reduces it to its stored bits before
 * comparing. Both outputs are written only on success.
 */
#include "deidentify/pixel/PixelValueRange.h"

#include <cstring>

#include "core/DcmElemTree.h"
#include "deidentify/pixel/ImageInfo.h"

namespace {

// The stored value of a unit of Bits Allocated bits (bits above High Bit cleared or sign
// extended, then shifted down to the lowest stored bit).
int32_t StoredValue(uint32_t unit, uint16_t bitsStored, uint16_t highBit, bool isSigned) {
    // Needs bitsStored of at least 1 and at most highBit + 1, which ScanPixelRange checks. With 12
    // bits stored and high bit 15 the shift is 4, so 0x1230 gives 0x123.
    const uint32_t shift = static_cast<uint32_t>(highBit + 1 - bitsStored);
    // With high bit 31 there is nothing to mask, and shifting a 32-bit one by 32 would be
    // undefined.
    if (highBit < 31) {
        const uint32_t mask = (uint32_t{1} << (highBit + 1)) - 1u;
        unit &= mask;
        // Copies the sign bit upwards: with high bit 11, a signed 0x0FFF becomes 0xFFFFFFFF, which
        // is -1.
        if (isSigned && (unit >> highBit) != 0) unit |= ~mask;
    }
    if (isSigned) return static_cast<int32_t>(unit) >> shift;
    return static_cast<int32_t>(unit >> shift);
}

// Bits [bit, bit + width) of a little-endian bit stream, read a byte at a time within length.
uint32_t PackedUnit(const uint8_t* bytes, uint64_t length, uint64_t bit, uint32_t width) {
    uint64_t value = 0;
    const uint64_t first = bit / 8;
    const uint64_t last = (bit + width - 1) / 8;
    // Goes from the last byte down to the first so that the later byte ends up more significant.
    // For bit 12 and width 12 it joins bytes 2 and 1, then shifts by 4 and keeps 12 bits. Bytes
    // beyond length count as zero.
    for (uint64_t i = last + 1; i-- > first;) value = (value << 8) | (i < length ? bytes[i] : 0u);
    value >>= bit % 8;
    return static_cast<uint32_t>(value & ((uint64_t{1} << width) - 1));
}

}  // namespace

int32_t ScanPixelRange(int32_t frames, uint16_t samplesPerPixel, uint16_t rows, uint16_t columns,
                       uint16_t bitsAllocated, uint16_t bitsStored, uint16_t highBit, bool isSigned,
                       const uint8_t* pixels, uint64_t length, int32_t& largest, int32_t& smallest) {
    if (samplesPerPixel != 1 || rows == 0 || columns == 0 || bitsAllocated == 0 || bitsAllocated > 32 ||
        bitsStored == 0 || bitsStored > bitsAllocated || highBit + 1 < bitsStored || highBit >= bitsAllocated ||
        frames < 1 || pixels == nullptr) {
        return 2;
    }
    const uint64_t count = uint64_t{rows} * columns * static_cast<uint64_t>(frames);
    // Compared in bits because packed samples need not end on a byte: three 12-bit samples take 36
    // bits and fit in 5 bytes.
    if (count * bitsAllocated > length * 8) return 2;
    int32_t high = 0;
    int32_t low = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t unit = 0;
        switch (bitsAllocated) {
            case 8:
                unit = pixels[i];
                break;
            case 16: {
                uint16_t word = 0;
                // memcpy avoids an unaligned read, since the pixel pointer may have any alignment.
                std::memcpy(&word, pixels + 2 * i, 2);
                unit = word;
                break;
            }
            case 32:
                std::memcpy(&unit, pixels + 4 * i, 4);
                break;
            default:
                unit = PackedUnit(pixels, length, i * bitsAllocated, bitsAllocated);
                break;
        }
        const int32_t value = StoredValue(unit, bitsStored, highBit, isSigned);
        if (i == 0) {
            // The first sample sets both ends; starting from 0 would give a wrong maximum for an
            // image with only negative values.
            high = low = value;
        } else if (value > high) {
            high = value;
        } else if (value < low) {
            low = value;
        }
    }
    largest = high;
    smallest = low;
    return 0;
}

int32_t ComputePixelValueRange(DcmElemNode* list, int32_t& largest, int32_t& smallest) {
    if (list == nullptr) return 2;
    uint16_t samples = 0;
    ReadU16(list, 0x0028, 0x0002, samples);
    // Stays 1 for an image that does not state a number of frames.
    int32_t frames = 1;
    ReadDecimalText(list, 0x0028, 0x0008, frames);
    uint16_t rows = 0, columns = 0, bitsAllocated = 0, bitsStored = 0, highBit = 0, representation = 0;
    if (!ReadU16(list, 0x0028, 0x0010, rows) || rows == 0) return 2;
    if (!ReadU16(list, 0x0028, 0x0011, columns) || columns == 0) return 2;
    if (ReadU16(list, 0x0028, 0x0100, bitsAllocated) && bitsAllocated > 32) return 2;
    // A missing Bits Allocated is still 0 here, so this comparison rejects it as well.
    if (!ReadU16(list, 0x0028, 0x0101, bitsStored) || bitsStored == 0 || bitsStored > bitsAllocated) return 2;
    if (!ReadU16(list, 0x0028, 0x0102, highBit) || highBit == 0 || highBit + 1 < bitsStored ||
        highBit >= bitsAllocated) {
        return 2;
    }
    // The largest unsigned value of the stored bits, 4095 for 12. A width of 32 is handled apart
    // because the shift would be undefined.
    const int32_t full = bitsStored >= 32 ? -1 : static_cast<int32_t>((uint32_t{1} << bitsStored) - 1u);
    if (samples != 1) {
        largest = full;
        smallest = 0;
        return 0;
    }
    if (!ReadU16(list, 0x0028, 0x0103, representation) || representation > 1) return 2;
    DcmElemNode* pixels = nullptr;
    if (DcmFindElemNode(list, nullptr, 0x7FE0, 0x0010, &pixels) != 0 || pixels == nullptr) return 2;
    // Pixel data with child nodes holds compressed fragments, whose samples cannot be read without
    // decoding.
    if (pixels->hasChildren != 0) {
        largest = full;
        smallest = 0;
        return 0;
    }
    if (pixels->value == nullptr || pixels->valueLength == 0 || pixels->valueLength == kDcmUndefinedLength) return 2;
    return ScanPixelRange(frames, samples, rows, columns, bitsAllocated, bitsStored, highBit, representation == 1,
                          pixels->value, pixels->valueLength, largest, smallest);
}
