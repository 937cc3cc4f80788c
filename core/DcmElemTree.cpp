/*
 * Searches and edits node lists linked through next, whose nodes may hold child lists. The two
 * lookups only read: one scans a single level for an exact tag, the other descends into children
 * and compares each tag as text against a mask. Insertion walks one level, comparing tags as
 * 32-bit numbers, and relies on the list already being in ascending order, because it stops at the
 * first larger tag. It may change the caller's head pointer, and it frees nodes only when
 * replacing.
 */
#include "core/DcmElemTree.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "core/DcmError.h"

namespace {

// The group fills the high half, so comparing numbers orders by group first: (0008,0018) gives
// 0x00080018, below 0x00100010 for (0010,0010).
uint32_t TagOf(const DcmElemNode* node) { return (static_cast<uint32_t>(node->group) << 16) | node->element; }

// The mask must already be in lower case, since %x prints lower-case digits. For example,
// "0010xxxx" fits (0010,0020), printed as "00100020".
bool FitsMask(const DcmElemNode* node, const char (&mask)[8]) {
    char tag[9];
    std::snprintf(tag, sizeof tag, "%04x%04x", node->group, node->element);
    for (int i = 0; i < 8; ++i) {
        if (mask[i] != 'x' && mask[i] != tag[i]) return false;
    }
    return true;
}

}  // namespace

int DcmFindElemNode(DcmElemNode* head, DcmElemNode* start, uint16_t group, uint16_t element, DcmElemNode** found) {
    if (found != nullptr) *found = nullptr;
    auto matches = [&](const DcmElemNode* node) { return node->group == group && node->element == element; };
    for (DcmElemNode* node = start != nullptr ? start : head; node != nullptr; node = node->next) {
        if (matches(node)) {
            if (found != nullptr) *found = node;
            return DcmSuccess;
        }
    }
    if (start != nullptr) {
        // The wrapped pass stops at start, whose tail was already searched.
        for (DcmElemNode* node = head; node != nullptr && node != start; node = node->next) {
            if (matches(node)) {
                if (found != nullptr) *found = node;
                return DcmSuccess;
            }
        }
    }
    return DcmElemNotInList;
}

int DcmMatchElemNode(DcmElemNode* head, const char* mask, DcmElemNode** found, const void* data,
                     DcmElemPredicate predicate, int32_t a, int32_t b) {
    if (found != nullptr) *found = nullptr;
    if (mask == nullptr) return DcmElemNotInList;
    char lowered[8];
    for (int i = 0; i < 8; ++i) {
        // Stopping at the terminator keeps a short mask from being read past its end.
        if (mask[i] == '\0') return DcmElemNotInList;
        lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mask[i])));
    }
    const bool usePredicate = data != nullptr && predicate != nullptr;

    // Depth first without recursion: the nodes that follow a sequence wait on the stack while
    // its children are searched.
    std::vector<DcmElemNode*> pending;
    DcmElemNode* node = head;
    while (node != nullptr || !pending.empty()) {
        // A sequence that ends its list pushes a null next, so popping may have to repeat until a
        // node turns up or the stack is empty.
        if (node == nullptr) {
            node = pending.back();
            pending.pop_back();
            continue;
        }
        if (FitsMask(node, lowered) && (!usePredicate || predicate(node, data, a, b, 0) != 0)) {
            if (found != nullptr) *found = node;
            return DcmSuccess;
        }
        if (node->hasChildren != 0 && node->children != nullptr) {
            pending.push_back(node->next);
            node = node->children;
        } else {
            node = node->next;
        }
    }
    return DcmElemNotInList;
}

int DcmInsertElemNode(DcmElemNode*& head, DcmElemNode* node, int32_t replace, DcmElemNode* position) {
    if (node == nullptr) return DcmDataInputError;
    const uint32_t tag = TagOf(node);
    const uint32_t positionTag = position != nullptr ? TagOf(position) : 0;

    DcmElemNode* previous = nullptr;
    auto placeBefore = [&](DcmElemNode* current) {
        // This overwrites node->next, so node must come alone; anything chained behind it would be
        // lost from the list.
        node->next = current;
        if (previous == nullptr) {
            head = node;
        } else {
            previous->next = node;
        }
        return static_cast<int>(DcmSuccess);
    };

    DcmElemNode* current = head;
    while (current != nullptr) {
        const uint32_t currentTag = TagOf(current);
        if (currentTag == tag) {
            if (position == nullptr) {
                if (replace == 0) return DcmElemPushFailed;
                // Every node of that tag goes; the new one takes their place.
                DcmElemNode* following = current->next;
                if (previous == nullptr) {
                    head = following;
                } else {
                    previous->next = following;
                }
                // The release frees everything reachable through next, so the node is cut off
                // first to spare the rest of the list.
                current->next = nullptr;
                DcmReleaseElemNodes(current);
                current = following;
                // previous stays put, as it is still the last node kept before the gap.
                continue;
            }
            // With a lower position tag, this already holds at the run's first node.
            if (tag > positionTag || (tag == positionTag && current == position)) return placeBefore(current);
            if (tag < positionTag && current->next != nullptr && TagOf(current->next) != tag) {
                previous = current;
                return placeBefore(current->next);
            }
        } else if (tag < currentTag) {
            return placeBefore(current);
        }
        previous = current;
        current = current->next;
    }
    // Reached when the list is empty or no larger tag stopped the walk: node becomes the last one.
    return placeBefore(nullptr);
}
