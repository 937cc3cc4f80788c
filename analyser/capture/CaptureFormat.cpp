#include "analyser/capture/CaptureFormat.h"

#include <string>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CaptureFile.h"
#include "analyser/capture/CaptureFormatTable.h"
#include "analyser/capture/CaptureRecordWalker.h"
#include "analyser/capture/WalkProgress.h"

namespace {
constexpr uint64_t kMicrosPerSecond = 1000000;
}

void SubtractTime(uint32_t secondsA, uint32_t microsecondsA, uint32_t secondsB, uint32_t microsecondsB,
                  uint32_t& seconds, uint32_t& microseconds) {
    uint64_t secA = secondsA;
    uint64_t microA = microsecondsA;
    if (microA < microsecondsB) {
        // Whole seconds needed to cover the shortfall, taken from A.
        uint64_t borrow = (microsecondsB - microA + kMicrosPerSecond - 1) / kMicrosPerSecond;
        if (borrow > secA) {
            seconds = 0;
            microseconds = 0;
            return;
        }
        secA -= borrow;
        microA += borrow * kMicrosPerSecond;
    }
    if (secA < secondsB) {
        seconds = 0;
        microseconds = 0;
        return;
    }
    seconds = static_cast<uint32_t>(secA - secondsB);
    microseconds = static_cast<uint32_t>(microA - microsecondsB);
}

void AddTime(uint32_t secondsA, uint32_t microsecondsA, uint32_t secondsB, uint32_t microsecondsB,
             uint32_t& seconds, uint32_t& microseconds) {
    uint64_t micros = static_cast<uint64_t>(microsecondsA) + microsecondsB;
    seconds = static_cast<uint32_t>(static_cast<uint64_t>(secondsA) + secondsB + micros / kMicrosPerSecond);
    microseconds = static_cast<uint32_t>(micros % kMicrosPerSecond);
}

// ---- Detection and counting (members of the capture reader) ----

namespace {

void CopyText(DcmDiagText& text, const std::string& message) {
    text.clear();
    text.Append(message);
}

// The packet count a family's header keeps; false when it keeps none.
bool HeaderPacketCount(const capture::HeaderCount& rule, const uint8_t* head, int64_t& count, DcmDiagText& text) {
    switch (rule.kind) {
        case capture::HeaderCount::Field:
            count = CaptureLE32(head + rule.offset);
            CopyText(text, "OK");
            return true;
        case capture::HeaderCount::NotSupported:
            count = -1;
            CopyText(text, "Package count not support yet");
            return false;
        case capture::HeaderCount::Untouched:
            break;
    }
    return false;
}

}  // namespace

int CCaptureReader::DetectFormat(const std::string& path, CaptureFormat& format, int64_t& count, DcmDiagText& text) {
    CaptureFile file;
    if (!file.Open(path)) {
        CopyText(text, "Can not read file: " + path);
        return 0;
    }
    uint8_t head[capture::kDetectBytes] = {};
    const size_t got = file.Read(head, sizeof head);
    for (const capture::FormatFamily* family : capture::FormatFamilies()) {
        const capture::Detection found = family->detect(head, got);
        if (found.outcome == capture::Detection::NoMatch) continue;
        if (found.outcome == capture::Detection::BadVersion) {
            CopyText(text, "File type not supported" + path);
            return 0;
        }
        format = found.format;
        HeaderPacketCount(family->count, head, count, text);
        return 1;
    }
    return 1;
}

namespace {

// CountPackets; rejectedAfter receives the records delivered before the variant's reader gave up
// on a later record (0 when it did not give up, or gave up at once).
int CountRecords(const std::string& path, CaptureFormat format, int64_t& count, DcmDiagText& text,
                 const capture::JobControl& job, int64_t& rejectedAfter) {
    rejectedAfter = 0;
    CaptureFile file;
    if (!file.Open(path)) {
        CopyText(text, "Can not read file: " + path);
        return 0;
    }
    const capture::FormatFamily* family = capture::FamilyOf(format);
    if (family == nullptr) return 0;
    if (family->countFromHeader) {
        uint8_t head[capture::kDetectBytes] = {};
        // The format was detected on these bytes; a shorter file leaves zeros (count 0).
        (void)file.Read(head, sizeof head);
        count = CaptureLE32(head + family->count.offset);
        return 1;
    }
    auto walker = family->make(file, format);
    CaptureWalkStatus status = walker->Begin();
    if (status == CaptureWalkStatus::Rejected) return 0;
    int64_t records = 0;
    CaptureRecord record;
    capture::WalkProgress progress(job, file.Size());
    // A damaged record ends the count like the end of the file.
    while (status == CaptureWalkStatus::Record) {
        if (job.StopRequested()) return 0;
        status = walker->Next(record);
        if (status != CaptureWalkStatus::Record) break;
        ++records;
        progress.At(record.dataOffset + record.capturedLength);
    }
    if (status == CaptureWalkStatus::Rejected) {
        rejectedAfter = records;
        return 0;
    }
    count = records;
    return 1;
}

}  // namespace

int CCaptureReader::CountPackets(const std::string& path, CaptureFormat format, int64_t& count, DcmDiagText& text,
                                 const capture::JobControl& job) {
    int64_t rejectedAfter = 0;
    return CountRecords(path, format, count, text, job, rejectedAfter);
}

int CCaptureReader::CountPacketsWithFallback(const std::string& path, CaptureFormat& format, int64_t& count,
                                             DcmDiagText& text, const capture::JobControl& job) {
    const CaptureFormat original = format;
    int64_t goodRecords = 0;
    int result = CountRecords(path, format, count, text, job, goodRecords);
    if (result != 0 || job.StopRequested()) return result;
    if (format == kCapturePcap24) {
        format = kCapturePcap28;
        int64_t ignored = 0;
        result = CountRecords(path, format, count, text, job, ignored);
    } else if (format == kCapturePcap) {
        format = kCapturePcap24;
        int64_t ignored = 0;
        result = CountRecords(path, format, count, text, job, ignored);
    }
    if (result == 0 && goodRecords > 0 && !job.StopRequested()) {
        // No other layout reads the file either: the records went bad after the good ones, which
        // are kept (reading them says where the file went bad).
        format = original;
        count = goodRecords;
        result = 1;
    }
    return result;
}

int CCaptureReader::DetectAndCount(const std::string& path, CaptureFormat& format, int64_t& count,
                                   DcmDiagText& text, bool countWhenMissing, const capture::JobControl& job) {
    count = -1;
    int result = DetectFormat(path, format, count, text);
    if (result != 0 && countWhenMissing && count <= 0) return CountPacketsWithFallback(path, format, count, text, job);
    return result;
}
