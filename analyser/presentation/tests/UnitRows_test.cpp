// Unit rows of the element tree model: a top-level row that stands for a unit is its slot until
// it is asked for, is made from the unit then, and is let go again once idle. Whatever is done to
// the top level (rows made whole among them, moved from a model built aside, sorted, removed),
// each row reads as the unit it stands for, in the order it was listed, and the items count the
// same made or not.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analyser/presentation/ElementTreeModel.h"

namespace {

// The units: a label each; odd ones sent by the requestor.
struct Unit {
    std::string label;
};

void UseMaker(ElementTreeModel& tree, int& made) {
    tree.SetUnitRowMaker([&made](const void* unit, int32_t fromRequestor, ElementTreeModel& into) {
        ++made;
        ElementTreeHandle row = into.InsertItem(nullptr, static_cast<const Unit*>(unit)->label, "", fromRequestor, "");
        row->Record()->childrenOnDemand = 1;
    });
    tree.SetChildrenMaker([&tree](ElementTreeHandle row) {
        ElementTreeModel scratch;
        scratch.InsertItem(nullptr, "field of " + row->Record()->label, "", 0, "");
        tree.AdoptChildren(row, scratch, nullptr);
    });
}

// The labels of the top level as the rows read, making them.
std::vector<std::string> Labels(ElementTreeModel& tree) {
    std::vector<std::string> out;
    for (size_t i = 0; i < tree.Root()->ChildCount(); ++i) {
        const ElementTreeNode* row = tree.Root()->Child(i);
        out.push_back(row != nullptr && row->Record() != nullptr ? row->Record()->label : "(none)");
        if (row != nullptr) {
            EXPECT_EQ(row->Row(), i);
        }
    }
    return out;
}

// The KEY: a unit row costs its slot until asked for. Each case changes the top level one way;
// the rows then read as listed, only those asked for are made, and the count of items holds.
TEST(UnitRows, RowsReadAsTheirUnitsWhateverIsDoneToTheTopLevel) {
    const std::vector<Unit> units = {{"u0"}, {"u1"}, {"u2"}, {"u3"}, {"u4"}, {"u5"}};
    struct Case {
        const char* name;
        std::function<void(ElementTreeModel&)> change;
        std::vector<std::string> rows;  // the top level afterwards
    };
    const std::vector<std::string> listed = {"A", "u0", "u1", "u2", "u3", "u4", "u5", "Z"};
    const Case cases[] = {
        {"listed", [](ElementTreeModel&) {}, listed},
        {"one made, then every idle row let go",
         [](ElementTreeModel& t) {
             (void)t.Root()->Child(3);
             EXPECT_EQ(t.MadeUnitRows(), 1u);
             EXPECT_EQ(t.ReleaseUnitRows(nullptr), 1u);
         },
         listed},
        {"an expanded row and the selected row stay made",
         [](ElementTreeModel& t) {
             ASSERT_TRUE(t.MakeChildren(t.Root()->Child(2)));
             t.SetSelectedItem(t.Root()->Child(4));
             (void)t.Root()->Child(5);
             EXPECT_EQ(t.ReleaseUnitRows(nullptr), 1u);
             EXPECT_EQ(t.MadeUnitRows(), 2u);
             EXPECT_EQ(t.Root()->Child(2)->ChildCount(), 1u);
             t.DropChildren(t.Root()->Child(2));
         },
         listed},
        {"kept by the caller",
         [](ElementTreeModel& t) {
             for (size_t i = 0; i < t.Root()->ChildCount(); ++i) (void)t.Root()->Child(i);
             EXPECT_EQ(t.ReleaseUnitRows([](const ElementTreeNode& row) { return row.Row() == 1; }), 5u);
             EXPECT_EQ(t.MadeUnitRows(), 1u);
         },
         listed},
        {"sorted by direction, unmade rows by their slots",
         [](ElementTreeModel& t) {
             (void)t.Root()->Child(2);  // u1, made
             t.SortAllLevels(2);
             EXPECT_EQ(t.MadeUnitRows(), 1u);
         },
         {"A", "u0", "u2", "u4", "Z", "u1", "u3", "u5"}},
        {"sorted by direction and back by item",
         [](ElementTreeModel& t) {
             t.SortAllLevels(2);
             t.SortAllLevels(0);
         },
         listed},
        {"a made row removed",
         [](ElementTreeModel& t) { t.RemoveItem(t.Root()->Child(3)); },
         {"A", "u0", "u1", "u3", "u4", "u5", "Z"}},
        {"a row made whole inserted among them",
         [](ElementTreeModel& t) {
             t.InsertItem(nullptr, "M", "", 0, "", ElementTreeModel::InsertAfter::After(t.Root()->Child(2)));
         },
         {"A", "u0", "u1", "M", "u2", "u3", "u4", "u5", "Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built aside and moved into the tree, as a page fills.
        ElementTreeModel tree;
        int made = 0;
        UseMaker(tree, made);
        {
            ElementTreeModel aside;
            aside.InsertItem(nullptr, "A", "", 0, "");
            for (size_t i = 0; i < units.size(); ++i) aside.AppendUnitRow(&units[i], static_cast<int32_t>(i % 2));
            aside.InsertItem(nullptr, "Z", "", 0, "");
            tree.AdoptChildren(nullptr, aside, nullptr);
            EXPECT_EQ(aside.ItemCount(), 0u);
        }
        EXPECT_EQ(made, 0);
        EXPECT_EQ(tree.ItemCount(), 8u);
        const size_t before = tree.ItemCount();
        c.change(tree);
        const int32_t beforeRows = static_cast<int32_t>(tree.Root()->ChildCount());
        EXPECT_EQ(Labels(tree), c.rows);
        EXPECT_EQ(static_cast<int32_t>(tree.ItemCount()), static_cast<int32_t>(before) + beforeRows - 8);
        // Every unit row stands for its unit, made again as often as it is let go.
        for (size_t i = 0; i < tree.Root()->ChildCount(); ++i) {
            const ElementTreeNode* row = tree.Root()->Child(i);
            int32_t fromRequestor = -1;
            const auto* unit = static_cast<const Unit*>(tree.UnitOf(row, &fromRequestor));
            if (row->Record()->label.size() == 1) {
                EXPECT_EQ(unit, nullptr) << row->Record()->label;
                continue;
            }
            ASSERT_NE(unit, nullptr) << row->Record()->label;
            EXPECT_EQ(unit->label, row->Record()->label);
            EXPECT_EQ(fromRequestor, row->Record()->direction);
        }
        tree.SetSelectedItem(nullptr);
        tree.ReleaseUnitRows(nullptr);
        EXPECT_EQ(tree.MadeUnitRows(), 0u);
        EXPECT_EQ(Labels(tree), c.rows);
        tree.DeleteAllItems();
        EXPECT_EQ(tree.ItemCount(), 0u);
        EXPECT_EQ(tree.MadeUnitRows(), 0u);
    }
}

// A row made later keeps the id it took when listed: ids order the rows as they were listed,
// among rows made whole before and after them.
TEST(UnitRows, ARowMadeLaterKeepsTheIdOfItsListing) {
    const Unit unit{"u"};
    ElementTreeModel tree;
    int made = 0;
    UseMaker(tree, made);
    const int32_t first = tree.InsertItem(nullptr, "A", "", 0, "")->Record()->id;
    tree.AppendUnitRow(&unit, 0);
    const int32_t last = tree.InsertItem(nullptr, "Z", "", 0, "")->Record()->id;
    (void)tree.Root()->Child(1);
    tree.ReleaseUnitRows(nullptr);
    const int32_t id = tree.Root()->Child(1)->Record()->id;
    EXPECT_EQ(made, 2);
    EXPECT_GT(id, first);
    EXPECT_LT(id, last);
}

}  // namespace
