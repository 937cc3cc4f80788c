#include "analyser/presentation/ElementTreeModel.h"

#include <algorithm>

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

ElementTreeItem* ElementTreeModel::SetItemText(ElementTreeHandle item, const uint8_t* bytes, int32_t length,
                                               std::string_view charset) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr) return nullptr;
    record->value = bytes;
    record->valueLength = bytes == nullptr ? 0 : length;
    record->charsetText = 1;
    record->charset.assign(charset);
    return record;
}

ElementTreeItem* ElementTreeModel::SetItemElement(ElementTreeHandle item, int32_t elementKind, DcmElemNode* element) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr) return nullptr;
    record->elementKind = elementKind;
    record->element = element;
    return record;
}

ElementTreeItem* ElementTreeModel::SetItemSource(ElementTreeHandle item, DcmElemNode** elementList) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record != nullptr) record->elementList = elementList;
    return record;
}

ElementTreeItem* ElementTreeModel::SetItemDataSet(ElementTreeHandle item, const void* dataSet, int32_t isMessage,
                                                  int32_t actionKind) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr) return nullptr;
    record->value = dataSet;
    record->valueIsMessage = isMessage;
    record->actionKind = actionKind;
    return record;
}

int32_t ElementTreeModel::CompareItems(const ElementTreeItem& a, const ElementTreeItem& b, int32_t column,
                                       bool vrColumn) {
    if (column == 0) return a.id < b.id ? -1 : (a.id > b.id ? 1 : 0);
    if (column == (vrColumn ? 3 : 2)) {
        const bool aFromRequestor = a.direction != 0;
        const bool bFromRequestor = b.direction != 0;
        return aFromRequestor == bFromRequestor ? 0 : (aFromRequestor ? 1 : -1);
    }
    return 0;
}

void ElementTreeModel::SortChildren(ElementTreeHandle parent, int32_t column) {
    ElementTreeNode& node = parent != nullptr ? *parent : root_;
    std::stable_sort(node.children_.begin(), node.children_.end(),
                     [column, this](const std::unique_ptr<ElementTreeNode>& a, const std::unique_ptr<ElementTreeNode>& b) {
                         return CompareItems(*a->record_, *b->record_, column, vrColumn_) < 0;
                     });
}

bool ElementTreeModel::HasSelectedElement(ElementTreeHandle* item) const {
    if (item != nullptr) *item = selected_;
    const ElementTreeItem* record = selected_ != nullptr ? selected_->Record() : nullptr;
    return record != nullptr && record->element != nullptr && record->elementList != nullptr;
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
    selected_ = nullptr;
    if (layout_) layout_();
}
