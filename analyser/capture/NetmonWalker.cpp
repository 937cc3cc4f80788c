// Network Monitor files, 1.x (code 11) and 2.x (code 12): the capture start as a calendar
// date, records between offset 128 and the frame table, each with its time offset from the
// start.
#include <algorithm>
#include <limits>

#include "analyser/capture/CaptureFormatTable.h"

namespace {

constexpr uint32_t kRecordsStart = 128;

// Begin sets the start time and the range of the records, and Next then reads one record per call,
// its header layout chosen by version2_.
class NetmonWalker : public CaptureRecordWalker {
public:
    NetmonWalker(CaptureFile& file, CaptureFormat format)
        : CaptureRecordWalker(file), version2_(format == kCaptureNetmon2) {}

    CaptureWalkStatus Begin() override {
        uint8_t h[28];
        if (!ReadFileHeader(h, sizeof h)) return CaptureWalkStatus::Damaged;
        startSeconds_ = LocalTime(CaptureLE16(h + 8), CaptureLE16(h + 10), CaptureLE16(h + 14), CaptureLE16(h + 16),
                                  CaptureLE16(h + 18), CaptureLE16(h + 20));
        startMillis_ = CaptureLE16(h + 22);
        // Capped at the file's size, so a truncated file ends the walk where its data ends.
        end_ = std::min<uint64_t>(CaptureLE32(h + 24), file_.Size());
        position_ = kRecordsStart;
        return CaptureWalkStatus::Record;
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        uint32_t headerSize = version2_ ? 16 : 8;
        uint8_t h[16];
        if (CaptureWalkStatus s = NextRecordHeader(h, headerSize); s != CaptureWalkStatus::Record) return s;
        int64_t offsetMicros;
        uint32_t wire;
        uint32_t captured;
        if (version2_) {
            uint64_t raw = CaptureLE64(h);
            // Clamped before the cast, as a huge unsigned offset would otherwise turn negative.
            offsetMicros = raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2)
                               ? std::numeric_limits<int64_t>::max() / 2
                               : static_cast<int64_t>(raw);
            wire = CaptureLE32(h + 8);
            captured = CaptureLE32(h + 12);
        } else {
            // Milliseconds become microseconds, 2500 giving 2500000. The value is widened first,
            // since a 32-bit product would overflow above 4294967 ms.
            offsetMicros = static_cast<int64_t>(CaptureLE32(h)) * 1000;
            wire = CaptureLE16(h + 4);
            captured = CaptureLE16(h + 6);
        }
        // Only the 32-bit lengths of version 2 can be very large; the 16-bit ones stop at 65535.
        if (captured > kCaptureMaxFrameBytes) return Damaged("Record length is implausible");
        if (!TakeFrame(r, headerSize, captured, wire)) return CaptureWalkStatus::Damaged;
        // All parts are summed in microseconds: 1000 s, 250 ms and an offset of 2500000 give
        // 1002750000. The 128-bit type keeps the sum from overflowing.
        SetTimes(r, static_cast<__int128>(startSeconds_) * kMicrosPerSecond + startMillis_ * 1000 + offsetMicros,
                 first_.Since(offsetMicros));
        return CaptureWalkStatus::Record;
    }

private:
    bool version2_;
    int64_t startSeconds_ = 0;
    int64_t startMillis_ = 0;
    FirstRecord first_;
};

// "RTSS" with major version 1, "GMBU" with major version 2.
capture::Detection Detect(const uint8_t* b, size_t) {
    const bool first = capture::StartsWith(b, "RTSS", 4);
    if (!first && !capture::StartsWith(b, "GMBU", 4)) return {};
    // A known signature with another major version is reported as a bad version, while an unknown
    // signature gives the empty result above.
    if (b[5] != (first ? 1 : 2)) return {capture::Detection::BadVersion};
    return {capture::Detection::Found, first ? kCaptureNetmon1 : kCaptureNetmon2};
}

}  // namespace

namespace capture {
extern const FormatFamily kNetmonFamily{Codes({11, 12}), Detect,
                                        {HeaderCount::NotSupported}, false, MakeWalker<NetmonWalker>};
}  // namespace capture
