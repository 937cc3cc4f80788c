// 5Views files (code 17): a 56-byte file header, then tagged 36-byte record headers; records
// of a nonzero subtype hold no frame and are passed over.
#include "analyser/capture/CaptureFormatTable.h"

namespace {

constexpr uint32_t kRecordsStart = 56;
constexpr uint32_t kRecordHeader = 36;
constexpr uint32_t kTag = 0x3333EEEE;

class FiveViewsWalker : public CaptureRecordWalker {
public:
    using CaptureRecordWalker::CaptureRecordWalker;

    CaptureWalkStatus Begin() override { return RecordsFrom(kRecordsStart); }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        for (;;) {
            uint8_t h[kRecordHeader];
            if (CaptureWalkStatus s = NextRecordHeader(h, sizeof h); s != CaptureWalkStatus::Record) return s;
            if (CaptureLE32(h) != kTag) return CaptureWalkStatus::Rejected;
            uint32_t subtype = CaptureLE32(h + 12);
            uint32_t length = CaptureLE32(h + 16);
            if (!TakeFrame(r, sizeof h, length, length)) return CaptureWalkStatus::Damaged;
            if (subtype != 0) continue;  // not a frame
            if (length > kCaptureMaxFrameBytes) return Damaged("Record length is implausible");
            // The sub-second field counts nanoseconds.
            SetPairTime(r, CaptureLE32(h + 24), CaptureLE32(h + 28) / 1000);
            return CaptureWalkStatus::Record;
        }
    }
};

// Only when the file holds all 48 bytes of the signature words.
capture::Detection Detect(const uint8_t* b, size_t length) {
    if (length >= 48 && CaptureLE32(b) == 0xAAAAAAAA && CaptureLE32(b + 8) == 0x00010000 &&
        CaptureLE32(b + 16) == 0x18001000)
        return {capture::Detection::Found, kCapture5Views};
    return {};
}

}  // namespace

namespace capture {
extern const FormatFamily k5ViewsFamily{Codes({17}), Detect,
                                        {HeaderCount::NotSupported}, false, MakeWalker<FiveViewsWalker>};
}  // namespace capture
