// What a file holds, judged by its content and not by its name: a capture the reader knows, a
// DICOM file, or neither. The batch export and every way the windows open a path ask here, so
// that both take a file for the same thing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "analyser/capture/CaptureFormat.h"

enum class FileContentKind { Capture, Dicom, Neither };

struct FileContent {
    FileContentKind kind = FileContentKind::Neither;
    CaptureFormat format = kCaptureUnsupported;  // the capture variant, when one was recognised
    int64_t count = -1;                          // its packet count, when known (-1 otherwise)
    std::string text;                            // the capture reader's text of the detection
};

// The words every refusal of such a file uses.
inline constexpr const char* kNeitherCaptureNorDicomText = "neither a capture nor a DICOM file";

// head holds the first size bytes of a file of fileSize bytes (all of them, or at least
// kDcmContentCheckBytes). Decided in this order:
// - "DICM" at offset 128 makes a DICOM file, whatever its preamble begins with;
// - else a capture signature the reader knows (a supported version or not) makes a capture,
//   however damaged its records: such a file is never read as a data set;
// - else a data set without preamble whose first elements hold together (DcmGuessDataSetEncoding)
//   makes a DICOM file;
// - else the file is neither.
FileContentKind ClassifyFileContent(const uint8_t* head, size_t size, uint64_t fileSize);

// ClassifyFileContent of the file on the path, from its first bytes only; Neither when it
// cannot be read. For choosing how to open a path.
FileContentKind QuickFileContentKind(const std::string& path);

// QuickFileContentKind and, for a capture, its variant, its packet count (counted with the
// layout fallbacks when the header keeps none) and the reader's text of both.
FileContent IdentifyFileContent(const std::string& path);
