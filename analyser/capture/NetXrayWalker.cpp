// NetXRay and Windows Sniffer files (codes 1 to 7): a 128-byte file header, records of 16, 28
// or 40 header bytes between a start and an end offset that may have wrapped around, and time
// stamps in ticks of a rate that depends on the version.
#include <algorithm>

#include "analyser/capture/CaptureFormatTable.h"

namespace {

constexpr uint32_t kNetXrayHeader = 128;

class NetXrayWalker : public CaptureRecordWalker {
public:
    NetXrayWalker(CaptureFile& file, CaptureFormat format) : CaptureRecordWalker(file), format_(format) {}

    CaptureWalkStatus Begin() override {
        uint8_t h[kNetXrayHeader] = {};
        if (!ReadFileHeader(h, sizeof h)) return CaptureWalkStatus::Damaged;
        startTime_ = CaptureLE32(h + 12);
        uint64_t start = CaptureLE32(h + 24);
        uint64_t end = CaptureLE32(h + 28);
        if (start <= kNetXrayHeader) start = kNetXrayHeader;
        if (end <= kNetXrayHeader) end = file_.Size();
        uint8_t network = h[44];
        uint8_t variant = h[45];
        int effectiveNetwork = variant == 0 ? network + 1 : network;
        uint8_t tickIndex = h[48];
        startStamp_ = CaptureLE64(h + 52);
        uint32_t stored = CaptureLE32(h + 76);
        uint8_t captureType = h[84];

        static constexpr uint32_t kTickTable[3] = {1000000, 1193000, 3579540};
        switch (format_) {
        case kCaptureOldNetXray:
        case kCaptureNetXray10:
            ticksPerSecond_ = 1000;
            headerSize_ = format_ == kCaptureOldNetXray ? 16 : 28;
            break;
        case kCaptureNetXray11:
            ticksPerSecond_ = 1000000;
            headerSize_ = 28;
            break;
        case kCaptureNetXray20:
        case kCaptureNetXray23:
            // A stored rate of 0 takes the table entry; with no entry for the index the
            // common microsecond rate stands in.
            ticksPerSecond_ = stored != 0 ? stored : (tickIndex < 3 ? kTickTable[tickIndex] : 1000000);
            headerSize_ = 40;
            break;
        default:  // 2.1 and 2.2
            if (tickIndex < 3) {
                int64_t entry = kTickTable[tickIndex];
                int64_t diff = entry - static_cast<int64_t>(stored);
                ticksPerSecond_ = (diff >= -9 && diff <= 9) ? stored : static_cast<uint32_t>(entry);
            } else {
                ticksPerSecond_ = stored != 0 ? stored : 1000000;
            }
            headerSize_ = 40;
            break;
        }
        if (format_ == kCaptureNetXray23 && effectiveNetwork == 1 && captureType == 2) startStamp_ = 0;

        // One pass normally; two when the capture buffer wrapped around.
        uint64_t size = file_.Size();
        if (end >= start) {
            passes_[0] = {start, std::min(end, size)};
            passCount_ = 1;
        } else {
            passes_[0] = {start, size};
            passes_[1] = {kNetXrayHeader, std::min(end, size)};
            passCount_ = 2;
        }
        StartPass();
        return CaptureWalkStatus::Record;
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        while (pass_ < passCount_) {
            if (position_ >= end_) {
                NextPass();
                continue;
            }
            uint8_t h[40];
            // A wrapped buffer's first pass may end in the middle of a record.
            const bool mayCut = passCount_ == 2 && pass_ == 0;
            if (!ReadRecordHeader(h, headerSize_)) {
                if (!mayCut) return CaptureWalkStatus::Damaged;
                NextPass();
                continue;
            }
            uint32_t wire = CaptureLE16(h + 8);
            uint32_t captured = format_ == kCaptureOldNetXray ? wire : CaptureLE16(h + 10);
            if (wire < captured) wire = captured;
            if (!TakeFrame(r, headerSize_, captured, wire)) {
                if (!mayCut) return CaptureWalkStatus::Damaged;
                NextPass();
                continue;
            }
            // Exact arithmetic on ticks: t = (stamp - start stamp) / ticks per second.
            __int128 delta = static_cast<__int128>(CaptureLE64(h)) - static_cast<__int128>(startStamp_);
            SetTimes(r, static_cast<__int128>(startTime_) * kMicrosPerSecond + TicksToMicros(delta),
                     TicksToMicros(first_.Since(delta)));
            return CaptureWalkStatus::Record;
        }
        return CaptureWalkStatus::End;
    }

private:
    struct Pass {
        uint64_t from = 0;
        uint64_t to = 0;
    };

    void StartPass() {
        position_ = passes_[pass_].from;
        end_ = passes_[pass_].to;
    }
    void NextPass() {
        ++pass_;
        if (pass_ < passCount_) StartPass();
    }

    // Truncated toward zero, like the seconds value it stands for.
    __int128 TicksToMicros(__int128 ticks) const { return ticks * kMicrosPerSecond / ticksPerSecond_; }

    CaptureFormat format_;
    uint32_t startTime_ = 0;
    uint64_t startStamp_ = 0;
    uint32_t ticksPerSecond_ = 1000;
    uint32_t headerSize_ = 16;
    Pass passes_[2];
    int passCount_ = 0;
    int pass_ = 0;
    FirstRecord first_;
};

capture::Detection Detect(const uint8_t* b, size_t) {
    if (capture::StartsWith(b, "XCP\0", 4)) {
        static constexpr const char* kVersions[] = {"001.000", "001.100", "002.000", "002.001", "002.002", "002.003"};
        for (int i = 0; i < 6; ++i) {
            // The version text with the zero that follows it.
            if (capture::StartsWith(b + 4, kVersions[i], 8))
                return {capture::Detection::Found, static_cast<CaptureFormat>(kCaptureNetXray10 + i)};
        }
        return {capture::Detection::BadVersion};
    }
    if (capture::StartsWith(b, "VL\0\0", 4)) return {capture::Detection::Found, kCaptureOldNetXray};
    return {};
}

}  // namespace

namespace capture {
// The packet count field is 32 bits wide in real files.
extern const FormatFamily kNetXrayFamily{Codes({1, 2, 3, 4, 5, 6, 7}), Detect,
                                         {HeaderCount::Field, 16}, false, MakeWalker<NetXrayWalker>};
}  // namespace capture
