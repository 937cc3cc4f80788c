#include "core/DcmElemNode.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "core/DcmVRSource.h"

DcmElemNode* DcmNewElemNode() { return new (std::nothrow) DcmElemNode(); }

namespace {

// Values from this size on get memory of their own, aligned to and rounded up to huge pages,
// so that filling them does not fault in 4 KiB pages one by one.
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

uint8_t* DcmAllocNodeValue(uint32_t size) {
    if (size == 0) return nullptr;
    if (size < kHugePage) return static_cast<uint8_t*>(std::malloc(size));
    const size_t rounded = (static_cast<size_t>(size) + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);  // only advice: failure is harmless
    return static_cast<uint8_t*>(p);
}

// Both sizes come from the malloc family, so one release serves them.
void DcmFreeNodeValue(uint8_t* value) { std::free(value); }

void DcmReleaseElemNodes(DcmElemNode*& head) {
    // Iterative, so that neither long lists nor deep trees use the stack: a node's children
    // are spliced in right after it before the node is freed.
    DcmElemNode* current = head;
    head = nullptr;
    while (current != nullptr) {
        DcmElemNode* node = current;
        DcmElemNode* following = node->next;
        if (node->children != nullptr) {
            DcmElemNode* last = node->children;
            while (last->next != nullptr) last = last->next;
            last->next = following;
            following = node->children;
            node->children = nullptr;
        }
        DcmFreeNodeValue(node->value);
        DcmFreeErrorRecords(node->errors);
        delete node;
        current = following;
    }
}

int DcmFreeElemNodes(DcmElemNode*& head) {
    const int check = DcmCheckDictionary();
    if (check != 0) return check;
    DcmReleaseElemNodes(head);
    return 0;
}
