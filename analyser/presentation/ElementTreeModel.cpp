#include "analyser/presentation/ElementTreeModel.h"

#include <atomic>

namespace {

std::atomic<int32_t> g_nextItemId{0};

}  // namespace

ElementTreeModel::ElementTreeModel() = default;

ElementTreeModel::~ElementTreeModel() { DeleteAllItems(); }

int32_t ElementTreeModel::PeekNextId() { return g_nextItemId.load(); }

ElementTreeHandle ElementTreeModel::InsertItem(ElementTreeHandle parent, std::string_view label,
                                               std::string_view content, int32_t direction,
                                               std::string_view error, InsertAfter after) {
    ElementTreeNode* owner = parent != nullptr ? parent : &root_;
    auto node = std::make_unique<ElementTreeNode>();
    node->parent_ = owner;
    node->record_ = std::make_unique<ElementTreeItem>();
    ElementTreeItem& record = *node->record_;
    record.id = g_nextItemId.fetch_add(1);
    record.label.assign(label);
    record.content.assign(content);
    record.error.assign(error);
    record.direction = direction;

    ElementTreeNode* added = node.get();
    auto& children = owner->children_;
    auto where = children.end();
    if (after.kind == InsertAfter::First) {
        where = children.begin();
    } else if (after.kind == InsertAfter::Item) {
        for (auto it = children.begin(); it != children.end(); ++it) {
            if (it->get() == after.item) {
                where = it + 1;
                break;
            }
        }
    }
    children.insert(where, std::move(node));
    ++itemCount_;
    if (layout_) layout_();
    return added;
}

ElementTreeItem* ElementTreeModel::SetItemLabel(ElementTreeHandle item, std::string_view text) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record != nullptr) record->label.assign(text);
    return record;
}

ElementTreeItem* ElementTreeModel::SetItemContent(ElementTreeHandle item, std::string_view text) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record != nullptr) record->content.assign(text);
    return record;
}

ElementTreeItem* ElementTreeModel::AppendItemError(ElementTreeHandle item, std::string_view text) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record != nullptr) record->error.append(text);
    return record;
}

ElementTreeItem* ElementTreeModel::SetItemVR(ElementTreeHandle item, std::string_view text) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record != nullptr) record->vr.assign(text);
    return record;
}

ElementTreeItem* ElementTreeModel::SetItemBytes(ElementTreeHandle item, const uint8_t* bytes, int32_t length,
                                                std::string_view error) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr) return nullptr;
    record->value = bytes;
    record->valueLength = length;
    record->hexDisplay = 1;
    if (!error.empty()) record->error.assign(error);
    return record;
}

ElementTreeItem* ElementTreeModel::SetItemOwnedBytes(ElementTreeHandle item, const uint8_t* bytes, int32_t length,
                                                     std::string_view error) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr) return nullptr;
    if (bytes != nullptr && length > 0) {
        item->ownedBytes_.assign(bytes, bytes + length);
    } else {
        item->ownedBytes_.clear();
        length = 0;
    }
    return SetItemBytes(item, item->ownedBytes_.data(), length, error);
}

ElementTreeItem* ElementTreeModel::SetItemBufferBytes(ElementTreeHandle item, const PduByteRange* range,
                                                      int32_t length, std::string_view error) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr) return nullptr;
    record->value = range;
    record->valueLength = length;
    record->hexDisplay = 1;
    record->pduRange = 1;
    if (!error.empty()) record->error.assign(error);
    return record;
}

void ElementTreeModel::DeleteAllItems() {
    // Free depth first without recursion, so that deep trees cannot exhaust the stack.
    std::vector<std::unique_ptr<ElementTreeNode>> pending;
    pending.swap(root_.children_);
    while (!pending.empty()) {
        std::unique_ptr<ElementTreeNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children_) pending.push_back(std::move(child));
        node->children_.clear();
    }
    itemCount_ = 0;
    if (layout_) layout_();
}
