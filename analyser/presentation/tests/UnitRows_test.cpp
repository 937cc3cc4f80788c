// Unit rows of the element tree model: a top-level row that stands for a unit is its slot until
// it is asked for, is made from the unit then, and is let go again once idle. Whatever is done to
// the top level (rows made whole among them, moved from a model built aside, sorted, removed),
// each row reads as the unit it stands for, in the order it was listed, and the items count the
// same made or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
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

// Units listed by number (a long association's directory rows): a unit's label is "n" and its
// number; those whose number is a multiple of 3 are sent by the requestor.
struct NumberedTree {
    ElementTreeModel tree;
    int made = 0;
    std::set<size_t> damaged;  // units whose row can not be made

    NumberedTree() {
        tree.SetNumberedUnitDirection([](size_t number) { return number % 3 == 0 ? 1 : 0; });
        tree.SetUnitRowMaker([this](const void* unit, int32_t fromRequestor, ElementTreeModel& into) {
            const size_t number = ElementTreeModel::UnitNumber(unit);
            if (damaged.count(number) != 0) return;
            ++made;
            ElementTreeHandle row = into.InsertItem(nullptr, "n" + std::to_string(number), "", fromRequestor, "");
            row->Record()->childrenOnDemand = 1;
        });
        tree.SetChildrenMaker([this](ElementTreeHandle row) {
            ElementTreeModel scratch;
            scratch.InsertItem(nullptr, "field of " + row->Record()->label, "", 0, "");
            tree.AdoptChildren(row, scratch, nullptr);
        });
    }
};

// What a view hears: the insertions, as (row, count).
struct InsertionLog : ElementTreeObserver {
    std::vector<std::pair<size_t, size_t>> inserted;
    void ItemsAboutToBeInserted(ElementTreeHandle, size_t, size_t) override {}
    void ItemsInserted(ElementTreeHandle, size_t row, size_t count) override { inserted.emplace_back(row, count); }
    void ItemsAboutToBeRemoved(ElementTreeHandle, size_t, size_t) override {}
    void ItemsRemoved(ElementTreeHandle, size_t, size_t) override {}
    void ChildrenAboutToBeReordered(ElementTreeHandle) override {}
    void ChildrenReordered(ElementTreeHandle) override {}
    void ItemChanged(ElementTreeHandle) override {}
};

// The Key of a top level listed by number: a row not made holds nothing; its unit, id and
// direction come from the piece it was appended in and from the lister. Each case does one
// thing to the top level (rows at the pieces' edges and the last row made, a row expanded while
// the others are let go, a unit that can not be made, sorts, rows placed among them); the rows
// then read as the units listed, with the ids they took when listed and their directions, and
// the top level stays listed by number unless the change moved or placed rows.
TEST(UnitRows, RowsListedByNumberReadAsTheirUnitsWhateverIsDoneToTheTopLevel) {
    std::vector<std::string> listed;
    for (size_t n = 0; n < 12; ++n) listed.push_back("n" + std::to_string(n));
    const auto without = [&](size_t n, const char* instead) {
        std::vector<std::string> rows = listed;
        rows[n] = instead;
        return rows;
    };
    struct Case {
        const char* name;
        std::function<void(NumberedTree&)> change;
        std::vector<std::string> rows;  // the top level afterwards
        bool byNumber;                  // still listed by number
    };
    const Case cases[] = {
        {"listed", [](NumberedTree&) {}, listed, true},
        {"the rows at the pieces' edges and the last row made, then let go",
         [](NumberedTree& t) {
             for (size_t i : {size_t{0}, size_t{4}, size_t{5}, size_t{8}, size_t{9}, size_t{11}}) (void)t.tree.Root()->Child(i);
             EXPECT_EQ(t.tree.MadeUnitRows(), 6u);
             EXPECT_EQ(t.tree.ReleaseUnitRows(nullptr), 6u);
             EXPECT_EQ(t.tree.Root()->Child(12), nullptr);
         },
         listed, true},
        {"a row expanded stays while every other one is made and let go, and reads the same after",
         [](NumberedTree& t) {
             ASSERT_TRUE(t.tree.MakeChildren(t.tree.Root()->Child(6)));
             for (size_t i = 0; i < t.tree.Root()->ChildCount(); ++i) (void)t.tree.Root()->Child(i);
             EXPECT_EQ(t.tree.ReleaseUnitRows(nullptr), 11u);
             EXPECT_EQ(t.tree.MadeUnitRows(), 1u);
             ASSERT_EQ(t.tree.Root()->Child(6)->ChildCount(), 1u);
             EXPECT_EQ(t.tree.Root()->Child(6)->Child(0)->Record()->label, "field of n6");
             t.tree.DropChildren(t.tree.Root()->Child(6));
         },
         listed, true},
        {"a unit that can not be made reads as no row, its neighbours as theirs",
         [](NumberedTree& t) { t.damaged.insert(7); }, without(7, "(none)"), true},
        {"sorted by item and by a column whose records are all equal",
         [](NumberedTree& t) {
             t.tree.SortAllLevels(0);
             t.tree.SortAllLevels(1);
             EXPECT_EQ(t.tree.MadeUnitRows(), 0u);
         },
         listed, true},
        {"sorted by direction",
         [](NumberedTree& t) {
             (void)t.tree.Root()->Child(3);  // made before: it moves with its row
             t.tree.SortAllLevels(2);
             EXPECT_EQ(t.tree.MadeUnitRows(), 1u);
         },
         {"n1", "n2", "n4", "n5", "n7", "n8", "n10", "n11", "n0", "n3", "n6", "n9"}, false},
        {"sorted by direction, then back by item",
         [](NumberedTree& t) {
             t.tree.SortAllLevels(2);
             t.tree.SortAllLevels(0);
         },
         listed, false},
        {"a row made whole placed among them",
         [](NumberedTree& t) {
             t.tree.InsertItem(nullptr, "M", "", 0, "", ElementTreeModel::InsertAfter::After(t.tree.Root()->Child(4)));
         },
         {"n0", "n1", "n2", "n3", "n4", "M", "n5", "n6", "n7", "n8", "n9", "n10", "n11"}, false},
        {"a made row removed", [](NumberedTree& t) { t.tree.RemoveItem(t.tree.Root()->Child(7)); }, without(7, ""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NumberedTree t;
        InsertionLog log;
        t.tree.SetObserver(&log);
        // Three slices: the second after another model took an id (a piece of its own), the
        // third right after it (the same piece).
        t.tree.AppendNumberedUnitRows(0, 5);
        ElementTreeModel other;
        other.InsertItem(nullptr, "elsewhere", "", 0, "");
        t.tree.AppendNumberedUnitRows(5, 4);
        t.tree.AppendNumberedUnitRows(9, 3);
        const std::vector<std::pair<size_t, size_t>> announced = {{0, 5}, {5, 4}, {9, 3}};
        EXPECT_EQ(log.inserted, announced);
        EXPECT_EQ(t.made, 0);
        EXPECT_EQ(t.tree.ItemCount(), 12u);
        EXPECT_TRUE(t.tree.ListedByNumber());
        // The ids the rows took when listed.
        std::vector<int32_t> ids;
        for (size_t i = 0; i < 12; ++i) ids.push_back(t.tree.Root()->Child(i)->Record()->id);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_GT(ids[5], ids[4] + 1);  // the id taken elsewhere lies between
        t.tree.ReleaseUnitRows(nullptr);
        t.tree.SetObserver(nullptr);

        c.change(t);
        std::vector<std::string> rows = c.rows;
        std::erase(rows, std::string());
        EXPECT_EQ(Labels(t.tree), rows);
        EXPECT_EQ(t.tree.ListedByNumber(), c.byNumber);
        EXPECT_EQ(t.tree.ItemCount(), rows.size());
        for (size_t i = 0; i < t.tree.Root()->ChildCount(); ++i) {
            const ElementTreeNode* row = t.tree.Root()->Child(i);
            if (row == nullptr || row->Record()->label[0] != 'n') continue;
            const size_t number = std::stoul(row->Record()->label.substr(1));
            int32_t fromRequestor = -1;
            EXPECT_EQ(t.tree.UnitOf(row, &fromRequestor), ElementTreeModel::NumberedUnit(number)) << row->Record()->label;
            EXPECT_EQ(fromRequestor, number % 3 == 0 ? 1 : 0) << row->Record()->label;
            EXPECT_EQ(row->Record()->direction, fromRequestor) << row->Record()->label;
            EXPECT_EQ(row->Record()->id, ids[number]) << row->Record()->label;
        }
        t.tree.DeleteAllItems();
        EXPECT_EQ(t.tree.ItemCount(), 0u);
        EXPECT_EQ(t.tree.MadeUnitRows(), 0u);
        EXPECT_FALSE(t.tree.ListedByNumber());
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
