// The element find over a record tree, without a display: tag patterns, the three search modes,
// the value line among the first five children, passes that walk the matches in tree order and
// end where they began, and finds after the tree was refilled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/app/TreeFinder.h"
#include "analyser/presentation/ElementTreeModel.h"

namespace {

using sondrel::FindQuery;
using sondrel::TreeFinder;

// An element item as the presenters make it: the element line, then its detail lines, the value
// line at position valueAt (0-based) among them.
ElementTreeHandle AddElement(ElementTreeModel& m, ElementTreeHandle parent, const std::string& label, const std::string& value,
                             size_t valueAt = 2) {
    ElementTreeHandle e = m.InsertItem(parent, label, "", 1, "");
    for (size_t i = 0; i < valueAt; ++i) m.InsertItem(e, "Detail " + std::to_string(i), "", 1, "");
    m.InsertItem(e, "Value", value, 1, "");
    return e;
}

FindQuery Tag(const std::string& tag, const std::string& value = "") {
    FindQuery q;
    q.tag = tag;
    q.value = value;
    return q;
}

std::string Label(ElementTreeHandle h) { return h == nullptr ? "(none)" : h->Record()->label; }

// Two messages with a patient name each and a third one nested in a sequence item.
struct Fixture {
    ElementTreeModel m;
    ElementTreeHandle msg1, msg2, name1, name2, name3, id1;
    Fixture() {
        msg1 = m.InsertItem(nullptr, "C-STORE-RQ", "", 1, "");
        name1 = AddElement(m, msg1, "(0010, 0010) Patient's Name", "DOE^JOHN");
        id1 = AddElement(m, msg1, "(0010, 0020) Patient ID", "ID_42 x");
        msg2 = m.InsertItem(nullptr, "C-STORE-RQ", "", 1, "");
        name2 = AddElement(m, msg2, "(0010, 0010) Patient's Name", "ROE^JANE");
        ElementTreeHandle seq = m.InsertItem(msg2, "(0008, 1115) Referenced Series Sequence", "", 1, "");
        ElementTreeHandle item = m.InsertItem(seq, "Item", "", 1, "");
        name3 = AddElement(m, item, "(0010, 0010) Patient's Name", "DOE^JANE");
    }
};

TEST(TreeFinder, TagPatternsAndModes) {
    EXPECT_EQ(sondrel::TagPattern("00100010"), "(0010, 0010)");
    EXPECT_EQ(sondrel::TagPattern("0010,0010"), "(0010, 0010)");
    EXPECT_EQ(sondrel::TagPattern("7fe0,0010"), "(7FE0, 0010)");
    EXPECT_EQ(sondrel::TagPattern("12345"), "");

    Fixture f;
    struct Case {
        FindQuery query;
        ElementTreeHandle first;  // the first item found from the top
    };
    FindQuery byName;
    byName.name = "patient id";
    FindQuery byNameWhole;
    byNameWhole.name = "Name";
    byNameWhole.wholeWord = 1;
    byNameWhole.matchCase = 1;
    FindQuery byText;
    byText.text = "ROE^";
    FindQuery byNameAndValue = byName;
    byNameAndValue.value = "id_42";
    FindQuery twoModes;
    twoModes.tag = "00100010";
    twoModes.text = "DOE";
    const Case cases[] = {
        {Tag("00100010"), f.name1},
        {Tag("0010,0010"), f.name1},
        {Tag("0010 0010"), nullptr},  // the space stays: no label has it
        {Tag("00100010", "jane"), f.name2},
        {Tag("00100020", "nobody"), nullptr},
        {byName, f.id1},
        {byNameWhole, f.name1},
        {byNameAndValue, f.id1},
        {byText, f.name2->Child(2)},  // the value line's content
        {twoModes, nullptr},          // two modes at once match nothing
    };
    for (const Case& c : cases) {
        TreeFinder finder;
        EXPECT_EQ(Label(finder.FindNext(f.m, nullptr, c.query)), Label(c.first))
            << c.query.tag << "|" << c.query.name << "|" << c.query.text;
    }
}

TEST(TreeFinder, ValueLineCountsOnlyAmongTheFirstFiveChildren) {
    for (size_t at : {4u, 5u}) {
        ElementTreeModel m;
        ElementTreeHandle e = AddElement(m, nullptr, "(0010, 0010) Patient's Name", "DOE^JOHN", at);
        TreeFinder finder;
        EXPECT_EQ(finder.FindNext(m, nullptr, Tag("00100010", "DOE")), at < 5 ? e : nullptr) << at;
    }
    // Value bytes read as characters when the line has no content text.
    ElementTreeModel m;
    ElementTreeHandle e = m.InsertItem(nullptr, "(0008, 0060) Modality", "", 1, "");
    ElementTreeHandle v = m.InsertItem(e, "Value", "", 1, "");
    static const uint8_t bytes[] = {'M', 'R'};
    m.SetItemText(v, bytes, 2, "ISO_IR 100");
    TreeFinder finder;
    EXPECT_EQ(finder.FindNext(m, nullptr, Tag("00080060", "mr")), e);
}

TEST(TreeFinder, ThreeMatchesThenTheEndOfThePassThenANewPassAtTheSelection) {
    Fixture f;
    TreeFinder finder;
    const FindQuery q = Tag("00100010");
    ElementTreeHandle selected = nullptr;
    std::vector<ElementTreeHandle> found;
    for (int i = 0; i < 5; ++i) {
        ElementTreeHandle h = finder.FindNext(f.m, selected, q);
        found.push_back(h);
        if (h != nullptr) selected = h;  // the window selects what was found
    }
    EXPECT_EQ(found, (std::vector<ElementTreeHandle>{f.name1, f.name2, f.name3, nullptr, f.name3}));

    // The last item of the tree matching alone: found once, then the pass ends.
    ElementTreeModel m;
    m.InsertItem(nullptr, "first", "", 1, "");
    ElementTreeHandle last = m.InsertItem(nullptr, "last one", "", 1, "");
    FindQuery text;
    text.text = "last";
    TreeFinder single;
    EXPECT_EQ(single.FindNext(m, nullptr, text), last);
    EXPECT_EQ(single.FindNext(m, last, text), nullptr);
    EXPECT_EQ(single.FindNext(m, last, text), last);
}

TEST(TreeFinder, MovedSelectionChangedTextsAndRefillsStartNewPasses) {
    Fixture f;
    TreeFinder finder;
    const FindQuery q = Tag("00100010");
    EXPECT_EQ(finder.FindNext(f.m, nullptr, q), f.name1);
    // The user selects the second message: the search goes on from there.
    EXPECT_EQ(finder.FindNext(f.m, f.msg2, q), f.name2);
    // Other texts begin a new pass, from where the last match left off.
    EXPECT_EQ(finder.FindNext(f.m, f.name2, Tag("0010,0010")), f.name3);

    // The tree is refilled (every id new): no stale cursor, and the pass still ends.
    f.m.DeleteAllItems();
    Fixture g;  // a second tree, as a page refill gives
    ElementTreeHandle h1 = finder.FindNext(g.m, nullptr, q);
    EXPECT_EQ(h1, g.name1);
    // The item the pass began with goes away: the next search ends after at most one pass.
    g.m.RemoveItem(g.msg1);
    std::vector<ElementTreeHandle> seen;
    ElementTreeHandle sel = nullptr;
    for (int i = 0; i < 4; ++i) {
        ElementTreeHandle h = finder.FindNext(g.m, sel, q);
        seen.push_back(h);
        if (h != nullptr) sel = h;
    }
    EXPECT_EQ(seen, (std::vector<ElementTreeHandle>{g.name2, g.name3, nullptr, g.name3}));
    // An empty tree finds nothing.
    ElementTreeModel empty;
    EXPECT_EQ(finder.FindNext(empty, nullptr, q), nullptr);
}

}  // namespace
