/*
 * Filters a boxed JPEG XL frame by copying it box by box and leaving the metadata boxes out.
 * Problem walks the boxes and appends to result.bytes as it goes; DropJpegXlTextBoxes then
 * discards the partial output if a problem text came back, so a caller gets either a problem or a
 * usable copy.
 */
#include "deidentify/pixel/JpegXlBoxes.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "deidentify/pixel/BoxHeader.h"

namespace {

constexpr uint8_t kSignature[12] = {0x00, 0x00, 0x00, 0x0C, 0x4A, 0x58, 0x4C, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

// An empty text means success. The parameter out is result.bytes itself, so both refer to the same
// result.
std::string Problem(const std::vector<uint8_t>& frame, std::vector<uint8_t>& out, JpegSegmentsDropped& result) {
    const uint8_t* in = frame.data();
    const size_t n = frame.size();
    if (n >= 2 && in[0] == 0xFF && in[1] == 0x0A) {
        return "A bare JPEG XL codestream cannot be followed to its end without decoding it.";
    }
    if (n < sizeof kSignature || std::memcmp(in, kSignature, sizeof kSignature) != 0) {
        return "The frame does not start with a JPEG XL signature.";
    }
    size_t pos = 0;
    while (pos < n) {
        // Tested before a header is read, because zero padding would otherwise be parsed as a box.
        // The test stops at the first nonzero byte, so it costs little on ordinary boxes.
        if (std::all_of(in + pos, in + n, [](uint8_t b) { return b == 0; })) return "";  // padding
        BoxHeader box;
        if (std::string problem = ReadBoxHeader(in, n, pos, box, "JPEG XL"); !problem.empty()) return problem;
        if (BoxTypeIs(box.type, {"jbrd"})) {
            return "A JPEG reconstruction box holds the original JPEG's segments, compressed.";
        }
        if (BoxTypeIs(box.type, {"Exif", "xml ", "jumb", "brob"})) {
            ++result.dropped;
            result.markers.emplace_back(reinterpret_cast<const char*>(box.type), 4);
        } else {
            out.insert(out.end(), in + pos, in + pos + box.length);
        }
        // The walk relies on ReadBoxHeader for a length that is above zero and ends within the
        // frame.
        pos += box.length;
    }
    return "";
}

}  // namespace

JpegSegmentsDropped DropJpegXlTextBoxes(const std::vector<uint8_t>& frame) {
    JpegSegmentsDropped result;
    result.bytes.reserve(frame.size());
    result.problem = Problem(frame, result.bytes, result);
    if (!result.problem.empty()) {
        result.bytes.clear();
        result.dropped = 0;
        result.markers.clear();
    }
    return result;
}
