/*
 * Groups the fragment items of encapsulated pixel data into frames and writes changed frames back
 * into the same element tree. AssignFragments builds the grouping, JoinFrame and ReplaceFrame work
 * on one frame of it, and RebuildOffsetTable recomputes positions from the items left. The
 * grouping holds pointers into the tree and owns nothing, so it is valid only while those items
 * stay there. Rebuild the table after the last ReplaceFrame, since each replacement can shift the
 * frames behind it.
 */
#include "deidentify/pixel/EncapsulatedFrames.h"

#include <cstring>

namespace {

bool IsItem(const DcmElemNode* node) {
    return node->group == kDcmItemGroup && node->element == kDcmItemElement;
}

// An item takes 8 bytes of tag and length ahead of its value, so a 100-byte fragment moves the
// position by 108. The offset table counts these headers too.
uint64_t ItemBytes(const DcmElemNode* node) {
    return (node->value == nullptr || node->valueLength == kDcmUndefinedLength ? 0 : node->valueLength) + 8u;
}

bool StartsWithSoi(const DcmElemNode* node) {
    return node->value != nullptr && node->valueLength != kDcmUndefinedLength && node->valueLength >= 2 &&
           node->value[0] == 0xFF && node->value[1] == 0xD8;
}

}  // namespace

std::string AssignFragments(DcmElemNode* pixelData, int32_t frameCount, bool jpeg, EncapsulatedFrames& out) {
    out = EncapsulatedFrames{};
    if (pixelData == nullptr || pixelData->hasChildren == 0) return "The pixel data holds no fragments.";
    std::vector<DcmElemNode*> fragments;
    for (DcmElemNode* node = pixelData->children; node != nullptr; node = node->next) {
        if (!IsItem(node)) continue;
        if (node->hasChildren != 0) return "A fragment of the pixel data is not a plain item.";
        // The first item is taken as the offset table even when it is empty; the items after it
        // are fragments.
        if (out.offsetTable == nullptr) {
            out.offsetTable = node;
        } else {
            fragments.push_back(node);
        }
    }
    if (out.offsetTable == nullptr) return "The pixel data has no offset table.";
    if (frameCount < 1 || fragments.empty()) return "The pixel data holds no frames.";
    const uint64_t frames = static_cast<uint64_t>(frameCount);
    const DcmElemNode* table = out.offsetTable;
    const uint32_t tableLength = table->value == nullptr ? 0 : table->valueLength;
    // A table with entries is decisive: if it does not fit, the call fails instead of falling back
    // to the guesses below.
    if (tableLength > 0) {
        if (tableLength == kDcmUndefinedLength || tableLength % 4 != 0 || tableLength / 4 != frames) {
            return "The offset table does not fit the number of frames.";
        }
        // Entry i must be the position of a fragment (counted from the end of the table), the
        // first 0 and each further one beyond the one before.
        std::vector<uint64_t> starts;
        uint64_t position = 0;
        size_t k = 0;
        for (uint64_t i = 0; i < frames; ++i) {
            uint32_t entry = 0;
            std::memcpy(&entry, table->value + 4 * i, 4);
            while (k < fragments.size() && position < entry) position += ItemBytes(fragments[k++]);
            if (k >= fragments.size() || position != entry || (i == 0 && entry != 0) ||
                (!starts.empty() && starts.back() == k)) {
                return "The offset table disagrees with the fragments.";
            }
            starts.push_back(k);
        }
        // The end mark lets the last frame use the same starts[i] to starts[i + 1] range as the
        // others.
        starts.push_back(fragments.size());
        for (uint64_t i = 0; i < frames; ++i) {
            out.frames.emplace_back(fragments.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                                    fragments.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]));
        }
        return {};
    }
    if (fragments.size() == frames) {
        for (DcmElemNode* fragment : fragments) out.frames.push_back({fragment});
        return {};
    }
    // The first fragment must open a frame, otherwise out.frames.back() below would be called on
    // an empty list.
    if (jpeg && StartsWithSoi(fragments.front())) {
        for (DcmElemNode* fragment : fragments) {
            if (StartsWithSoi(fragment)) out.frames.emplace_back();
            out.frames.back().push_back(fragment);
        }
        if (out.frames.size() == frames) return {};
    }
    // The JPEG attempt may have left a grouping with the wrong number of frames.
    out.frames.clear();
    return "The fragments cannot be assigned to frames.";
}

std::vector<uint8_t> JoinFrame(const EncapsulatedFrames& frames, size_t index) {
    std::vector<uint8_t> bytes;
    for (const DcmElemNode* item : frames.frames[index]) {
        if (item->value != nullptr && item->valueLength != kDcmUndefinedLength) {
            bytes.insert(bytes.end(), item->value, item->value + item->valueLength);
        }
    }
    return bytes;
}

bool ReplaceFrame(DcmElemNode* pixelData, EncapsulatedFrames& frames, size_t index, const std::vector<uint8_t>& bytes) {
    // An odd size gains one byte, 7 becoming 8. The result must stay below the value reserved for
    // undefined length.
    const uint64_t even = bytes.size() + bytes.size() % 2;
    if (bytes.empty() || even >= kDcmUndefinedLength) return false;
    // The new value is allocated before the old one is freed, so a failure leaves the frame as it
    // was.
    uint8_t* value = DcmAllocNodeValue(static_cast<uint32_t>(even));
    if (value == nullptr) return false;
    std::memcpy(value, bytes.data(), bytes.size());
    if (even != bytes.size()) value[bytes.size()] = 0;
    std::vector<DcmElemNode*>& items = frames.frames[index];
    DcmElemNode* first = items.front();
    DcmFreeNodeValue(first->value);
    first->value = value;
    first->valueLength = static_cast<uint32_t>(even);
    first->lengthField = first->valueLength;
    for (size_t i = 1; i < items.size(); ++i) {
        // Walking the links rather than the nodes lets the first child be unlinked like any other.
        for (DcmElemNode** link = &pixelData->children; *link != nullptr; link = &(*link)->next) {
            if (*link == items[i]) {
                DcmElemNode* gone = *link;
                *link = gone->next;
                // Cut off from its successors first, so the release gets a chain of one and not
                // the rest of the pixel data.
                gone->next = nullptr;
                DcmReleaseElemNodes(gone);
                break;
            }
        }
    }
    // The removed items are gone, so the grouping must drop its pointers to them;
    // RebuildOffsetTable then counts just the item that remains.
    items.resize(1);
    return true;
}

bool RebuildOffsetTable(EncapsulatedFrames& frames) {
    DcmElemNode* table = frames.offsetTable;
    if (table == nullptr || table->value == nullptr || table->valueLength == 0) return true;
    const uint64_t bytes = 4 * uint64_t{frames.frames.size()};
    // A table of the right size is overwritten in place, which needs no memory.
    uint8_t* value = table->valueLength == bytes ? table->value : DcmAllocNodeValue(static_cast<uint32_t>(bytes));
    if (value == nullptr) return false;
    uint64_t position = 0;
    for (size_t i = 0; i < frames.frames.size(); ++i) {
        const uint32_t entry = static_cast<uint32_t>(position);
        std::memcpy(value + 4 * i, &entry, 4);
        for (const DcmElemNode* item : frames.frames[i]) position += ItemBytes(item);
    }
    if (value != table->value) {
        DcmFreeNodeValue(table->value);
        table->value = value;
        table->valueLength = static_cast<uint32_t>(bytes);
        table->lengthField = table->valueLength;
    }
    return true;
}
