// The record model behind the element tree-list: one ElementTreeItem per tree item, held in a
// plain tree of nodes. Presenters insert into the active model of their presentation context
// and fill each item through the setters; the window control wraps a model and paints
// from the records. The hidden root carries no record: setters on it change nothing.
//
// Borrowed pointers (value, element, elementList) point into data that the captured
// association or the DICOM document owns and that must outlive the items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct PduByteRange;
struct DcmElemNode;

struct ElementTreeItem {
    int32_t actionKind = 0;      // icons and actions of the content cell (0 none)
    int32_t elementKind = 0;     // 0 no element, 1 value line, 2 element, 3 sequence, 4 pixel data
    int32_t id = 0;              // insertion number, process-wide
    const void* value = nullptr; // value bytes, a PduByteRange, or a data set (borrowed)
    int32_t valueLength = 0;
    int32_t contentTruncated = 0;
    int32_t errorTruncated = 0;
    int32_t valueIsMessage = 0;
    int32_t hexDisplay = 0;
    int32_t pduRange = 0;
    int32_t charsetText = 0;
    DcmElemNode* element = nullptr;       // borrowed
    DcmElemNode** elementList = nullptr;  // borrowed list head address
    int32_t direction = 0;                // nonzero: sent by the association requestor
    std::string label;
    std::string content;
    std::string error;
    std::string charset;
    std::string vr;
};

// One node of the model: the hidden root (no record) or an item with its record.
class ElementTreeNode {
public:
    ElementTreeNode* Parent() const { return parent_; }
    const std::vector<std::unique_ptr<ElementTreeNode>>& Children() const { return children_; }
    size_t ChildCount() const { return children_.size(); }
    ElementTreeNode* Child(size_t i) const { return i < children_.size() ? children_[i].get() : nullptr; }
    // The item's record, or null for the hidden root.
    ElementTreeItem* Record() { return record_.get(); }
    const ElementTreeItem* Record() const { return record_.get(); }

private:
    friend class ElementTreeModel;
    ElementTreeNode* parent_ = nullptr;
    std::unique_ptr<ElementTreeItem> record_;
    std::vector<std::unique_ptr<ElementTreeNode>> children_;
    std::vector<uint8_t> ownedBytes_;  // bytes kept by the item itself (SetItemOwnedBytes)
};

using ElementTreeHandle = ElementTreeNode*;

class ElementTreeModel {
public:
    // Where InsertItem places the new item among the parent's children.
    struct InsertAfter {
        enum Kind : int32_t { First = 0, Last = 1, Item = 2 };
        Kind kind = Last;
        ElementTreeHandle item = nullptr;
        static InsertAfter AtFirst() { return {First, nullptr}; }
        static InsertAfter AtLast() { return {Last, nullptr}; }
        static InsertAfter After(ElementTreeHandle sibling) { return {Item, sibling}; }
    };

    ElementTreeModel();
    ~ElementTreeModel();
    ElementTreeModel(const ElementTreeModel&) = delete;
    ElementTreeModel& operator=(const ElementTreeModel&) = delete;

    // The hidden root; a null parent handle also means the root.
    ElementTreeHandle Root() { return &root_; }
    const ElementTreeNode& RootNode() const { return root_; }

    // Makes a record with the next id, the three texts (copied) and the direction, and inserts
    // it under the parent (null = root) after the given position (an item that is not a child
    // of the parent counts as last). Returns the new item.
    ElementTreeHandle InsertItem(ElementTreeHandle parent, std::string_view label, std::string_view content,
                                 int32_t direction, std::string_view error,
                                 InsertAfter after = InsertAfter::AtLast());

    // Each returns the item's record, or null (nothing changed) for a null item or the root.
    ElementTreeItem* SetItemLabel(ElementTreeHandle item, std::string_view text);
    ElementTreeItem* SetItemContent(ElementTreeHandle item, std::string_view text);
    ElementTreeItem* AppendItemError(ElementTreeHandle item, std::string_view text);
    ElementTreeItem* SetItemVR(ElementTreeHandle item, std::string_view text);
    // Value shown as hexadecimal bytes read from borrowed memory; a non-empty error text
    // replaces the error column, an empty one keeps it.
    ElementTreeItem* SetItemBytes(ElementTreeHandle item, const uint8_t* bytes, int32_t length,
                                  std::string_view error);
    // The same with a copy of the bytes kept by the item (for values that live nowhere else).
    ElementTreeItem* SetItemOwnedBytes(ElementTreeHandle item, const uint8_t* bytes, int32_t length,
                                       std::string_view error);
    // The item shows the bytes of a PDU byte range; a non-empty error text replaces the error.
    ElementTreeItem* SetItemBufferBytes(ElementTreeHandle item, const PduByteRange* range, int32_t length,
                                        std::string_view error);

    // Frees every item; the root stays.
    void DeleteAllItems();
    // Number of items (the root not counted).
    size_t ItemCount() const { return itemCount_; }

    // Called after every insertion so that an owner can lay its window out again.
    void SetLayoutCallback(std::function<void()> callback) { layout_ = std::move(callback); }

    // The id the next inserted item gets (process-wide counter shared by all models).
    static int32_t PeekNextId();

private:
    ElementTreeNode root_;
    size_t itemCount_ = 0;
    std::function<void()> layout_;
};
