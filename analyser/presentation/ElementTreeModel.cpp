/*
 * Holds the rows of a tree view and tells an observer before and after each change of structure.
 * The top level can be kept in two ways: as numbered runs, where unit, id and direction are worked
 * out from the row number, or as slots, three vectors parallel to the root's children in which a
 * null child is a row not made yet. Unit rows are built by a callback when first asked for and can
 * be released again, since their slot or run is enough to rebuild them. Operations that insert,
 * remove or move single top rows first call ListTopLevelInSlots to turn runs into slots. The item
 * count includes rows not made.
 */
#include "analyser/presentation/ElementTreeModel.h"

#include <algorithm>
#include <atomic>

namespace {

// One counter serves all the models, so items that AdoptChildren moves from one model to another
// keep ids that don't clash. Being atomic, it hands out distinct ids to models filled on different
// threads.
std::atomic<int32_t> g_nextItemId{0};

}  // namespace

// Makes the root ask the model for its children, because its own child list is empty while the
// rows are numbered and has null entries for rows not made.
ElementTreeModel::ElementTreeModel() { root_.unitRows_ = this; }

size_t ElementTreeNode::ChildCount() const {
    return unitRows_ != nullptr ? unitRows_->TopRowCount() : children_.size();
}

// Although const, this can build a node: on the root it goes through TopRow, which makes a missing
// unit row. Code that must not make rows uses ForEachHeldChild instead. An index past the end
// gives null.
ElementTreeNode* ElementTreeNode::Child(size_t i) const {
    if (unitRows_ != nullptr) return unitRows_->TopRow(i);
    return i < children_.size() ? children_[i].get() : nullptr;
}

ElementTreeNode* ElementTreeModel::TopRow(size_t i) {
    if (numberedRows_ > 0) {
        if (i >= numberedRows_) return nullptr;
        if (const auto made = numberedMade_.find(i); made != numberedMade_.end()) return made->second.get();
        return MakeUnitRow(i);
    }
    if (i >= root_.children_.size()) return nullptr;
    // A null child is a listed row without a node. The result may still be null if no maker is set
    // or the maker adds nothing.
    if (root_.children_[i] == nullptr) return MakeUnitRow(i);
    return root_.children_[i].get();
}

// Tells what is known of a top row without making its node. A row past the end gives an empty
// slot.
ElementTreeModel::TopSlot ElementTreeModel::SlotAt(size_t row) const {
    if (numberedRows_ == 0) {
        if (row >= slotUnit_.size()) return {};
        return {slotUnit_[row], slotId_[row], slotFromRequestor_[row]};
    }
    if (row >= numberedRows_) return {};
    // Finds the first piece that starts after the row; the one before it contains the row. The
    // first piece starts at row 0, so there is one before. With pieces at row 0 (number 10, id
    // 100) and row 5 (number 40, id 200), row 7 gives number 42 and id 202.
    const auto after = std::upper_bound(numbered_.begin(), numbered_.end(), row,
                                        [](size_t r, const NumberedPiece& piece) { return r < piece.row; });
    const NumberedPiece& piece = *(after - 1);
    const size_t number = piece.number + (row - piece.row);
    const int32_t direction = numberedDirection_ ? numberedDirection_(number) : 0;
    return {NumberedUnit(number), piece.id + static_cast<int32_t>(row - piece.row), direction != 0 ? 1 : 0};
}

// Lists a run of units at the cost of one small entry, whatever its length. This works only while
// the top level has no slots.
void ElementTreeModel::AppendNumberedUnitRows(size_t first, size_t count) {
    if (count == 0) return;
    if (!root_.children_.empty()) {
        // Other rows are listed already: these join them in slots.
        for (size_t i = 0; i < count; ++i) {
            AppendUnitRow(NumberedUnit(first + i), numberedDirection_ ? numberedDirection_(first + i) : 0);
        }
        return;
    }
    // The source is remembered here because the rows are made later, when source_ may have
    // changed; MakeUnitRow passes it on.
    if (source_ != nullptr) unitSource_ = source_;
    const size_t row = numberedRows_;
    if (observer_ != nullptr) observer_->ItemsAboutToBeInserted(&root_, row, count);
    // Takes all the ids in one step, so they are consecutive and each follows from the row's place
    // in its piece.
    const int32_t id = g_nextItemId.fetch_add(static_cast<int32_t>(count));
    const NumberedPiece* last = numbered_.empty() ? nullptr : &numbered_.back();
    // The last piece is extended only if both number and id run on. After a piece with number 0
    // and id 10 that covers 5 rows, the new run must start at number 5 and id 15; if another
    // insert took an id in between, a new piece is needed.
    const bool continues = last != nullptr && last->number + (row - last->row) == first &&
                           last->id + static_cast<int64_t>(row - last->row) == id;
    if (!continues) numbered_.push_back({row, first, id});
    numberedRows_ += count;
    itemCount_ += count;
    if (observer_ != nullptr) observer_->ItemsInserted(&root_, row, count);
    if (layout_) layout_();
}

// Goes from numbered runs to slots; with no runs it does nothing. The rows keep their positions,
// ids and nodes, so the observer need not be told.
void ElementTreeModel::ListTopLevelInSlots() {
    if (numberedRows_ == 0) return;
    const size_t n = numberedRows_;
    std::vector<std::unique_ptr<ElementTreeNode>> children(n);
    slotUnit_.resize(n);
    slotId_.resize(n);
    slotFromRequestor_.resize(n);
    // Has to run before the pieces and the row count are cleared, since SlotAt works the slots out
    // from them.
    for (size_t i = 0; i < n; ++i) {
        const TopSlot slot = SlotAt(i);
        slotUnit_[i] = slot.unit;
        slotId_[i] = slot.id;
        slotFromRequestor_[i] = static_cast<uint8_t>(slot.fromRequestor);
    }
    // The nodes already made move to the same index, so their row_ stays right; the other entries
    // stay null.
    for (auto& [row, node] : numberedMade_) children[row] = std::move(node);
    numberedMade_.clear();
    numbered_.clear();
    numberedRows_ = 0;
    root_.children_.swap(children);
}

void ElementTreeModel::DropNumbered() {
    if (numberedRows_ == 0) return;
    // The rows not made count as items too.
    itemCount_ -= std::min(itemCount_, numberedRows_ - numberedMade_.size());
    // Frees the made rows with all below them, and FreeSubtree takes those off the item count. Of
    // 1000 rows with 40 made, the line above has taken off 960.
    for (auto& [row, node] : numberedMade_) FreeSubtree(std::move(node));
    numberedMade_.clear();
    numbered_.clear();
    numberedRows_ = 0;
    madeUnitRows_ = 0;
}

// Visits the existing nodes one level down and makes none. The callback must not add or remove
// rows at that level, as that would upset the running loop.
void ElementTreeModel::ForEachHeldChild(ElementTreeNode& node, const std::function<void(ElementTreeNode&)>& f) {
    if (&node == &root_ && numberedRows_ > 0) {
        for (auto& [row, made] : numberedMade_) f(*made);
        return;
    }
    for (auto& child : node.children_) {
        if (child != nullptr) f(*child);
    }
}

void ElementTreeModel::ForEachMadeTopRow(const std::function<void(ElementTreeNode& row)>& f) { ForEachHeldChild(root_, f); }

// The three slot vectors must stay as long as root_.children_ and in the same order. This adds
// only the slot; the caller inserts the child at the same row.
void ElementTreeModel::InsertSlot(size_t row, const void* unit, int32_t id, int32_t fromRequestor) {
    const auto at = static_cast<std::ptrdiff_t>(row);
    slotUnit_.insert(slotUnit_.begin() + at, unit);
    slotId_.insert(slotId_.begin() + at, id);
    slotFromRequestor_.insert(slotFromRequestor_.begin() + at, fromRequestor != 0 ? 1 : 0);
}

void ElementTreeModel::AppendUnitRow(const void* unit, int32_t fromRequestor) {
    // A null unit in a slot marks an ordinary item, so it can't be listed as a unit row.
    if (unit == nullptr) return;
    ListTopLevelInSlots();
    if (source_ != nullptr) unitSource_ = source_;
    const size_t row = root_.children_.size();
    if (observer_ != nullptr) observer_->ItemsAboutToBeInserted(&root_, row, 1);
    // Only an empty place is added; the node is made when TopRow is first asked for it. The row
    // counts as an item from now on.
    root_.children_.emplace_back();
    InsertSlot(row, unit, g_nextItemId.fetch_add(1), fromRequestor);
    ++itemCount_;
    if (observer_ != nullptr) observer_->ItemsInserted(&root_, row, 1);
    if (layout_) layout_();
}

// Gives the unit behind a top row, or null for an ordinary item, a deeper node or a node of
// another model. fromRequestor is written only once the row has been recognized.
const void* ElementTreeModel::UnitOf(const ElementTreeNode* row, int32_t* fromRequestor) const {
    if (row == nullptr || row->parent_ != &root_) return nullptr;
    if (numberedRows_ > 0) {
        const auto made = numberedMade_.find(row->row_);
        // row_ alone proves little, since a node from elsewhere can have the same number; the node
        // held at that place must be this very one.
        if (made == numberedMade_.end() || made->second.get() != row) return nullptr;
        const TopSlot slot = SlotAt(row->row_);
        if (fromRequestor != nullptr) *fromRequestor = slot.fromRequestor;
        return slot.unit;
    }
    if (row->row_ >= slotUnit_.size() || root_.children_[row->row_].get() != row) return nullptr;
    if (fromRequestor != nullptr) *fromRequestor = slotFromRequestor_[row->row_];
    return slotUnit_[row->row_];
}

bool ElementTreeModel::IsUnitRow(const ElementTreeNode* node) const { return UnitOf(node) != nullptr; }

ElementTreeNode* ElementTreeModel::MakeUnitRow(size_t i) {
    const TopSlot slot = SlotAt(i);
    if (slot.unit == nullptr || !unitRowMaker_) return nullptr;
    // The maker fills a separate model through the usual InsertItem. That model has no observer,
    // so nothing is announced for a row that the view has already been told of.
    ElementTreeModel scratch;
    scratch.SetSource(unitSource_);
    unitRowMaker_(slot.unit, slot.fromRequestor, scratch);
    if (scratch.root_.children_.empty() || scratch.root_.children_.front() == nullptr) return nullptr;
    std::unique_ptr<ElementTreeNode> node = std::move(scratch.root_.children_.front());
    // The row alone: what a maker built below it comes on demand.
    for (auto& child : node->children_) scratch.FreeSubtree(std::move(child));
    node->children_.clear();
    node->parent_ = &root_;
    node->row_ = i;
    // InsertItem gave the node a fresh id. The slot's id replaces it, so a row released and made
    // again keeps its identity and its place when sorting by id.
    node->record_->id = slot.id;
    ElementTreeNode* made = node.get();
    if (numberedRows_ > 0) {
        numberedMade_[i] = std::move(node);
    } else {
        root_.children_[i] = std::move(node);
    }
    // The item count stays the same, because the row was counted when it was listed. Only the
    // number of made rows and its peak go up.
    mostMadeUnitRows_ = std::max(mostMadeUnitRows_, ++madeUnitRows_);
    if (unitRowMade_) unitRowMade_();
    return made;
}

// Frees the nodes of unit rows that can be rebuilt, leaving their places, ids and the item count
// as they are, so the observer is not called. Rows with children, the selected row and those that
// keep names stay. Pointers to a released row are invalid afterwards, so a caller that holds some
// has to protect them through keep.
size_t ElementTreeModel::ReleaseUnitRows(const std::function<bool(const ElementTreeNode&)>& keep) {
    size_t released = 0;
    if (numberedRows_ > 0) {
        for (auto it = numberedMade_.begin(); it != numberedMade_.end() && madeUnitRows_ > 0;) {
            const ElementTreeNode* node = it->second.get();
            if (!node->children_.empty() || node == selected_ || (keep && keep(*node))) {
                ++it;
                continue;
            }
            it = numberedMade_.erase(it);
            --madeUnitRows_;
            ++released;
        }
        return released;
    }
    for (size_t i = 0; i < root_.children_.size() && madeUnitRows_ > 0; ++i) {
        const ElementTreeNode* node = root_.children_[i].get();
        // A null unit means an ordinary item, which no maker could bring back, so it is not
        // released.
        if (node == nullptr || slotUnit_[i] == nullptr || !node->children_.empty() || node == selected_) continue;
        if (keep && keep(*node)) continue;
        root_.children_[i].reset();
        --madeUnitRows_;
        ++released;
    }
    return released;
}

ElementTreeModel::~ElementTreeModel() {
    // No view follows a model that goes away.
    observer_ = nullptr;
    // Takes the tree apart with FreeSubtree's loop. Left to the members' own destructors, each
    // node would destroy its children recursively.
    DeleteAllItems();
}

// Only a glimpse: an insert into any model can take this id before the caller does.
int32_t ElementTreeModel::PeekNextId() { return g_nextItemId.load(); }

// A null parent means the top level. The texts are copied into the record, and the returned handle
// stays valid until the item is removed, also when it changes its place among its siblings.
ElementTreeHandle ElementTreeModel::InsertItem(ElementTreeHandle parent, std::string_view label,
                                               std::string_view content, int32_t direction,
                                               std::string_view error, InsertAfter after) {
    ElementTreeNode* owner = parent != nullptr ? parent : &root_;
    if (owner == &root_) ListTopLevelInSlots();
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
    // The end is the default, also when the item to insert after is not among these children.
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
    // row_ must equal the index in the list, since RemoveItem and UnitOf rely on it. All the rows
    // after the new one move by one, so inserting at the front costs a pass over the whole level.
    for (size_t i = row; i < children.size(); ++i) {
        if (children[i] != nullptr) children[i]->row_ = i;
    }
    // The null unit marks this top row as an ordinary item that can't be released and rebuilt.
    if (owner == &root_) InsertSlot(row, nullptr, record.id, direction);
    ++itemCount_;
    if (observer_ != nullptr) observer_->ItemsInserted(owner, row, 1);
    if (layout_) layout_();
    return added;
}

// Common end of the setters: a null item has no record, so nothing is announced and the caller
// gets null back.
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

// Adds to the remarks instead of replacing them, so a text given to InsertItem stays in front.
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

// Keeps the pointer without copying, so the bytes must live as long as the row shows them.
// pduRange says what value points to: 0 for plain bytes, 1 for a PduByteRange, 2 for a PdvRecord.
// An empty error leaves the present one in place.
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

// For bytes that don't outlive the call: the node keeps its own copy and the record points into
// it. A second call replaces the copy. Null or a length that isn't positive leaves the row with no
// bytes.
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
    // Null bytes are allowed and mean a text mark without raw bytes; the length is then forced to
    // 0 so that nobody reads through the null pointer.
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
    // This field is shared with SetItemHexValue and SetItemText, so a row holds either a data set
    // or a value, and the last call wins.
    record->value = dataSet;
    record->valueIsMessage = isMessage;
    record->actionKind = actionKind;
    return Changed(item, record);
}

namespace {

// The order of CompareItems from what it reads of a record: the id and the direction.
int32_t CompareKeys(int32_t aId, bool aFromRequestor, int32_t bId, bool bFromRequestor, int32_t column, bool vrColumn) {
    // Ids grow as items are created, so sorting by column 0 restores the order of creation.
    if (column == 0) return aId < bId ? -1 : (aId > bId ? 1 : 0);
    // The direction is in column 2, or 3 when a VR column stands before it. Rows not from the
    // requestor come first. For other columns everything is equal, and the stable sorts leave the
    // order unchanged.
    if (column == (vrColumn ? 3 : 2)) return aFromRequestor == bFromRequestor ? 0 : (aFromRequestor ? 1 : -1);
    return 0;
}

}  // namespace

int32_t ElementTreeModel::CompareItems(const ElementTreeItem& a, const ElementTreeItem& b, int32_t column,
                                       bool vrColumn) {
    return CompareKeys(a.id, a.direction != 0, b.id, b.direction != 0, column, vrColumn);
}

void ElementTreeModel::SortNodeChildren(ElementTreeNode& node, int32_t column) {
    if (&node == &root_) {
        // Listed by number, the rows are in the order of their ids already and every other
        // column but the direction leaves them equal.
        if (numberedRows_ > 0 && column != (vrColumn_ ? 3 : 2)) return;
        ListTopLevelInSlots();
        // The top level by its slots, so that unit rows not made are not made to be sorted.
        const size_t n = root_.children_.size();
        // Reads the key from the record if the row is made and from its slot if not, so both kinds
        // can be compared.
        const auto key = [&](size_t i, int32_t& id, bool& fromRequestor) {
            const ElementTreeNode* made = root_.children_[i].get();
            id = made != nullptr ? made->record_->id : slotId_[i];
            fromRequestor = made != nullptr ? made->record_->direction != 0 : slotFromRequestor_[i] != 0;
        };
        // Sorts indices instead of rows, because the children and the three slot vectors must all
        // be moved alike. With order {2, 0, 1} the new row 0 is the old row 2.
        std::vector<uint32_t> order(n);
        for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            int32_t aId = 0, bId = 0;
            bool aFrom = false, bFrom = false;
            key(a, aId, aFrom);
            key(b, bId, bFrom);
            return CompareKeys(aId, aFrom, bId, bFrom, column, vrColumn_) < 0;
        });
        std::vector<std::unique_ptr<ElementTreeNode>> children(n);
        std::vector<const void*> units(n);
        std::vector<int32_t> ids(n);
        std::vector<uint8_t> directions(n);
        for (size_t i = 0; i < n; ++i) {
            children[i] = std::move(root_.children_[order[i]]);
            units[i] = slotUnit_[order[i]];
            ids[i] = slotId_[order[i]];
            directions[i] = slotFromRequestor_[order[i]];
            if (children[i] != nullptr) children[i]->row_ = i;
        }
        root_.children_.swap(children);
        slotUnit_.swap(units);
        slotId_.swap(ids);
        slotFromRequestor_.swap(directions);
        return;
    }
    // Below the top level, nodes are sorted directly through their records, so this relies on
    // there being no null children here. The row numbers are set again afterwards.
    std::stable_sort(node.children_.begin(), node.children_.end(),
                     [column, this](const std::unique_ptr<ElementTreeNode>& a, const std::unique_ptr<ElementTreeNode>& b) {
                         return CompareItems(*a->record_, *b->record_, column, vrColumn_) < 0;
                     });
    for (size_t i = 0; i < node.children_.size(); ++i) node.children_[i]->row_ = i;
}

void ElementTreeModel::SortChildren(ElementTreeHandle parent, int32_t column) {
    ElementTreeNode& node = parent != nullptr ? *parent : root_;
    if (node.ChildCount() == 0) return;
    if (observer_ != nullptr) observer_->ChildrenAboutToBeReordered(&node);
    SortNodeChildren(node, column);
    if (observer_ != nullptr) observer_->ChildrenReordered(&node);
}

// One announcement on the root covers the reordering at every level below it.
void ElementTreeModel::SortAllLevels(int32_t column) {
    if (TopRowCount() == 0) return;
    if (observer_ != nullptr) observer_->ChildrenAboutToBeReordered(&root_);
    // Without recursion, so that deep trees cannot exhaust the stack.
    std::vector<ElementTreeNode*> pending{&root_};
    while (!pending.empty()) {
        ElementTreeNode* node = pending.back();
        pending.pop_back();
        SortNodeChildren(*node, column);
        // Only nodes that exist are visited, so sorting doesn't make unit rows. The nodes
        // themselves stay where they are in memory when their owners are reordered, so the pending
        // pointers remain valid.
        ForEachHeldChild(*node, [&](ElementTreeNode& child) {
            if (!child.children_.empty()) pending.push_back(&child);
        });
    }
    if (observer_ != nullptr) observer_->ChildrenReordered(&root_);
}

// Hands out the selected item even when the answer is false. The answer is true only if the row
// knows both its element and the list that holds it.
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
        // The children are moved out before the node dies, so its destructor finds none and
        // doesn't recurse.
        for (auto& child : next->children_) pending.push_back(std::move(child));
        next->children_.clear();
        if (next.get() == selected_) selected_ = nullptr;
        // Only nodes with a record are counted here. Rows not made arrive as null and must be
        // taken off by the caller.
        if (next->record_ != nullptr && itemCount_ > 0) --itemCount_;
    }
}

bool ElementTreeModel::CanMakeChildren(const ElementTreeNode* item) const {
    return item != nullptr && item->record_ != nullptr && item->record_->childrenOnDemand != 0 && item->children_.empty() &&
           childrenMaker_ != nullptr;
}

// The maker is expected to insert below the item; the result tells whether it did.
// childrenOnDemand is not cleared here, so children removed by DropChildren can be made again.
bool ElementTreeModel::MakeChildren(ElementTreeHandle item) {
    if (!CanMakeChildren(item)) return false;
    childrenMaker_(item);
    return !item->children_.empty();
}

// Empties an item, or the top level for null, but keeps the item itself. Unlike DeleteAllItems it
// leaves the peak of made rows alone, and it clears the selection only if the selected node is
// freed.
void ElementTreeModel::DropChildren(ElementTreeHandle item) {
    ElementTreeNode* owner = item != nullptr ? item : &root_;
    const size_t count = owner->ChildCount();
    if (count == 0) return;
    if (observer_ != nullptr) observer_->ItemsAboutToBeRemoved(owner, 0, count);
    // Deals with numbered rows completely; the root's child list is empty in that case, so the
    // loop below finds nothing.
    if (owner == &root_) DropNumbered();
    std::vector<std::unique_ptr<ElementTreeNode>> gone;
    gone.swap(owner->children_);
    for (auto& node : gone) {
        if (node == nullptr && itemCount_ > 0) --itemCount_;  // a unit row not made
        FreeSubtree(std::move(node));
    }
    if (owner == &root_) {
        slotUnit_.clear();
        slotId_.clear();
        slotFromRequestor_.clear();
        madeUnitRows_ = 0;
    }
    if (observer_ != nullptr) observer_->ItemsRemoved(owner, 0, count);
    if (layout_) layout_();
}

const ElementTreeItem* ElementTreeModel::ShownRecord(ElementTreeNode* item) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr || record->remarksOnDemand == 0) return record;
    // Cleared before the maker runs, so that a call coming back here for the same item doesn't
    // make the remarks twice. The observer is not told, as the caller is just reading the record.
    record->remarksOnDemand = 0;
    if (remarksMaker_) record->error.append(remarksMaker_(item));
    return record;
}

// Takes remarks worked out elsewhere. If they have been made in the meantime the text is dropped,
// so they can't appear twice.
void ElementTreeModel::SetMadeRemarks(ElementTreeHandle item, std::string_view text) {
    ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr || record->remarksOnDemand == 0) return;
    record->remarksOnDemand = 0;
    record->error.append(text);
    Changed(item, record);
}

// Moves all the children of an item in another model to the end of an item here, without copying
// nodes, so handles and ids stay valid. Null stands for the top level on either side. Only this
// model's observer is called.
void ElementTreeModel::AdoptChildren(ElementTreeHandle item, ElementTreeModel& from, ElementTreeHandle fromItem) {
    ElementTreeNode* owner = item != nullptr ? item : &root_;
    ElementTreeNode* source = fromItem != nullptr ? fromItem : &from.root_;
    if (&from == this) return;
    if (source == &from.root_) from.ListTopLevelInSlots();
    if (source->children_.empty()) return;
    if (owner == &root_) ListTopLevelInSlots();
    // Between two top levels, unit rows can move as slots and need not be made.
    const bool slotsMove = source == &from.root_ && owner == &root_;
    if (source == &from.root_ && owner != &root_) {
        // Unit rows go below an item made.
        for (size_t i = 0; i < source->children_.size(); ++i) (void)source->Child(i);
    }
    // What moves, counted by the model it leaves and by this one.
    size_t moved = 0;
    std::vector<const ElementTreeNode*> pending;
    for (const auto& child : source->children_) pending.push_back(child.get());
    while (!pending.empty()) {
        const ElementTreeNode* next = pending.back();
        pending.pop_back();
        // Counted before the null test, because a row not made is an item too. The walk uses its
        // own list of pending nodes, so the depth of the tree doesn't matter.
        ++moved;
        if (next == nullptr) continue;  // a unit row not made
        // A selection is not carried over; the source model must not go on pointing at a node it
        // no longer owns.
        if (next == from.selected_) from.selected_ = nullptr;
        for (const auto& child : next->children_) pending.push_back(child.get());
    }
    const size_t row = owner->children_.size();
    const size_t count = source->children_.size();
    if (observer_ != nullptr) observer_->ItemsAboutToBeInserted(owner, row, count);
    for (size_t i = 0; i < count; ++i) {
        std::unique_ptr<ElementTreeNode>& child = source->children_[i];
        const size_t at = owner->children_.size();
        if (slotsMove) {
            InsertSlot(at, from.slotUnit_[i], from.slotId_[i], from.slotFromRequestor_[i]);
        } else if (owner == &root_) {
            InsertSlot(at, nullptr, child->record_ != nullptr ? child->record_->id : 0,
                       child->record_ != nullptr ? child->record_->direction : 0);
        }
        if (child != nullptr) {
            child->parent_ = owner;
            child->row_ = at;
        }
        owner->children_.push_back(std::move(child));
    }
    source->children_.clear();
    if (source == &from.root_) {
        if (slotsMove) {
            madeUnitRows_ += from.madeUnitRows_;
            // There is one source for all unit rows of a model, so the source of the adopted rows
            // is taken only if none is set yet.
            if (unitSource_ == nullptr) unitSource_ = from.unitSource_;
        }
        from.slotUnit_.clear();
        from.slotId_.clear();
        from.slotFromRequestor_.clear();
        from.madeUnitRows_ = 0;
    }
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
    if (item->parent_ == &root_) ListTopLevelInSlots();
    ElementTreeNode& parent = *item->parent_;
    auto& children = parent.children_;
    const size_t row = item->row_;
    if (observer_ != nullptr) observer_->ItemsAboutToBeRemoved(&parent, row, 1);
    if (&parent == &root_) {
        // A unit row that can be removed by its handle has been made, so it leaves the count of
        // made rows as well.
        if (slotUnit_[row] != nullptr && madeUnitRows_ > 0) --madeUnitRows_;
        const auto at = static_cast<std::ptrdiff_t>(row);
        slotUnit_.erase(slotUnit_.begin() + at);
        slotId_.erase(slotId_.begin() + at);
        slotFromRequestor_.erase(slotFromRequestor_.begin() + at);
    }
    // The node is taken out and the rows after it are renumbered before it is freed, so the list
    // is consistent by then.
    std::unique_ptr<ElementTreeNode> detached = std::move(children[row]);
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(row));
    for (size_t i = row; i < children.size(); ++i) {
        if (children[i] != nullptr) children[i]->row_ = i;
    }
    FreeSubtree(std::move(detached));
    if (observer_ != nullptr) observer_->ItemsRemoved(&parent, row, 1);
    if (layout_) layout_();
}

void ElementTreeModel::DeleteAllItems() {
    // Includes the rows not made, since the observer was told of those when they were listed.
    const size_t count = TopRowCount();
    if (count > 0 && observer_ != nullptr) observer_->ItemsAboutToBeRemoved(&root_, 0, count);
    DropNumbered();
    std::vector<std::unique_ptr<ElementTreeNode>> top;
    top.swap(root_.children_);
    for (auto& node : top) FreeSubtree(std::move(node));
    slotUnit_.clear();
    slotId_.clear();
    slotFromRequestor_.clear();
    madeUnitRows_ = 0;
    mostMadeUnitRows_ = 0;
    // Set outright, because slots without a node reach FreeSubtree as null and are not taken off
    // there. The callbacks and sources stay, so the model can be filled again.
    itemCount_ = 0;
    selected_ = nullptr;
    if (count > 0 && observer_ != nullptr) observer_->ItemsRemoved(&root_, 0, count);
    if (layout_) layout_();
}
