#include "analyser/capture/FileContent.h"

#include "analyser/capture/CCaptureReader.h"
#include "core/DcmDiagnostics.h"
#include "core/DcmFileContent.h"

FileContent IdentifyFileContent(const std::string& path) {
    FileContent content;
    // "DICM" after the preamble marks a DICOM file, whatever the preamble's first bytes hold.
    if (DcmHasPart10MarkerFile(path.c_str())) {
        content.kind = FileContentKind::Dicom;
        return content;
    }
    CaptureFormat format = kCaptureUnsupported;
    int64_t count = -1;
    DcmDiagText text;
    const int detected = CCaptureReader::DetectAndCount(path, format, count, text, true);
    content.format = format;
    content.count = count;
    content.text = text.str();
    const bool signature = IsKnownCaptureFormat(format);
    if (detected == 1 && signature && count > 0) {
        content.kind = FileContentKind::Capture;
    } else if (DcmLooksLikeDicomFile(path.c_str())) {
        content.kind = FileContentKind::Dicom;
    } else if (signature) {
        content.kind = FileContentKind::Capture;
    }
    return content;
}

FileContentKind QuickFileContentKind(const std::string& path) {
    if (DcmLooksLikeDicomFile(path.c_str())) return FileContentKind::Dicom;
    CaptureFormat format = kCaptureUnsupported;
    int64_t count = -1;
    DcmDiagText text;
    if (CCaptureReader::DetectFormat(path, format, count, text) == 1 && IsKnownCaptureFormat(format)) {
        return FileContentKind::Capture;
    }
    return FileContentKind::Neither;
}
