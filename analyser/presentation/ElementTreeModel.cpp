#include "analyser/presentation/ElementTreeModel.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int32_t> g_nextItemId{0};

}  // namespace

ElementTreeModel::ElementTreeModel() = default;

ElementTreeModel::~ElementTreeModel() {
    // No view follows a model that goes away.
    observer_ = nullptr;
    DeleteAllItems();
}

int32_t ElementTreeModel::PeekNextId() { return g_nextItemId.load(); }

ElementTreeHandle ElementTreeModel::InsertItem(ElementTreeHandle parent, std::string_view label,
                                               std::string_view content, int32_t direction,
                                               std::string_view error, InsertAfter after) {
    ElementTreeNode* owner = parent != nullptr ? parent : &root_;
    auto node = std::make_unique<ElementTreeNode>();
    node->parent_ = owner;
    node->source_ = source_;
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
    const size_t row = static_cast<size_t>(where - children.begin());
    if (observer_ != nullptr) observer_->ItemsAboutToBeInserted(owner, row, 1);
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(row), std::move(node));
    for (size_t i = row; i < children.size(); ++i) children[i]->row_ = i;
    ++itemCount_;
    if (observer_ != nullptr) observer_->ItemsInserted(owner, row, 1);
    if (layout_) layout_();
    return added;
}

ElementTreeItem* ElementTreeModel::Changed(ElementTreeHandle item, ElementTreeItem* record) {
    if (record != nullptr && observer_ != nullptr) observer_->ItemChanged(item);
    return record;
}

ElementTreeItem* ElementTreeModel::SetItemLabel(ElementTreeHandle item, std::string_view text) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record != nullptr) record->label.assign(text);
    return Changed(item, record);
}

ElementTreeItem* ElementTreeModel::SetItemContent(ElementTreeHandle item, std::string_view text) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record != nullptr) record->content.assign(text);
    return Changed(item, record);
}

ElementTreeItem* ElementTreeModel::AppendItemError(ElementTreeHandle item, std::string_view text) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record != nullptr) record->error.append(text);
    return Changed(item, record);
}

ElementTreeItem* ElementTreeModel::SetItemVR(ElementTreeHandle item, std::string_view text) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record != nullptr) record->vr.assign(text);
    return Changed(item, record);
}

ElementTreeItem* ElementTreeModel::SetItemHexValue(ElementTreeHandle item, const void* value, int32_t length,
                                                  int32_t pduRange, std::string_view error) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr) return nullptr;
    record->value = value;
    record->valueLength = length;
    record->hexDisplay = 1;
    record->pduRange = pduRange;
    if (!error.empty()) record->error.assign(error);
    return Changed(item, record);
}

ElementTreeItem* ElementTreeModel::SetItemBytes(ElementTreeHandle item, const uint8_t* bytes, int32_t length,
                                                std::string_view error) {
    return SetItemHexValue(item, bytes, length, 0, error);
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

ElementTreeItem* ElementTreeModel::SetItemPdvValue(ElementTreeHandle item, const PdvRecord* pdv, int32_t length,
                                                  std::string_view error) {
    return SetItemHexValue(item, pdv, length, 2, error);
}

ElementTreeItem* ElementTreeModel::SetItemBufferBytes(ElementTreeHandle item, const PduByteRange* range,
                                                      int32_t length, std::string_view error) {
    return SetItemHexValue(item, range, length, 1, error);
}

ElementTreeItem* ElementTreeModel::SetItemText(ElementTreeHandle item, const uint8_t* bytes, int32_t length,
                                               std::string_view charset) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr) return nullptr;
    record->value = bytes;
    record->valueLength = bytes == nullptr ? 0 : length;
    record->charsetText = 1;
    record->charset.assign(charset);
    return Changed(item, record);
}

ElementTreeItem* ElementTreeModel::SetItemElement(ElementTreeHandle item, int32_t elementKind, DcmElemNode* element) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr) return nullptr;
    record->elementKind = elementKind;
    record->element = element;
    return Changed(item, record);
}

ElementTreeItem* ElementTreeModel::SetItemSource(ElementTreeHandle item, DcmElemNode** elementList) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record != nullptr) record->elementList = elementList;
    return Changed(item, record);
}

ElementTreeItem* ElementTreeModel::SetItemDataSet(ElementTreeHandle item, const void* dataSet, int32_t isMessage,
                                                  int32_t actionKind) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr) return nullptr;
    record->value = dataSet;
    record->valueIsMessage = isMessage;
    record->actionKind = actionKind;
    return Changed(item, record);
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

void ElementTreeModel::SortNodeChildren(ElementTreeNode& node, int32_t column) {
    std::stable_sort(node.children_.begin(), node.children_.end(),
                     [column, this](const std::unique_ptr<ElementTreeNode>& a, const std::unique_ptr<ElementTreeNode>& b) {
                         return CompareItems(*a->record_, *b->record_, column, vrColumn_) < 0;
                     });
    for (size_t i = 0; i < node.children_.size(); ++i) node.children_[i]->row_ = i;
}

void ElementTreeModel::SortChildren(ElementTreeHandle parent, int32_t column) {
    ElementTreeNode& node = parent != nullptr ? *parent : root_;
    if (node.children_.empty()) return;
    if (observer_ != nullptr) observer_->ChildrenAboutToBeReordered(&node);
    SortNodeChildren(node, column);
    if (observer_ != nullptr) observer_->ChildrenReordered(&node);
}

void ElementTreeModel::SortAllLevels(int32_t column) {
    if (root_.children_.empty()) return;
    if (observer_ != nullptr) observer_->ChildrenAboutToBeReordered(&root_);
    // Without recursion, so that deep trees cannot exhaust the stack.
    std::vector<ElementTreeNode*> pending{&root_};
    while (!pending.empty()) {
        ElementTreeNode* node = pending.back();
        pending.pop_back();
        SortNodeChildren(*node, column);
        for (const auto& child : node->children_) {
            if (!child->children_.empty()) pending.push_back(child.get());
        }
    }
    if (observer_ != nullptr) observer_->ChildrenReordered(&root_);
}

bool ElementTreeModel::HasSelectedElement(ElementTreeHandle* item) const {
    if (item != nullptr) *item = selected_;
    const ElementTreeItem* record = selected_ != nullptr ? selected_->Record() : nullptr;
    return record != nullptr && record->element != nullptr && record->elementList != nullptr;
}

void ElementTreeModel::FreeSubtree(std::unique_ptr<ElementTreeNode> node) {
    // Depth first without recursion, so that deep trees cannot exhaust the stack.
    std::vector<std::unique_ptr<ElementTreeNode>> pending;
    pending.push_back(std::move(node));
    while (!pending.empty()) {
        std::unique_ptr<ElementTreeNode> next = std::move(pending.back());
        pending.pop_back();
        if (next == nullptr) continue;
        for (auto& child : next->children_) pending.push_back(std::move(child));
        next->children_.clear();
        if (next.get() == selected_) selected_ = nullptr;
        if (next->record_ != nullptr && itemCount_ > 0) --itemCount_;
    }
}

bool ElementTreeModel::CanMakeChildren(const ElementTreeNode* item) const {
    return item != nullptr && item->record_ != nullptr && item->record_->childrenOnDemand != 0 && item->children_.empty() &&
           childrenMaker_ != nullptr;
}

bool ElementTreeModel::MakeChildren(ElementTreeHandle item) {
    if (!CanMakeChildren(item)) return false;
    childrenMaker_(item);
    return !item->children_.empty();
}

void ElementTreeModel::DropChildren(ElementTreeHandle item) {
    ElementTreeNode* owner = item != nullptr ? item : &root_;
    const size_t count = owner->children_.size();
    if (count == 0) return;
    if (observer_ != nullptr) observer_->ItemsAboutToBeRemoved(owner, 0, count);
    std::vector<std::unique_ptr<ElementTreeNode>> gone;
    gone.swap(owner->children_);
    for (auto& node : gone) FreeSubtree(std::move(node));
    if (observer_ != nullptr) observer_->ItemsRemoved(owner, 0, count);
    if (layout_) layout_();
}

const ElementTreeItem* ElementTreeModel::ShownRecord(ElementTreeNode* item) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr || record->remarksOnDemand == 0) return record;
    record->remarksOnDemand = 0;
    if (remarksMaker_) record->error.append(remarksMaker_(item));
    return record;
}

void ElementTreeModel::SetMadeRemarks(ElementTreeHandle item, std::string_view text) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr || record->remarksOnDemand == 0) return;
    record->remarksOnDemand = 0;
    record->error.append(text);
    Changed(item, record);
}

void ElementTreeModel::AdoptChildren(ElementTreeHandle item, ElementTreeModel& from, ElementTreeHandle fromItem) {
    ElementTreeNode* owner = item != nullptr ? item : &root_;
    ElementTreeNode* source = fromItem != nullptr ? fromItem : &from.root_;
    if (&from == this || source->children_.empty()) return;
    // What moves, counted by the model it leaves and by this one.
    size_t moved = 0;
    std::vector<const ElementTreeNode*> pending;
    for (const auto& child : source->children_) pending.push_back(child.get());
    while (!pending.empty()) {
        const ElementTreeNode* next = pending.back();
        pending.pop_back();
        ++moved;
        if (next == from.selected_) from.selected_ = nullptr;
        for (const auto& child : next->children_) pending.push_back(child.get());
    }
    const size_t row = owner->children_.size();
    const size_t count = source->children_.size();
    if (observer_ != nullptr) observer_->ItemsAboutToBeInserted(owner, row, count);
    for (auto& child : source->children_) {
        child->parent_ = owner;
        child->row_ = owner->children_.size();
        owner->children_.push_back(std::move(child));
    }
    source->children_.clear();
    from.itemCount_ -= std::min(from.itemCount_, moved);
    itemCount_ += moved;
    if (observer_ != nullptr) observer_->ItemsInserted(owner, row, count);
    if (layout_) layout_();
}

void ElementTreeModel::RemoveItem(ElementTreeHandle item) {
    if (item == nullptr || item == &root_ || item->parent_ == nullptr) return;
    const ElementTreeNode* top = item;
    while (top->parent_ != nullptr) top = top->parent_;
    if (top != &root_) return;  // an item of another model
    ElementTreeNode& parent = *item->parent_;
    auto& children = parent.children_;
    const size_t row = item->row_;
    if (observer_ != nullptr) observer_->ItemsAboutToBeRemoved(&parent, row, 1);
    std::unique_ptr<ElementTreeNode> detached = std::move(children[row]);
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(row));
    for (size_t i = row; i < children.size(); ++i) children[i]->row_ = i;
    FreeSubtree(std::move(detached));
    if (observer_ != nullptr) observer_->ItemsRemoved(&parent, row, 1);
    if (layout_) layout_();
}

void ElementTreeModel::DeleteAllItems() {
    const size_t count = root_.children_.size();
    if (count > 0 && observer_ != nullptr) observer_->ItemsAboutToBeRemoved(&root_, 0, count);
    std::vector<std::unique_ptr<ElementTreeNode>> top;
    top.swap(root_.children_);
    for (auto& node : top) FreeSubtree(std::move(node));
    itemCount_ = 0;
    selected_ = nullptr;
    if (count > 0 && observer_ != nullptr) observer_->ItemsRemoved(&root_, 0, count);
    if (layout_) layout_();
}
