// The frames of encapsulated pixel data: which fragment items make up each frame (by the Basic
// Offset Table, else one fragment per frame, else, for JPEG, a fragment starting with SOI opens
// a frame), and writing one fragment per frame back with the offset table rebuilt.
//
//   EncapsulatedFrames frames;
//   if (std::string problem = AssignFragments(pixelData, info.frames, true, frames); problem.empty()) {
//       std::vector<uint8_t> bytes = JoinFrame(frames, 0);
//       ... decode, mask, encode ...
//       ReplaceFrame(pixelData, frames, 0, std::move(encoded));
//       RebuildOffsetTable(frames);
//   }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DcmElemNode.h"

struct EncapsulatedFrames {
    DcmElemNode* offsetTable = nullptr;
    std::vector<std::vector<DcmElemNode*>> frames;  // fragment items of each frame, in order
};

// Empty when every fragment belongs to one of frameCount frames, else why not.
std::string AssignFragments(DcmElemNode* pixelData, int32_t frameCount, bool jpeg, EncapsulatedFrames& out);

// The bytes of one frame (its fragments joined).
std::vector<uint8_t> JoinFrame(const EncapsulatedFrames& frames, size_t index);

// The frame's first item takes bytes as its value, padded to even length with a zero byte as
// every fragment is written (so the offset table counts what the file holds); its other items
// leave the pixel data. false without memory (nothing changed).
bool ReplaceFrame(DcmElemNode* pixelData, EncapsulatedFrames& frames, size_t index, const std::vector<uint8_t>& bytes);

// A table with entries gets one entry per frame: the position of the frame's first item,
// counted from the end of the table. An empty table stays empty. false without memory.
bool RebuildOffsetTable(EncapsulatedFrames& frames);
