/*
 * Puts linked lists of elements into ascending tag order by relinking their nodes, without copying
 * any. SortList handles the items below a list before the list itself, adding up the lists it had
 * to change, while the same string travels through all levels and keeps the first pair found.
 */
#include "deidentify/engine/passes/TagOrder.h"

#include <algorithm>
#include <vector>

#include "core/TextFormat.h"

namespace {

constexpr int kMaxDepth = 1024;

// Delimitation (and any other item-group) nodes stay at the end of their list.
uint64_t SortKey(const DcmElemNode* node) {
    // One above the largest possible tag key, FFFFFFFF, so these nodes sort behind every element.
    if (node->group == kDcmItemGroup) return uint64_t{1} << 32;
    return (static_cast<uint64_t>(node->group) << 16) | node->element;
}

size_t SortList(DcmElemNode*& head, std::string& first, int depth) {
    if (depth > kMaxDepth) return 0;
    size_t sorted = 0;
    std::vector<DcmElemNode*> nodes;
    for (DcmElemNode* node = head; node != nullptr; node = node->next) {
        nodes.push_back(node);
        const bool pixelData = node->group == 0x7FE0 && node->element == 0x0010;
        if (node->hasChildren == 0 || pixelData || node->group == kDcmItemGroup) continue;
        for (DcmElemNode* item = node->children; item != nullptr; item = item->next) {
            if (item->group == kDcmItemGroup && item->element == kDcmItemElement && item->hasChildren != 0) {
                sorted += SortList(item->children, first, depth + 1);
            }
        }
    }
    const auto byTag = [](const DcmElemNode* a, const DcmElemNode* b) { return SortKey(a) < SortKey(b); };
    const auto outOfOrder = std::is_sorted_until(nodes.begin(), nodes.end(), byTag);
    if (outOfOrder == nodes.end()) return sorted;
    // Nested lists are done by now, so a pair inside an item is named before one in the list
    // around it.
    if (first.empty()) {
        const DcmElemNode* before = *(outOfOrder - 1);
        const DcmElemNode* after = *outOfOrder;
        first = FormatText("%04X%04X before %04X%04X", before->group, before->element, after->group, after->element);
    }
    std::stable_sort(nodes.begin(), nodes.end(), byTag);
    // The last node must end in null, or its old link could close a loop.
    for (size_t i = 0; i < nodes.size(); ++i) nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
    head = nodes.front();
    return sorted + 1;
}

}  // namespace

size_t SortElementsByTag(DcmElemNode*& head, std::string& first) { return SortList(head, first, 0); }
