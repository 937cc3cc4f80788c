// Whether a file holds DICOM, judged by its content rather than by its name: the "DICM" mark
// after a 128-byte preamble, or a data set without preamble whose first elements hold together.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/DcmElemNode.h"

// Bytes from the start of a file that the content check looks at.
inline constexpr size_t kDcmContentCheckBytes = 4096;

// Groups that may stand in a data set: even ones, and the odd ones private data may use (not
// 0001 to 0007, not FFFF). Items and delimiters (FFFE) stand only inside sequences.
bool DcmIsDataSetGroup(uint16_t group);

// data holds the first size bytes of a data set of dataSize bytes. True, with the encoding in
// which they do, when its first elements hold together in explicit VR little endian, implicit VR
// little endian or explicit VR big endian: each element's group may stand in a data set (an even
// group, or a private odd group from 0009 on, never FFFE or FFFF), tags ascend, each length lies
// inside the data and, in the explicit encodings, each VR is two capital letters and the first
// one a VR the standard names (one it does not name further on takes the long header where the
// two bytes after it are zero). One element alone holds together only when it fills the data to
// its end, one of undefined length only when an item or a sequence delimiter follows it. When
// the elements hold together in more than one encoding, the one in which more of them do is
// taken, and of equals the first of the three above. Elements beyond the bytes given are not
// seen: the data set is then judged on the elements before them, more than one.
bool DcmGuessDataSetEncoding(const uint8_t* data, size_t size, uint64_t dataSize, DcmEncoding& encoding);

// The same for the data set of dataSize bytes that starts at offset start of the open file fd:
// each element is read from the file wherever it lies, unless it lies within the first headSize
// bytes of the data set that the caller read already into head.
bool DcmGuessFileDataSetEncoding(int fd, uint64_t start, uint64_t dataSize, DcmEncoding& encoding,
                                 const uint8_t* head = nullptr, size_t headSize = 0);

// Whether the first elements of that data set hold together in the one encoding given, by the
// rules above; how many of them were looked at and did (at most five) when they do, else -1.
int DcmFileDataSetElementsHeld(int fd, uint64_t start, uint64_t dataSize, DcmEncoding encoding,
                               const uint8_t* head = nullptr, size_t headSize = 0);

// data holds the first size bytes of a file of fileSize bytes. True when "DICM" stands at offset
// 128, or when the bytes begin a data set (DcmGuessDataSetEncoding).
bool DcmLooksLikeDicomContent(const uint8_t* data, size_t size, uint64_t fileSize);

// True when "DICM" stands at offset 128 of the bytes (a Part 10 file, whatever its preamble holds).
bool DcmHasPart10Marker(const uint8_t* data, size_t size);

// The same for the regular file on the path (its elements read wherever they lie); false when it
// cannot be read.
bool DcmLooksLikeDicomFile(const char* path);

// Whether the file on the path has "DICM" at offset 128; false when it cannot be read.
bool DcmHasPart10MarkerFile(const char* path);
