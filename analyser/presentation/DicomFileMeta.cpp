/*
 * Edits the element list in place for as long as the object lives: the constructor points UID
 * nodes of group 0002 at the data set's own value buffers, and the destructor puts everything
 * back. changed_ keeps the former fields of nodes that were there, added_ the nodes that were
 * inserted. Since buffers are shared and the list head is held by reference, the head variable,
 * the nodes and the data-set values must outlive the object.
 */
#include "analyser/presentation/DicomFileMeta.h"

#include "core/DcmElemTree.h"

namespace {

DcmElemNode* FindTopLevel(DcmElemNode* list, uint16_t group, uint16_t element) {
    for (DcmElemNode* n = list; n != nullptr; n = n->next) {
        if (n->group == group && n->element == element) return n;
    }
    return nullptr;
}

bool HasPlainValue(const DcmElemNode* n) {
    return n != nullptr && n->hasChildren == 0 && n->value != nullptr && n->valueLength != 0 &&
           n->valueLength != kDcmUndefinedLength;
}

}  // namespace

MetaFollowsDataSet::MetaFollowsDataSet(DcmElemNode*& list) : list_(list) {
    bool hasMeta = false;
    // Stops at the first group above 0002, so it counts on the list being in ascending group
    // order.
    for (const DcmElemNode* n = list_; n != nullptr && n->group <= 0x0002; n = n->next) hasMeta = hasMeta || n->group == 0x0002;
    if (!hasMeta) return;
    // Meta element first, then its source in group 0008: {0x0003, 0x0018} gives (0002,0003) the
    // value of (0008,0018).
    static constexpr uint16_t kPairs[][2] = {{0x0003, 0x0018}, {0x0002, 0x0016}};
    for (const auto& pair : kPairs) {
        const DcmElemNode* source = FindTopLevel(list_, 0x0008, pair[1]);
        if (!HasPlainValue(source)) continue;
        DcmElemNode* meta = FindTopLevel(list_, 0x0002, pair[0]);
        if (meta == nullptr) {
            meta = DcmNewElemNode();
            if (meta == nullptr) continue;
            meta->group = 0x0002;
            meta->element = pair[0];
            meta->vr = DcmVRCode('U', 'I');
            if (DcmInsertElemNode(list_, meta, 0, nullptr) != 0) {
                DcmReleaseElemNodes(meta);
                continue;
            }
            added_.push_back(meta);
        } else if (meta->hasChildren != 0) {
            continue;
        } else {
            // Saved before the overwrite below, as the node's own buffer pointer is then held only
            // here.
            changed_.push_back({meta, meta->value, meta->valueLength, meta->lengthField});
        }
        meta->value = source->value;
        meta->valueLength = source->valueLength;
        meta->lengthField = source->valueLength;
    }
}

MetaFollowsDataSet::~MetaFollowsDataSet() {
    for (const Changed& c : changed_) {
        c.node->value = c.value;
        c.node->valueLength = c.valueLength;
        c.node->lengthField = c.lengthField;
    }
    for (DcmElemNode* node : added_) {
        // Walking the links rather than the nodes lets a removed first node update the caller's
        // head through list_.
        DcmElemNode** link = &list_;
        while (*link != nullptr && *link != node) link = &(*link)->next;
        if (*link == node) *link = node->next;
        // Detached and emptied before the release, which thus gets a lone node and cannot reach
        // the rest of the list or the data set's buffer.
        node->next = nullptr;
        node->value = nullptr;  // borrowed from the data set
        node->valueLength = 0;
        DcmReleaseElemNodes(node);
    }
}
