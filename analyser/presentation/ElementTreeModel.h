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

    // The value bytes are text in the character set (a converter name); without bytes the
    // content text is.
    ElementTreeItem* SetItemText(ElementTreeHandle item, const uint8_t* bytes, int32_t length,
                                 std::string_view charset);
    // The element behind the item and its kind (1 value line, 2 element, 3 sequence, 4 pixel data).
    ElementTreeItem* SetItemElement(ElementTreeHandle item, int32_t elementKind, DcmElemNode* element);
    // The address of the head of the element list that holds the item's element.
    ElementTreeItem* SetItemSource(ElementTreeHandle item, DcmElemNode** elementList);
    // The data set the item's actions work on: a DimseMessage when isMessage is set, else the
    // head of an element list; actionKind chooses the icons and actions.
    ElementTreeItem* SetItemDataSet(ElementTreeHandle item, const void* dataSet, int32_t isMessage,
                                    int32_t actionKind);

    // Whether the VR column is shown (the direction column then moves from index 2 to 3).
    void SetVrColumn(bool shown) { vrColumn_ = shown; }
    bool VrColumn() const { return vrColumn_; }
    // The order of SortChildren: negative when a comes first, positive when b does, 0 when equal.
    // Column 0 orders by id; the direction column puts records sent by the acceptor (direction
    // 0) first; every other column leaves records equal.
    static int32_t CompareItems(const ElementTreeItem& a, const ElementTreeItem& b, int32_t column, bool vrColumn);
    // Sorts the parent's children (null = the root's) by CompareItems; equal records keep their
    // order.
    void SortChildren(ElementTreeHandle parent, int32_t column);

    // The selected item (null: none); a view sets it as the user selects.
    void SetSelectedItem(ElementTreeHandle item) { selected_ = item; }
    ElementTreeHandle SelectedItem() const { return selected_; }
    // The selected item (or null) into out when given; true when its record has both an element
    // and the list that holds it, so that elements can be inserted beside it or deleted.
    bool HasSelectedElement(ElementTreeHandle* item = nullptr) const;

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
    bool vrColumn_ = false;
    ElementTreeHandle selected_ = nullptr;
    std::function<void()> layout_;
};
