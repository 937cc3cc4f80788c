/*
 * Moves one compressed frame into a plain buffer and back, for RLE and JPEG. The decoders bound
 * the buffer size before allocating and leave the buffer empty on failure. For JPEG, the JpegFrame
 * and the info passed through DecodeJpegFragment are meant for EncodeJpegFragment afterwards: they
 * carry the stream's precision, colour space, sampling and, for 8-bit frames, its size.
 */
#include "deidentify/pixel/FragmentCodec.h"

#include <cstdio>
#include <new>

#include "deidentify/pixel/AreaFill.h"
#include "deidentify/pixel/RleCodec.h"

// The 1 MiB allowance keeps small streams from being refused: 1000 compressed bytes permit 2048000
// + 1048576 = 3096576 bytes. The fixed ceiling applies however long the stream is.
bool FrameBufferAllowed(uint64_t size, uint64_t compressed) {
    return size <= kMaxFrameBytes && size <= 2048 * compressed + (uint64_t{1} << 20);
}

bool IsJpegSyntax(int32_t index) {
    return index == kTsJpegBaseline || index == kTsJpegExtended || index == kTsJpegSpectral ||
           index == kTsJpegProgressive || index == kTsJpegLossless || index == kTsJpegLosslessFirstOrder;
}

int32_t DecodeRleFragment(const std::vector<uint8_t>& bytes, const ImageInfo& info, std::vector<uint8_t>& buffer) {
    // A copy with one frame makes PixelBufferBytes give the size of a single frame, while the
    // caller's info keeps its frame count.
    ImageInfo frame = info;
    frame.frames = 1;
    if (!FrameBufferAllowed(PixelBufferBytes(frame), bytes.size())) return 3;
    try {
        buffer.assign(PixelBufferBytes(frame), 0);
    } catch (const std::bad_alloc&) {
        return 3;
    }
    const int32_t status = RleDecodeFrame(frame, frame.planarConfiguration, bytes.data(), bytes.size(), buffer.data());
    if (status != 0) buffer.clear();
    return status;
}

int32_t EncodeRleFragment(const ImageInfo& info, const std::vector<uint8_t>& buffer, std::vector<uint8_t>& encoded) {
    return RleEncodeFrame(info, buffer.data(), encoded);
}

namespace {

// 1 for 8 bits or fewer, 2 for 9 to 12, 3 for 13 to 16, 0 above.
int32_t PrecisionClass(int32_t bits) {
    if (bits < 1) return 0;
    if (bits <= 8) return 1;
    if (bits <= 12) return 2;
    if (bits <= 16) return 3;
    return 0;
}

}  // namespace

int32_t DecodeJpegFragment(const std::vector<uint8_t>& bytes, ImageInfo& info, std::vector<uint8_t>& buffer,
                           int32_t& precision, JpegFrame& frame, std::string& problem) {
    buffer.clear();
    // Only the first call for an element has to scan the stream; the caller hands the same
    // precision variable to the later frames. If the scan finds nothing, Bits Allocated stands in,
    // so 8 leads to the 8-bit build and 16 to the 16-bit build.
    if (precision == 0) {
        precision = ScanJpegSof(bytes.data(), bytes.size(), false, nullptr);
        if (precision == 0) precision = info.bitsAllocated;
    }
    const int32_t build = PrecisionClass(precision);
    if (build == 0) {
        problem = "The JPEG sample precision is above 16.";
        return 1;
    }
    // Both wider builds deliver 16-bit words: a 12-bit image coded at precision 16 decodes and
    // codes again in the 16-bit build. Bytes against words cannot be mixed.
    if ((build == 1) != (PrecisionClass(info.bitsStored) == 1)) {
        problem = "The JPEG sample precision does not fit Bits Stored.";
        return 1;
    }
    // The 64-bit factor keeps the product from overflowing. The size is rounded up to even: 3 x 3
    // samples of one byte need 9 bytes and get 10.
    uint64_t size = (build > 1 ? 2u : 1u) * uint64_t{info.columns} * info.rows * info.samplesPerPixel;
    size += size % 2;
    if (!FrameBufferAllowed(size, bytes.size())) {
        problem = "The frame is larger than its compressed data can hold.";
        return 3;
    }
    try {
        buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
        problem = "No memory for a decoded frame.";
        return 3;
    }
    char message[200] = {};
    int32_t status = 0;
    switch (build) {
        case 1:
            status = JpegDecode8(bytes.data(), bytes.size(), buffer.data(), buffer.size(), frame, message);
            break;
        case 2:
            status = JpegDecode12(bytes.data(), bytes.size(), buffer.data(), buffer.size(), frame, message);
            break;
        default:
            status = JpegDecode16(bytes.data(), bytes.size(), buffer.data(), buffer.size(), frame, message);
            break;
    }
    // The order of these tests matters: the component count is checked for all builds before the
    // 8-bit branch takes over the frame's size, so info is unchanged after a mismatch.
    if (status == 0 && frame.components != info.samplesPerPixel) {
        problem = "The JPEG stream has another number of components than the image.";
        status = 1;
    } else if (status == 0 && build > 1 && (frame.width != info.columns || frame.height != info.rows)) {
        problem = "The JPEG frame is smaller than Rows x Columns.";
        status = 1;
    } else if (status == 0 && build == 1) {
        // The 8-bit frame brings its own size (it fits the buffer).
        info.rows = static_cast<uint16_t>(frame.height);
        info.columns = static_cast<uint16_t>(frame.width);
    } else if (status != 0) {
        problem = message[0] != '\0' ? std::string("The JPEG frame does not decode: ") + message
                                     : std::string("The JPEG frame does not fit the image.");
        // Decoder codes are folded into 1, so a caller sees 3 only for a refused or failed
        // allocation.
        status = 1;
    }
    // No partly decoded samples are left for a caller to use.
    if (status != 0) buffer.clear();
    return status;
}

int32_t EncodeJpegFragment(const ImageInfo& info, int32_t syntax, const std::vector<uint8_t>& buffer, int32_t quality,
                           const JpegFrame& frame, std::vector<uint8_t>& encoded, std::string& problem) {
    JpegEncodeParams params;
    params.transferSyntax = syntax;
    params.quality = quality;
    // Both 4:2:2 photometric kinds ask for subsampled chroma; the others do not.
    params.chromaSubsampling =
        info.photometric == PhotometricYbrFull422 || info.photometric == PhotometricYbrPartial422 ? 1 : 0;
    params.streamColorSpace = frame.colorSpace;
    params.hSampling = frame.hSampling;
    params.vSampling = frame.vSampling;
    char message[200] = {};
    // This value stands when no encoder runs, as in the default case below.
    int32_t status = 4000;
    // The decoded stream's precision comes before Bits Stored: a 12-bit image that arrived at
    // precision 16 holds class 3 samples and goes back through the 16-bit encoder.
    switch (PrecisionClass(frame.precision > 0 ? frame.precision : info.bitsStored)) {
        case 1:
            status = JpegEncode8(params, info, buffer.data(), buffer.size(), encoded, message);
            break;
        case 2:
            status = JpegEncode12(params, info, buffer.data(), buffer.size(), encoded, message);
            break;
        case 3:
            // These four syntaxes are replaced by lossless coding for class 3, so the stream
            // written can differ from the syntax passed in. A syntax that is already lossless is
            // kept.
            if (syntax == kTsJpegBaseline || syntax == kTsJpegExtended || syntax == kTsJpegSpectral ||
                syntax == kTsJpegProgressive) {
                params.transferSyntax = kTsJpegLossless;
            }
            status = JpegEncode16(params, info, buffer.data(), buffer.size(), encoded, message);
            break;
        default:
            std::snprintf(message, sizeof message, "Samples above 16 bits cannot be coded as JPEG");
            break;
    }
    if (status != 0 || encoded.empty()) {
        problem = std::string("The JPEG frame does not encode: ") + message;
        encoded.clear();
        // An encoder that reports success but delivers no bytes counts as failed too, so 0
        // guarantees a non-empty frame.
        return status != 0 ? status : 4000;
    }
    return 0;
}
