// The RLE frame decoder on fuzzed frames: the first bytes pick the layout (kind, samples, Bits
// Allocated, a small size), the rest is the frame; a decoded frame is encoded again and must
// decode to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "deidentify/pixel/AreaFill.h"
#include "deidentify/pixel/RleCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    ImageInfo info;
    info.photometric = static_cast<PhotometricKind>(data[0] % 14);
    info.samplesPerPixel = static_cast<uint16_t>(1 + data[1] % 4);
    info.bitsAllocated = static_cast<uint16_t>(8 * (1 + data[2] % 4));
    info.rows = static_cast<uint16_t>(1 + (data[3] & 0x0F));
    info.columns = static_cast<uint16_t>(1 + (data[3] >> 4));
    info.planarConfiguration = static_cast<uint8_t>(data[1] >> 7);
    info.bitsStored = info.bitsAllocated;
    info.highBit = static_cast<uint16_t>(info.bitsAllocated - 1);
    std::vector<uint8_t> pixels(PixelBufferBytes(info));
    if (RleDecodeFrame(info, info.planarConfiguration, data + 4, size - 4, pixels.data()) != 0) return 0;
    std::vector<uint8_t> frame;
    if (RleEncodeFrame(info, pixels.data(), frame) != 0) return 0;
    std::vector<uint8_t> again(pixels.size());
    if (RleDecodeFrame(info, info.planarConfiguration, frame.data(), frame.size(), again.data()) != 0 || again != pixels) {
        std::abort();
    }
    return 0;
}
