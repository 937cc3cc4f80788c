// The boxes of a JPEG XL frame that carry text beside the image: EXIF, XMP (XML), JUMBF and
// Brotli-compressed boxes (which hold only such metadata). The frame, in the JPEG XL container,
// is copied without them, never decoded; every other box stays byte for byte. A frame whose text
// cannot be told apart from its image is a problem: a bare codestream (its end cannot be found
// without decoding, so what trails it cannot be told), and a JPEG reconstruction box (it holds
// the original JPEG's own COM and APPn segments, compressed).
//
//   JpegSegmentsDropped result = DropJpegXlTextBoxes(frame);
//   if (!result.problem.empty()) ...           // the frame cannot be checked
//   else if (result.Changed()) frame = std::move(result.bytes);
#pragma once

#include <cstdint>
#include <vector>

#include "deidentify/pixel/JpegSegments.h"

// The markers named are the box types ("Exif", "xml " ...). Zero bytes may end the frame (the
// padding of an odd length).
JpegSegmentsDropped DropJpegXlTextBoxes(const std::vector<uint8_t>& frame);
