// What a file holds, judged by its content and not by its name: a capture the reader knows, a
// DICOM file, or neither. The batch export and the windows open every path this way.
#pragma once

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

// A file with "DICM" at offset 128 is a DICOM file (a preamble may begin like a capture); else a
// file whose capture signature is recognised and whose records count above 0 is a capture;
// else a file that looks like DICOM (DcmLooksLikeDicomFile) is a DICOM file; else a recognised
// capture signature still makes it a capture (whose reading then says what is wrong); anything
// else is neither.
FileContent IdentifyFileContent(const std::string& path);

// The kind alone, from the first bytes only (no count): a file that looks like DICOM is a DICOM
// file, else one with a capture signature a capture, else neither. For choosing how to open a path.
FileContentKind QuickFileContentKind(const std::string& path);
