#include "analyser/capture/CaptureFormat.h"

#include <algorithm>
#include <optional>
#include <string>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CaptureFile.h"
#include "analyser/capture/CaptureFormatTable.h"
#include "analyser/capture/CaptureRecordWalker.h"
#include "analyser/capture/FrameParser.h"
#include "analyser/capture/PcapFallback.h"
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

// Whether the record's frame reads as TCP over IPv4 or IPv6 in its link layer.
bool IsTcpFrame(CaptureFile& file, const CaptureRecord& record) {
    uint8_t head[kTunnelFrameHeadBytes];
    size_t length = std::min<size_t>(record.capturedLength, kFrameHeadBytes);
    file.Seek(record.dataOffset);
    TcpFrameView view;
    if (!file.ReadExact(head, length)) return false;
    ParseTcpFrame(head, length, record.capturedLength, record.wireLength, view, record.linkType);
    if (view.tunnels > 0 && view.parse < TcpFrameParse::Storable && length < record.capturedLength &&
        length < sizeof head) {
        // Headers inside a tunnel reach further.
        const size_t longer = std::min<size_t>(record.capturedLength, sizeof head);
        if (!file.ReadExact(head + length, longer - length)) return false;
        length = longer;
        ParseTcpFrame(head, length, record.capturedLength, record.wireLength, view, record.linkType);
    }
    return view.parse >= TcpFrameParse::Counted;
}

// CountPackets; rejected receives how far the walk got before the variant's reader gave up on a
// record (nothing when it did not give up, or gave up at once). The TCP frames are counted only
// for the layouts that may be retried in another.
int CountRecords(const std::string& path, CaptureFormat format, int64_t& count, DcmDiagText& text,
                 const capture::JobControl& job, capture::LayoutReach& rejected) {
    rejected = {};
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
    const bool layoutMayFail = format == kCapturePcap || format == kCapturePcap24 || format == kCapturePcap28;
    capture::LayoutReach reach;
    CaptureRecord record;
    capture::WalkProgress progress(job, file.Size());
    // A damaged record ends the count like the end of the file.
    while (status == CaptureWalkStatus::Record) {
        if (job.StopRequested()) return 0;
        status = walker->Next(record);
        if (status != CaptureWalkStatus::Record) break;
        ++reach.records;
        if (layoutMayFail && IsTcpFrame(file, record)) ++reach.tcpFrames;
        progress.At(record.dataOffset + record.capturedLength);
    }
    if (status == CaptureWalkStatus::Rejected) {
        rejected = reach;
        return 0;
    }
    count = reach.records;
    return 1;
}

}  // namespace

int CCaptureReader::CountPackets(const std::string& path, CaptureFormat format, int64_t& count, DcmDiagText& text,
                                 const capture::JobControl& job) {
    capture::LayoutReach rejected;
    return CountRecords(path, format, count, text, job, rejected);
}

int CCaptureReader::CountPacketsWithFallback(const std::string& path, CaptureFormat& format, int64_t& count,
                                             DcmDiagText& text, const capture::JobControl& job) {
    const CaptureFormat original = format;
    capture::LayoutReach first;
    int result = CountRecords(path, format, count, text, job, first);
    if (result != 0 || job.StopRequested()) return result;
    capture::LayoutReach second;
    const std::optional<CaptureFormat> retry = capture::FallbackLayout(format);
    if (retry) {
        format = *retry;
        result = CountRecords(path, format, count, text, job, second);
    }
    if (result != 0 || job.StopRequested()) return result;
    if (retry && capture::IsNokiaPcap(path)) {
        // Not damaged: a flavour that is not read.
        std::string line = capture::kNokiaPcapText;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        CopyText(text, line);
        return 0;
    }
    // No layout reads the file to its end: the records before the bad one, in the layout that
    // read further, are the count (reading them says where the file went bad).
    const bool useSecond = retry && second.BetterThan(first);
    const capture::LayoutReach& best = useSecond ? second : first;
    if (best.records > 0) {
        format = useSecond ? *retry : original;
        count = best.records;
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
