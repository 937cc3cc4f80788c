// Decoding one compressed frame into a plain pixel buffer and encoding the masked buffer back,
// under the transfer syntax it came with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deidentify/pixel/ImageInfo.h"

// Transfer syntaxes whose frames can be masked, by the core's UID index.
enum : int32_t {
    kTsJpegBaseline = 5,
    kTsJpegExtended = 6,
    kTsJpegSpectral = 8,
    kTsJpegProgressive = 10,
    kTsJpegLossless = 12,
    kTsJpegLosslessFirstOrder = 22,
    kTsRle = 522,
};
bool IsJpegSyntax(int32_t index);

// One RLE frame into buffer (rows x columns x samples x Bits Allocated / 8 bytes of one frame).
// 0; 3 without memory; else the code of RleDecodeFrame.
int32_t DecodeRleFragment(const std::vector<uint8_t>& bytes, const ImageInfo& info, std::vector<uint8_t>& buffer);
// The buffer as an RLE frame; 0, or the code of RleEncodeFrame.
int32_t EncodeRleFragment(const ImageInfo& info, const std::vector<uint8_t>& buffer, std::vector<uint8_t>& encoded);
