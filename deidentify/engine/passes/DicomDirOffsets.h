// DICOMDIR record offsets turned into record numbers before a DICOMDIR is changed, and back
// into the byte positions of the file as it will be written.
#pragma once

#include <string>
#include <vector>

#include "core/DcmElemNode.h"

// Reads a directory record sequence (0004,1220) that the file codes under another VR as the
// items it holds (SequenceValue.h), so that its records are found before their offsets are
// looked up; bigEndian: the data set is explicit VR big endian.
void DcmDirReadHiddenRecords(DcmElemNode* tree, bool bigEndian);

// Why the record offsets of a DICOMDIR cannot be followed, or "" (also for a file without
// records): an offset that is no single 32-bit value or names no record read, a record without
// its type (0004,1430), or links (first, next and lower-level records)
// that lead to one record twice, which a reader following them would loop on or misread. Called
// before DcmDirOffsetsToRecordNumbers, on the tree as read.
std::string DcmDirOffsetsFault(DcmElemNode* tree, const DcmFileHeader& header);

// Both return 0; an offset that names no record (or a number beyond the records) is left. The
// offsets written are coded UL (an explicit VR file may have coded them otherwise).
int DcmDirOffsetsToRecordNumbers(DcmElemNode* tree, const DcmFileHeader& header);
int DcmDirRecordNumbersToOffsets(DcmElemNode* tree, const DcmFileHeader& header);

// The values of every (0004,1400) and (0004,1420) with at least 4 value bytes, depth first.
void DcmCollectDirOffsets(DcmElemNode* list, std::vector<DcmElemNode*>& collection);
