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

// The bytes of the fixed fields of a segment a decoder reads (its identifier included), or 0
// when the segment is none a decoder needs. JFIF: identifier, version, units, densities and the
// thumbnail's width and height; Adobe: identifier, version, two flag words, transform; HP's
// JPEG-LS colour transform: identifier and transform.
size_t FixedFields(uint8_t marker, const uint8_t* data, size_t size, bool jpegLs) {
    if (marker == 0xE0 && StartsWith(data, size, "JFIF\0", 5)) return 14;
    if (marker == 0xEE && StartsWith(data, size, "Adobe", 5)) return 12;
    if (jpegLs && marker == 0xE8 && StartsWith(data, size, "mrfx", 4)) return 5;
    return 0;
}

std::string MarkerName(uint8_t marker) {
    if (marker == kCom) return "COM";
    return FormatText("APP%d", marker - 0xE0);
}

}  // namespace

JpegSegmentsDropped DropJpegTextSegments(const std::vector<uint8_t>& stream, bool jpegLs) {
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
            // Nothing after the end belongs to the image: zero padding (the frame is padded again
            // as it is written) and whatever else a device put there go.
            if (!std::all_of(in + pos, in + n, [](uint8_t b) { return b == 0; })) result.cut.push_back("bytes after EOI");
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
        if (IsApp(marker) || marker == kCom) {
            const size_t fixed = marker == kCom ? 0 : FixedFields(marker, in + at + 4, length - 2, jpegLs);
            if (fixed == 0) {
                ++result.dropped;
                result.markers.push_back(MarkerName(marker));
                pos = end;
                continue;
            }
            if (length - 2 > fixed) {
                // Only the fixed fields stay: a thumbnail or any bytes after them may show or
                // spell anything.
                out.insert(out.end(), in + pos, in + at + 2);
                out.push_back(static_cast<uint8_t>((fixed + 2) >> 8));
                out.push_back(static_cast<uint8_t>((fixed + 2) & 0xFF));
                out.insert(out.end(), in + at + 4, in + at + 4 + fixed);
                if (marker == 0xE0) {
                    out[out.size() - 2] = 0;  // no thumbnail: its width and height are 0
                    out[out.size() - 1] = 0;
                    result.cut.push_back("APP0 thumbnail");
                } else {
                    result.cut.push_back(MarkerName(marker) + " bytes after its fixed fields");
                }
                pos = end;
                continue;
            }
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
            const bool data = jpegLs ? next < 0x80 : next == 0x00;  // a stuffed byte
            if (!data && !(next >= 0xD0 && next <= 0xD7)) break;  // a marker, or fill bytes before one
            p += 2;
        }
        out.insert(out.end(), in + pos, in + p);
        pos = p;
        afterScan = pos >= n;
    }
    if (!afterScan) result.problem = "The JPEG frame ends before its first scan ends.";
    return result;
}
