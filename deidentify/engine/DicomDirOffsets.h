// DICOMDIR record offsets turned into record numbers before a DICOMDIR is changed, and back
// into the byte positions of the file as it will be written.
#pragma once

#include <vector>

#include "core/DcmElemNode.h"

// Both return 0; an offset that names no record (or a number beyond the records) is left.
int DcmDirOffsetsToRecordNumbers(DcmElemNode* tree, const DcmFileHeader& header);
int DcmDirRecordNumbersToOffsets(DcmElemNode* tree, const DcmFileHeader& header);

// The values of every (0004,1400) and (0004,1420) with at least 4 value bytes, depth first.
void DcmCollectDirOffsets(DcmElemNode* list, std::vector<DcmElemNode*>& collection);
