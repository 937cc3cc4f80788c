// DICOMDIR record offsets turned into record numbers before a DICOMDIR is changed, and back
// into the byte positions of the file as it will be written.
#pragma once

#include <string>
#include <vector>

#include "core/DcmElemNode.h"

// Why the record offsets of a DICOMDIR cannot be followed, or "" (also for a file without
// records): an offset that names no record read, or links (first, next and lower-level records)
// that lead to one record twice, which a reader following them would loop on or misread. Called
// before DcmDirOffsetsToRecordNumbers, on the tree as read.
std::string DcmDirOffsetsFault(DcmElemNode* tree, const DcmFileHeader& header);

// Both return 0; an offset that names no record (or a number beyond the records) is left.
int DcmDirOffsetsToRecordNumbers(DcmElemNode* tree, const DcmFileHeader& header);
int DcmDirRecordNumbersToOffsets(DcmElemNode* tree, const DcmFileHeader& header);

// The values of every (0004,1400) and (0004,1420) with at least 4 value bytes, depth first.
void DcmCollectDirOffsets(DcmElemNode* list, std::vector<DcmElemNode*>& collection);
