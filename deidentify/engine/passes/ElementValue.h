// Reading and setting the value of one element node as the element pass sees it.
#pragma once

#include <cstdint>
#include <string>

#include "core/DcmElemNode.h"

// A value pointer and a length other than 0 (nodes with children have none).
bool HasValue(const DcmElemNode& node);
// The value's characters up to the first zero byte, trimmed; empty without a value.
std::string ValueText(const DcmElemNode& node);
// A NUL inside a text (not its trailing padding) ends it for most readers and for every check
// here, which would leave what follows it unchecked yet written: each such NUL becomes a space.
// Whether anything changed.
bool BlankInnerNuls(std::string& text);
// Replaces the value by these bytes (no terminator, no padding); both length fields take the new
// length. Nodes with children are left alone (false).
bool SetNodeValue(DcmElemNode& node, const std::string& bytes);
// The text VRs (the fifteen of the basic set, UC and UR).
bool IsTextVR(uint16_t vr);
// The VRs of the standard (a file with other letters cannot be read back by others).
bool IsStandardVR(uint16_t vr);
// Whether the reader recorded a defect anywhere in the tree (or it nests too deep to tell).
bool HasReadDefects(const DcmElemNode* list, int depth = 0);
// Whether a delimitation item stands anywhere but at the end of a sequence or item of undefined
// length (at the top level of a data set, say): the reader stops at it, so whatever followed in
// that list was not read. Items outside sequences count as well (or a tree too deep to tell).
bool HasStrayDelimiters(const DcmElemNode* list);
// What keeps a tree from being written whole, as a log sentence; empty when nothing does: a
// sequence or item of undefined length whose data ended before its delimitation item (or that a
// delimiter of the other kind ended), a sequence holding an element outside any item, a tag
// standing twice in one data set or item.
// sequenceContent: list is the content of a sequence (items expected), not a data set.
std::string WholenessFault(const DcmElemNode* list, bool sequenceContent = false);

// The whole content of a regular file as a value, or false (the caller keeps the old value).
// Files of limit bytes or more are refused before anything is read: a value's length is 32 bits
// and 0xFFFFFFFF marks an undefined length.
bool ReadValueFile(const std::string& path, std::string& out, uint64_t limit = kDcmUndefinedLength);
