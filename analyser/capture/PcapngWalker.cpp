// pcapng files (code 19): blocks of a type and a length (repeated at the block's end), in
// sections that each begin with a section header block giving the byte order of its blocks.
// Interface description blocks give each interface's link type, snapshot length and time
// resolution (if_tsresol) and offset (if_tsoffset); enhanced, simple and the older packet
// blocks hold the frames. Other blocks are stepped over.
#include <algorithm>
#include <cinttypes>
#include <vector>

#include "analyser/capture/CaptureFormatTable.h"
#include "core/TextFormat.h"

namespace {

constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kOlderPacket = 2;
constexpr uint32_t kSimplePacket = 3;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionTimeResolution = 9;
constexpr uint16_t kOptionTimeOffset = 14;
// An interface description holds a handful of options; the count bounds the walk of a damaged one.
constexpr int kMostOptions = 4096;

struct Interface {
    uint32_t linkType = 1;
    uint32_t snapLength = 0;
    uint8_t resolution = 6;   // if_tsresol: 10^-n, or 2^-n with the top bit set
    int64_t offsetSeconds = 0;
};

class PcapngWalker : public CaptureRecordWalker {
public:
    explicit PcapngWalker(CaptureFile& file) : CaptureRecordWalker(file) {}

    CaptureWalkStatus Begin() override { return RecordsFrom(0); }

    CaptureWalkStatus Next(CaptureRecord& r) override {
        while (position_ < end_) {
            const uint64_t at = position_;
            if (end_ - at < 12) return Damaged(FormatText("pcapng block at offset %" PRIu64 " is cut short", Offset(at)));
            uint8_t h[32] = {};
            const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(sizeof h, end_ - at));
            file_.Seek(at);
            if (!file_.ReadExact(h, headBytes)) return Damaged("Record can not be read");
            // The section header's type reads the same in both byte orders; it sets the order
            // of the blocks after it.
            const bool sectionHeader = CaptureLE32(h) == kSectionHeader;
            if (sectionHeader) {
                if (CaptureLE32(h + 8) == kByteOrderMagic) {
                    big_ = false;
                } else if (CaptureBE32(h + 8) == kByteOrderMagic) {
                    big_ = true;
                } else {
                    return Damaged(FormatText("pcapng block at offset %" PRIu64 ": a section header without its byte-order mark",
                                              Offset(at)));
                }
            } else if (!inSection_) {
                return Damaged(FormatText("pcapng block at offset %" PRIu64 ": a block outside any section", Offset(at)));
            }
            const uint32_t type = sectionHeader ? kSectionHeader : Field(h);
            const uint32_t length = Field(h + 4);
            if (length < 12 || length % 4 != 0)
                return Damaged(FormatText("pcapng block at offset %" PRIu64 " gives an implausible length of %u", Offset(at), length));
            if (length > end_ - at) return Damaged(FormatText("pcapng block at offset %" PRIu64 " is cut short", Offset(at)));
            uint8_t tail[4];
            file_.Seek(at + length - 4);
            if (!file_.ReadExact(tail, sizeof tail) || Field(tail) != length)
                return Damaged(FormatText("pcapng block at offset %" PRIu64 ": its closing length differs from its length", Offset(at)));
            const uint8_t* body = h + 8;
            const uint32_t bodyLength = length - 12;
            switch (type) {
                case kSectionHeader: {
                    if (bodyLength < 16)
                        return Damaged(FormatText("pcapng block at offset %" PRIu64 ": a section header of %u bytes", Offset(at), length));
                    const uint16_t major = Field16(body + 4);
                    const uint16_t minor = Field16(body + 6);
                    if (major != 1)
                        return Unread(FormatText("pcapng block at offset %" PRIu64 ": a section of version %u.%u, which is not read",
                                                 Offset(at), major, minor));
                    inSection_ = true;
                    interfaces_.clear();
                    break;
                }
                case kInterfaceDescription:
                    if (bodyLength < 8)
                        return Damaged(FormatText("pcapng block at offset %" PRIu64 ": an interface description of %u bytes", Offset(at), length));
                    if (!AddInterface(at, length, body)) return CaptureWalkStatus::Damaged;
                    break;
                case kEnhancedPacket:
                case kOlderPacket: {
                    if (bodyLength < 20)
                        return Damaged(FormatText("pcapng block at offset %" PRIu64 ": a packet block of %u bytes", Offset(at), length));
                    const uint32_t id = type == kEnhancedPacket ? Field(body) : Field16(body);
                    const uint64_t ticks = (static_cast<uint64_t>(Field(body + 4)) << 32) | Field(body + 8);
                    const uint32_t captured = Field(body + 12);
                    const uint32_t wire = Field(body + 16);
                    if (captured > bodyLength - 20)
                        return Damaged(FormatText("pcapng block at offset %" PRIu64 ": a packet of %u bytes in a block of %u",
                                                  Offset(at), captured, length));
                    if (!Frame(r, at, 28, captured, wire, id)) return CaptureWalkStatus::Damaged;
                    const Interface& i = interfaces_[id];
                    const __int128 micros = Micros(ticks, i.resolution) + static_cast<__int128>(i.offsetSeconds) * kMicrosPerSecond;
                    SetTimes(r, micros, first_.Since(micros));
                    position_ = at + length;
                    return CaptureWalkStatus::Record;
                }
                case kSimplePacket: {
                    if (bodyLength < 4)
                        return Damaged(FormatText("pcapng block at offset %" PRIu64 ": a packet block of %u bytes", Offset(at), length));
                    const uint32_t wire = Field(body);
                    uint32_t captured = std::min(wire, bodyLength - 4);
                    if (!interfaces_.empty() && interfaces_[0].snapLength != 0)
                        captured = std::min(captured, interfaces_[0].snapLength);
                    if (!Frame(r, at, 12, captured, wire, 0)) return CaptureWalkStatus::Damaged;
                    // A simple packet block keeps no time.
                    SetTimes(r, 0, 0);
                    position_ = at + length;
                    return CaptureWalkStatus::Record;
                }
                default:
                    break;  // statistics, name resolution, secrets, custom blocks: not frames
            }
            position_ = at + length;
        }
        return CaptureWalkStatus::End;
    }

private:
    static uint64_t Offset(uint64_t at) { return at; }
    uint32_t Field(const uint8_t* p) const { return big_ ? CaptureBE32(p) : CaptureLE32(p); }
    uint16_t Field16(const uint8_t* p) const { return big_ ? CaptureBE16(p) : CaptureLE16(p); }

    // The frame of a packet block at `at` whose data begin headerLength bytes into it.
    bool Frame(CaptureRecord& r, uint64_t at, uint32_t headerLength, uint32_t captured, uint32_t wire, uint32_t id) {
        if (id >= interfaces_.size()) {
            problem_ = FormatText("pcapng block at offset %" PRIu64 ": a packet of interface %u, which no block describes",
                                  Offset(at), id);
            return false;
        }
        if (captured > kCaptureMaxFrameBytes) {
            problem_ = FormatText("pcapng block at offset %" PRIu64 ": a packet of %u bytes", Offset(at), captured);
            return false;
        }
        position_ = at;
        if (!TakeFrame(r, headerLength, captured, wire)) return false;
        r.linkType = interfaces_[id].linkType;
        return true;
    }

    // The interface description at `at`: its link type, snapshot length and time options.
    bool AddInterface(uint64_t at, uint32_t length, const uint8_t* body) {
        Interface i;
        i.linkType = Field16(body);
        i.snapLength = Field(body + 4);
        // Options from byte 16 of the block up to its closing length, each padded to 4 bytes.
        uint64_t option = at + 16;
        const uint64_t optionsEnd = at + length - 4;
        for (int n = 0; n < kMostOptions && optionsEnd - option >= 4; ++n) {
            uint8_t o[12] = {};
            file_.Seek(option);
            if (!file_.ReadExact(o, 4)) break;
            const uint16_t code = Field16(o);
            const uint16_t size = Field16(o + 2);
            const uint64_t padded = (static_cast<uint64_t>(size) + 3) / 4 * 4;
            if (code == kOptionEnd) break;
            if (padded > optionsEnd - option - 4) {
                problem_ = FormatText("pcapng block at offset %" PRIu64 ": an interface option runs past its block", Offset(at));
                return false;
            }
            if (code == kOptionTimeResolution && size >= 1 && file_.ReadExact(o + 4, 1)) i.resolution = o[4];
            if (code == kOptionTimeOffset && size >= 8 && file_.ReadExact(o + 4, 8)) {
                const uint64_t high = Field(o + 4);
                const uint64_t low = Field(o + 8);
                i.offsetSeconds = static_cast<int64_t>(big_ ? (high << 32) | low : (low << 32) | high);
            }
            option += 4 + padded;
        }
        interfaces_.push_back(i);
        return true;
    }

    // Microseconds of a count of ticks of the resolution (10^-n s, or 2^-n s with the top bit).
    static __int128 Micros(uint64_t ticks, uint8_t resolution) {
        const int exponent = resolution & 0x7F;
        const __int128 value = static_cast<__int128>(ticks) * kMicrosPerSecond;
        if (resolution & 0x80) return exponent >= 100 ? 0 : value >> exponent;
        __int128 scale = 1;
        for (int e = 0; e < exponent && e < 36; ++e) scale *= 10;
        return exponent > 36 ? 0 : value / scale;
    }

    bool big_ = false;
    bool inSection_ = false;
    std::vector<Interface> interfaces_;
    FirstRecord first_;
};

// The section header type and a byte-order mark in either order.
capture::Detection Detect(const uint8_t* b, size_t) {
    if (CaptureLE32(b) == kSectionHeader &&
        (CaptureLE32(b + 8) == kByteOrderMagic || CaptureBE32(b + 8) == kByteOrderMagic))
        return {capture::Detection::Found, kCapturePcapng};
    return {};
}

}  // namespace

namespace capture {
extern const FormatFamily kPcapngFamily{Codes({19}), Detect, {HeaderCount::NotSupported}, false,
                                        MakeWalker<PcapngWalker>};
}  // namespace capture
