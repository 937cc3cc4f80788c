// Saving element lists and parsed trees as Part 10 files through the association's writers.
#pragma once

#include <cstdint>

#include "core/DcmElemNode.h"
#include "core/DcmHandle.h"

// Writes the element list of the handle as a Part 10 file: a fresh file meta group for the
// transfer syntax of the index (2, 3, 4, 5, 6, 8, 10, 12 or 22) with the source AE title
// ("NOAE" when none or empty, else its first 16 characters), then the data set. The list is
// emptied by the writing. 0; 1106 without a VR source (checked first); 1002 when the handle is
// not an element list with a list; 2 when the path is missing or empty or the index is not
// one of those; 1105 when the file could not be written, or when the pixel data does not have
// the form the transfer syntax requires (fragment items under a compressed syntax, a plain value
// under the others): nothing is written then.
[[nodiscard]] int DcmSaveElemList(const char* path, DcmHandle* listHandle, int32_t transferSyntaxIndex, const char* sourceAETitle);

// Converts the tree into an element list, adds the attributes a Secondary Capture object
// needs that the top level lacks (new Study, Series and SOP Instance UIDs from the UID
// generator; "OT", "DI" and the Secondary Capture SOP class; the others empty) and saves it
// with DcmSaveElemList. 0 or the first failing call's status; 2 when the path is missing or
// empty, the list is null or the index is 0; 1106 without a VR source.
[[nodiscard]] int DcmSaveAsSecondaryCapture(const char* path, const DcmElemNode* list, int32_t transferSyntaxIndex,
                              const char* sourceAETitle, int32_t dataIsBigEndian);
