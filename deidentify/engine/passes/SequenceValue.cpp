/*
 * Finds elements whose plain value may really be a list of items and turns such a value into a
 * sequence. MayHideSequence is the cheap test on VR and first bytes; ReadValueAsItems does the
 * work, handing the bytes to ParseItems in up to two encodings. Each attempt parses a copy of its
 * own and must pass every check there, and the node is changed only after one has succeeded, so a
 * failure costs nothing but time.
 */
#include "deidentify/engine/passes/SequenceValue.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/DcmDataSetReader.h"
#include "core/DcmElem.h"
#include "core/DcmHandle.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "deidentify/engine/passes/ElementValue.h"

namespace {

constexpr uint16_t kSQ = DcmVRCode('S', 'Q');
constexpr uint16_t kUN = DcmVRCode('U', 'N');

// Deeper than any list the reader builds under maxDepth sequences (items count as levels here).
constexpr int kMaxCheckDepth = 1024;

// Whether every element of an explicit VR parse carries a standard VR: bytes of another
// encoding read as explicit VR give letters no writer puts there.
bool VRsStandard(const DcmElemNode* list, int depth) {
    if (depth > kMaxCheckDepth) return false;
    for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
        // Nodes of the item group are exempt because item and delimiter tags carry no VR in the
        // encoding; their children are still checked.
        if (node->group != kDcmItemGroup && !IsStandardVR(node->vr)) return false;
        if (node->hasChildren != 0 && !VRsStandard(node->children, depth + 1)) return false;
    }
    return true;
}

bool IsPixelOrOverlayData(const DcmElemNode& node) {
    // The mask drops the low bits of the group except the odd bit, so 6000, 6002 up to 60FE match
    // while a private group such as 6001 does not.
    return node.group == 0x7FE0 || ((node.group & 0xFF01) == 0x6000 && node.element == 0x3000);
}

// One attempt: the bytes as an item list in one encoding; items holds them when it worked.
bool ParseItems(const uint8_t* bytes, uint32_t length, bool explicitVR, DcmByteOrder order, uint32_t maxDepth,
                DcmElemNodeList& items) {
    // The source takes the buffer over, so every attempt needs a fresh copy. Without memory for it
    // the attempt merely counts as failed instead of throwing.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length]);
    if (!copy) return false;
    std::memcpy(copy.get(), bytes, length);
    DcmMemorySourceBuffer source(std::move(copy), length, order);
    DcmReadOptions options = DcmReadOptionsWithoutSecondAttempt();
    options.maxDepth = maxDepth;
    DcmDiagText diagnostics(256);
    int32_t consumed = 0;
    const int status = explicitVR
                           ? DcmParseExplicit(&source, &items.head(), consumed, &diagnostics, nullptr, &options)
                           : DcmParseImplicit(&source, &items.head(), consumed, &diagnostics, nullptr, &options);
    // A good status is not enough: a diagnostic, or bytes left over behind the last item, also
    // shows that the encoding was guessed wrong.
    if (status != 0 || !diagnostics.empty() || static_cast<uint32_t>(consumed) != length ||
        HasReadDefects(items.head(), 0)) {
        return false;
    }
    for (const DcmElemNode* item = items.head(); item != nullptr; item = item->next) {
        if (item->group != kDcmItemGroup || item->element != kDcmItemElement) return false;
    }
    if (!WholenessFault(items.head(), true).empty()) return false;
    return !explicitVR || VRsStandard(items.head(), 0);
}

}  // namespace

bool MayHideSequence(const DcmElemNode& node, uint16_t dictionaryVR) {
    if (!HasValue(node) || IsPixelOrOverlayData(node) || node.group == kDcmItemGroup) return false;
    // With SQ in the dictionary the first bytes are not looked at, since the item tag may stand
    // there in another byte order; UN and values without VR must show it below.
    if (dictionaryVR == kSQ && node.vr != kSQ) return true;
    if (node.vr != kUN && node.vr != kDcmNoVR) return false;
    static constexpr uint8_t kItemTag[4] = {0xFE, 0xFF, 0x00, 0xE0};
    // Eight bytes are the tag and length of one item, the least an item list can hold.
    return node.valueLength >= 8 && std::memcmp(node.value, kItemTag, 4) == 0;
}

bool ReadValueAsItems(DcmElemNode& node, bool bigEndian, uint32_t maxDepth) {
    if (!HasValue(node)) return false;
    // The reader turned the units of a binary VR into machine order: back to the file's.
    const uint32_t unit = bigEndian && node.vr != kDcmNoVR ? DcmSwapUnitOfVR(node.vr) : 0;
    std::vector<uint8_t> asInFile;
    if (unit != 0) {
        asInFile.assign(node.value, node.value + node.valueLength);
        DcmSwapBytes(unit, node.valueLength, asInFile.data());
    }
    const uint8_t* bytes = unit != 0 ? asInFile.data() : node.value;
    const DcmByteOrder explicitOrder = bigEndian && node.vr != kDcmNoVR ? DcmBigEndian : DcmLittleEndian;
    const bool explicitFirst = node.vr != kUN && node.vr != kDcmNoVR;
    DcmElemNodeList items;
    bool read = false;
    for (int attempt = 0; attempt < 2 && !read; ++attempt) {
        // For OB explicitFirst is true, giving explicit then implicit; for UN it is false, giving
        // implicit then explicit.
        const bool explicitVR = (attempt == 0) == explicitFirst;
        // Drops whatever a failed first attempt left in the list before the parser fills it again.
        items = DcmElemNodeList();
        read = ParseItems(bytes, node.valueLength, explicitVR, explicitVR ? explicitOrder : DcmLittleEndian, maxDepth,
                          items);
    }
    if (!read) return false;
    // From here on nothing can fail: the old bytes are no longer needed, and node takes over the
    // parsed list.
    DcmFreeNodeValue(node.value);
    node.value = nullptr;
    node.children = items.Release();
    node.hasChildren = 1;
    node.vr = kSQ;
    return true;
}
