#include "deidentify/pixel/Jpeg2000Segments.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/TextFormat.h"
#include "deidentify/pixel/BoxHeader.h"

namespace {

constexpr uint16_t kSoc = 0xFF4F;
constexpr uint16_t kSot = 0xFF90;
constexpr uint16_t kSod = 0xFF93;
constexpr uint16_t kEoc = 0xFFD9;
constexpr uint16_t kCom = 0xFF64;
constexpr uint16_t kTlm = 0xFF55;

constexpr uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool AllZero(const uint8_t* begin, const uint8_t* end) {
    return std::all_of(begin, end, [](uint8_t b) { return b == 0; });
}

// Copies the codestream in[0, n) to out without its COM segments; "" or the problem.
std::string CopyCodestream(const uint8_t* in, size_t n, std::vector<uint8_t>& out, JpegSegmentsDropped& result) {
    if (n < 2 || Be16(in) != kSoc) return "The frame does not start with a JPEG 2000 start-of-codestream marker.";
    out.insert(out.end(), in, in + 2);
    size_t pos = 2;
    bool tileLengths = false;  // a TLM segment lists every tile-part's length
    // The main header: marker segments up to the first tile-part.
    for (;;) {
        if (pos + 2 > n) return "The JPEG 2000 codestream ends inside its main header.";
        const uint16_t marker = Be16(in + pos);
        if ((marker >> 8) != 0xFF) return FormatText("A byte that starts no marker stands at %zu of the codestream.", pos);
        if (marker == kSot) break;
        if (pos + 4 > n) return "The JPEG 2000 codestream ends inside a segment's length.";
        const size_t length = Be16(in + pos + 2);
        if (length < 2 || pos + 2 + length > n) {
            return FormatText("The segment %04X at %zu is longer than the codestream.", marker, pos);
        }
        if (marker == kTlm) tileLengths = true;
        if (marker == kCom) {
            ++result.dropped;
            result.markers.push_back("COM");
        } else {
            out.insert(out.end(), in + pos, in + pos + 2 + length);
        }
        pos += 2 + length;
    }
    // Tile-parts: SOT (its length Psot counts from the SOT marker to the end of the tile-part's
    // data, 0 for the last one, which runs to EOC), the tile-part header, SOD, the data.
    while (pos < n) {
        if (pos + 2 > n) return "The JPEG 2000 codestream ends inside a marker.";
        const uint16_t marker = Be16(in + pos);
        if (marker == kEoc) {
            out.insert(out.end(), in + pos, in + pos + 2);
            // Nothing after the end belongs to the image (zero padding is added again).
            if (!AllZero(in + pos + 2, in + n)) result.cut.push_back("bytes after EOC");
            return "";
        }
        if (marker != kSot) return FormatText("The marker %04X stands at %zu of the codestream, where a tile-part should.", marker, pos);
        if (pos + 12 > n || Be16(in + pos + 2) != 10) return FormatText("The tile-part at %zu is damaged.", pos);
        const uint32_t psot = Be32(in + pos + 6);
        size_t end = 0;
        if (psot == 0) {
            size_t last = n;
            while (last > pos && in[last - 1] == 0) --last;
            if (last < pos + 14 || Be16(in + last - 2) != kEoc) return "The last tile-part runs to no end-of-codestream marker.";
            end = last - 2;
        } else {
            if (psot < 14 || psot > n - pos) return FormatText("The tile-part at %zu is longer than the codestream.", pos);
            end = pos + psot;
        }
        const size_t sotAt = out.size();
        out.insert(out.end(), in + pos, in + pos + 12);
        size_t p = pos + 12;
        size_t removed = 0;
        for (;;) {
            if (p + 2 > end) return FormatText("The tile-part at %zu ends inside its header.", pos);
            const uint16_t m = Be16(in + p);
            if (m == kSod) {
                out.insert(out.end(), in + p, in + p + 2);
                p += 2;
                break;
            }
            if ((m >> 8) != 0xFF) return FormatText("A byte that starts no marker stands at %zu of the codestream.", p);
            if (p + 4 > end) return "The JPEG 2000 codestream ends inside a segment's length.";
            const size_t length = Be16(in + p + 2);
            if (length < 2 || p + 2 + length > end) return FormatText("The segment %04X at %zu is longer than its tile-part.", m, p);
            if (m == kCom) {
                if (tileLengths) return FormatText("A comment at %zu stands in a tile-part whose length a TLM segment lists.", p);
                ++result.dropped;
                result.markers.push_back("COM");
                removed += 2 + length;
            } else {
                out.insert(out.end(), in + p, in + p + 2 + length);
            }
            p += 2 + length;
        }
        out.insert(out.end(), in + p, in + end);
        if (psot != 0 && removed != 0) PutBigEndian(out.data() + sotAt + 6, psot - removed, 4);
        pos = end;
    }
    // No EOC after the last tile-part: the data ends with the stream.
    return "";
}

// Boxes that hold text: XML, UUID, UUID info, intellectual property and labels.
bool IsTextBox(const uint8_t* type) { return BoxTypeIs(type, {"xml ", "uuid", "uinf", "jp2i", "lbl "}); }

// Boxes that hold boxes: the header, resolution, association, codestream and layer headers,
// colour group, fragment table and composition boxes.
bool IsSuperBox(const uint8_t* type) { return BoxTypeIs(type, {"jp2h", "res ", "asoc", "jpch", "jplh", "cgrp", "ftbl", "comp"}); }

constexpr int kMaxBoxDepth = 32;

// Copies the boxes of in[0, n) without their text boxes, at every depth of the boxes that hold
// boxes, and the codestream box without its COM segments; the lengths of the boxes around what
// left follow. Zero padding may end the file (depth 0) only.
std::string CopyJp2Boxes(const uint8_t* in, size_t n, std::vector<uint8_t>& out, JpegSegmentsDropped& result, int depth) {
    if (depth > kMaxBoxDepth) return "The JP2 boxes are nested too deep.";
    size_t pos = 0;
    while (pos < n) {
        if (depth == 0 && AllZero(in + pos, in + n)) return "";  // padding
        BoxHeader box;
        if (std::string problem = ReadBoxHeader(in, n, pos, box, "JP2"); !problem.empty()) return problem;
        const size_t end = pos + box.length;
        const bool codestream = std::memcmp(box.type, "jp2c", 4) == 0;
        if (IsTextBox(box.type)) {
            ++result.dropped;
            result.markers.emplace_back(reinterpret_cast<const char*>(box.type), 4);
        } else if (codestream || IsSuperBox(box.type)) {
            std::vector<uint8_t> content;
            const uint8_t* from = in + pos + box.header;
            const size_t size = end - pos - box.header;
            std::string problem = codestream ? CopyCodestream(from, size, content, result)
                                             : CopyJp2Boxes(from, size, content, result, depth + 1);
            if (!problem.empty()) return problem;
            const size_t at = out.size();
            out.insert(out.end(), in + pos, in + pos + box.header);
            if (box.lbox == 1) {
                PutBigEndian(out.data() + at + 8, box.header + content.size(), 8);
            } else if (box.lbox != 0) {
                PutBigEndian(out.data() + at, box.header + content.size(), 4);
            }
            out.insert(out.end(), content.begin(), content.end());
        } else {
            out.insert(out.end(), in + pos, in + end);
        }
        pos = end;
    }
    return "";
}

}  // namespace

JpegSegmentsDropped DropJpeg2000TextSegments(const std::vector<uint8_t>& frame) {
    JpegSegmentsDropped result;
    result.bytes.reserve(frame.size());
    const bool jp2 = frame.size() >= sizeof kJp2Signature && std::memcmp(frame.data(), kJp2Signature, sizeof kJp2Signature) == 0;
    result.problem = jp2 ? CopyJp2Boxes(frame.data(), frame.size(), result.bytes, result, 0)
                         : CopyCodestream(frame.data(), frame.size(), result.bytes, result);
    return result;
}
