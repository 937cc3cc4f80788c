// The JPEG frame header scan and the three decoders on fuzzed streams, into a buffer of fixed
// size: nothing may be read or written outside the stream or the buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "deidentify/pixel/JpegCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char name[65] = {};
    const int32_t precision = ScanJpegSof(data, size, false, name);
    (void)ScanJpegSof(data, size, true, nullptr);
    std::vector<uint8_t> out(1 << 16);
    JpegFrame frame;
    char message[200] = {};
    if (precision <= 8) {
        (void)JpegDecode8(data, size, out.data(), out.size(), frame, message);
    } else if (precision <= 12) {
        (void)JpegDecode12(data, size, out.data(), out.size(), frame, message);
    } else {
        (void)JpegDecode16(data, size, out.data(), out.size(), frame, message);
    }
    return 0;
}
