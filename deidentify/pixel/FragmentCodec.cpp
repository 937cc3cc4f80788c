#include "deidentify/pixel/FragmentCodec.h"

#include <new>

#include "deidentify/pixel/AreaFill.h"
#include "deidentify/pixel/RleCodec.h"

bool IsJpegSyntax(int32_t index) {
    return index == kTsJpegBaseline || index == kTsJpegExtended || index == kTsJpegSpectral ||
           index == kTsJpegProgressive || index == kTsJpegLossless || index == kTsJpegLosslessFirstOrder;
}

int32_t DecodeRleFragment(const std::vector<uint8_t>& bytes, const ImageInfo& info, std::vector<uint8_t>& buffer) {
    ImageInfo frame = info;
    frame.frames = 1;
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
