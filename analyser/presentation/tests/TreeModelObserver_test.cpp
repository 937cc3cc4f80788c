/*
 * Checks what ElementTreeModel tells its observer while rows are inserted, removed, sorted, edited
 * or made on demand. RecordingObserver appends each call to one list, along with the child labels
 * as they stand at that moment, and the tests compare that list with the expected sequence,
 * clearing it between steps. Calls arrive only once SetObserver has been called, so a test that
 * needs a tree to start from builds it first. Other checks follow how long items keep a shared
 * source alive, and how counts, rows and selection fare when rows move from one model to another.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/presentation/ElementTreeModel.h"

namespace {

// Labels of the node's children, in order.
std::vector<std::string> Labels(const ElementTreeNode& node) {
    // Only the children's records are read, never the node's own, so the root, which has no
    // record, can be passed as well.
    std::vector<std::string> labels;
    for (const auto& child : node.Children()) labels.push_back(child->Record()->label);
    return labels;
}

// Records every call with the parent's children as they stand at that moment, so a test can
// check that "about to" calls see the model before the change and the others after it.
class RecordingObserver : public ElementTreeObserver {
public:
    // For insertions, removals and reorderings the node is the parent, for a change it is the
    // changed item itself. Row and count are 0 in calls that carry no range.
    struct Call {
        std::string what;
        ElementTreeHandle node;
        size_t row;
        size_t count;
        std::vector<std::string> children;  // labels of the node's children at the call
    };
    std::vector<Call> calls;

    void ItemsAboutToBeInserted(ElementTreeHandle parent, size_t row, size_t count) override {
        Add("about to insert", parent, row, count);
    }
    void ItemsInserted(ElementTreeHandle parent, size_t row, size_t count) override {
        Add("inserted", parent, row, count);
    }
    void ItemsAboutToBeRemoved(ElementTreeHandle parent, size_t row, size_t count) override {
        Add("about to remove", parent, row, count);
    }
    void ItemsRemoved(ElementTreeHandle parent, size_t row, size_t count) override {
        Add("removed", parent, row, count);
    }
    void ChildrenAboutToBeReordered(ElementTreeHandle parent) override { Add("about to reorder", parent, 0, 0); }
    void ChildrenReordered(ElementTreeHandle parent) override { Add("reordered", parent, 0, 0); }
    void ItemChanged(ElementTreeHandle item) override { Add("changed", item, 0, 0); }

private:
    // The labels are copied during the call, because the tree has moved on by the time a test
    // reads them. The node is dereferenced, so a call about top-level rows has to pass the root
    // and not null.
    void Add(const char* what, ElementTreeHandle node, size_t row, size_t count) {
        calls.push_back({what, node, row, count, Labels(*node)});
    }
};

TEST(TreeModelObserver, InsertsAndRemovalsAreAnnouncedBeforeAndAfter) {
    ElementTreeModel tree;
    RecordingObserver seen;
    tree.SetObserver(&seen);
    using Vs = std::vector<std::string>;

    // A null parent stands for the root, and the announcement names the root itself, as the first
    // expected pair shows.
    ElementTreeHandle p = tree.InsertItem(nullptr, "p", "", 0, "");
    tree.InsertItem(p, "b", "", 0, "");
    // Goes in front of "b" and so takes row 0; "m" is then placed after it at row 1, which pushes
    // "b" on to row 2.
    ElementTreeHandle a = tree.InsertItem(p, "a", "", 0, "", ElementTreeModel::InsertAfter::AtFirst());
    tree.InsertItem(p, "m", "", 0, "", ElementTreeModel::InsertAfter::After(a));
    tree.InsertItem(a, "a1", "", 0, "");
    // Five insertions give two calls each. The check has to stop the test on failure, as the loop
    // below uses the same index for the ten expected entries.
    ASSERT_EQ(seen.calls.size(), 10u);
    struct Expected {
        const char* what;
        ElementTreeHandle node;
        size_t row;
        Vs children;
    };
    // Both calls of a pair carry the row the new item ends up in; only the child labels differ,
    // without the item before and with it after.
    const Expected inserts[] = {
        {"about to insert", tree.Root(), 0, {}},       {"inserted", tree.Root(), 0, {"p"}},
        {"about to insert", p, 0, {}},                 {"inserted", p, 0, {"b"}},
        {"about to insert", p, 0, {"b"}},              {"inserted", p, 0, {"a", "b"}},
        {"about to insert", p, 1, {"a", "b"}},         {"inserted", p, 1, {"a", "m", "b"}},
        {"about to insert", a, 0, {}},                 {"inserted", a, 0, {"a1"}},
    };
    for (size_t i = 0; i < seen.calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen.calls[i].what, inserts[i].what);
        EXPECT_EQ(seen.calls[i].node, inserts[i].node);
        EXPECT_EQ(seen.calls[i].row, inserts[i].row);
        EXPECT_EQ(seen.calls[i].count, 1u);
        EXPECT_EQ(seen.calls[i].children, inserts[i].children);
    }
    // Each item's own idea of its row must follow when something is inserted in front: "b" began
    // at row 0 and is now at row 2.
    for (size_t row = 0; row < p->ChildCount(); ++row) EXPECT_EQ(p->Child(row)->Row(), row);

    // Removing "m" (row 1 of p) and then the subtree of "a" (row 0).
    seen.calls.clear();
    // Selects "a1", a child of "a", so that removing "a" takes the selection away without naming
    // the selected item.
    tree.SetSelectedItem(p->Child(0)->Child(0));
    tree.RemoveItem(p->Child(1));
    // "a1" goes too, but only the top row of the removed subtree is announced, so two removals
    // make four calls.
    tree.RemoveItem(a);
    ASSERT_EQ(seen.calls.size(), 4u);
    EXPECT_EQ(seen.calls[0].what, "about to remove");
    EXPECT_EQ(seen.calls[0].row, 1u);
    EXPECT_EQ(seen.calls[0].children, (Vs{"a", "m", "b"}));
    EXPECT_EQ(seen.calls[1].what, "removed");
    EXPECT_EQ(seen.calls[1].children, (Vs{"a", "b"}));
    EXPECT_EQ(seen.calls[2].what, "about to remove");
    EXPECT_EQ(seen.calls[2].row, 0u);
    EXPECT_EQ(seen.calls[2].children, (Vs{"a", "b"}));
    EXPECT_EQ(seen.calls[3].what, "removed");
    EXPECT_EQ(seen.calls[3].children, (Vs{"b"}));
    for (const auto& call : seen.calls) EXPECT_EQ(call.node, p);
    EXPECT_EQ(p->Child(0)->Row(), 0u);
    // Left are "p" and "b"; the count covers items on all levels but not the root.
    EXPECT_EQ(tree.ItemCount(), 2u);
    EXPECT_EQ(tree.SelectedItem(), nullptr);  // the selection went with its ancestor

    // The root and items of another model are not removed.
    ElementTreeModel other;
    ElementTreeHandle foreign = other.InsertItem(nullptr, "x", "", 0, "");
    seen.calls.clear();
    tree.RemoveItem(tree.Root());
    // An item of another model must be recognised as such: neither this observer hears of it nor
    // does the other model lose a row.
    tree.RemoveItem(foreign);
    tree.RemoveItem(nullptr);
    EXPECT_TRUE(seen.calls.empty());
    EXPECT_EQ(other.ItemCount(), 1u);

    // Deleting everything announces the root's rows in one range.
    tree.InsertItem(nullptr, "q", "", 0, "");
    seen.calls.clear();
    // The range holds the two top-level rows "p" and "q"; "b" below "p" goes with them and is not
    // announced.
    tree.DeleteAllItems();
    ASSERT_EQ(seen.calls.size(), 2u);
    EXPECT_EQ(seen.calls[0].what, "about to remove");
    EXPECT_EQ(seen.calls[0].node, tree.Root());
    EXPECT_EQ(seen.calls[0].row, 0u);
    EXPECT_EQ(seen.calls[0].count, 2u);
    EXPECT_EQ(seen.calls[0].children, (Vs{"p", "q"}));
    EXPECT_EQ(seen.calls[1].what, "removed");
    EXPECT_EQ(seen.calls[1].count, 2u);
    EXPECT_TRUE(seen.calls[1].children.empty());
    EXPECT_EQ(tree.ItemCount(), 0u);
    seen.calls.clear();
    tree.DeleteAllItems();  // nothing to remove: nothing announced
    EXPECT_TRUE(seen.calls.empty());
}

TEST(TreeModelObserver, SortAndEditsAreReported) {
    ElementTreeModel tree;
    ElementTreeHandle p = tree.InsertItem(nullptr, "p", "", 0, "");
    tree.InsertItem(p, "a", "", 1, "");
    tree.InsertItem(p, "b", "", 0, "");
    RecordingObserver seen;
    // The observer is set after the three insertions, so the list starts empty and the sort
    // supplies its first two calls.
    tree.SetObserver(&seen);

    // Column 2 is the direction while the VR column is off. Direction 0 sorts before 1, so "b"
    // moves ahead of "a".
    tree.SortChildren(p, 2);
    ASSERT_EQ(seen.calls.size(), 2u);
    EXPECT_EQ(seen.calls[0].what, "about to reorder");
    EXPECT_EQ(seen.calls[0].children, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(seen.calls[1].what, "reordered");
    EXPECT_EQ(seen.calls[1].children, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(p->Child(0)->Row(), 0u);
    EXPECT_EQ(p->Child(1)->Row(), 1u);

    // Each setter that changes a record reports its item once, after the change.
    seen.calls.clear();
    // After the sort this is "b", which has no children; the sort of its children further down
    // relies on that.
    ElementTreeHandle item = p->Child(0);
    const uint8_t bytes[2] = {1, 2};
    tree.SetItemLabel(item, "L");
    tree.SetItemContent(item, "C");
    tree.AppendItemError(item, "E");
    tree.SetItemVR(item, "UL");
    tree.SetItemBytes(item, bytes, 2, "");
    tree.SetItemOwnedBytes(item, bytes, 2, "");
    // A change is reported even where the pointer handed over is null, here and in the element,
    // source and data set calls below.
    tree.SetItemBufferBytes(item, nullptr, 2, "");
    tree.SetItemText(item, bytes, 2, "ASCII");
    tree.SetItemElement(item, 2, nullptr);
    tree.SetItemSource(item, nullptr);
    tree.SetItemDataSet(item, nullptr, 0, 1);
    // Eleven setters, one call each: a setter that worked through another and reported twice would
    // show up in this count.
    ASSERT_EQ(seen.calls.size(), 11u);
    for (const auto& call : seen.calls) {
        EXPECT_EQ(call.what, "changed");
        EXPECT_EQ(call.node, item);
    }
    EXPECT_EQ(item->Record()->label, "L");
    seen.calls.clear();
    tree.SetItemLabel(tree.Root(), "x");  // the root has no record: nothing changed
    tree.SetItemLabel(nullptr, "x");
    tree.SortChildren(item, 0);  // no children: nothing moves
    EXPECT_TRUE(seen.calls.empty());
}

TEST(TreeModelObserver, AHeaderSortOrdersEveryLevelInOneAnnouncement) {
    // Three levels, each with a requestor item (direction 1) inserted before an acceptor item.
    ElementTreeModel tree;
    ElementTreeHandle r1 = tree.InsertItem(nullptr, "r1", "", 1, "");
    tree.InsertItem(nullptr, "a1", "", 0, "");
    ElementTreeHandle r2 = tree.InsertItem(r1, "r2", "", 1, "");
    tree.InsertItem(r1, "a2", "", 0, "");
    tree.InsertItem(r2, "r3", "", 1, "");
    tree.InsertItem(r2, "a3", "", 0, "");
    RecordingObserver seen;
    tree.SetObserver(&seen);
    using Vs = std::vector<std::string>;

    // Three levels are reordered, yet only one pair of calls is expected, with the root as its
    // node. An observer therefore has to take it as covering the whole tree, not just the root's
    // own rows.
    tree.SortAllLevels(2);  // Direction: acceptor first on every level
    EXPECT_EQ(Labels(*tree.Root()), (Vs{"a1", "r1"}));
    EXPECT_EQ(Labels(*r1), (Vs{"a2", "r2"}));
    EXPECT_EQ(Labels(*r2), (Vs{"a3", "r3"}));
    EXPECT_EQ(r2->Row(), 1u);
    ASSERT_EQ(seen.calls.size(), 2u);
    EXPECT_EQ(seen.calls[0].what, "about to reorder");
    EXPECT_EQ(seen.calls[0].node, tree.Root());
    EXPECT_EQ(seen.calls[0].children, (Vs{"r1", "a1"}));
    EXPECT_EQ(seen.calls[1].what, "reordered");
    EXPECT_EQ(seen.calls[1].node, tree.Root());

    // Column 0 sorts by id, and ids grow with each insertion, so the first order comes back
    // without having been stored.
    tree.SortAllLevels(0);  // insertion order again, on every level
    EXPECT_EQ(Labels(*tree.Root()), (Vs{"r1", "a1"}));
    EXPECT_EQ(Labels(*r1), (Vs{"r2", "a2"}));
    EXPECT_EQ(Labels(*r2), (Vs{"r3", "a3"}));
    EXPECT_EQ(r2->Row(), 0u);

    // The empty model reports to the same observer, so the calls from the sorts above have to be
    // cleared first.
    seen.calls.clear();
    ElementTreeModel empty;
    empty.SetObserver(&seen);
    empty.SortAllLevels(0);  // nothing to sort: nothing announced
    EXPECT_TRUE(seen.calls.empty());
}

TEST(TreeModelObserver, ItemsKeepTheirSourceAlive) {
    ElementTreeModel tree;
    auto association = std::make_shared<CCapturedAssociation>();
    association->errors = "kept";
    // The weak pointer shows when the association is destroyed without keeping it alive itself.
    std::weak_ptr<CCapturedAssociation> watch = association;
    // Items take the source that is set when they are inserted, so this has to come before the
    // insertions that should share it.
    tree.SetSource(association);
    ElementTreeHandle first = tree.InsertItem(nullptr, "first", "", 0, "");
    ElementTreeHandle second = tree.InsertItem(first, "second", "", 0, "");
    // Gives up the model's own share. Once the caller's is reset too, only "first" and "second"
    // keep the association alive.
    tree.SetSource(nullptr);
    association.reset();  // the caller (a window closing its association) lets go
    ElementTreeHandle later = tree.InsertItem(nullptr, "later", "", 0, "");

    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(static_cast<const CCapturedAssociation*>(second->Source().get())->errors, "kept");
    EXPECT_EQ(later->Source(), nullptr);
    // "later" was inserted with no source set, so removing it releases nothing.
    tree.RemoveItem(later);
    EXPECT_FALSE(watch.expired());
    tree.RemoveItem(first);  // the last items that borrow from it go
    EXPECT_TRUE(watch.expired());

    // The model's own share (for items still to come) goes with the model.
    auto again = std::make_shared<CCapturedAssociation>();
    watch = again;
    {
        ElementTreeModel scoped;
        scoped.SetSource(again);
        scoped.InsertItem(nullptr, "x", "", 0, "");
        again.reset();
        // The item's share goes here and the caller's has gone already, so what still holds the
        // association is the model itself, until the scope ends.
        scoped.DeleteAllItems();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace

// Rows made on demand: moved in from another model as one insertion, dropped as one removal,
// with the counts, rows, parents and selection of both models kept right.
TEST(TreeModelObserver, RowsMadeOnDemandComeAndGoInOneAnnouncement) {
    ElementTreeModel tree;
    ElementTreeHandle lazy = tree.InsertItem(nullptr, "lazy", "", 0, "");
    tree.InsertItem(nullptr, "after", "", 0, "");
    // The flag alone is not enough: children can be made only when the item is marked and a maker
    // is set.
    tree.Root()->Child(0)->Record()->childrenOnDemand = 1;
    EXPECT_FALSE(tree.CanMakeChildren(lazy)) << "no maker yet";
    int made = 0;
    // The maker builds the rows in a model of its own and hands over the children of "top". That
    // model dies when the maker returns, so the moved rows must belong to the tree by then.
    tree.SetChildrenMaker([&](ElementTreeHandle item) {
        ++made;
        ElementTreeModel scratch;
        ElementTreeHandle top = scratch.InsertItem(nullptr, "top", "", 0, "");
        ElementTreeHandle x = scratch.InsertItem(top, "x", "", 0, "");
        scratch.InsertItem(x, "x1", "", 0, "");
        scratch.InsertItem(top, "y", "", 0, "");
        // "x" is about to move away, so the scratch model must drop this selection and not point
        // at a row it no longer has.
        scratch.SetSelectedItem(x);
        tree.AdoptChildren(item, scratch, top);
        // Of four items only "top" stays behind: "x" and "y" are moved, and "x1" goes along below
        // "x".
        EXPECT_EQ(scratch.ItemCount(), 1u);
        EXPECT_EQ(scratch.SelectedItem(), nullptr);
    });
    RecordingObserver seen;
    tree.SetObserver(&seen);
    ASSERT_TRUE(tree.CanMakeChildren(lazy));
    EXPECT_TRUE(tree.MakeChildren(lazy));
    EXPECT_FALSE(tree.MakeChildren(lazy)) << "made once";
    EXPECT_EQ(made, 1);
    EXPECT_EQ(Labels(*lazy), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(lazy->Child(1)->Row(), 1u);
    EXPECT_EQ(lazy->Child(1)->Parent(), lazy);
    EXPECT_EQ(lazy->Child(0)->Child(0)->Parent(), lazy->Child(0));
    // The two items from before plus "x", "x1" and "y". The announcement counts only the two
    // direct rows, the item count includes "x1".
    EXPECT_EQ(tree.ItemCount(), 5u);
    ASSERT_EQ(seen.calls.size(), 2u);
    EXPECT_EQ(seen.calls[0].what, "about to insert");
    EXPECT_EQ(seen.calls[0].count, 2u);
    EXPECT_EQ(seen.calls[1].children, (std::vector<std::string>{"x", "y"}));

    // Selects "x1", below one of the rows to be dropped, so the selection has to be cleared for a
    // deeper descendant too.
    tree.SetSelectedItem(lazy->Child(0)->Child(0));
    // Takes three items away, 5 down to 2, but leaves the item itself and its mark, so the maker
    // can run for it again.
    tree.DropChildren(lazy);
    EXPECT_EQ(lazy->ChildCount(), 0u);
    EXPECT_EQ(tree.ItemCount(), 2u);
    EXPECT_EQ(tree.SelectedItem(), nullptr);
    ASSERT_EQ(seen.calls.size(), 4u);
    EXPECT_EQ(seen.calls[2].what, "about to remove");
    EXPECT_EQ(seen.calls[2].count, 2u);
    EXPECT_TRUE(tree.CanMakeChildren(lazy)) << "made again on the next expansion";
}
