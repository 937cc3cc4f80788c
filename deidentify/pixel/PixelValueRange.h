// The smallest and largest stored pixel value of a data set level, for fills of "Min", "Mid"
// and "Max": scanned over every stored value of native single-sample images, the whole range
// Bits Stored can hold for colour and compressed images.
//
//   int32_t largest = 0, smallest = 0;
//   if (ComputePixelValueRange(level, largest, smallest) == 0) ...
#pragma once

#include <cstdint>

#include "core/DcmElemNode.h"

// 0 and both values; 2 when the list is null or an attribute is missing, empty or inconsistent
// (nothing written then).
int32_t ComputePixelValueRange(DcmElemNode* list, int32_t& largest, int32_t& smallest);

// The scanner behind it: frames x rows x columns samples of one sample per pixel, stored in
// units of Bits Allocated (8, 16 and 32 as whole units in machine order, any other width 1 to
// 31 as a packed little-endian bit stream). 2 for inconsistent attributes or a value shorter
// than the samples, else 0.
int32_t ScanPixelRange(int32_t frames, uint16_t samplesPerPixel, uint16_t rows, uint16_t columns,
                       uint16_t bitsAllocated, uint16_t bitsStored, uint16_t highBit, bool isSigned,
                       const uint8_t* pixels, uint64_t length, int32_t& largest, int32_t& smallest);
