// The parts of a JPEG 2000 frame that carry text beside the image: comment segments (COM, FF64)
// of the codestream's main and tile-part headers, and, in a frame wrapped in the JP2 file
// format, the boxes that hold text (XML, UUID, UUID info, intellectual property, labels), also
// inside the boxes that hold boxes (header, association, codestream header ...). The frame is
// copied without them, never decoded: the tile-part lengths (Psot) and the lengths of the boxes
// around what left are rewritten, every other byte stays as it was.
//
//   JpegSegmentsDropped result = DropJpeg2000TextSegments(frame);
//   if (!result.problem.empty()) ...           // not a stream that can be followed
//   else if (result.Changed()) frame = std::move(result.bytes);
#pragma once

#include <cstdint>
#include <vector>

#include "deidentify/pixel/JpegSegments.h"

// A codestream starts with SOC (FF4F) and ends with EOC (FFD9; whatever follows it is dropped);
// a JP2 file starts with its signature box. The markers named: "COM", or the box type ("xml ",
// "uuid" ...). A COM in a tile-part header of a codestream that has a TLM segment (which lists
// the tile-part lengths) is a problem: the list would no longer match.
JpegSegmentsDropped DropJpeg2000TextSegments(const std::vector<uint8_t>& frame);
