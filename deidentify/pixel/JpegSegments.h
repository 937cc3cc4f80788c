// The marker segments of a JPEG stream that carry no image: comments (COM) and application
// segments (APPn) may hold any text a device put there, a patient's name included. The stream is
// copied without them, never decoded: every other byte, the entropy-coded data included, stays
// as it was.
//
//   JpegSegmentsDropped result = DropJpegTextSegments(frame);
//   if (!result.problem.empty()) ...           // not a JPEG stream that can be followed
//   else if (result.dropped > 0) frame = std::move(result.bytes);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct JpegSegmentsDropped {
    std::vector<uint8_t> bytes;  // the stream without the dropped segments
    size_t dropped = 0;                // how many segments were dropped
    std::vector<std::string> markers;  // the marker of each, in order: "COM", "APP1" ...
    // What was cut from the segments that stay, and what followed the end of the image, in
    // order: "APP0 thumbnail", "bytes after EOI" ...
    std::vector<std::string> cut;
    std::string problem;         // why the stream cannot be followed; empty when it can
    bool Changed() const { return dropped > 0 || !cut.empty(); }
};

// Drops every COM segment and every APPn segment but those decoders read, which are cut to
// their fixed fields: APP0 that starts "JFIF\0" (its thumbnail goes), APP14 that starts "Adobe"
// (the colour transform) and, in JPEG-LS, APP8 that starts "mrfx" (the colour transform). The
// stream must start with SOI; it ends at EOI (whatever follows it is dropped) or at the end of
// the entropy-coded data of its last scan. Every length is checked against the bytes there. In
// JPEG-LS (jpegLs) a byte after FF in entropy-coded data is data when its high bit is clear.
JpegSegmentsDropped DropJpegTextSegments(const std::vector<uint8_t>& stream, bool jpegLs = false);
