// The capture format families the reader knows, in the order detection tries them. Each
// family lives in its own walker file and says how its signature is recognised, where its
// header keeps the packet count, whether counting walks the records, and makes its walker.
// A new variant is one walker file and one line in the table (CaptureFormatTable.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <type_traits>

#include "analyser/capture/CaptureFile.h"
#include "analyser/capture/CaptureFormat.h"
#include "analyser/capture/CaptureRecordWalker.h"

namespace capture {

// Detection reads this many bytes from the start of the file into a zeroed buffer, so a
// short file compares as if padded with zeros.
inline constexpr size_t kDetectBytes = 100;

struct Detection {
    enum Outcome {
        NoMatch,     // not this family's signature
        Found,       // the variant in format
        BadVersion,  // this family's signature with a version outside its list
    } outcome = NoMatch;
    CaptureFormat format = kCaptureUnsupported;
};

// What detection stores as the packet count.
struct HeaderCount {
    enum Kind {
        Untouched,     // the count is left as it was, no text
        NotSupported,  // -1, "Package count not support yet"
        Field,         // the 32-bit value at offset, "OK"
    } kind = Untouched;
    uint32_t offset = 0;
};

struct FormatFamily {
    uint32_t codes;  // bit n set: the CaptureFormat code n belongs to the family
    // head: the first kDetectBytes of the file; length: how many of them the file holds.
    Detection (*detect)(const uint8_t* head, size_t length);
    HeaderCount count;
    bool countFromHeader;  // counting takes the header's count instead of walking the records
    std::unique_ptr<CaptureRecordWalker> (*make)(CaptureFile& file, CaptureFormat format);
};

// Whether the file starts with the given bytes.
inline bool StartsWith(const uint8_t* head, const char* bytes, size_t length) {
    return std::memcmp(head, bytes, length) == 0;
}

// The bit set of a family's codes.
constexpr uint32_t Codes(std::initializer_list<int> codes) {
    uint32_t bits = 0;
    for (int c : codes) bits |= 1u << c;
    return bits;
}

// A family's walker maker: constructed with the variant's code when it takes one.
template <class Walker>
std::unique_ptr<CaptureRecordWalker> MakeWalker(CaptureFile& file, CaptureFormat format) {
    if constexpr (std::is_constructible_v<Walker, CaptureFile&, CaptureFormat>) {
        return std::make_unique<Walker>(file, format);
    } else {
        return std::make_unique<Walker>(file);
    }
}

// The families in detection order.
std::span<const FormatFamily* const> FormatFamilies();
// The family of a code, or null for a code that is none of the known ones.
const FormatFamily* FamilyOf(int32_t format);

// The families, each defined in its walker file.
extern const FormatFamily kNetXrayFamily;     // NetXrayWalker.cpp, codes 1 to 7
extern const FormatFamily kSnifferDosFamily;  // SnifferDosWalker.cpp, code 13
extern const FormatFamily kSnoopFamily;       // SnoopWalker.cpp, code 8
extern const FormatFamily kPcapFamily;        // PcapWalker.cpp, codes 9, 10, 15, 18
extern const FormatFamily kNetmonFamily;      // NetmonWalker.cpp, codes 11 and 12
extern const FormatFamily kVisualFamily;      // VisualWalker.cpp, code 14
extern const FormatFamily kDnmcFamily;        // DnmcWalker.cpp, code 16
extern const FormatFamily k5ViewsFamily;      // FiveViewsWalker.cpp, code 17
extern const FormatFamily kPcapngFamily;      // PcapngWalker.cpp, code 19

}  // namespace capture
