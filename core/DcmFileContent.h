// Whether a file holds DICOM, judged by its content rather than by its name: the "DICM" mark
// after a 128-byte preamble, or a data set without preamble whose first elements are plausible.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes from the start of a file that the content check looks at.
inline constexpr size_t kDcmContentCheckBytes = 4096;

// data holds the first size bytes of a file of fileSize bytes. True when "DICM" stands at offset
// 128, or when the bytes begin a data set (explicit VR little or big endian, or implicit VR little
// endian) whose first element is of group 0002 or 0008 and whose first elements have ascending
// tags, lengths inside the file and, in the explicit encodings, known VRs.
bool DcmLooksLikeDicomContent(const uint8_t* data, size_t size, uint64_t fileSize);

// The same for the file on the path; false when it cannot be read.
bool DcmLooksLikeDicomFile(const char* path);
