/*
 * Sorts a file into capture, DICOM or neither by running content checks in a fixed order on its
 * first bytes, where the first match wins. The path functions build on each other: one reads the
 * head and classifies it, the other adds the capture reader's findings, and only for a capture.
 */
#include "analyser/capture/FileContent.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CaptureFile.h"
#include "analyser/capture/CaptureFormatTable.h"
#include "core/DcmDiagnostics.h"
#include "core/DcmFileContent.h"

namespace {

// Whether the bytes begin with the signature of a capture variant the reader knows, whether or
// not it supports the version the header names.
bool HasCaptureSignature(const uint8_t* head, size_t size) {
    // Detection compares a zero-padded buffer of a fixed size.
    uint8_t padded[capture::kDetectBytes] = {};
    // The head may be longer than the detection buffer; the clamp keeps the copy inside it.
    const size_t length = std::min(size, sizeof padded);
    if (length > 0) std::memcpy(padded, head, length);
    for (const capture::FormatFamily* family : capture::FormatFamilies()) {
        if (family->detect(padded, length).outcome != capture::Detection::NoMatch) return true;
    }
    return false;
}

}  // namespace

FileContentKind ClassifyFileContent(const uint8_t* head, size_t size, uint64_t fileSize) {
    if (head == nullptr || size == 0) return FileContentKind::Neither;
    if (DcmHasPart10Marker(head, size)) return FileContentKind::Dicom;
    if (HasCaptureSignature(head, size)) return FileContentKind::Capture;
    DcmEncoding encoding = DcmExplicitVRLittleEndian;
    // Only the yes or no matters here; the encoding found is dropped.
    if (DcmGuessDataSetEncoding(head, size, fileSize, encoding)) return FileContentKind::Dicom;
    return FileContentKind::Neither;
}

FileContentKind QuickFileContentKind(const std::string& path) {
    CaptureFile file;
    if (!file.Open(path)) return FileContentKind::Neither;
    // Sized for the larger of the two checks, so that one read serves both.
    std::vector<uint8_t> head(std::max(kDcmContentCheckBytes, capture::kDetectBytes));
    const size_t got = file.Read(head.data(), head.size());
    // Passes the count actually read, so a short file is not judged by the buffer's unused tail.
    return ClassifyFileContent(head.data(), got, file.Size());
}

FileContent IdentifyFileContent(const std::string& path) {
    FileContent content;
    content.kind = QuickFileContentKind(path);
    if (content.kind != FileContentKind::Capture) return content;
    CaptureFormat format = kCaptureUnsupported;
    int64_t count = -1;
    DcmDiagText text;
    (void)CCaptureReader::DetectAndCount(path, format, count, text, true);
    // The call's return value is ignored: format and count keep their starting values, unsupported
    // and -1, unless detection replaced them.
    content.format = format;
    content.count = count;
    content.text = text.str();
    return content;
}
