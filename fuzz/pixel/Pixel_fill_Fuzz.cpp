// The area fill, embedded overlay clearing and the value range over fuzzed image attributes and
// pixel values: the first 24 bytes are the attributes and one area, the rest the pixel data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/DcmElemNode.h"
#include "deidentify/pixel/AreaFill.h"
#include "deidentify/pixel/PixelValueRange.h"

namespace {

// The link argument is a reference to the caller's tail pointer: the node is hung where it points,
// then it moves on to the new node's next field, so repeated calls append in order without walking
// the list. The value is copied, so the caller's bytes need not outlive the call.
void Add(DcmElemNode**& link, uint16_t group, uint16_t element, const void* bytes, uint32_t length) {
    DcmElemNode* node = DcmNewElemNode();
    node->group = group;
    node->element = element;
    node->valueLength = length;
    node->value = DcmAllocNodeValue(length);
    // An input of exactly 24 bytes gives pixel data of length 0, and nothing is copied then.
    if (length > 0) std::memcpy(node->value, bytes, length);
    *link = node;
    link = &node->next;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 24) return 0;
    uint16_t words[8];
    std::memcpy(words, data, 16);
    ImageInfo info;
    // The remainders keep the image small but still let through values such as 0 rows or 47 bits,
    // so the layout check gets something to refuse.
    info.samplesPerPixel = static_cast<uint16_t>(words[0] % 5);
    info.photometric = static_cast<PhotometricKind>(words[1] % 14);
    info.rows = static_cast<uint16_t>(words[2] % 300);
    info.columns = static_cast<uint16_t>(words[3] % 300);
    info.bitsAllocated = static_cast<uint16_t>(words[4] % 48);
    info.bitsStored = static_cast<uint16_t>(words[5] % 48);
    info.highBit = static_cast<uint16_t>(words[6] % 48);
    info.frames = words[7] % 4;
    info.planarConfiguration = static_cast<uint8_t>(data[16] & 1);
    CPixelEraseArea area;
    // A signed byte times 4 puts the corner between -512 and 508, so an area can begin outside an
    // image of at most 299 by 299.
    area.left = static_cast<int8_t>(data[17]) * 4;
    area.top = static_cast<int8_t>(data[18]) * 4;
    area.right = area.left + data[19];
    area.bottom = area.top + data[20];
    area.kind = data[21] % 3;
    area.fillValue = std::to_string(static_cast<int8_t>(data[22]) * 1000);
    std::vector<uint8_t> pixels(data + 24, data + size);
    OverlayInfoCache cache;
    // The layout is checked first, so the byte count is taken only for an accepted one, and the
    // fill runs only when the pixels cover it.
    if (PixelLayoutProblem(info).empty() && PixelBufferBytes(info) <= pixels.size()) {
        (void)ApplyPixelAreas(pixels.data(), pixels.size(), data[23] & 1 ? DcmVRCode('O', 'W') : DcmVRCode('O', 'B'),
                              info, {area}, 100, 0, cache, nullptr, 0, nullptr);
    }
    // The same attributes as elements, for the value range.
    DcmElemNode* head = nullptr;
    DcmElemNode** link = &head;
    Add(link, 0x0028, 0x0002, &info.samplesPerPixel, 2);
    // The frame count goes in as decimal text, the 16-bit attributes as two raw bytes in host
    // order.
    const std::string frames = std::to_string(info.frames);
    Add(link, 0x0028, 0x0008, frames.data(), static_cast<uint32_t>(frames.size()));
    Add(link, 0x0028, 0x0010, &info.rows, 2);
    Add(link, 0x0028, 0x0011, &info.columns, 2);
    Add(link, 0x0028, 0x0100, &info.bitsAllocated, 2);
    Add(link, 0x0028, 0x0101, &info.bitsStored, 2);
    Add(link, 0x0028, 0x0102, &info.highBit, 2);
    // Bit 7 of byte 16 gives 0 or 1; bit 0 of the same byte is the planar configuration.
    const uint16_t representation = data[16] >> 7;
    Add(link, 0x0028, 0x0103, &representation, 2);
    Add(link, 0x7FE0, 0x0010, data + 24, static_cast<uint32_t>(size - 24));
    int32_t largest = 0;
    int32_t smallest = 0;
    (void)ComputePixelValueRange(head, largest, smallest);
    DcmReleaseElemNodes(head);
    return 0;
}
