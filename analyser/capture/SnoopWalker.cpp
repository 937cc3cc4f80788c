// snoop files (code 8): a 16-byte file header and big-endian records that say where the next
// one begins.
#include "analyser/capture/CaptureFormatTable.h"

namespace {

constexpr uint32_t kFileHeader = 16;
constexpr uint32_t kRecordHeader = 24;

class SnoopWalker : public CaptureRecordWalker {
public:
    using CaptureRecordWalker::CaptureRecordWalker;

    CaptureWalkStatus Begin() override { return RecordsFrom(kFileHeader); }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        uint8_t h[kRecordHeader];
        if (CaptureWalkStatus s = NextRecordHeader(h, sizeof h); s != CaptureWalkStatus::Record) return s;
        uint32_t wire = CaptureBE32(h);
        uint32_t included = CaptureBE32(h + 4);
        uint32_t recordLength = CaptureBE32(h + 8);
        if (included > kCaptureMaxFrameBytes || recordLength < sizeof h + static_cast<uint64_t>(included))
            return Damaged("Record length is implausible");
        const uint64_t start = position_;
        // The record, padding included, must lie in the file: one that runs past its end was cut.
        if (recordLength > end_ - start) return Damaged("Record is truncated");
        if (!TakeFrame(r, sizeof h, included, wire)) return CaptureWalkStatus::Damaged;
        position_ = start + recordLength;  // the record may be padded past its frame
        SetPairTime(r, CaptureBE32(h + 16), CaptureBE32(h + 20));
        return CaptureWalkStatus::Record;
    }
};

capture::Detection Detect(const uint8_t* b, size_t) {
    if (!capture::StartsWith(b, "snoop\0", 6)) return {};
    // Version 1 to 5; the link type after it is ignored.
    uint32_t version = CaptureBE32(b + 8);
    if (version < 1 || version > 5) return {capture::Detection::BadVersion};
    return {capture::Detection::Found, kCaptureSnoop};
}

}  // namespace

namespace capture {
extern const FormatFamily kSnoopFamily{Codes({8}), Detect,
                                       {HeaderCount::NotSupported}, false, MakeWalker<SnoopWalker>};
}  // namespace capture
