// libpcap files (codes 9, 10, 15 and 18): a 24-byte file header and records of 16, 24 or 28
// header bytes in the file's byte order; the nanosecond magic counts fractions in ns. Also the
// layouts' order of trial and the recognition of Nokia's flavour (PcapFallback.h).
#include "analyser/capture/CaptureFormatTable.h"
#include "analyser/capture/PcapFallback.h"

namespace {

constexpr uint32_t kFileHeader = 24;
constexpr uint32_t kMagic = 0xA1B2C3D4;
constexpr uint32_t kNanosecondMagic = 0xA1B23C4D;
constexpr uint32_t kModifiedMagic = 0xA1B2CD34;

class PcapWalker : public CaptureRecordWalker {
public:
    PcapWalker(CaptureFile& file, CaptureFormat format)
        : PcapWalker(file, format, format == kCapturePcap24 ? 24 : format == kCapturePcap28 ? 28 : 16) {}
    // A walker of little-endian records with headers of another size (at most 28 bytes).
    PcapWalker(CaptureFile& file, CaptureFormat format, uint32_t headerSize)
        : CaptureRecordWalker(file), format_(format), headerSize_(headerSize) {}

    CaptureWalkStatus Begin() override {
        uint8_t h[kFileHeader];
        if (!ReadFileHeader(h, sizeof h)) return CaptureWalkStatus::Damaged;
        nanoseconds_ = format_ == kCapturePcap && CaptureLE32(h) == kNanosecondMagic;
        // The upper bits of the link type field may say whether frames end in a check sequence.
        linkType_ = (format_ == kCapturePcapBigEndian ? CaptureBE32(h + 20) : CaptureLE32(h + 20)) & 0x03FFFFFF;
        return RecordsFrom(kFileHeader);
    }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        uint8_t h[28];
        if (CaptureWalkStatus s = NextRecordHeader(h, headerSize_); s != CaptureWalkStatus::Record) return s;
        bool big = format_ == kCapturePcapBigEndian;
        auto field = [&](int at) { return big ? CaptureBE32(h + at) : CaptureLE32(h + at); };
        uint32_t seconds = field(0);
        uint32_t fraction = field(4);
        uint32_t included = field(8);
        uint32_t wire = field(12);
        // An implausible captured length means the record headers are not of this layout: the
        // captured length is what the reader reads and holds, so it alone is judged. A wire
        // length above it, however large (offloaded and BIG TCP frames reach past 185 KB), is
        // what was sent and cut by the snapshot length. A wire length below the captured one is
        // kept (the captured bytes are read, with a remark) when the rest holds: a fraction of a
        // second below one second, a frame inside the file, and after it the end of the file or
        // a record header that is sound in every field. Headers read in a wrong layout rarely
        // pass all three.
        const bool wireBelowCaptured = included > wire;
        if (included > kCaptureMaxFrameBytes ||
            (wireBelowCaptured && !(fraction < FractionLimit() && FollowedBySoundRecord(included)))) {
            problem_ = "Record length is implausible";
            return CaptureWalkStatus::Rejected;
        }
        if (!TakeFrame(r, headerSize_, included, wire)) return CaptureWalkStatus::Damaged;
        SetPairTime(r, seconds, nanoseconds_ ? fraction / 1000 : fraction);
        r.linkType = linkType_;
        return CaptureWalkStatus::Record;
    }

private:
    uint32_t FractionLimit() const { return nanoseconds_ ? 1000000000u : 1000000u; }

    // Whether the frame of `included` bytes after the record header at position_ lies inside
    // the file and is followed by its end, or by a whole record header whose every field is
    // sound.
    bool FollowedBySoundRecord(uint32_t included) {
        const uint64_t frame = position_ + headerSize_;
        if (frame > end_ || included > end_ - frame) return false;
        const uint64_t next = frame + included;
        if (next == end_) return true;
        uint8_t h[28];
        if (end_ - next < headerSize_) return false;
        file_.Seek(next);
        if (!file_.ReadExact(h, headerSize_)) return false;
        const bool big = format_ == kCapturePcapBigEndian;
        auto field = [&](int at) { return big ? CaptureBE32(h + at) : CaptureLE32(h + at); };
        return field(4) < FractionLimit() && field(8) <= field(12) && field(8) <= kCaptureMaxFrameBytes;
    }

    CaptureFormat format_;
    uint32_t headerSize_;
    bool nanoseconds_ = false;
    uint32_t linkType_ = 1;
};

// Magic and version 2.4; the modified layout also has a zero time zone and accuracy.
capture::Detection Detect(const uint8_t* b, size_t) {
    if ((CaptureLE32(b) == kMagic || CaptureLE32(b) == kNanosecondMagic) && CaptureLE16(b + 4) == 2 &&
        CaptureLE16(b + 6) == 4)
        return {capture::Detection::Found, kCapturePcap};
    if (CaptureBE32(b) == kMagic && CaptureBE16(b + 4) == 2 && CaptureBE16(b + 6) == 4)
        return {capture::Detection::Found, kCapturePcapBigEndian};
    if (CaptureLE32(b) == kModifiedMagic && CaptureLE16(b + 4) == 2 && CaptureLE16(b + 6) == 4 &&
        CaptureLE32(b + 8) == 0 && CaptureLE32(b + 12) == 0)
        return {capture::Detection::Found, kCapturePcap24};
    return {};
}

}  // namespace

namespace capture {

std::optional<CaptureFormat> FallbackLayout(CaptureFormat format) {
    if (format == kCapturePcap) return kCapturePcap24;
    if (format == kCapturePcap24) return kCapturePcap28;
    return std::nullopt;
}

bool IsNokiaPcap(const std::string& path) {
    CaptureFile file;
    if (!file.Open(path)) return false;
    uint8_t h[kFileHeader];
    if (!file.ReadExact(h, sizeof h) || CaptureLE32(h) != kMagic || CaptureLE16(h + 4) != 2 || CaptureLE16(h + 6) != 4)
        return false;
    PcapWalker walker(file, kCapturePcap, 20);
    int64_t records = 0;
    CaptureRecord record;
    CaptureWalkStatus status = walker.Begin();
    while (status == CaptureWalkStatus::Record && (status = walker.Next(record)) == CaptureWalkStatus::Record) ++records;
    return status != CaptureWalkStatus::Rejected && records >= 2;
}

// Code 15 is never detected: reading falls back to it from 10.
extern const FormatFamily kPcapFamily{Codes({9, 10, 15, 18}), Detect,
                                      {HeaderCount::NotSupported}, false, MakeWalker<PcapWalker>};
}  // namespace capture
