/*
 * Checks the state that ElementTreeModel keeps, without an observer: ids, placing, record fields,
 * sorting, selection and deletion. Items are inserted under a parent handle, null meaning the
 * root, and the setters fill the record that Record() then shows. The root has no record, so a
 * setter given the root or null returns null, while one given an item returns its record. The id
 * counter is shared between models, so ids are compared with PeekNextId and not with fixed
 * numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/presentation/ElementTreeModel.h"

namespace {

TEST(TreeModel, IdsGrowAcrossTreesAndAreNotReused) {
    // Peeking does not use the id up: the first item inserted afterwards gets this very number.
    const int32_t first = ElementTreeModel::PeekNextId();
    ElementTreeModel a;
    ElementTreeModel b;
    ElementTreeHandle a1 = a.InsertItem(nullptr, "a1", "", 0, "");
    ElementTreeHandle b1 = b.InsertItem(nullptr, "b1", "", 0, "");
    EXPECT_EQ(a1->Record()->id, first);
    EXPECT_EQ(b1->Record()->id, first + 1);
    a.DeleteAllItems();
    EXPECT_EQ(a.ItemCount(), 0u);
    // Deleting the items gives no number back, so after two insertions the third gets first + 2
    // even in an emptied tree.
    EXPECT_EQ(a.InsertItem(nullptr, "a2", "", 0, "")->Record()->id, first + 2);
}

TEST(TreeModel, InsertCopiesTextsAndPlacesItems) {
    ElementTreeModel tree;
    int layouts = 0;
    // Runs once for each insertion, wherever the item is placed, so the five insertions below must
    // bring the count to 5.
    tree.SetLayoutCallback([&] { ++layouts; });
    std::string label = "Parent";
    ElementTreeHandle parent = tree.InsertItem(nullptr, label, "content", 1, "err");
    // Changes the caller's string after the insertion; the record must still say "Parent".
    label = "changed";
    ElementTreeHandle last = tree.InsertItem(parent, "last", "", 0, "");
    tree.InsertItem(parent, "first", "", 0, "", ElementTreeModel::InsertAfter::AtFirst());
    // Child 0 is "first" at this point, just put in front, so "middle" lands between it and
    // "last".
    tree.InsertItem(parent, "middle", "", 0, "", ElementTreeModel::InsertAfter::After(parent->Child(0)));
    // An item that is not a child of the parent counts as last.
    tree.InsertItem(parent, "end", "", 0, "", ElementTreeModel::InsertAfter::After(parent));

    const ElementTreeItem* r = parent->Record();
    EXPECT_EQ(r->label, "Parent");
    EXPECT_EQ(r->content, "content");
    EXPECT_EQ(r->error, "err");
    EXPECT_EQ(r->direction, 1);
    ASSERT_EQ(parent->ChildCount(), 4u);
    EXPECT_EQ(parent->Child(0)->Record()->label, "first");
    EXPECT_EQ(parent->Child(1)->Record()->label, "middle");
    // Compares the handle, not the label: the node stays the same one while its row moves from 0
    // to 2.
    EXPECT_EQ(parent->Child(2), last);
    EXPECT_EQ(parent->Child(3)->Record()->label, "end");
    EXPECT_EQ(last->Parent(), parent);
    EXPECT_EQ(tree.ItemCount(), 5u);
    EXPECT_EQ(layouts, 5);
}

TEST(TreeModel, SettersOnTheRootOrNullChangeNothing) {
    ElementTreeModel tree;
    EXPECT_EQ(tree.SetItemLabel(tree.Root(), "x"), nullptr);
    EXPECT_EQ(tree.SetItemContent(nullptr, "x"), nullptr);
    EXPECT_EQ(tree.AppendItemError(tree.Root(), "x"), nullptr);
    const uint8_t b = 1;
    EXPECT_EQ(tree.SetItemBytes(tree.Root(), &b, 1, "e"), nullptr);
    EXPECT_EQ(tree.SetItemBufferBytes(nullptr, nullptr, 1, "e"), nullptr);
    EXPECT_EQ(tree.RootNode().Record(), nullptr);
}

TEST(TreeModel, ByteSettersReplaceTheErrorOnlyWhenGivenOne) {
    ElementTreeModel tree;
    ElementTreeHandle item = tree.InsertItem(nullptr, "v", "", 0, "old");
    const uint8_t bytes[3] = {1, 2, 3};

    // The record points at the caller's array and does not copy it, so the array has to outlive
    // the item's use of it.
    ElementTreeItem* r = tree.SetItemBytes(item, bytes, 3, "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, "old");
    EXPECT_EQ(r->value, bytes);
    EXPECT_EQ(r->valueLength, 3);
    EXPECT_EQ(r->hexDisplay, 1);
    EXPECT_EQ(r->pduRange, 0);

    // Turns the same record from plain bytes into a range of a buffer: the range mark goes from 0
    // to 1 and the length from 3 to 7, while the empty error text leaves "old" in place.
    tree.SetItemBufferBytes(item, nullptr, 7, "");
    EXPECT_EQ(r->error, "old");
    EXPECT_EQ(r->pduRange, 1);
    EXPECT_EQ(r->valueLength, 7);

    tree.SetItemBytes(item, bytes, 3, "new");
    EXPECT_EQ(r->error, "new");
    tree.SetItemBufferBytes(item, nullptr, 7, "newer");
    EXPECT_EQ(r->error, "newer");
    // Appending adds the text as it is, with no separator, and an empty text adds nothing, which
    // gives "newer+more".
    tree.AppendItemError(item, "+more");
    tree.AppendItemError(item, "");
    EXPECT_EQ(r->error, "newer+more");
    tree.SetItemLabel(item, "L");
    tree.SetItemContent(item, "C");
    EXPECT_EQ(r->label, "L");
    EXPECT_EQ(r->content, "C");
}

TEST(TreeModel, OwnedBytesOutliveTheirSource) {
    ElementTreeModel tree;
    ElementTreeHandle item = tree.InsertItem(nullptr, "v", "", 0, "");
    {
        uint8_t bytes[4] = {9, 8, 7, 6};
        tree.SetItemOwnedBytes(item, bytes, 4, "");
        // Overwriting the source shows a borrowed pointer for certain; the end of the scope alone
        // might leave the old bytes readable.
        bytes[0] = 0;
    }
    const ElementTreeItem* r = item->Record();
    ASSERT_EQ(r->valueLength, 4);
    const auto* held = static_cast<const uint8_t*>(r->value);
    EXPECT_EQ(held[0], 9);
    EXPECT_EQ(held[3], 6);
}

TEST(TreeModel, DeletingADeepAndWideTreeFreesEverything) {
    ElementTreeModel tree;
    ElementTreeHandle parent = nullptr;
    // Each item becomes the parent of the next, a chain 100000 levels deep. Freeing it by
    // recursion would need a stack frame for every level and could exhaust the stack.
    for (int i = 0; i < 100000; ++i) parent = tree.InsertItem(parent, "deep", "", 0, "");
    for (int i = 0; i < 5000; ++i) tree.InsertItem(nullptr, "wide", "", 0, "");
    EXPECT_EQ(tree.ItemCount(), 105000u);
    tree.DeleteAllItems();
    EXPECT_EQ(tree.ItemCount(), 0u);
    EXPECT_EQ(tree.RootNode().ChildCount(), 0u);
}

}  // namespace

namespace {

TEST(TreeModel, RecordSettersFillTheirFieldsOnlyOnItems) {
    ElementTreeModel tree;
    EXPECT_EQ(tree.SetItemText(tree.Root(), nullptr, 1, "UTF-8"), nullptr);
    EXPECT_EQ(tree.SetItemElement(nullptr, 2, nullptr), nullptr);
    EXPECT_EQ(tree.SetItemSource(tree.Root(), nullptr), nullptr);
    EXPECT_EQ(tree.SetItemDataSet(nullptr, nullptr, 1, 2), nullptr);

    ElementTreeHandle item = tree.InsertItem(nullptr, "row", "", 0, "");
    const uint8_t bytes[3] = {'a', 'b', 'c'};
    DcmElemNode* list = nullptr;
    DcmElemNode* element = reinterpret_cast<DcmElemNode*>(&list);  // only its address is kept
    const ElementTreeItem* r = tree.SetItemText(item, bytes, 3, "ISO_IR 100");
    EXPECT_EQ(r->value, bytes);
    EXPECT_EQ(r->valueLength, 3);
    EXPECT_EQ(r->charsetText, 1);
    EXPECT_EQ(r->charset, "ISO_IR 100");
    tree.SetItemElement(item, 4, element);
    tree.SetItemSource(item, &list);
    // This replaces the value set by SetItemText, which is why the text's value is checked before
    // this call. The last two arguments end up in valueIsMessage and actionKind.
    tree.SetItemDataSet(item, &list, 1, 2);
    EXPECT_EQ(r->elementKind, 4);
    EXPECT_EQ(r->element, element);
    EXPECT_EQ(r->elementList, &list);
    EXPECT_EQ(r->value, &list);
    EXPECT_EQ(r->valueIsMessage, 1);
    EXPECT_EQ(r->actionKind, 2);
}

TEST(TreeModel, SortChildrenByIdOrDirection) {
    // The direction column is index 2 without the VR column and 3 with it. Sorting by a column
    // that is neither id nor direction leaves the rows as they stand, c, b, a.
    struct Case {
        int32_t column;
        bool vrColumn;
        std::vector<std::string> order;
    };
    // Children c (requestor), b (acceptor), a (requestor), inserted a first and c last.
    const Case cases[] = {
        {0, false, {"a", "b", "c"}},
        {2, false, {"b", "c", "a"}},  // acceptor first, the rest keep their order
        {2, true, {"c", "b", "a"}},   // index 2 is the content column with the VR column shown
        {3, true, {"b", "c", "a"}},
        {1, false, {"c", "b", "a"}},
    };
    for (const Case& c : cases) {
        // Each case starts from a new tree, since rows of equal direction keep their earlier order
        // and a previous sort would show in the result.
        ElementTreeModel fresh;
        ElementTreeHandle q = fresh.InsertItem(nullptr, "p", "", 0, "");
        fresh.InsertItem(q, "a", "", 1, "");
        fresh.InsertItem(q, "b", "", 0, "", ElementTreeModel::InsertAfter::AtFirst());
        fresh.InsertItem(q, "c", "", 1, "", ElementTreeModel::InsertAfter::AtFirst());
        // Has to be set before the sort, as it decides which column an index means.
        fresh.SetVrColumn(c.vrColumn);
        fresh.SortChildren(q, c.column);
        std::vector<std::string> labels;
        for (const auto& child : q->Children()) labels.push_back(child->Record()->label);
        EXPECT_EQ(labels, c.order) << c.column << " " << c.vrColumn;
    }
}

TEST(TreeModel, HasSelectedElementNeedsElementAndList) {
    ElementTreeModel tree;
    // Starts as a handle that is not null, so the null seen afterwards must have been written by
    // the call.
    ElementTreeHandle out = tree.Root();
    EXPECT_FALSE(tree.HasSelectedElement(&out));
    EXPECT_EQ(out, nullptr);
    ElementTreeHandle item = tree.InsertItem(nullptr, "row", "", 0, "");
    DcmElemNode* list = nullptr;
    DcmElemNode* element = reinterpret_cast<DcmElemNode*>(&list);
    tree.SetSelectedItem(item);
    tree.SetItemElement(item, 2, element);
    // An element without its list is not enough, but the selected item is still handed back, so
    // the caller can use it even when the answer is false.
    EXPECT_FALSE(tree.HasSelectedElement(&out));
    EXPECT_EQ(out, item);
    tree.SetItemSource(item, &list);
    EXPECT_TRUE(tree.HasSelectedElement());
    // Deleting the items clears the selection as well; otherwise the handle would point at a freed
    // node.
    tree.DeleteAllItems();
    EXPECT_FALSE(tree.HasSelectedElement(&out));
    EXPECT_EQ(out, nullptr);
}

}  // namespace
