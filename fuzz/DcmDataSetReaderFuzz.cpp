// Fuzz entry for the data-set reader. The first byte chooses the entry point, the encoding and
// the program variant; the rest is the data.
#include <cstddef>
#include <cstdint>

#include "core/DcmDataSetReader.h"
#include "core/DcmElemNode.h"
#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"

namespace {

// Implicit reading needs to know sequences; a few common ones make the fuzzer reach them.
int FuzzVR(uint16_t group, uint16_t element, uint16_t* vr, char*, size_t) {
    const uint32_t tag = (static_cast<uint32_t>(group) << 16) | element;
    uint16_t code = 0;
    switch (tag) {
        case 0x00081140:
        case 0x00081032:
        case 0x0040A730:
        case 0x00089215:
            code = DcmVRCode('S', 'Q');
            break;
        case 0x00100010:
            code = DcmVRCode('P', 'N');
            break;
        default:
            break;
    }
    if (vr) *vr = code;
    return code ? 0 : 1;
}

const bool g_registered = DcmSetVRCallback(&FuzzVR) == 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || !g_registered) return 0;
    const uint8_t selector = data[0];
    const uint8_t* bytes = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1 > 1u << 24 ? 1u << 24 : size - 1);

    DcmReadOptions options;
    if (selector & 0x10) options = DcmReadOptionsWithoutSecondAttempt();
    const DcmByteOrder order = (selector & 0x20) ? DcmBigEndian : DcmLittleEndian;
    DcmMemorySourceBuffer buffer(bytes, length, 0, order);
    DcmElemNodeList list;
    DcmDiagText diag;
    int32_t consumed = 0;
    switch (selector & 0x07) {
        case 0:
        case 1:
        case 2: {
            DcmEncoding encoding = static_cast<DcmEncoding>(DcmImplicitVRLittleEndian + (selector & 0x07));
            (void)DcmParseDataSet(&buffer, &list.head(), encoding, &diag, nullptr, &options);
            break;
        }
        case 3:
        case 4:
            (void)DcmParseImplicit(&buffer, &list.head(), consumed, &diag, nullptr, &options);
            break;
        case 5:
        case 6:
            (void)DcmParseExplicit(&buffer, &list.head(), consumed, &diag, nullptr, &options);
            break;
        default:
            (void)DcmParsePixelItems(&buffer, &list.head(), consumed, &diag, nullptr, &options);
            break;
    }
    // Any status is fine here: only crashes and bounds matter.
    if (consumed < 0 || static_cast<uint32_t>(consumed) > length) __builtin_trap();
    return 0;
}
