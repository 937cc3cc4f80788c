// The element-level calls of the plain-function interface: a tag's dictionary name and VR,
// reading and appending values by VR, walking sequences, finding and popping elements, and
// reading a Part 10 file into an element list without any message.
//
// Values are held in the byte order of the transfer syntax they came with. Every value call
// takes that transfer-syntax index (4 is explicit VR big endian, all others little endian) and
// a flag saying the caller's value is big endian; the value is swapped when the two differ.
// Every call but DcmGetElemTag and DcmGetTagNameAndVR first requires a VR source and returns
// 1106 without one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/DcmHandle.h"

// Longest element name a caller needs room for (the dictionary's longest, with room to spare).
inline constexpr size_t kDcmTagNameCapacity = 256;

// Asks the VR callback, else the run-time dictionary, for the tag's name (copied into name,
// capacity bytes, always terminated; left alone when the tag is unknown) and VR (0 unknown).
// 0; 2 for a missing VR out or name buffer without capacity; 1106 without a VR source.
[[nodiscard]] int DcmGetTagNameAndVR(uint32_t tag, char* name, size_t nameCapacity, uint16_t* vr);

// Attributes of an element handle (type 3 with an element, else 1003 and the out set to 0).
[[nodiscard]] int DcmGetElemTag(const DcmHandle* elem, uint32_t* tag);
[[nodiscard]] int DcmGetElemLength(const DcmHandle* elem, uint32_t* length);
[[nodiscard]] int DcmGetElemVR(const DcmHandle* elem, uint16_t* vr);
// 1 when the element has an item list; 2 for a missing out.
[[nodiscard]] int DcmIsElemSQ(const DcmHandle* elem, int32_t* isSequence);
// Number of values: 0 for an empty value; texts count their "\" separators plus one
// (separators before the first character that is neither blank nor "\" not counted); binary
// numbers length / unit size; long texts, bytes and unknown values 1; SQ 1; other VRs 1109.
[[nodiscard]] int DcmGetElemValueCount(const DcmHandle* elem, uint32_t* count);

// Copies the whole value when capacity (length in) suffices; length out is the value length.
// A missing buffer or a smaller capacity gives 1109.
[[nodiscard]] int DcmGetElemRaw(const DcmHandle* elem, void* buffer, uint32_t* length, int32_t transferSyntaxIndex,
                  int32_t bigEndian);
// One value as an integer: AT (four bytes read as one little-endian 32-bit number), IS, SL,
// SS, XS (sign-extended), UL, US. 1110 for a value index out of range, 1109 for other VRs.
[[nodiscard]] int DcmGetElemInt(const DcmHandle* elem, int32_t* value, uint32_t valueIndex, int32_t transferSyntaxIndex,
                  int32_t bigEndian);
// One value as a double: DS, FD, FL.
[[nodiscard]] int DcmGetElemDouble(const DcmHandle* elem, double* value, uint32_t valueIndex, int32_t transferSyntaxIndex,
                     int32_t bigEndian);
// One text value into a zero-filled buffer (at most bufferLength bytes copied).
[[nodiscard]] int DcmGetElemString(const DcmHandle* elem, char* buffer, uint32_t bufferLength, uint32_t valueIndex);

// Appends one value: AT, SL, UL (4 bytes), SS, XS (-32768..32767), US (up to 65535; a negative
// value keeps its low 16 bits), IS (decimal text after a "\"). 1109 when refused.
[[nodiscard]] int DcmAppendElemInt(DcmHandle* elem, int32_t value, int32_t transferSyntaxIndex, int32_t bigEndian);
// Appends one value: FD, FL (within the float range), DS (at most 16 characters).
[[nodiscard]] int DcmAppendElemDouble(DcmHandle* elem, double value, int32_t transferSyntaxIndex, int32_t bigEndian);

// Items: 1114 without an item list; 2 for a missing out.
[[nodiscard]] int DcmGetElemSQCount(const DcmHandle* elem, uint32_t* count);
// The item's list (still owned by the element) into an empty handle; 1002 for a filled handle
// or an index out of range.
[[nodiscard]] int DcmGetElemSQItem(const DcmHandle* elem, uint32_t itemIndex, DcmHandle* item);

// The pushed element of the tag (still owned by the list); 1003 filled out handle, 2500 none.
[[nodiscard]] int DcmFindElem(DcmHandle* list, uint32_t tag, DcmHandle* elem);
[[nodiscard]] int DcmGetElemValueByTag(DcmHandle* list, uint32_t tag, char* buffer, uint32_t bufferLength, uint32_t valueIndex);
// The element with the lowest tag (group lengths first), now the caller's; 1003 for a filled
// out handle, 1113 when the list is empty.
[[nodiscard]] int DcmPopElem(DcmHandle* list, DcmHandle* elem);

// Reads a Part 10 file (or a raw data set) into a new list in the handle. The index out is the
// UID-table index of the file's transfer syntax, or 2, 3 or 4 by the encoding read when the
// file names none the table knows. 1002 for a filled handle, 2 for a missing path or index
// out, 1105 when the file cannot be read as DICOM.
[[nodiscard]] int DcmReadFileToElemList(const char* path, DcmHandle* list, int32_t* transferSyntaxIndex);
[[nodiscard]] int DcmLoadFileToElemList(const char* path, DcmHandle* list);
