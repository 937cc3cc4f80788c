// Decoding one compressed frame into a plain pixel buffer and encoding the masked buffer back,
// under the transfer syntax it came with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deidentify/pixel/ImageInfo.h"
#include "deidentify/pixel/JpegCodec.h"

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

// A decoded frame is never larger than this, nor than its compressed bytes could give (no RLE
// or JPEG stream expands a byte into more than 2048).
inline constexpr uint64_t kMaxFrameBytes = uint64_t{1} << 30;
bool FrameBufferAllowed(uint64_t size, uint64_t compressed);

// One JPEG frame into buffer: the precision (in and out; 0 asks for the stream's, which then
// serves the later frames of the element) picks the build; a stream of bytes for an image of
// words (or the reverse) fails. Samples are interleaved, 1 byte each up to 8 bits, else 2. The 8-bit build sets Rows
// and Columns of info to the frame's; a 12- or 16-bit frame of another size fails. 0; 1 when it
// does not decode (problem says why); 3 without memory.
int32_t DecodeJpegFragment(const std::vector<uint8_t>& bytes, ImageInfo& info, std::vector<uint8_t>& buffer,
                           int32_t& precision, JpegFrame& frame, std::string& problem);
// The buffer coded under the transfer syntax by the build of the decoded stream's precision
// (13 to 16 bits always losslessly), in its colour space and sampling. 0, or 4000 (problem says why).
int32_t EncodeJpegFragment(const ImageInfo& info, int32_t syntax, const std::vector<uint8_t>& buffer, int32_t quality,
                           const JpegFrame& frame, std::vector<uint8_t>& encoded, std::string& problem);

// One RLE frame into buffer (rows x columns x samples x Bits Allocated / 8 bytes of one frame).
// 0; 3 without memory; else the code of RleDecodeFrame.
int32_t DecodeRleFragment(const std::vector<uint8_t>& bytes, const ImageInfo& info, std::vector<uint8_t>& buffer);
// The buffer as an RLE frame; 0, or the code of RleEncodeFrame.
int32_t EncodeRleFragment(const ImageInfo& info, const std::vector<uint8_t>& buffer, std::vector<uint8_t>& encoded);
