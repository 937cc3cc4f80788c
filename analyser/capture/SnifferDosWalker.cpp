// Sniffer files for DOS (code 13): a version record with the capture start as a DOS date and
// time and the tick unit, then typed records up to an end record; frames carry their time in
// ticks. Records are read by their headers to the end record; a file that ends before it was
// cut, whatever the number of bytes left.
#include <cmath>

#include "analyser/capture/CaptureFormatTable.h"

namespace {

constexpr uint32_t kRecordsStart = 41;
constexpr uint32_t kRecordHeader = 6;

class SnifferDosWalker : public CaptureRecordWalker {
public:
    using CaptureRecordWalker::CaptureRecordWalker;

    CaptureWalkStatus Begin() override {
        uint8_t h[kRecordsStart];
        if (!ReadFileHeader(h, sizeof h)) return CaptureWalkStatus::Damaged;
        static constexpr double kMicrosPerTick[7] = {15.0, 0.838096, 15.0, 0.5, 2.0, 1.0, 0.1};
        uint8_t unit = h[34];
        if (unit >= 7) return CaptureWalkStatus::Rejected;
        microsPerTick_ = kMicrosPerTick[unit];
        uint16_t dosTime = CaptureLE16(h + 27);
        uint16_t dosDate = CaptureLE16(h + 29);
        startSeconds_ = LocalTime(1980 + (dosDate >> 9), (dosDate >> 5) & 0x0F, dosDate & 0x1F, dosTime >> 11,
                                  (dosTime >> 5) & 0x3F, (dosTime & 0x1F) * 2);
        return RecordsFrom(kRecordsStart);
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        for (;;) {
            uint8_t h[kRecordHeader + 48];
            if (position_ >= end_) return Damaged("The end record is missing");
            if (!ReadRecordHeader(h, kRecordHeader)) return CaptureWalkStatus::Damaged;
            uint16_t type = CaptureLE16(h);
            if (type == 3) return CaptureWalkStatus::End;
            uint32_t frameHeader = type == 4 ? 14 : type == 8 ? 48 : type == 12 ? 46 : 0;
            if (frameHeader == 0) {
                // Records of other kinds carry no frame: step over them by their length.
                const uint64_t length = kRecordHeader + static_cast<uint64_t>(CaptureLE16(h + 2));
                if (length > end_ - position_) return Damaged("Record is truncated");
                position_ += length;
                continue;
            }
            if (!ReadRecordHeader(h, kRecordHeader + frameHeader)) return CaptureWalkStatus::Damaged;
            const uint8_t* f = h + kRecordHeader;
            uint64_t ticks = static_cast<uint64_t>(CaptureLE16(f)) | (static_cast<uint64_t>(CaptureLE16(f + 2)) << 16) |
                             (static_cast<uint64_t>(f[4]) << 32);
            uint32_t days = f[5];  // whole days on top of the tick count
            uint32_t size = CaptureLE16(f + 6);
            if (!TakeFrame(r, kRecordHeader + frameHeader, size, size)) return CaptureWalkStatus::Damaged;
            auto micros = static_cast<__int128>(std::floor(static_cast<double>(ticks) * microsPerTick_)) +
                          static_cast<__int128>(days) * 86400 * kMicrosPerSecond;
            SetTimes(r, static_cast<__int128>(startSeconds_) * kMicrosPerSecond + micros, first_.Since(micros));
            return CaptureWalkStatus::Record;
        }
    }

private:
    double microsPerTick_ = 1.0;
    int64_t startSeconds_ = 0;
    FirstRecord first_;
};

capture::Detection Detect(const uint8_t* b, size_t) {
    // The byte after the 16 characters is not examined.
    if (capture::StartsWith(b, "TRSNIFF data    ", 16)) return {capture::Detection::Found, kCaptureSnifferDos};
    return {};
}

}  // namespace

namespace capture {
extern const FormatFamily kSnifferDosFamily{Codes({13}), Detect,
                                            {HeaderCount::NotSupported}, false, MakeWalker<SnifferDosWalker>};
}  // namespace capture
