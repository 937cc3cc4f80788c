// Sequences whose items a file hides in a plain value: re-coded as UN, OB, OF, LO or any other
// VR, or read without a VR by an implicit VR reader that did not take them for sequences.
#pragma once

#include <cstdint>

#include "core/DcmElemNode.h"

// Whether the element pass must read the value of node as items before it acts on it: the
// dictionary makes the element a sequence (dictionaryVR SQ) while the file codes it with
// another VR, or a value coded UN or without a VR opens with an item tag. Pixel data and
// overlay data never qualify (their bytes are images, handled by the pixel pass).
bool MayHideSequence(const DcmElemNode& node, uint16_t dictionaryVR);

// Reads the value of node as a list of items, trying two encodings: for a value coded with a
// VR other than UN, explicit VR in the data set's byte order (bigEndian) first and implicit VR
// little endian second; for UN and values without VR the other way round. An attempt counts
// only when every byte parses into items that are whole (each list of undefined length closed
// by its delimiter, no element outside an item, every VR a standard one). On success node
// becomes a sequence (VR SQ) holding the items and true comes back; false leaves node as it
// was. maxDepth bounds the sequences nested in the value.
bool ReadValueAsItems(DcmElemNode& node, bool bigEndian, uint32_t maxDepth);
