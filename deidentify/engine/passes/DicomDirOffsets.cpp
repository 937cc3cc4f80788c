/*
 * Checks the links between DICOMDIR records and rewrites them between byte positions and one-based
 * record numbers. Gather feeds these steps: it lists the offset elements and the sequence items,
 * and an item's place in that list is its record number less one. DcmComputeFileLengths then fills
 * each item's lengthField, which serves as the record's byte position. The caller has hidden
 * sequences read as items, asks for a fault, converts to numbers, changes the tree and converts
 * back. The fault check compares byte positions, so it would misjudge a tree already holding
 * numbers.
 */
#include "deidentify/engine/passes/DicomDirOffsets.h"

#include <cstring>
#include <unordered_map>

#include "core/TextFormat.h"
#include "deidentify/engine/passes/SequenceValue.h"

#include "core/DcmFile.h"

namespace {

// Collect and OddOffset stop below this nesting level, which bounds their recursion; offsets
// nested deeper are neither collected nor checked.
constexpr int kMaxDepth = 200;

// The length test keeps ReadOffset and WriteOffset, which copy four bytes, inside the value
// buffer. A longer value passes here; OddOffset is what reports it.
bool IsOffsetValue(const DcmElemNode& node) {
    return node.hasChildren == 0 && node.value != nullptr && node.valueLength >= 4 &&
           node.valueLength != kDcmUndefinedLength;
}

uint32_t ReadOffset(const DcmElemNode& node) {
    uint32_t v = 0;
    std::memcpy(&v, node.value, 4);
    return v;
}

void WriteOffset(DcmElemNode& node, uint32_t v) { std::memcpy(node.value, &v, 4); }

void Collect(DcmElemNode* list, std::vector<DcmElemNode*>& collection, int depth) {
    if (depth > kMaxDepth) return;
    for (DcmElemNode* node = list; node != nullptr; node = node->next) {
        if (node->hasChildren != 0) {
            Collect(node->children, collection, depth + 1);
        } else if (node->group == 0x0004 && (node->element == 0x1400 || node->element == 0x1420) && IsOffsetValue(*node)) {
            collection.push_back(node);
        }
    }
}

// The offsets to change and the record sequence; false when there is nothing to do.
bool Gather(DcmElemNode* tree, std::vector<DcmElemNode*>& offsets, std::vector<DcmElemNode*>& records) {
    DcmElemNode* sequence = nullptr;
    for (DcmElemNode* node = tree; node != nullptr; node = node->next) {
        // The scan stops early only when the sequence and two offsets are found, since the offsets
        // need not stand ahead of the sequence.
        if (sequence != nullptr && offsets.size() >= 2) break;
        if (node->group != 0x0004) continue;
        if ((node->element == 0x1200 || node->element == 0x1202) && IsOffsetValue(*node)) offsets.push_back(node);
        if (node->element == 0x1220) sequence = node;
    }
    // The top-level offsets may already be in the list when this returns false, so callers leave
    // on false without using it.
    if (sequence == nullptr || sequence->children == nullptr) return false;
    Collect(sequence->children, offsets, 0);
    for (DcmElemNode* item = sequence->children; item != nullptr; item = item->next) {
        if (item->group == kDcmItemGroup && item->element == kDcmItemElement) records.push_back(item);
    }
    return true;
}

}  // namespace

namespace {

bool IsOffsetTag(const DcmElemNode& node) {
    return node.group == 0x0004 &&
           (node.element == 0x1200 || node.element == 0x1202 || node.element == 0x1400 || node.element == 0x1420);
}

// The first offset element at the top level or in a record whose value is not one 32-bit value.
const DcmElemNode* OddOffset(const DcmElemNode* list, int depth) {
    if (depth > kMaxDepth) return nullptr;
    for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
        if (node->hasChildren != 0) {
            if (const DcmElemNode* odd = OddOffset(node->children, depth + 1); odd != nullptr) return odd;
        } else if (IsOffsetTag(*node) && node->valueLength != 0 && node->valueLength != 4) {
            // An empty offset is let through as no link. A value of 8 bytes is reported, though
            // IsOffsetValue would accept it and ReadOffset would see just its first four bytes.
            return node;
        }
    }
    return nullptr;
}

}  // namespace

void DcmDirReadHiddenRecords(DcmElemNode* tree, bool bigEndian) {
    for (DcmElemNode* node = tree; node != nullptr; node = node->next) {
        if (node->group == 0x0004 && node->element == 0x1220 && MayHideSequence(*node, DcmVRCode('S', 'Q'))) {
            ReadValueAsItems(*node, bigEndian, 128);
        }
    }
}

std::string DcmDirOffsetsFault(DcmElemNode* tree, const DcmFileHeader& header) {
    std::vector<DcmElemNode*> offsets, records;
    if (!Gather(tree, offsets, records)) {
        // No records (a DICOMDIR cut before its record sequence, say): an offset to one names none.
        for (const DcmElemNode* node = tree; node != nullptr; node = node->next) {
            if (node->group == 0x0004 && (node->element == 0x1200 || node->element == 0x1202) &&
                IsOffsetValue(*node) && ReadOffset(*node) != 0) {
                return FormatText("The DICOMDIR offset %04X%04X (%u) names no record.", node->group, node->element,
                                  ReadOffset(*node));
            }
        }
        // A directory by its class without the sequence of its records: readers refuse it.
        bool records = false, directory = false;
        for (const DcmElemNode* node = tree; node != nullptr; node = node->next) {
            // Presence alone counts, so a directory whose sequence is empty passes as long as its
            // offsets are 0.
            if (node->group == 0x0004 && node->element == 0x1220) records = true;
            if (node->group == 0x0002 && node->element == 0x0002 && node->hasChildren == 0 && node->value != nullptr &&
                node->valueLength != kDcmUndefinedLength) {
                // Trailing NULs and blanks are padding and would make the comparison below fail.
                std::string uid(reinterpret_cast<const char*>(node->value), node->valueLength);
                while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
                directory = uid == "1.2.840.10008.1.3.10";
            }
        }
        if (directory && !records) return "The DICOMDIR holds no Directory Record Sequence (00041220).";
        return {};
    }
    if (const DcmElemNode* odd = OddOffset(tree, 0); odd != nullptr) {
        return FormatText("The DICOMDIR offset %04X%04X is no single 32-bit value.", odd->group, odd->element);
    }
    // Readers tell a record by its type.
    for (size_t i = 0; i < records.size(); ++i) {
        const DcmElemNode* type = records[i]->children;
        while (type != nullptr && !(type->group == 0x0004 && type->element == 0x1430)) type = type->next;
        if (type == nullptr || type->hasChildren != 0 || type->value == nullptr || type->valueLength == 0) {
            return FormatText("The DICOMDIR record %zu has no Directory Record Type (0004,1430).", i + 1);
        }
    }
    // The positions are worked out from the tree as read, so an offset matches a record only if
    // the file was laid out the way this computes it.
    DcmComputeFileLengths(tree, header);
    std::unordered_map<uint32_t, size_t> recordAt;
    for (size_t i = 0; i < records.size(); ++i) recordAt.emplace(records[i]->lengthField, i);
    for (const DcmElemNode* offset : offsets) {
        const uint32_t v = ReadOffset(*offset);
        if (v != 0 && recordAt.count(v) == 0) {
            return FormatText("The DICOMDIR offset %04X%04X (%u) names no record.", offset->group, offset->element, v);
        }
    }
    // Each record's next and lower-level records, as record indexes (records.size() for none).
    const size_t none = records.size();
    // Both 0 and a position without a record end a chain here; the check above has already refused
    // the second for the collected offsets.
    auto indexOf = [&](uint32_t v) {
        const auto it = v == 0 ? recordAt.end() : recordAt.find(v);
        return it == recordAt.end() ? none : it->second;
    };
    auto link = [&](const DcmElemNode* list, uint16_t element) {
        for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
            if (node->group == 0x0004 && node->element == element && IsOffsetValue(*node)) {
                return indexOf(ReadOffset(*node));
            }
        }
        return none;
    };
    size_t first = none;
    for (const DcmElemNode* node = tree; node != nullptr; node = node->next) {
        if (node->group == 0x0004 && node->element == 0x1200 && IsOffsetValue(*node)) {
            first = indexOf(ReadOffset(*node));
            break;
        }
    }
    // Every chain of records is followed once; a record met again would be read again (a loop
    // when it lies on the way back).
    std::vector<bool> visited(records.size(), false);
    // Lower-level chains wait on this stack while the current chain is followed to its end, so
    // deep hierarchies need no recursion. With record 1 linking on to 2 and down to 3, the order
    // is 1, 2, 3; if 3 linked on to 2, the message would name record 2. Records that no link
    // reaches are not a fault.
    std::vector<size_t> chains{first};
    while (!chains.empty()) {
        size_t at = chains.back();
        chains.pop_back();
        for (; at != none; at = link(records[at]->children, 0x1400)) {
            if (visited[at]) return FormatText("The DICOMDIR offsets lead to record %zu twice.", at + 1);
            visited[at] = true;
            if (const size_t lower = link(records[at]->children, 0x1420); lower != none) chains.push_back(lower);
        }
    }
    return {};
}

void DcmCollectDirOffsets(DcmElemNode* list, std::vector<DcmElemNode*>& collection) { Collect(list, collection, 0); }

int DcmDirOffsetsToRecordNumbers(DcmElemNode* tree, const DcmFileHeader& header) {
    std::vector<DcmElemNode*> offsets, records;
    if (!Gather(tree, offsets, records)) return 0;
    DcmComputeFileLengths(tree, header);
    // Each offset is read and replaced once, so a number just written is never taken for a
    // position. With records at 400 and 520, an offset of 520 becomes 2.
    for (DcmElemNode* offset : offsets) {
        const uint32_t v = ReadOffset(*offset);
        if (v == 0) continue;
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i]->lengthField == v) {
                WriteOffset(*offset, static_cast<uint32_t>(i + 1));
                break;
            }
        }
    }
    return 0;
}

// The positions hold for the tree as it stands at this call, so changes of length ahead of a
// record have to be made before it.
int DcmDirRecordNumbersToOffsets(DcmElemNode* tree, const DcmFileHeader& header) {
    std::vector<DcmElemNode*> offsets, records;
    if (!Gather(tree, offsets, records)) return 0;
    DcmComputeFileLengths(tree, header);
    for (DcmElemNode* offset : offsets) {
        const uint32_t n = ReadOffset(*offset);
        // Number n takes the position of item n - 1; 0 stays 0, the mark for no record.
        if (n != 0 && n <= records.size()) WriteOffset(*offset, records[n - 1]->lengthField);
        if (offset->vr != kDcmNoVR) offset->vr = DcmVRCode('U', 'L');
    }
    return 0;
}
