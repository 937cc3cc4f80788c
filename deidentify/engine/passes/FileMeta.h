// The file meta group every written file gets, whatever the input had: a preamble and "DICM",
// then a meta group in explicit VR little endian that other readers take.
#pragma once

#include <string>
#include <vector>

#include "core/DcmElemNode.h"

// Makes the leading meta group of the tree (the group-0002 nodes at its head, in tag order) and
// the header well formed for writing:
// - a file read without a preamble gets a zero one and "DICM"; the meta group is written in
//   explicit VR little endian;
// - group length, version 00 01, SOP class and instance (the data set's (0008,0016) and
//   (0008,0018) when it has them, else the meta group's own when they are UIDs), the transfer
//   syntax of the encoding the data set is written in (a compressed one the file named is kept;
//   a deflated one becomes explicit VR little endian, as the writer does not deflate) and an
//   implementation class UID (this system's when the file gave none that is a UID);
// - every other meta element keeps its value with the dictionary's VR when the value fits that
//   VR, and is removed otherwise (also when the dictionary does not know it).
// lines receives one run-log line (ending in CRLF) per element added, changed or removed.
void CompleteFileMeta(DcmElemNode*& head, DcmFileHeader& header, std::vector<std::string>& lines);

// The transfer syntax UID to write for a data set in that encoding, given the one the file
// named (empty when none).
std::string TransferSyntaxToWrite(DcmEncoding dataSetEncoding, const std::string& named);

// Whether text is a UID: 1 to 64 characters, components of digits separated by single dots.
bool IsUidText(const std::string& text);
