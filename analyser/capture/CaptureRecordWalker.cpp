#include "analyser/capture/CaptureRecordWalker.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr uint32_t kSnoopHeader = 16;
constexpr uint32_t kPcapHeader = 24;
constexpr uint32_t kNetXrayHeader = 128;
constexpr uint32_t kNetmonRecordsStart = 128;
constexpr uint32_t kSnifferRecordsStart = 41;
constexpr uint32_t kSnifferEndRecord = 6;
constexpr uint32_t kVisualRecordsStart = 192;
constexpr uint32_t kDnmcRecordsStart = 32;
constexpr uint32_t k5ViewsRecordsStart = 56;
constexpr uint32_t k5ViewsTag = 0x3333EEEE;

// Splits a signed count of microseconds into the unsigned time pair; negative values give
// 0 and 0, values beyond the 32-bit seconds range the largest pair.
void SplitMicros(__int128 micros, uint32_t& seconds, uint32_t& microseconds) {
    if (micros <= 0) {
        seconds = 0;
        microseconds = 0;
        return;
    }
    __int128 secs = micros / kMicrosPerSecond;
    if (secs > std::numeric_limits<uint32_t>::max()) {
        seconds = std::numeric_limits<uint32_t>::max();
        microseconds = 999999;
        return;
    }
    seconds = static_cast<uint32_t>(secs);
    microseconds = static_cast<uint32_t>(micros % kMicrosPerSecond);
}

void SetTimes(CaptureRecord& r, __int128 absoluteMicros, __int128 relativeMicros) {
    SplitMicros(absoluteMicros, r.seconds, r.microseconds);
    SplitMicros(relativeMicros, r.relSeconds, r.relMicroseconds);
}

// Seconds since 1970 of a calendar date and time taken as local time; 0 when invalid.
int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

// ---- NetXRay and Windows Sniffer (codes 1 to 7) ----

class NetXrayWalker : public CaptureRecordWalker {
public:
    NetXrayWalker(CaptureFile& file, int32_t format) : CaptureRecordWalker(file), format_(format) {}

    CaptureWalkStatus Begin() override {
        uint8_t h[kNetXrayHeader] = {};
        file_.Seek(0);
        if (!file_.ReadExact(h, sizeof h)) return Damaged("File header is truncated");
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
        position_ = passes_[0].from;
        return CaptureWalkStatus::Record;
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        while (pass_ < passCount_) {
            const Pass& p = passes_[pass_];
            if (position_ >= p.to) {
                NextPass();
                continue;
            }
            if (p.to - position_ < headerSize_) {
                // A wrapped buffer's first pass may end in the middle of a record.
                if (passCount_ == 2 && pass_ == 0) {
                    NextPass();
                    continue;
                }
                return Damaged("Record header is truncated");
            }
            uint8_t h[40];
            file_.Seek(position_);
            if (!file_.ReadExact(h, headerSize_)) return Damaged("Record header is truncated");
            uint64_t stamp = CaptureLE64(h);
            uint32_t wire = CaptureLE16(h + 8);
            uint32_t captured = format_ == kCaptureOldNetXray ? wire : CaptureLE16(h + 10);
            if (wire < captured) wire = captured;
            r.dataOffset = position_ + headerSize_;
            if (captured > p.to - r.dataOffset) {
                if (passCount_ == 2 && pass_ == 0) {
                    NextPass();
                    continue;
                }
                return Damaged("Record is truncated");
            }
            r.capturedLength = captured;
            r.wireLength = wire;
            position_ = r.dataOffset + captured;

            // Exact arithmetic on ticks: t = (stamp - start stamp) / ticks per second.
            __int128 delta = static_cast<__int128>(stamp) - static_cast<__int128>(startStamp_);
            if (!haveFirst_) {
                firstDelta_ = delta;
                haveFirst_ = true;
            }
            SetTimes(r, static_cast<__int128>(startTime_) * kMicrosPerSecond + TicksToMicros(delta),
                     TicksToMicros(delta - firstDelta_));
            return CaptureWalkStatus::Record;
        }
        return CaptureWalkStatus::End;
    }

private:
    struct Pass {
        uint64_t from = 0;
        uint64_t to = 0;
    };

    void NextPass() {
        ++pass_;
        if (pass_ < passCount_) position_ = passes_[pass_].from;
    }

    // Truncated toward zero, like the seconds value it stands for.
    __int128 TicksToMicros(__int128 ticks) const { return ticks * kMicrosPerSecond / ticksPerSecond_; }

    int32_t format_;
    uint32_t startTime_ = 0;
    uint64_t startStamp_ = 0;
    uint32_t ticksPerSecond_ = 1000;
    uint32_t headerSize_ = 16;
    Pass passes_[2];
    int passCount_ = 0;
    int pass_ = 0;
    uint64_t position_ = 0;
    bool haveFirst_ = false;
    __int128 firstDelta_ = 0;
};

// ---- Records whose time is a plain seconds/microseconds pair (snoop, libpcap, 5Views) ----

class PairTimeWalker : public CaptureRecordWalker {
public:
    using CaptureRecordWalker::CaptureRecordWalker;

protected:
    void SetPairTime(CaptureRecord& r, uint32_t seconds, uint32_t microseconds) {
        if (!haveFirst_) {
            firstSeconds_ = seconds;
            firstMicros_ = microseconds;
            haveFirst_ = true;
        }
        r.seconds = seconds;
        r.microseconds = microseconds;
        SubtractTime(seconds, microseconds, firstSeconds_, firstMicros_, r.relSeconds, r.relMicroseconds);
    }

private:
    bool haveFirst_ = false;
    uint32_t firstSeconds_ = 0;
    uint32_t firstMicros_ = 0;
};

class SnoopWalker : public PairTimeWalker {
public:
    using PairTimeWalker::PairTimeWalker;

    CaptureWalkStatus Begin() override {
        if (file_.Size() < kSnoopHeader) return Damaged("File header is truncated");
        position_ = kSnoopHeader;
        return CaptureWalkStatus::Record;
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        uint64_t size = file_.Size();
        if (position_ >= size) return CaptureWalkStatus::End;
        uint8_t h[24];
        file_.Seek(position_);
        if (!file_.ReadExact(h, sizeof h)) return Damaged("Record header is truncated");
        uint32_t wire = CaptureBE32(h);
        uint32_t included = CaptureBE32(h + 4);
        uint32_t recordLength = CaptureBE32(h + 8);
        if (included > kCaptureMaxFrameBytes || recordLength < sizeof h + static_cast<uint64_t>(included))
            return Damaged("Record length is implausible");
        r.dataOffset = position_ + sizeof h;
        if (included > size - r.dataOffset) return Damaged("Record is truncated");
        r.capturedLength = included;
        r.wireLength = wire;
        SetPairTime(r, CaptureBE32(h + 16), CaptureBE32(h + 20));
        position_ += recordLength;
        return CaptureWalkStatus::Record;
    }

private:
    uint64_t position_ = 0;
};

class PcapWalker : public PairTimeWalker {
public:
    PcapWalker(CaptureFile& file, int32_t format) : PairTimeWalker(file), format_(format) {
        headerSize_ = format == kCapturePcap24 ? 24 : format == kCapturePcap28 ? 28 : 16;
    }

    CaptureWalkStatus Begin() override {
        uint8_t h[kPcapHeader];
        file_.Seek(0);
        if (!file_.ReadExact(h, sizeof h)) return Damaged("File header is truncated");
        nanoseconds_ = format_ == kCapturePcap && CaptureLE32(h) == 0xA1B23C4D;
        position_ = kPcapHeader;
        return CaptureWalkStatus::Record;
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        uint64_t size = file_.Size();
        if (position_ >= size) return CaptureWalkStatus::End;
        uint8_t h[28];
        file_.Seek(position_);
        if (!file_.ReadExact(h, headerSize_)) return Damaged("Record header is truncated");
        bool big = format_ == kCapturePcapBigEndian;
        auto field = [&](int at) { return big ? CaptureBE32(h + at) : CaptureLE32(h + at); };
        uint32_t seconds = field(0);
        uint32_t fraction = field(4);
        uint32_t included = field(8);
        uint32_t wire = field(12);
        // An implausible length means the record headers are not of this layout.
        if (wire > kCaptureMaxFrameBytes || included > kCaptureMaxFrameBytes || included > wire)
            return CaptureWalkStatus::Rejected;
        r.dataOffset = position_ + headerSize_;
        if (included > size - r.dataOffset) return Damaged("Record is truncated");
        r.capturedLength = included;
        r.wireLength = wire;
        SetPairTime(r, seconds, nanoseconds_ ? fraction / 1000 : fraction);
        position_ = r.dataOffset + included;
        return CaptureWalkStatus::Record;
    }

private:
    int32_t format_;
    uint32_t headerSize_ = 16;
    bool nanoseconds_ = false;
    uint64_t position_ = 0;
};

class FiveViewsWalker : public PairTimeWalker {
public:
    using PairTimeWalker::PairTimeWalker;

    CaptureWalkStatus Begin() override {
        if (file_.Size() < k5ViewsRecordsStart) return Damaged("File header is truncated");
        position_ = k5ViewsRecordsStart;
        return CaptureWalkStatus::Record;
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        uint64_t size = file_.Size();
        for (;;) {
            if (position_ >= size) return CaptureWalkStatus::End;
            uint8_t h[36];
            file_.Seek(position_);
            if (!file_.ReadExact(h, sizeof h)) return Damaged("Record header is truncated");
            if (CaptureLE32(h) != k5ViewsTag) return CaptureWalkStatus::Rejected;
            uint32_t subtype = CaptureLE32(h + 12);
            uint32_t length = CaptureLE32(h + 16);
            uint64_t data = position_ + sizeof h;
            if (length > size - std::min(size, data)) return Damaged("Record is truncated");
            position_ = data + length;
            if (subtype != 0) continue;  // not a frame
            if (length > kCaptureMaxFrameBytes) return Damaged("Record length is implausible");
            r.dataOffset = data;
            r.capturedLength = length;
            r.wireLength = length;
            // The sub-second field counts nanoseconds.
            SetPairTime(r, CaptureLE32(h + 24), CaptureLE32(h + 28) / 1000);
            return CaptureWalkStatus::Record;
        }
    }

private:
    uint64_t position_ = 0;
};

// ---- Network Monitor 1.x and 2.x ----

class NetmonWalker : public CaptureRecordWalker {
public:
    NetmonWalker(CaptureFile& file, int32_t format)
        : CaptureRecordWalker(file), version2_(format == kCaptureNetmon2) {}

    CaptureWalkStatus Begin() override {
        uint8_t h[28];
        file_.Seek(0);
        if (!file_.ReadExact(h, sizeof h)) return Damaged("File header is truncated");
        startSeconds_ = LocalTime(CaptureLE16(h + 8), CaptureLE16(h + 10), CaptureLE16(h + 14), CaptureLE16(h + 16),
                                  CaptureLE16(h + 18), CaptureLE16(h + 20));
        startMillis_ = CaptureLE16(h + 22);
        end_ = std::min<uint64_t>(CaptureLE32(h + 24), file_.Size());
        position_ = kNetmonRecordsStart;
        return CaptureWalkStatus::Record;
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        if (position_ >= end_) return CaptureWalkStatus::End;
        uint32_t headerSize = version2_ ? 16 : 8;
        if (end_ - position_ < headerSize) return Damaged("Record header is truncated");
        uint8_t h[16];
        file_.Seek(position_);
        if (!file_.ReadExact(h, headerSize)) return Damaged("Record header is truncated");
        int64_t offsetMicros;
        uint32_t wire;
        uint32_t captured;
        if (version2_) {
            uint64_t raw = CaptureLE64(h);
            offsetMicros = raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2)
                               ? std::numeric_limits<int64_t>::max() / 2
                               : static_cast<int64_t>(raw);
            wire = CaptureLE32(h + 8);
            captured = CaptureLE32(h + 12);
        } else {
            offsetMicros = static_cast<int64_t>(CaptureLE32(h)) * 1000;
            wire = CaptureLE16(h + 4);
            captured = CaptureLE16(h + 6);
        }
        if (captured > kCaptureMaxFrameBytes) return Damaged("Record length is implausible");
        r.dataOffset = position_ + headerSize;
        if (captured > end_ - r.dataOffset) return Damaged("Record is truncated");
        r.capturedLength = captured;
        r.wireLength = wire;
        position_ = r.dataOffset + captured;
        if (!haveFirst_) {
            firstMicros_ = offsetMicros;
            haveFirst_ = true;
        }
        SetTimes(r, static_cast<__int128>(startSeconds_) * kMicrosPerSecond + startMillis_ * 1000 + offsetMicros,
                 offsetMicros - firstMicros_);
        return CaptureWalkStatus::Record;
    }

private:
    bool version2_;
    int64_t startSeconds_ = 0;
    int64_t startMillis_ = 0;
    uint64_t end_ = 0;
    uint64_t position_ = 0;
    bool haveFirst_ = false;
    int64_t firstMicros_ = 0;
};

// ---- Sniffer for DOS (code 13) ----

class SnifferDosWalker : public CaptureRecordWalker {
public:
    using CaptureRecordWalker::CaptureRecordWalker;

    CaptureWalkStatus Begin() override {
        uint8_t h[kSnifferRecordsStart];
        file_.Seek(0);
        if (!file_.ReadExact(h, sizeof h)) return Damaged("File header is truncated");
        static constexpr double kMicrosPerTick[7] = {15.0, 0.838096, 15.0, 0.5, 2.0, 1.0, 0.1};
        uint8_t unit = h[34];
        if (unit >= 7) return CaptureWalkStatus::Rejected;
        microsPerTick_ = kMicrosPerTick[unit];
        uint16_t dosTime = CaptureLE16(h + 27);
        uint16_t dosDate = CaptureLE16(h + 29);
        startSeconds_ = LocalTime(1980 + (dosDate >> 9), (dosDate >> 5) & 0x0F, dosDate & 0x1F, dosTime >> 11,
                                  (dosTime >> 5) & 0x3F, (dosTime & 0x1F) * 2);
        // The last six bytes of the file are its end record.
        end_ = file_.Size() > kSnifferEndRecord ? file_.Size() - kSnifferEndRecord : 0;
        position_ = kSnifferRecordsStart;
        return CaptureWalkStatus::Record;
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        for (;;) {
            if (position_ >= end_) return CaptureWalkStatus::End;
            if (end_ - position_ < 6) return Damaged("Record header is truncated");
            uint8_t h[6 + 48];
            file_.Seek(position_);
            if (!file_.ReadExact(h, 6)) return Damaged("Record header is truncated");
            uint16_t type = CaptureLE16(h);
            if (type == 3) return CaptureWalkStatus::End;
            uint32_t frameHeader = type == 4 ? 14 : type == 8 ? 48 : type == 12 ? 46 : 0;
            if (frameHeader == 0) {
                // Records of other kinds carry no frame: step over them by their length.
                position_ += 6 + static_cast<uint64_t>(CaptureLE16(h + 2));
                continue;
            }
            if (end_ - position_ < 6 + frameHeader) return Damaged("Record header is truncated");
            if (!file_.ReadExact(h + 6, frameHeader)) return Damaged("Record header is truncated");
            const uint8_t* f = h + 6;
            uint64_t ticks = static_cast<uint64_t>(CaptureLE16(f)) | (static_cast<uint64_t>(CaptureLE16(f + 2)) << 16) |
                             (static_cast<uint64_t>(f[4]) << 32);
            uint32_t days = f[5];  // whole days on top of the tick count
            uint32_t size = CaptureLE16(f + 6);
            r.dataOffset = position_ + 6 + frameHeader;
            if (size > end_ - r.dataOffset) return Damaged("Record is truncated");
            r.capturedLength = size;
            r.wireLength = size;
            position_ = r.dataOffset + size;
            auto micros = static_cast<__int128>(std::floor(static_cast<double>(ticks) * microsPerTick_)) +
                          static_cast<__int128>(days) * 86400 * kMicrosPerSecond;
            if (!haveFirst_) {
                firstMicros_ = micros;
                haveFirst_ = true;
            }
            SetTimes(r, static_cast<__int128>(startSeconds_) * kMicrosPerSecond + micros, micros - firstMicros_);
            return CaptureWalkStatus::Record;
        }
    }

private:
    double microsPerTick_ = 1.0;
    int64_t startSeconds_ = 0;
    uint64_t end_ = 0;
    uint64_t position_ = 0;
    bool haveFirst_ = false;
    __int128 firstMicros_ = 0;
};

// ---- Visual Networks (code 14) ----

class VisualWalker : public CaptureRecordWalker {
public:
    using CaptureRecordWalker::CaptureRecordWalker;

    CaptureWalkStatus Begin() override {
        uint8_t h[12];
        file_.Seek(0);
        if (!file_.ReadExact(h, sizeof h)) return Damaged("File header is truncated");
        remainingRecords_ = CaptureLE32(h + 4);
        startSeconds_ = CaptureLE32(h + 8);
        position_ = kVisualRecordsStart;
        return CaptureWalkStatus::Record;
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        uint64_t size = file_.Size();
        if (remainingRecords_ == 0 || position_ >= size || size - position_ <= 12) return CaptureWalkStatus::End;
        uint8_t h[20];
        file_.Seek(position_);
        if (!file_.ReadExact(h, sizeof h)) return Damaged("Record header is truncated");
        uint32_t millis = CaptureLE32(h);
        uint32_t wire = CaptureLE16(h + 4);
        uint32_t captured = CaptureLE16(h + 6);
        r.dataOffset = position_ + sizeof h;
        if (captured > size - r.dataOffset) return Damaged("Record is truncated");
        r.capturedLength = captured;
        r.wireLength = wire;
        position_ = r.dataOffset + captured;
        --remainingRecords_;
        if (!haveFirst_) {
            firstMillis_ = millis;
            haveFirst_ = true;
        }
        SetTimes(r, (static_cast<__int128>(startSeconds_) * 1000 + millis) * 1000,
                 (static_cast<__int128>(millis) - firstMillis_) * 1000);
        return CaptureWalkStatus::Record;
    }

private:
    uint32_t remainingRecords_ = 0;
    uint32_t startSeconds_ = 0;
    uint64_t position_ = 0;
    bool haveFirst_ = false;
    uint32_t firstMillis_ = 0;
};

// ---- "DNMC" (code 16) ----

class DnmcWalker : public CaptureRecordWalker {
public:
    using CaptureRecordWalker::CaptureRecordWalker;

    CaptureWalkStatus Begin() override {
        if (file_.Size() < kDnmcRecordsStart) return Damaged("File header is truncated");
        position_ = kDnmcRecordsStart;
        return CaptureWalkStatus::Record;
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        uint64_t size = file_.Size();
        if (position_ >= size) return CaptureWalkStatus::End;
        uint8_t h[12];
        file_.Seek(position_);
        if (!file_.ReadExact(h, sizeof h)) return Damaged("Record header is truncated");
        uint32_t millis = CaptureLE32(h + 4);
        uint32_t length = CaptureLE32(h + 8);
        if (length > kCaptureMaxFrameBytes) return Damaged("Record length is implausible");
        r.dataOffset = position_ + sizeof h;
        if (length > size - r.dataOffset) return Damaged("Record is truncated");
        r.capturedLength = length;
        r.wireLength = length;
        position_ = r.dataOffset + length;
        if (!haveFirst_) {
            firstMillis_ = millis;
            haveFirst_ = true;
        }
        // The records carry no capture start.
        SetTimes(r, static_cast<__int128>(millis) * 1000, (static_cast<__int128>(millis) - firstMillis_) * 1000);
        return CaptureWalkStatus::Record;
    }

private:
    uint64_t position_ = 0;
    bool haveFirst_ = false;
    uint32_t firstMillis_ = 0;
};

}  // namespace

std::unique_ptr<CaptureRecordWalker> CaptureRecordWalker::Make(int32_t format, CaptureFile& file) {
    switch (format) {
    case kCaptureOldNetXray:
    case kCaptureNetXray10:
    case kCaptureNetXray11:
    case kCaptureNetXray20:
    case kCaptureNetXray21:
    case kCaptureNetXray22:
    case kCaptureNetXray23:
        return std::make_unique<NetXrayWalker>(file, format);
    case kCaptureSnoop:
        return std::make_unique<SnoopWalker>(file);
    case kCapturePcap:
    case kCapturePcap24:
    case kCapturePcap28:
    case kCapturePcapBigEndian:
        return std::make_unique<PcapWalker>(file, format);
    case kCaptureNetmon1:
    case kCaptureNetmon2:
        return std::make_unique<NetmonWalker>(file, format);
    case kCaptureSnifferDos:
        return std::make_unique<SnifferDosWalker>(file);
    case kCaptureVisual:
        return std::make_unique<VisualWalker>(file);
    case kCaptureDnmc:
        return std::make_unique<DnmcWalker>(file);
    case kCapture5Views:
        return std::make_unique<FiveViewsWalker>(file);
    default:
        return nullptr;
    }
}
