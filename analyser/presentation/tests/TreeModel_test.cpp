#include <gtest/gtest.h>

#include "analyser/presentation/ElementTreeModel.h"

namespace {

TEST(TreeModel, IdsGrowAcrossTreesAndAreNotReused) {
    const int32_t first = ElementTreeModel::PeekNextId();
    ElementTreeModel a;
    ElementTreeModel b;
    ElementTreeHandle a1 = a.InsertItem(nullptr, "a1", "", 0, "");
    ElementTreeHandle b1 = b.InsertItem(nullptr, "b1", "", 0, "");
    EXPECT_EQ(a1->Record()->id, first);
    EXPECT_EQ(b1->Record()->id, first + 1);
    a.DeleteAllItems();
    EXPECT_EQ(a.ItemCount(), 0u);
    EXPECT_EQ(a.InsertItem(nullptr, "a2", "", 0, "")->Record()->id, first + 2);
}

TEST(TreeModel, InsertCopiesTextsAndPlacesItems) {
    ElementTreeModel tree;
    int layouts = 0;
    tree.SetLayoutCallback([&] { ++layouts; });
    std::string label = "Parent";
    ElementTreeHandle parent = tree.InsertItem(nullptr, label, "content", 1, "err");
    label = "changed";
    ElementTreeHandle last = tree.InsertItem(parent, "last", "", 0, "");
    tree.InsertItem(parent, "first", "", 0, "", ElementTreeModel::InsertAfter::AtFirst());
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

    ElementTreeItem* r = tree.SetItemBytes(item, bytes, 3, "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, "old");
    EXPECT_EQ(r->value, bytes);
    EXPECT_EQ(r->valueLength, 3);
    EXPECT_EQ(r->hexDisplay, 1);
    EXPECT_EQ(r->pduRange, 0);

    tree.SetItemBufferBytes(item, nullptr, 7, "");
    EXPECT_EQ(r->error, "old");
    EXPECT_EQ(r->pduRange, 1);
    EXPECT_EQ(r->valueLength, 7);

    tree.SetItemBytes(item, bytes, 3, "new");
    EXPECT_EQ(r->error, "new");
    tree.SetItemBufferBytes(item, nullptr, 7, "newer");
    EXPECT_EQ(r->error, "newer");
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
    for (int i = 0; i < 100000; ++i) parent = tree.InsertItem(parent, "deep", "", 0, "");
    for (int i = 0; i < 5000; ++i) tree.InsertItem(nullptr, "wide", "", 0, "");
    EXPECT_EQ(tree.ItemCount(), 105000u);
    tree.DeleteAllItems();
    EXPECT_EQ(tree.ItemCount(), 0u);
    EXPECT_EQ(tree.RootNode().ChildCount(), 0u);
}

}  // namespace
