/*
 * Takes records out of a DICOMDIR tree and repairs the links between those that stay. Links are
 * read as one-based record numbers, so DcmDirOffsetsToRecordNumbers has to run first and
 * DcmDirRecordNumbersToOffsets afterwards. RemoveDirRecords rebuilds the hierarchy from the links,
 * spreads removals down to the records below and up to records left with nothing below, then
 * relinks, unlinks and renumbers in that order. Until its last loop the links hold old numbers,
 * which lets the steps share one set of indexes.
 */
#include "deidentify/engine/passes/DicomDirRecords.h"

#include <cstring>

#include "deidentify/engine/passes/DicomDirOffsets.h"
#include "deidentify/engine/passes/ElementValue.h"

namespace {

// Both marks are negative, so Chain ends at either with one test.
constexpr int64_t kNone = -1;     // an offset of 0: no record
constexpr int64_t kUnknown = -2;  // a value that names no record of the sequence

// Takes null so that a lookup that found nothing can be passed straight in.
bool IsOffsetValue(const DcmElemNode* node) {
    return node != nullptr && node->hasChildren == 0 && node->value != nullptr && node->valueLength >= 4 &&
           node->valueLength != kDcmUndefinedLength;
}

uint32_t ReadNumber(const DcmElemNode& node) {
    uint32_t v = 0;
    std::memcpy(&v, node.value, 4);
    return v;
}

void WriteNumber(DcmElemNode& node, uint32_t v) { std::memcpy(node.value, &v, 4); }

DcmElemNode* Child(const DcmElemNode& record, uint16_t group, uint16_t element) {
    if (record.hasChildren == 0) return nullptr;
    for (DcmElemNode* node = record.children; node != nullptr; node = node->next) {
        if (node->group == group && node->element == element) return node;
    }
    return nullptr;
}

DcmElemNode* OffsetChild(const DcmElemNode& record, uint16_t element) {
    DcmElemNode* node = Child(record, 0x0004, element);
    return IsOffsetValue(node) ? node : nullptr;
}

// The record index a record number names, kNone for 0, kUnknown for anything else.
int64_t Target(const DcmElemNode* offset, size_t count) {
    if (offset == nullptr) return kUnknown;
    const uint32_t n = ReadNumber(*offset);
    if (n == 0) return kNone;
    // With 3 records, number 3 gives index 2 and number 4 gives kUnknown. The 64-bit result has
    // room for every 32-bit number beside the negative marks.
    return n <= count ? static_cast<int64_t>(n) - 1 : kUnknown;
}

// One chain of records: from the first, along (0004,1400), each record once.
std::vector<size_t> Chain(int64_t first, const std::vector<DcmElemNode*>& next, size_t count) {
    std::vector<size_t> chain;
    std::vector<bool> seen(count, false);
    // The seen test ends a looping chain: links from 1 to 2, 2 to 3 and 3 to 2 give the indexes 0,
    // 1, 2. A record without a usable link ends it too, as Target gives kUnknown for null.
    for (int64_t at = first; at >= 0 && !seen[static_cast<size_t>(at)];) {
        const size_t i = static_cast<size_t>(at);
        seen[i] = true;
        chain.push_back(i);
        at = Target(next[i], count);
    }
    return chain;
}

}  // namespace

std::string DirRecordText(const DcmElemNode& record, uint16_t group, uint16_t element) {
    const DcmElemNode* node = Child(record, group, element);
    return node == nullptr ? std::string() : ValueText(*node);
}

// drop is asked once for each record, before anything changes; if it selects none, the tree is
// left untouched. Removed records are released, so pointers into them must not be kept past this
// call.
std::vector<RemovedDirRecord> RemoveDirRecords(DcmElemNode* tree,
                                               const std::function<bool(const DcmElemNode& record)>& drop) {
    std::vector<RemovedDirRecord> out;
    DcmElemNode* sequence = nullptr;
    DcmElemNode* firstOffset = nullptr;
    DcmElemNode* lastOffset = nullptr;
    for (DcmElemNode* node = tree; node != nullptr; node = node->next) {
        if (node->group != 0x0004) continue;
        if (node->element == 0x1200 && IsOffsetValue(node)) firstOffset = node;
        if (node->element == 0x1202 && IsOffsetValue(node)) lastOffset = node;
        if (node->element == 0x1220 && node->hasChildren != 0) sequence = node;
    }
    if (sequence == nullptr) return out;
    std::vector<DcmElemNode*> records;
    for (DcmElemNode* item = sequence->children; item != nullptr; item = item->next) {
        if (item->group == kDcmItemGroup && item->element == kDcmItemElement) records.push_back(item);
    }
    const size_t count = records.size();
    std::vector<DcmElemNode*> next(count), lower(count);
    std::vector<bool> removed(count, false);
    // The default is the reason for the records drop selects; the two spreading steps below
    // overwrite it for theirs.
    std::vector<RemovedDirRecord::Why> why(count, RemovedDirRecord::Why::FileMissing);
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        next[i] = OffsetChild(*records[i], 0x1400);
        lower[i] = OffsetChild(*records[i], 0x1420);
        removed[i] = drop(*records[i]);
        any = any || removed[i];
    }
    if (!any) return out;

    // The hierarchy: the top-level chain and each record's lower-level chain; a record reached
    // twice (a damaged set) belongs to where it was met first.
    const std::vector<size_t> top = Chain(Target(firstOffset, count), next, count);
    std::vector<std::vector<size_t>> below(count);
    constexpr int64_t kNoParent = -1;
    constexpr int64_t kTop = -2;
    std::vector<int64_t> parent(count, kNoParent);
    // Marked before the walk, so a lower-level link cannot claim a top-level record as its child.
    for (size_t i : top) parent[i] = kTop;
    for (size_t i = 0; i < count; ++i) {
        below[i] = Chain(Target(lower[i], count), next, count);
    }
    // Parents before children: breadth first from the top-level chain, then from every record
    // no chain reaches.
    std::vector<size_t> order;
    std::vector<bool> placed(count, false);
    auto walkFrom = [&](size_t start) {
        size_t at = order.size();
        order.push_back(start);
        placed[start] = true;
        for (; at < order.size(); ++at) {
            // order is both the result and the queue being worked through. The index is copied
            // rather than referenced because push_back may move the elements.
            const size_t i = order[at];
            for (size_t c : below[i]) {
                if (placed[c] || parent[c] != kNoParent) continue;
                parent[c] = static_cast<int64_t>(i);
                placed[c] = true;
                order.push_back(c);
            }
        }
    };
    for (size_t i : top) {
        if (!placed[i]) walkFrom(i);
    }
    for (size_t i = 0; i < count; ++i) {
        if (!placed[i] && parent[i] == kNoParent) walkFrom(i);
    }

    // One pass is enough because a parent stands before its children in order: if record 1 goes, 2
    // below it is marked and, when its turn comes, 3 below 2.
    for (size_t i : order) {
        if (!removed[i]) continue;
        for (size_t c : below[i]) {
            if (parent[c] == static_cast<int64_t>(i) && !removed[c]) {
                removed[c] = true;
                why[c] = RemovedDirRecord::Why::RecordAbove;
            }
        }
    }
    // Going backwards, children come before their parents, so emptiness climbs: with image 3 gone,
    // its series 2 goes and then patient 1. A record that has a File ID element or had no record
    // below it stays.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const size_t i = *it;
        if (removed[i] || below[i].empty() || Child(*records[i], 0x0004, 0x1500) != nullptr) continue;
        bool allGone = true;
        for (size_t c : below[i]) allGone = allGone && removed[c];
        if (allGone) {
            removed[i] = true;
            why[i] = RemovedDirRecord::Why::NothingBelow;
        }
    }

    // Relink each chain that stays around its removed records (old numbers; renumbered below).
    // A chain that lost no record is left as it is; the last record that stays ends its chain.
    auto relink = [&](DcmElemNode* head, DcmElemNode* last, const std::vector<size_t>& chain) {
        std::vector<size_t> kept;
        for (size_t i : chain) {
            if (!removed[i]) kept.push_back(i);
        }
        if (kept.size() == chain.size()) return false;
        // For a chain 1, 2, 3 that loses 2, the head stays 1, record 1 gets 3 as its next and last
        // becomes 3. If it loses 3 instead, record 2 gets 0.
        if (head != nullptr) WriteNumber(*head, kept.empty() ? 0u : static_cast<uint32_t>(kept.front() + 1));
        for (size_t k = 0; k < kept.size(); ++k) {
            if (next[kept[k]] == nullptr) continue;
            if (k + 1 < kept.size()) {
                WriteNumber(*next[kept[k]], static_cast<uint32_t>(kept[k + 1] + 1));
            } else if (kept[k] != chain.back()) {
                WriteNumber(*next[kept[k]], 0u);
            }
        }
        if (last != nullptr) WriteNumber(*last, kept.empty() ? 0u : static_cast<uint32_t>(kept.back() + 1));
        return true;
    };
    relink(firstOffset, lastOffset, top);
    for (size_t i = 0; i < count; ++i) {
        if (!removed[i]) relink(lower[i], nullptr, below[i]);
    }

    // Unlink the removed records, then renumber every record number for the records left.
    std::vector<uint32_t> renumbered(count, 0);
    uint32_t number = 0;
    for (size_t i = 0; i < count; ++i) {
        // Removed records keep 0, the mark for no record. With record 2 of 4 removed the table
        // reads 1, 0, 2, 3.
        if (!removed[i]) renumbered[i] = ++number;
    }
    std::vector<DcmElemNode*> offsets;
    if (firstOffset != nullptr) offsets.push_back(firstOffset);
    if (lastOffset != nullptr) offsets.push_back(lastOffset);
    size_t index = 0;
    for (DcmElemNode *previous = nullptr, *item = sequence->children; item != nullptr;) {
        DcmElemNode* following = item->next;
        const bool isRecord = item->group == kDcmItemGroup && item->element == kDcmItemElement;
        if (isRecord && removed[index]) {
            RemovedDirRecord gone;
            gone.number = static_cast<uint32_t>(index + 1);
            gone.type = DirRecordText(*item, 0x0004, 0x1430);
            gone.fileId = DirRecordText(*item, 0x0004, 0x1500);
            gone.why = why[index];
            out.push_back(std::move(gone));
            if (previous == nullptr) {
                sequence->children = following;
            } else {
                previous->next = following;
            }
            // Cut from the list first, so the node handed to the release no longer links to the
            // items that stay.
            item->next = nullptr;
            DcmReleaseElemNodes(item);
        } else {
            // Collected only from records that stay, so the renumbering below touches no released
            // node.
            if (isRecord) DcmCollectDirOffsets(item->children, offsets);
            previous = item;
        }
        // Counts record items alone, to stay in step with removed and why.
        if (isRecord) ++index;
        item = following;
    }
    // Each link must be mapped exactly once: with record 2 of 4 removed, 3 becomes 2, and a second
    // mapping would turn that into 0.
    for (DcmElemNode* offset : offsets) {
        const uint32_t n = ReadNumber(*offset);
        if (n != 0 && n <= count) WriteNumber(*offset, renumbered[n - 1]);
    }
    return out;
}
