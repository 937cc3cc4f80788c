// Visual Networks files (code 14): the packet count and the capture start in the header,
// records from offset 192 with their time in milliseconds.
#include "analyser/capture/CaptureFormatTable.h"

namespace {

constexpr uint32_t kRecordsStart = 192;
constexpr uint32_t kRecordHeader = 20;

class VisualWalker : public CaptureRecordWalker {
public:
    using CaptureRecordWalker::CaptureRecordWalker;

    CaptureWalkStatus Begin() override {
        uint8_t h[12];
        if (!ReadFileHeader(h, sizeof h)) return CaptureWalkStatus::Damaged;
        remainingRecords_ = CaptureLE32(h + 4);
        startSeconds_ = CaptureLE32(h + 8);
        // A file that ends before the records start holds none: cut, when its header counts some.
        position_ = kRecordsStart;
        end_ = file_.Size();
        return CaptureWalkStatus::Record;
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        // The header counts the records; a file that ends before the last of them was cut.
        if (remainingRecords_ == 0) return CaptureWalkStatus::End;
        if (position_ >= end_) return Damaged("The file ends before the records its header counts");
        uint8_t h[kRecordHeader];
        if (!ReadRecordHeader(h, sizeof h)) return CaptureWalkStatus::Damaged;
        uint32_t millis = CaptureLE32(h);
        if (!TakeFrame(r, sizeof h, CaptureLE16(h + 6), CaptureLE16(h + 4))) return CaptureWalkStatus::Damaged;
        --remainingRecords_;
        SetTimes(r, (static_cast<__int128>(startSeconds_) * 1000 + millis) * 1000, first_.Since(millis) * 1000);
        return CaptureWalkStatus::Record;
    }

private:
    uint32_t remainingRecords_ = 0;
    uint32_t startSeconds_ = 0;
    FirstRecord first_;
};

capture::Detection Detect(const uint8_t* b, size_t) {
    if (capture::StartsWith(b, "\x05VNF", 4)) return {capture::Detection::Found, kCaptureVisual};
    return {};
}

}  // namespace

namespace capture {
extern const FormatFamily kVisualFamily{Codes({14}), Detect,
                                        {HeaderCount::Field, 4}, true, MakeWalker<VisualWalker>};
}  // namespace capture
