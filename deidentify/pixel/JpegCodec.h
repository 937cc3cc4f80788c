// JPEG frames through the three builds of the IJG library (8, 12 and 16 bits per sample, with
// the lossless extension): the sample precision of a stream, decoding one frame into a plain
// buffer with the components as stored, and encoding a buffer under the process a transfer
// syntax names. Buffers hold interleaved components, one byte each for the 8-bit build and one
// little-endian 16-bit word each for the other two.
//
//   JpegFrame frame;
//   char message[200] = {};
//   if (JpegDecode8(stream, length, pixels, size, frame, message) == 0) ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deidentify/pixel/ImageInfo.h"

// Colour spaces as the library numbers them.
enum JpegColorSpace : int32_t {
    JpegColorUnknown = 0,
    JpegColorGrayscale = 1,
    JpegColorRgb = 2,
    JpegColorYCbCr = 3,
    JpegColorCmyk = 4,
};
// The input colour space the encoder declares for a photometric kind.
JpegColorSpace JpegColorSpaceOf(PhotometricKind kind);

struct JpegEncodeParams {
    int32_t transferSyntax = 0;
    int32_t predictor = 6;
    int32_t pointTransform = 0;
    int32_t quality = 100;
    int32_t optimize = 1;
    int32_t smoothing = 0;
    int32_t keepColorSpace = 1;
    int32_t chromaSubsampling = 0;
    // The colour space and sampling of the stream the frame came from (kept when re-encoding),
    // or JpegColorUnknown / 0 to follow the photometric kind and the subsampling kind.
    int32_t streamColorSpace = -1;
    int32_t hSampling = 0;
    int32_t vSampling = 0;
};

// What a decoder read from the stream's headers.
struct JpegFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t components = 0;
    int32_t precision = 0;
    int32_t colorSpace = JpegColorUnknown;  // as the JFIF/Adobe markers and component ids say
    int32_t hSampling = 1;                  // of the first component
    int32_t vSampling = 1;
};

// The sample precision of the first frame header, 0 when there is none before the scan stops;
// name (room for 64 characters) gets the process name. swap reads every marker word and segment
// length with its bytes exchanged.
int32_t ScanJpegSof(const uint8_t* bytes, uint64_t length, bool swap, char* name);

// Decode one stream into out (outSize bytes). 0; 2 for a missing stream or output or a frame
// larger than the output; 3 without memory; 4000 for every library error and a stream that
// ends early (message says which).
int32_t JpegDecode8(const uint8_t* stream, uint64_t length, uint8_t* out, uint64_t outSize, JpegFrame& frame, char* message);
int32_t JpegDecode12(const uint8_t* stream, uint64_t length, uint8_t* out, uint64_t outSize, JpegFrame& frame, char* message);
int32_t JpegDecode16(const uint8_t* stream, uint64_t length, uint8_t* out, uint64_t outSize, JpegFrame& frame, char* message);

// Encode rows x columns pixels of samplesPerPixel components. 0 and an output of even length;
// 4000 with a message for every failure (a process the build does not allow included).
int32_t JpegEncode8(const JpegEncodeParams& params, const ImageInfo& info, const uint8_t* pixels, uint64_t size,
                    std::vector<uint8_t>& output, char* message);
int32_t JpegEncode12(const JpegEncodeParams& params, const ImageInfo& info, const uint8_t* pixels, uint64_t size,
                     std::vector<uint8_t>& output, char* message);
int32_t JpegEncode16(const JpegEncodeParams& params, const ImageInfo& info, const uint8_t* pixels, uint64_t size,
                     std::vector<uint8_t>& output, char* message);
