// The text segments of JPEG, JPEG-LS and JPEG 2000 frames dropped from fuzzed streams: nothing
// may be read outside the stream, and a stream that can be followed comes out no longer than it
// went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "deidentify/pixel/Jpeg2000Segments.h"
#include "deidentify/pixel/JpegSegments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> stream(data, data + size);
    for (int kind = 0; kind < 3; ++kind) {
        const JpegSegmentsDropped result = kind == 2 ? DropJpeg2000TextSegments(stream) : DropJpegTextSegments(stream, kind == 1);
        if (result.problem.empty() && result.bytes.size() > stream.size()) std::abort();
    }
    return 0;
}
