#include "core/DcmElemNode.h"

#include <new>

#include "core/DcmVRSource.h"

DcmElemNode* DcmNewElemNode() { return new (std::nothrow) DcmElemNode(); }

uint8_t* DcmAllocNodeValue(uint32_t size) {
    if (size == 0) return nullptr;
    return new (std::nothrow) uint8_t[size];
}

void DcmFreeNodeValue(uint8_t* value) { delete[] value; }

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
