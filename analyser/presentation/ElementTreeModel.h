// The record model behind the element tree-list: one ElementTreeItem per tree item, held in a
// plain tree of nodes. Presenters insert into the active model of their presentation context
// and fill each item through the setters; the window control wraps a model and paints
// from the records. The hidden root carries no record: setters on it change nothing.
//
// A view follows the model through one ElementTreeObserver. Each insertion, removal and sort
// is announced before the children change (with the parent and the rows) and again after;
// each setter that changes a record reports the item afterwards:
//
//     class View : public ElementTreeObserver {
//         void ItemsAboutToBeInserted(ElementTreeHandle parent, size_t row, size_t count) override {
//             beginInsertRows(IndexOf(parent), row, row + count - 1);
//         }
//         void ItemsInserted(ElementTreeHandle, size_t, size_t) override { endInsertRows(); }
//         ...
//     };
//     model.SetObserver(&view);
//     model.SetSource(association);  // a std::shared_ptr<CCapturedAssociation>
//     ... presenters insert ...
//
// Borrowed pointers (value, element, elementList) point into data that the captured
// association or the DICOM document owns. Each item holds the model's source (SetSource) at
// the time it was inserted, so what it borrows lives at least as long as the item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct PduByteRange;
struct PdvRecord;
struct DcmElemNode;
class ElementTreeNode;
class ElementTreeModel;
using ElementTreeHandle = ElementTreeNode*;

// What a view hears from the model. Every call is made on the thread that changes the model.
// The parent is a node of the model (the hidden root for top-level items, never null); rows
// are the 0-based positions among the parent's children, count is at least 1. Between an
// "about to" call and its pair the model is unchanged; after the pair the change is complete.
// An observer must not change the model from these calls.
class ElementTreeObserver {
public:
    virtual ~ElementTreeObserver() = default;
    // count items are to be placed at rows [row, row + count) of the parent.
    virtual void ItemsAboutToBeInserted(ElementTreeHandle parent, size_t row, size_t count) = 0;
    virtual void ItemsInserted(ElementTreeHandle parent, size_t row, size_t count) = 0;
    // Rows [row, row + count) of the parent, with everything below them, are to go.
    virtual void ItemsAboutToBeRemoved(ElementTreeHandle parent, size_t row, size_t count) = 0;
    virtual void ItemsRemoved(ElementTreeHandle parent, size_t row, size_t count) = 0;
    // The parent's children are to change order (and did): no item comes or goes. A sort of
    // every level is announced once with the root as parent; children at any depth may move.
    virtual void ChildrenAboutToBeReordered(ElementTreeHandle parent) = 0;
    virtual void ChildrenReordered(ElementTreeHandle parent) = 0;
    // The item's record was changed by a setter.
    virtual void ItemChanged(ElementTreeHandle item) = 0;
};

struct ElementTreeItem {
    int32_t actionKind = 0;      // icons and actions of the content cell (0 none)
    int32_t elementKind = 0;     // 0 no element, 1 value line, 2 element, 3 sequence, 4 pixel data
    int32_t id = 0;              // insertion number, process-wide
    const void* value = nullptr; // value bytes, a PduByteRange, or a data set (borrowed)
    int32_t valueLength = 0;
    int32_t contentTruncated = 0;
    int32_t errorTruncated = 0;
    int32_t valueIsMessage = 0;  // 1 DimseMessage, 0 list head, kDataSetListAddress
    int32_t hexDisplay = 0;
    int32_t pduRange = 0;        // with hexDisplay: 1 value is a PduByteRange, 2 a PdvRecord
    int32_t charsetText = 0;
    // 1: the item's rows below are made when it is expanded and let go when it is collapsed
    // (ElementTreeModel::SetChildrenMaker); it has none meanwhile.
    int32_t childrenOnDemand = 0;
    // 1: the item's remarks (its Error column) are made when it is shown or its rows below are
    // made (ElementTreeModel::SetRemarksMaker); error holds none of them meanwhile.
    int32_t remarksOnDemand = 0;
    DcmElemNode* element = nullptr;       // borrowed
    DcmElemNode** elementList = nullptr;  // borrowed list head address
    int32_t direction = 0;                // nonzero: sent by the association requestor
    std::string label;
    std::string content;
    std::string error;
    std::string charset;
    std::string vr;
};

// valueIsMessage of a data-set reference whose value is the address of an element list's head
// (a DcmElemNode**), so that the list is read when the action runs.
inline constexpr int32_t kDataSetListAddress = 2;

// The element list a data-set reference (valueIsMessage 0 or kDataSetListAddress) stands for
// now; null for a message reference or none.
inline DcmElemNode* ReferencedDataSetList(const ElementTreeItem& item) {
    if (item.value == nullptr) return nullptr;
    if (item.valueIsMessage == kDataSetListAddress) return *static_cast<DcmElemNode* const*>(item.value);
    if (item.valueIsMessage == 0) return static_cast<DcmElemNode*>(const_cast<void*>(item.value));
    return nullptr;
}

// One node of the model: the hidden root (no record) or an item with its record.
class ElementTreeNode {
public:
    ElementTreeNode* Parent() const { return parent_; }
    // The children as held: a top-level row that stands for a unit and is not made yet is null
    // here (see ElementTreeModel::AppendUnitRow); Child(i) makes it. A top level listed by number
    // (ElementTreeModel::AppendNumberedUnitRows) holds none here: ElementTreeModel::ForEachMadeTopRow.
    const std::vector<std::unique_ptr<ElementTreeNode>>& Children() const { return children_; }
    size_t ChildCount() const;
    // The i-th child (null past the end); a unit row of the root is made when it is asked for.
    ElementTreeNode* Child(size_t i) const;
    // The node's position among its parent's children (0 for the root).
    size_t Row() const { return row_; }
    // What the item's borrowed pointers point into (see ElementTreeModel::SetSource); null when
    // none was set.
    const std::shared_ptr<const void>& Source() const { return source_; }
    // The item's record, or null for the hidden root.
    ElementTreeItem* Record() { return record_.get(); }
    const ElementTreeItem* Record() const { return record_.get(); }

private:
    friend class ElementTreeModel;
    ElementTreeNode* parent_ = nullptr;
    size_t row_ = 0;
    std::shared_ptr<const void> source_;
    std::unique_ptr<ElementTreeItem> record_;
    std::vector<std::unique_ptr<ElementTreeNode>> children_;
    std::vector<uint8_t> ownedBytes_;  // bytes kept by the item itself (SetItemOwnedBytes)
    ElementTreeModel* unitRows_ = nullptr;  // the root's model, which makes its unit rows
};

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

    // The view that follows the model (null: none). The model does not own it.
    void SetObserver(ElementTreeObserver* observer) { observer_ = observer; }

    // What the items inserted from now on borrow from (the captured association or the
    // document): each new item keeps a share of it, so it lives until the last such item is
    // removed. Null: the caller keeps the borrowed data alive itself.
    void SetSource(std::shared_ptr<const void> source) { source_ = std::move(source); }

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
    // A PDV's value as the hex bytes of the item, read from its pieces when shown (nothing is
    // copied: a value of many pieces costs no memory until it is displayed).
    ElementTreeItem* SetItemPdvValue(ElementTreeHandle item, const PdvRecord* pdv, int32_t length, std::string_view error);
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
    // Sorts the children of the root and of every item below it the same way (a click on a
    // column header), announced as one reordering.
    void SortAllLevels(int32_t column);

    // The selected item (null: none); a view sets it as the user selects.
    void SetSelectedItem(ElementTreeHandle item) { selected_ = item; }
    ElementTreeHandle SelectedItem() const { return selected_; }
    // The selected item (or null) into out when given; true when its record has both an element
    // and the list that holds it, so that elements can be inserted beside it or deleted.
    bool HasSelectedElement(ElementTreeHandle* item = nullptr) const;

    // Makes the rows below an item whose record has childrenOnDemand set: the maker inserts
    // them (through AdoptChildren, say). Nothing without a maker.
    using ChildrenMaker = std::function<void(ElementTreeHandle item)>;
    void SetChildrenMaker(ChildrenMaker maker) { childrenMaker_ = std::move(maker); }
    // Whether the item has rows to make: children on demand and none made yet.
    bool CanMakeChildren(const ElementTreeNode* item) const;
    // Makes them (see SetChildrenMaker); false when there was nothing to make.
    bool MakeChildren(ElementTreeHandle item);
    // Removes every row below the item, announced as one removal (the selection too when it
    // was among them).
    void DropChildren(ElementTreeHandle item);

    // Makes the remarks of an item whose record has remarksOnDemand set: the maker returns
    // them. Nothing without a maker.
    using RemarksMaker = std::function<std::string(const ElementTreeNode* item)>;
    void SetRemarksMaker(RemarksMaker maker) { remarksMaker_ = std::move(maker); }
    // The item's record with its remarks made when they were still to be made. Nothing is
    // announced: this is for a view about to show the record.
    const ElementTreeItem* ShownRecord(ElementTreeNode* item);
    // Appends remarks made elsewhere to an item whose remarks were still to be made (announced
    // as a change); nothing when they were made already.
    void SetMadeRemarks(ElementTreeHandle item, std::string_view text);
    // Moves every row below from's item (or from's root for null) to the end of this model's
    // item, announced as one insertion. The rows keep their records and what they borrow.
    void AdoptChildren(ElementTreeHandle item, ElementTreeModel& from, ElementTreeHandle fromItem);

    // Top-level rows that stand for a unit (a DIMSE message, a P-DATA-TF) and are made when
    // asked for. The KEY: such a row costs its slot (the unit's address, the id taken when it
    // was appended and its direction: 13 bytes, and its place among the root's children) until
    // something asks for it by Child(i) (a view showing it, a walk, a selection); its node is
    // then made from the unit by the row maker, and let go again by ReleaseUnitRows once it is
    // idle (collapsed, not selected, not kept by the caller). The row counts as an item made or
    // not; its id keeps the order it was listed in (the Item column's sort, the finder's cursor).
    // Appends the unit's row at the top level, not made (announced as an insertion).
    void AppendUnitRow(const void* unit, int32_t fromRequestor);
    // Top-level unit rows listed by number: count rows standing for the units numbered first,
    // first + 1, ... (a long association's directory rows), appended at the top level (announced
    // as one insertion). The maker and UnitOf give such a row's unit as NumberedUnit(number).
    // **Key** of a top level listed by number: a row that is not made holds nothing in memory.
    // Its unit is its number (the piece it was appended in: its first row, first number and first
    // id, so the row's number and id are those plus its place in the piece), and its direction is
    // read from the lister when asked (SetNumberedUnitDirection); only the rows made are held, by
    // their row. It stays so while rows are only appended by number; anything that moves rows or
    // places other rows at the top level (an insertion, an adoption, a removal, a sort by
    // direction) first lists the top level in slots as AppendUnitRow does (the rows, their units,
    // ids and directions the same). A sort by item or by a column whose records are all equal
    // leaves a numbered top level as it is: its rows are already in the order of their ids.
    void AppendNumberedUnitRows(size_t first, size_t count);
    // The direction of the unit numbered so (nonzero: sent by the requestor); null: 0.
    void SetNumberedUnitDirection(std::function<int32_t(size_t number)> direction) {
        numberedDirection_ = std::move(direction);
    }
    // The unit token of a number, and back (never null).
    static const void* NumberedUnit(size_t number) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(number) + 1); }
    static size_t UnitNumber(const void* unit) { return static_cast<size_t>(reinterpret_cast<uintptr_t>(unit)) - 1; }
    // Whether the top level is listed by number now.
    bool ListedByNumber() const { return numberedRows_ > 0; }
    // Calls f with every top-level row made now, in row order (none is made).
    void ForEachMadeTopRow(const std::function<void(ElementTreeNode& row)>& f);
    // The number of top-level rows (the root's ChildCount).
    size_t TopRowCount() const { return numberedRows_ > 0 ? numberedRows_ : root_.children_.size(); }
    // Builds the unit's row alone into the model given (its top-level item, with the record's
    // childrenOnDemand and remarksOnDemand set as wanted).
    using UnitRowMaker = std::function<void(const void* unit, int32_t fromRequestor, ElementTreeModel& into)>;
    void SetUnitRowMaker(UnitRowMaker maker) { unitRowMaker_ = std::move(maker); }
    // The unit a top-level row stands for, with its direction; null for any other row.
    const void* UnitOf(const ElementTreeNode* row, int32_t* fromRequestor = nullptr) const;
    // Whether the top-level row is a unit row with rows below to make, made or not (so that a
    // view asking of every row does not make them).
    bool UnitRowHasChildren(size_t row) const {
        if (childrenMaker_ == nullptr) return false;
        if (numberedRows_ > 0) return row < numberedRows_;
        return row < slotUnit_.size() && slotUnit_[row] != nullptr;
    }
    // How many unit rows are made now, and the most made at once since the model was emptied
    // or the count was reset.
    size_t MadeUnitRows() const { return madeUnitRows_; }
    size_t MostMadeUnitRows() const { return mostMadeUnitRows_; }
    void ResetMostMadeUnitRows() { mostMadeUnitRows_ = madeUnitRows_; }
    // Called after a unit row was made (a view lets idle ones go later through it); null: none.
    void SetUnitRowMadeCallback(std::function<void()> callback) { unitRowMade_ = std::move(callback); }
    // Lets go the made unit rows that are idle: no rows below, not selected and not kept by the
    // predicate (null: none kept). Nothing is announced (a view sees the same rows); handles to
    // the rows let go are void. Returns how many were let go.
    size_t ReleaseUnitRows(const std::function<bool(const ElementTreeNode&)>& keep);
    // Bytes the top level holds per row besides its made nodes (the slot arrays and the place
    // among the children).
    static constexpr size_t kUnitSlotBytes = sizeof(void*) + sizeof(int32_t) + sizeof(uint8_t) + sizeof(void*);

    // Removes the item with everything below it (the selection too when it was among them).
    // Nothing for a null item or the root.
    void RemoveItem(ElementTreeHandle item);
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
    ChildrenMaker childrenMaker_;
    RemarksMaker remarksMaker_;
    ElementTreeObserver* observer_ = nullptr;
    std::shared_ptr<const void> source_;
    // The slots of the root's children, in their order: the unit each stands for (null for a row
    // made whole), the id its row takes, its direction.
    std::vector<const void*> slotUnit_;
    std::vector<int32_t> slotId_;
    std::vector<uint8_t> slotFromRequestor_;
    std::shared_ptr<const void> unitSource_;  // what the unit rows borrow from
    UnitRowMaker unitRowMaker_;
    size_t madeUnitRows_ = 0;
    size_t mostMadeUnitRows_ = 0;
    std::function<void()> unitRowMade_;
    // A top level listed by number (AppendNumberedUnitRows; root_.children_ and the slots are
    // empty meanwhile): its pieces in row order, how many rows, the rows made by their row.
    struct NumberedPiece {
        size_t row = 0;
        size_t number = 0;
        int32_t id = 0;
    };
    std::vector<NumberedPiece> numbered_;
    size_t numberedRows_ = 0;
    std::map<size_t, std::unique_ptr<ElementTreeNode>> numberedMade_;
    std::function<int32_t(size_t number)> numberedDirection_;
    // What a top-level row stands for, from its slot or its piece.
    struct TopSlot {
        const void* unit = nullptr;
        int32_t id = 0;
        int32_t fromRequestor = 0;
    };
    TopSlot SlotAt(size_t row) const;
    // Lists a top level listed by number in slots (nothing is announced: the rows stay).
    void ListTopLevelInSlots();
    // Frees the rows listed by number, made or not, and counts them out.
    void DropNumbered();
    // The held children of a node (a numbered root's made rows).
    void ForEachHeldChild(ElementTreeNode& node, const std::function<void(ElementTreeNode&)>& f);

    friend class ElementTreeNode;
    ElementTreeNode* TopRow(size_t i);
    // Makes the unit row of slot i (null when it cannot be made).
    ElementTreeNode* MakeUnitRow(size_t i);
    // Whether the node is a made unit row of this model.
    bool IsUnitRow(const ElementTreeNode* node) const;
    void InsertSlot(size_t row, const void* unit, int32_t id, int32_t fromRequestor);

    // Reports the item changed when it has a record; returns the record.
    ElementTreeItem* Changed(ElementTreeHandle item, ElementTreeItem* record);
    // The item shows value as hex bytes: plain bytes (pduRange 0), a PduByteRange (1) or a PDV (2).
    ElementTreeItem* SetItemHexValue(ElementTreeHandle item, const void* value, int32_t length, int32_t pduRange,
                                     std::string_view error);
    // Frees a detached subtree without recursion and counts its items out.
    void FreeSubtree(std::unique_ptr<ElementTreeNode> node);
    // Sorts one node's children by CompareItems and renumbers their rows; nothing announced.
    void SortNodeChildren(ElementTreeNode& node, int32_t column);
};
