// "DNMC" files (code 16): a 32-byte file header and 12-byte record headers with the time in
// milliseconds; the records carry no capture start.
#include "analyser/capture/CaptureFormatTable.h"

namespace {

constexpr uint32_t kRecordsStart = 32;
constexpr uint32_t kRecordHeader = 12;

class DnmcWalker : public CaptureRecordWalker {
public:
    using CaptureRecordWalker::CaptureRecordWalker;

    CaptureWalkStatus Begin() override { return RecordsFrom(kRecordsStart); }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        uint8_t h[kRecordHeader];
        if (CaptureWalkStatus s = NextRecordHeader(h, sizeof h); s != CaptureWalkStatus::Record) return s;
        uint32_t millis = CaptureLE32(h + 4);
        uint32_t length = CaptureLE32(h + 8);
        // Checked before TakeFrame, so an oversized length ends with this message and no frame is
        // taken for it.
        if (length > kCaptureMaxFrameBytes) return Damaged("Record length is implausible");
        if (!TakeFrame(r, sizeof h, length, length)) return CaptureWalkStatus::Damaged;
        // Widened before multiplying: in 32 bits the product would wrap once millis passes
        // 4294967, about 72 minutes. A stored 1500 becomes 1500000.
        SetTimes(r, static_cast<__int128>(millis) * 1000, first_.Since(millis) * 1000);
        return CaptureWalkStatus::Record;
    }

private:
    // Kept across calls of Next, so that successive records measure their relative time against
    // the same state.
    FirstRecord first_;
};

capture::Detection Detect(const uint8_t* b, size_t) {
    // The explicit length makes the twelve zero bytes after the letters part of the comparison.
    if (capture::StartsWith(b, "DNMC\0\0\0\0\0\0\0\0\0\0\0\0", 16)) return {capture::Detection::Found, kCaptureDnmc};
    return {};
}

}  // namespace

namespace capture {
extern const FormatFamily kDnmcFamily{Codes({16}), Detect,
                                      {HeaderCount::Untouched}, false, MakeWalker<DnmcWalker>};
}  // namespace capture
