#include "analyser/capture/CaptureFormatTable.h"

namespace capture {

namespace {

// Detection order: the first family whose signature matches decides.
constexpr const FormatFamily* kFamilies[] = {
    &kNetXrayFamily,     // "XCP", 0 with a version text; "VL", 0, 0
    &kSnifferDosFamily,  // "TRSNIFF data    "
    &kSnoopFamily,       // "snoop", 0 with a version of 1 to 5
    &kPcapFamily,        // the libpcap magics with version 2.4
    &kNetmonFamily,      // "RTSS" / "GMBU" with major version 1 / 2
    &kVisualFamily,      // 0x05, "VNF"
    &kDnmcFamily,        // "DNMC" and 12 zero bytes
    &k5ViewsFamily,      // 0xAAAAAAAA, version and file type words
    &kPcapngFamily,      // 0x0A0D0D0A with a byte-order mark
};

}  // namespace

std::span<const FormatFamily* const> FormatFamilies() { return kFamilies; }

const FormatFamily* FamilyOf(int32_t format) {
    if (!IsKnownCaptureFormat(format)) return nullptr;
    for (const FormatFamily* family : kFamilies)
        if ((family->codes >> format) & 1u) return family;
    return nullptr;
}

}  // namespace capture
