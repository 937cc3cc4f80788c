/*
 * Records which groups have a group-length element at each place of a DICOM file.
 * ReadGroupLengthLayout loads the file and Collect walks its nodes recursively, building the place
 * string that GroupsAt is later asked with.
 */
#include "reportbrowser/convert/GroupLengthLayout.h"

#include <algorithm>
#include <cstdio>

#include "core/DcmElemNode.h"
#include "core/DcmFile.h"

namespace {

constexpr uint32_t kMaxDepth = 128;

// Nodes nested deeper than kMaxDepth are left out, which bounds the recursion on deeply nested
// files.
void Collect(const DcmElemNode* list, const std::string& place, GroupLengthLayout& layout, uint32_t depth) {
    if (depth > kMaxDepth) return;
    for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
        if (node->group == kDcmItemGroup) continue;
        // The limit on the group holds only at the top level, where place is empty; inside an item
        // any group counts.
        if (node->element == 0 && node->hasChildren == 0 && (!place.empty() || node->group > 0x0002)) {
            layout.Add(place, node->group);
        }
        if (node->hasChildren == 0) continue;
        const uint32_t tag = (uint32_t{node->group} << 16) | node->element;
        uint32_t number = 0;
        for (const DcmElemNode* item = node->children; item != nullptr; item = item->next) {
            if (item->group != kDcmItemGroup || item->element != kDcmItemElement) continue;
            // Counted before the test for children, so an empty first item still makes the next
            // one number 2.
            ++number;
            if (item->hasChildren != 0) {
                Collect(item->children, GroupLengthLayout::ItemPlace(place, tag, number), layout, depth + 1);
            }
        }
    }
}

}  // namespace

std::string GroupLengthLayout::ItemPlace(const std::string& parent, uint32_t sequenceTag, uint32_t itemNumber) {
    char step[32];
    std::snprintf(step, sizeof step, "%08X.%u", sequenceTag, itemNumber);
    return parent.empty() ? std::string(step) : parent + "/" + step;
}

void GroupLengthLayout::Add(const std::string& place, uint16_t group) {
    std::vector<uint16_t>& groups = groups_[place];
    const auto at = std::lower_bound(groups.begin(), groups.end(), group);
    // Keeps the groups sorted and single: adding 0x0040, 0x0008 and 0x0040 again leaves 0x0008,
    // 0x0040.
    if (at == groups.end() || *at != group) groups.insert(at, group);
}

std::vector<uint16_t> GroupLengthLayout::GroupsAt(const std::string& place) const {
    const auto found = groups_.find(place);
    return found == groups_.end() ? std::vector<uint16_t>() : found->second;
}

GroupLengthLayout ReadGroupLengthLayout(const std::filesystem::path& file) {
    GroupLengthLayout layout;
    DcmElemNode* head = nullptr;
    DcmFileHeader header;
    DcmDiagText diagnostics;
    const int rc = DcmReadFile(file.c_str(), &head, &header, &diagnostics, nullptr);
    // Result 4 also has its nodes collected; any other nonzero result leaves the layout empty.
    if (rc == 0 || rc == 4) Collect(head, std::string(), layout, 0);
    DcmFreeElemNodes(head);
    DcmFreeFileHeader(&header);
    return layout;
}
