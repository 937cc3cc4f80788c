// RLE Lossless frames: a 64-byte header (segment count, fifteen segment offsets) and PackBits
// segments, one per byte of each sample, most significant byte first. Pixel buffers hold
// samples of Bits Allocated / 8 bytes, little-endian, interleaved (planar configuration 0) or
// plane by plane (1).
//
//   std::vector<uint8_t> pixels(PixelBufferBytes(oneFrame));
//   if (RleDecodeFrame(oneFrame, oneFrame.planarConfiguration, bytes, length, pixels.data()) == 0) ...
#pragma once

#include <cstdint>
#include <vector>

#include "deidentify/pixel/ImageInfo.h"

// Writes one frame into buffer (rows x columns x samples x Bits Allocated / 8 bytes). 0; 2 when
// the header does not fit the image (count, more than 15 segments, offsets outside the frame or
// out of order) or the layout is not handled; 1 without memory.
int32_t RleDecodeFrame(const ImageInfo& info, uint8_t planar, const uint8_t* frame, uint64_t frameLength,
                       uint8_t* buffer);

// A new frame from buffer. 0; 2 when rows or columns is 0, Bits Allocated is not 8, 16 or 32 or
// the layout is not handled; 1 when no frame could be built.
int32_t RleEncodeFrame(const ImageInfo& info, const uint8_t* buffer, std::vector<uint8_t>& frame);

// PackBits of one byte plane, and its inverse into a plane of planeLength bytes (bytes never
// reached stay 0; a packet that would pass either end is cut and ends the segment).
std::vector<uint8_t> RlePackSegment(const uint8_t* plane, uint64_t length);
void RleUnpackSegment(const uint8_t* segment, uint64_t length, uint8_t* plane, uint64_t planeLength);
