#include "deidentify/pixel/JpegSegments.h"

#include <algorithm>
#include <cstring>

#include "core/TextFormat.h"

namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kCom = 0xFE;

bool IsApp(uint8_t marker) { return marker >= 0xE0 && marker <= 0xEF; }

// Markers without a length: TEM and the restart markers.
bool StandsAlone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

bool StartsWith(const uint8_t* data, size_t size, const char* text, size_t length) {
    return size >= length && std::memcmp(data, text, length) == 0;
}

// Whether a decoder needs the segment: the JFIF header and the Adobe colour transform.
bool Needed(uint8_t marker, const uint8_t* data, size_t size) {
    if (marker == 0xE0) return StartsWith(data, size, "JFIF\0", 5);
    if (marker == 0xEE) return StartsWith(data, size, "Adobe", 5);
    return false;
}

std::string MarkerName(uint8_t marker) {
    if (marker == kCom) return "COM";
    return FormatText("APP%d", marker - 0xE0);
}

}  // namespace

JpegSegmentsDropped DropJpegTextSegments(const std::vector<uint8_t>& stream) {
    JpegSegmentsDropped result;
    const size_t n = stream.size();
    const uint8_t* in = stream.data();
    if (n < 2 || in[0] != 0xFF || in[1] != kSoi) {
        result.problem = "The frame does not start with a JPEG start-of-image marker.";
        return result;
    }
    std::vector<uint8_t>& out = result.bytes;
    out.reserve(n);
    out.insert(out.end(), in, in + 2);
    size_t pos = 2;
    bool afterScan = false;  // the entropy-coded data of a scan ended at the end of the stream
    while (pos < n) {
        if (in[pos] != 0xFF) {
            result.problem = FormatText("A byte that starts no marker stands at %zu of the JPEG frame.", pos);
            return result;
        }
        // Fill bytes before a marker are kept.
        size_t at = pos;
        while (at + 1 < n && in[at + 1] == 0xFF) ++at;
        if (at + 1 >= n) {
            result.problem = "The JPEG frame ends inside a marker.";
            return result;
        }
        const uint8_t marker = in[at + 1];
        if (marker == kEoi) {
            out.insert(out.end(), in + pos, in + at + 2);
            pos = at + 2;
            // Zero padding after the end is dropped (the frame is padded again as it is
            // written); any other byte stays where it was.
            if (!std::all_of(in + pos, in + n, [](uint8_t b) { return b == 0; })) out.insert(out.end(), in + pos, in + n);
            return result;
        }
        if (marker == kSoi || marker == 0x00) {
            result.problem = FormatText("The marker FF%02X stands at %zu of the JPEG frame.", marker, at);
            return result;
        }
        if (StandsAlone(marker)) {
            out.insert(out.end(), in + pos, in + at + 2);
            pos = at + 2;
            continue;
        }
        if (at + 4 > n) {
            result.problem = "The JPEG frame ends inside a segment's length.";
            return result;
        }
        const size_t length = (static_cast<size_t>(in[at + 2]) << 8) | in[at + 3];
        if (length < 2 || at + 2 + length > n) {
            result.problem = FormatText("The segment FF%02X at %zu is longer than the JPEG frame.", marker, at);
            return result;
        }
        const size_t end = at + 2 + length;
        if ((IsApp(marker) || marker == kCom) && !Needed(marker, in + at + 4, length - 2)) {
            ++result.dropped;
            result.markers.push_back(MarkerName(marker));
            pos = end;
            continue;
        }
        out.insert(out.end(), in + pos, in + end);
        pos = end;
        if (marker != kSos) continue;
        // The entropy-coded data: up to the next marker that is no stuffed zero, restart marker
        // or fill byte; copied as it is.
        size_t p = pos;
        while (p < n) {
            if (in[p] != 0xFF || p + 1 >= n) {
                ++p;
                continue;
            }
            const uint8_t next = in[p + 1];
            if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;  // a marker, or fill bytes before one
            p += 2;
        }
        out.insert(out.end(), in + pos, in + p);
        pos = p;
        afterScan = pos >= n;
    }
    if (!afterScan) result.problem = "The JPEG frame ends before its first scan ends.";
    return result;
}
