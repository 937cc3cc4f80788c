// The statistics setting dialog's model: the tree and lists read from a settings document, every
// refusal of the edit buttons with its message, and the document after a series of edits,
// written by hand from the element order the settings file uses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analyser/statistics/StatisticsSettingEditor.h"
#include "xml/XmlDocument.h"

using statistics::EditMessage;
using statistics::SettingInputs;
using statistics::StatisticsSettingEditor;

namespace {

// Class A (one criteria item, one statistics item, category M), a class without a name, class C
// without any holder elements, and a criteria item without a tag in A.
const char* const kSettings =
    "<StatisticsSetting>"
    "<ServiceClass><Name>A</Name><Criteria><Item><Tag></Tag></Item><Item><Tag>00000100</Tag><Value>1</Value><Value>2</Value></Item></Criteria>"
    "<StatisticsItems><Item><Tag>00080018</Tag><Label>Image</Label><Action>Count</Action><MaxSpeed>10.000000</MaxSpeed></Item></StatisticsItems>"
    "<Category><Name>M</Name><CategoryTags><Item><Tag>00080060</Tag><Label>Modality</Label></Item></CategoryTags>"
    "<StatisticsItems><Item><Tag>00280008</Tag><Label>Frame</Label><Action>AcumulateFrame</Action><MaxSpeed>1.000000</MaxSpeed></Item>"
    "<Item><Tag>00080018</Tag><Label>Image</Label><Action>Count</Action><MaxSpeed>1.000000</MaxSpeed></Item></StatisticsItems></Category>"
    "</ServiceClass>"
    "<ServiceClass><Criteria/></ServiceClass>"
    "<ServiceClass><Name>C</Name></ServiceClass>"
    "</StatisticsSetting>";

// The upper 16 bits of a tree item's data are the class position counted from 0, the lower 16 bits
// the category position inside that class, or FFFF for the class itself. Class C at position 2
// gives 0x0002FFFF, and the first category of the first class gives plain 0. Zero is therefore a
// real selection, and having none needs an empty optional.
constexpr uint32_t kClassA = 0x0000FFFF, kCategoryM = 0x00000000, kClassC = 0x0002FFFF;

// The document moves into the editor, so tests read it back through Settings(). EXPECT is used
// because ASSERT needs a function returning void; a text that fails to load marks the test failed
// but still yields an editor.
StatisticsSettingEditor MakeEditor(const std::string& text = kSettings) {
    xml::Document doc;
    EXPECT_TRUE(doc.LoadText(text));
    return StatisticsSettingEditor(std::move(doc));
}

// Gives the saved text from the root element on, without what precedes it and without trailing
// newlines, so that tests can compare it with hand-written text. The document must have a
// StatisticsSetting root: without one, find returns npos and substr throws std::out_of_range.
std::string Body(const StatisticsSettingEditor& editor) {
    std::string text = editor.Settings().ToString();
    const size_t start = text.find("<StatisticsSetting");
    text = text.substr(start);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

TEST(StatisticsSettingEditor, TreeAndListsFollowTheDocument) {
    StatisticsSettingEditor editor = MakeEditor();
    // The class without a name has no item but keeps its position: C is position 2.
    ASSERT_EQ(editor.Tree().size(), 2u);
    EXPECT_EQ(editor.Tree()[0].text, "A");
    EXPECT_EQ(editor.Tree()[0].data, kClassA);
    ASSERT_EQ(editor.Tree()[0].children.size(), 1u);
    EXPECT_EQ(editor.Tree()[0].children[0].text, "M");
    EXPECT_EQ(editor.Tree()[0].children[0].data, kCategoryM);
    EXPECT_EQ(editor.Tree()[1].data, kClassC);

    // The first class is selected: the item without a tag is not listed, the values are joined.
    ASSERT_EQ(editor.Selected(), kClassA);
    ASSERT_EQ(editor.Properties().size(), 1u);
    EXPECT_EQ(editor.Properties()[0].tag, "00000100");
    EXPECT_EQ(editor.Properties()[0].third, "1\\2");
    // Positions count from 1 over all Item elements, listed or not. The item without a tag is 1,
    // so the one at row 0 is 2; a position taken from the row index would point at the wrong item.
    EXPECT_EQ(editor.Properties()[0].position, 2);
    ASSERT_EQ(editor.Statistics().size(), 1u);
    EXPECT_EQ(editor.Statistics()[0].action, "Count");

    // Both lists now come from the category's own elements: the properties from CategoryTags, with
    // the Label as third column instead of joined values, and two statistics items in place of the
    // class's one.
    editor.Select(kCategoryM);
    EXPECT_FALSE(editor.ClassSelected());
    EXPECT_EQ(editor.SelectedText(), "M");
    ASSERT_EQ(editor.Properties().size(), 1u);
    EXPECT_EQ(editor.Properties()[0].third, "Modality");
    ASSERT_EQ(editor.Statistics().size(), 2u);
    EXPECT_EQ(editor.Statistics()[1].rate, "1.000000");

    // Classes nested below another element are not the root's and are not listed.
    StatisticsSettingEditor nested =
        MakeEditor("<StatisticsSetting><Group><ServiceClass><Name>X</Name></ServiceClass></Group></StatisticsSetting>");
    EXPECT_TRUE(nested.Tree().empty());
}

TEST(StatisticsSettingEditor, RefusalsLeaveTheDocumentAlone) {
    using Op = std::function<EditMessage(StatisticsSettingEditor&, const SettingInputs&)>;
    // Answers no to the confirmation of the two update calls. A declined update returns an empty
    // message, so only the unchanged document shows that nothing was written.
    const auto cancel = [](const std::string&) { return false; };
    struct Case {
        const char* what;
        // An empty value is passed to Select too, which clears the selection of the first class
        // that a new editor starts with.
        std::optional<uint32_t> select;
        // Rows count from 0 in the lists of the selected item; -1 means that no row is selected.
        int propertyRow;
        int statisticsRow;
        SettingInputs in;
        Op op;
        const char* message;
        // Set for the refused row deletions. The updates give the same "No item selected." text
        // without it, so the text alone does not tell the two apart.
        bool warning;
    };
    // Input that passes the tag and action checks; each variant below changes only what its cases
    // are about. The rate keeps its default of 0.
    SettingInputs good;
    good.propertyTag = good.statisticsTag = "00100010";
    good.action = 0;
    good.name = "A";
    SettingInputs shortTag = good;
    shortTag.propertyTag = shortTag.statisticsTag = "0010001";
    SettingInputs wildcard = good;
    // Eight characters long, so a check of the length alone would accept it; x is not a
    // hexadecimal digit.
    wildcard.propertyTag = wildcard.statisticsTag = "0010xxxx";
    SettingInputs noAction = good;
    noAction.action = -1;
    // Keeps the tag of row 0 of class A, so no tag change needs confirming and the declining
    // callback cannot end the update before the action is refused.
    SettingInputs noActionSameTag = noAction;
    noActionSameTag.statisticsTag = "00080018";
    SettingInputs sameCriteria = good;
    sameCriteria.propertyTag = "00000100 Command Field";  // a pick-list line, other case below
    // Equals the statistics item of class A in tag, label and action (0 is Count), but its rate is
    // 0 against 10. The refusal shows that the rate plays no part in the comparison.
    SettingInputs sameStatistics = good;
    sameStatistics.statisticsTag = "00080018";
    sameStatistics.label = "Image";
    // Valid, but different from the tags of the rows it is used on, 00000100 and 00080018, so both
    // updates get as far as the confirmation.
    SettingInputs changedTag = good;
    changedTag.propertyTag = changedTag.statisticsTag = "00100020";

    // The wrappers give every edit call one signature so that the table can hold them; the
    // deletions ignore the input.
    const Op addProperty = [](StatisticsSettingEditor& e, const SettingInputs& in) { return e.AddProperty(in); };
    const Op updateProperty = [cancel](StatisticsSettingEditor& e, const SettingInputs& in) { return e.UpdateProperty(in, cancel); };
    const Op deleteProperty = [](StatisticsSettingEditor& e, const SettingInputs&) { return e.DeleteProperty(); };
    const Op addStatistics = [](StatisticsSettingEditor& e, const SettingInputs& in) { return e.AddStatistics(in); };
    const Op updateStatistics = [cancel](StatisticsSettingEditor& e, const SettingInputs& in) { return e.UpdateStatistics(in, cancel); };
    const Op deleteStatistics = [](StatisticsSettingEditor& e, const SettingInputs&) { return e.DeleteStatistics(); };
    const Op rename = [](StatisticsSettingEditor& e, const SettingInputs& in) { return e.Rename(in); };
    const Op deleteTree = [](StatisticsSettingEditor& e, const SettingInputs&) { return e.DeleteTreeItem(); };
    const Op addService = [](StatisticsSettingEditor& e, const SettingInputs& in) { return e.AddService(in); };
    const Op addCategory = [](StatisticsSettingEditor& e, const SettingInputs& in) { return e.AddCategory(in); };

    const char* const select = "Please select service or category first.";
    // The rows also fix the order of the checks. An update with neither tree item nor row asks for
    // the tree item, while DeleteProperty without a tree item reports a missing row even with
    // propertyRow at 0. AddService compares names without needing a selection.
    const std::vector<Case> cases = {
        {"add property, no tree item", std::nullopt, -1, -1, good, addProperty, select, false},
        {"update property, no tree item", std::nullopt, -1, -1, good, updateProperty, select, false},
        {"add statistics, no tree item", std::nullopt, -1, -1, good, addStatistics, select, false},
        {"update statistics, no tree item", std::nullopt, -1, -1, good, updateStatistics, select, false},
        {"rename, no tree item", std::nullopt, -1, -1, good, rename, select, false},
        {"delete tree item, none", std::nullopt, -1, -1, good, deleteTree, select, false},
        {"add category, no tree item", std::nullopt, -1, -1, good, addCategory, select, false},
        {"delete property, nothing selected", std::nullopt, 0, -1, good, deleteProperty, "No item selected.", true},
        {"update property, no row", kClassA, -1, -1, good, updateProperty, "No item selected.", false},
        {"delete property, no row", kClassA, -1, -1, good, deleteProperty, "No item selected.", true},
        {"update statistics, no row", kClassA, -1, -1, good, updateStatistics, "No item selected.", false},
        {"delete statistics, no row", kCategoryM, -1, -1, good, deleteStatistics, "No item selected.", true},
        {"tag of seven characters", kClassA, -1, -1, shortTag, addProperty, "Invalidate tag.", false},
        {"tag with wildcards", kClassA, -1, -1, wildcard, addStatistics, "Invalidate tag.", false},
        {"update with a short tag", kClassA, 0, -1, shortTag, updateProperty, "Invalidate tag.", false},
        {"no action", kClassA, -1, -1, noAction, addStatistics, "Invalidate action.", false},
        {"update, no action", kClassA, -1, 0, noActionSameTag, updateStatistics, "Invalidate action.", false},
        {"criteria tag listed already", kClassA, -1, -1, sameCriteria, addProperty, "Field exists in list.", false},
        {"statistics item listed already", kClassA, -1, -1, sameStatistics, addStatistics, "Field exists in list.", false},
        {"service name taken", std::nullopt, -1, -1, good, addService, "Service already exists.", false},
        {"changed tag not confirmed", kClassA, 0, -1, changedTag, updateProperty, "", false},
        {"changed statistics tag not confirmed", kCategoryM, -1, 1, changedTag, updateStatistics, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new editor, so an edit that slips through cannot change the
        // outcome of later cases.
        StatisticsSettingEditor editor = MakeEditor();
        const std::string before = Body(editor);
        editor.Select(c.select);
        // The rows are set after Select because they index the lists of the item selected there.
        editor.propertyRow = c.propertyRow;
        editor.statisticsRow = c.statisticsRow;
        const EditMessage m = c.op(editor, c.in);
        EXPECT_EQ(m.text, c.message);
        EXPECT_EQ(m.warning, c.warning);
        EXPECT_EQ(Body(editor), before);
    }

    // "Field exists" compares the tag ignoring case; a label or action of its own is a new item.
    StatisticsSettingEditor editor = MakeEditor();
    SettingInputs lower = good;
    lower.statisticsTag = "0008001a";
    EXPECT_EQ(editor.AddProperty(lower).text, "");
    lower.propertyTag = "0000010A";
    EXPECT_EQ(editor.AddProperty(lower).text, "");
    lower.propertyTag = "0000010a";
    EXPECT_EQ(editor.AddProperty(lower).text, "Field exists in list.");

    // Nodes that went missing under a row or a tree item.
    StatisticsSettingEditor gone = MakeEditor("<StatisticsSetting><ServiceClass><Name>A</Name></ServiceClass></StatisticsSetting>");
    // Only class 0 exists here, so position 5 finds nothing. The number still counts as a
    // selection: each edit looks its node up and names the missing service instead of asking for a
    // selection.
    gone.Select(0x0005FFFF);
    EXPECT_EQ(gone.Rename(good).text, "Please select correct service item.");
    EXPECT_EQ(gone.DeleteTreeItem().text, "Please select correct service item.");
    EXPECT_EQ(gone.AddProperty(good).text, "Please select correct service.");
    EXPECT_EQ(gone.AddStatistics(good).text, "Please select correct service.");
    EXPECT_EQ(gone.AddCategory(good).text, "Please select correct service or category first");
    // Class 0 exists but has no category 3. The lower half is not FFFF, so the messages speak of a
    // category.
    gone.Select(0x00000003);
    EXPECT_EQ(gone.Rename(good).text, "Please select correct category item.");
    EXPECT_EQ(gone.AddProperty(good).text, "Please select correct category.");
    // Well-formed text, so loading succeeds and the wrong root is noticed only when AddService
    // needs a place for the new class.
    StatisticsSettingEditor noRoot = MakeEditor("<Other/>");
    EXPECT_EQ(noRoot.AddService(good).text, "No root statistics setting element.");
}

TEST(StatisticsSettingEditor, EditsChangeExactlyTheirNodes) {
    StatisticsSettingEditor editor = MakeEditor();
    const auto ok = [](const std::string&) { return true; };

    // Class A: a criteria item from a pick-list line with empty pieces dropped, then update
    // the first listed item to no values, then delete the new one.
    SettingInputs in;
    in.propertyTag = "00080060 Modality";
    // Without the C++ escapes this is CT\\MR\, which splits into CT, an empty piece, MR and
    // another empty piece.
    in.propertyValue = "CT\\\\MR\\";
    ASSERT_EQ(editor.AddProperty(in).text, "");
    ASSERT_EQ(editor.Properties().size(), 2u);
    // The row shows the text as typed, empty pieces included, whereas a row read from the document
    // shows its values joined, as in 1\2.
    EXPECT_EQ(editor.Properties()[1].third, "CT\\\\MR\\");
    in.propertyTag = "00000100";
    in.propertyValue = "";
    editor.propertyRow = 0;
    ASSERT_EQ(editor.UpdateProperty(in, ok).text, "");
    editor.propertyRow = 1;
    ASSERT_EQ(editor.DeleteProperty().text, "");
    // Deleting the last listed criteria item leaves the Criteria element.
    editor.propertyRow = 0;
    // This row is the second Item in the document. The one without a tag comes first and must
    // survive, which the final text shows by the Item left in Criteria.
    ASSERT_EQ(editor.DeleteProperty().text, "");

    // Category M: update its second statistics item only, add a tag item.
    editor.Select(kCategoryM);
    in = {};
    in.statisticsTag = "00200013";
    in.label = "Inst";
    // The action is an index: 1 is written as UniqCount here and 3 as AcumulateFrame further down.
    in.action = 1;
    in.rate = 2.5;
    // Row 1 holds tag 00080018, so the new tag is a change and the update goes through only
    // because the callback says yes.
    editor.statisticsRow = 1;
    ASSERT_EQ(editor.UpdateStatistics(in, ok).text, "");
    EXPECT_EQ(editor.Statistics()[1].action, "UniqCount");
    in.propertyTag = "00180015";
    // In a category the whole text becomes the Label and is not split into values. The ampersand
    // is escaped in the saved text, the quotes are not.
    in.propertyValue = "Body & \"part\"";
    ASSERT_EQ(editor.AddProperty(in).text, "");
    // Add Category with the category selected goes to its class.
    in.name = "N";
    ASSERT_EQ(editor.AddCategory(in).text, "");
    ASSERT_EQ(editor.Tree()[0].children.size(), 2u);
    EXPECT_EQ(editor.Tree()[0].children[1].data, 0x00000001u);

    // Class C: rename it, add a statistics item (creating its holder) and a criteria item
    // (creating Criteria).
    editor.Select(kClassC);
    in = {};
    in.name = "C2";
    ASSERT_EQ(editor.Rename(in).text, "");
    EXPECT_EQ(editor.Tree()[1].text, "C2");
    in.statisticsTag = "00080018";
    in.action = 3;
    // A missing holder is appended at the end of the class. Statistics are added before the
    // criteria item, so StatisticsItems precedes Criteria in the expected text, the reverse of
    // class A. The unset label and rate come out as an empty Label and 0.000000.
    ASSERT_EQ(editor.AddStatistics(in).text, "");
    in.propertyTag = "00000100";
    in.propertyValue = "48";
    ASSERT_EQ(editor.AddProperty(in).text, "");

    // A new service; the class without a name keeps its place.
    in.name = "D";
    ASSERT_EQ(editor.AddService(in).text, "");
    ASSERT_EQ(editor.Tree().size(), 3u);
    // A is 0, the class without a name 1, C2 2 and D 3, though D is only the third tree item.
    EXPECT_EQ(editor.Tree()[2].data, 0x0003FFFFu);

    // Comparing the whole text at once also catches changes outside the edited nodes and a wrong
    // element order.
    EXPECT_EQ(Body(editor),
              "<StatisticsSetting>"
              "<ServiceClass><Name>A</Name><Criteria><Item><Tag/></Item></Criteria>"
              "<StatisticsItems><Item><Tag>00080018</Tag><Label>Image</Label><Action>Count</Action><MaxSpeed>10.000000</MaxSpeed></Item></StatisticsItems>"
              "<Category><Name>M</Name><CategoryTags><Item><Tag>00080060</Tag><Label>Modality</Label></Item>"
              "<Item><Tag>00180015</Tag><Label>Body &amp; \"part\"</Label></Item></CategoryTags>"
              "<StatisticsItems><Item><Tag>00280008</Tag><Label>Frame</Label><Action>AcumulateFrame</Action><MaxSpeed>1.000000</MaxSpeed></Item>"
              "<Item><Tag>00200013</Tag><Label>Inst</Label><Action>UniqCount</Action><MaxSpeed>2.500000</MaxSpeed></Item></StatisticsItems></Category>"
              "<Category><Name>N</Name><CategoryTags/><StatisticsItems/></Category>"
              "</ServiceClass>"
              "<ServiceClass><Criteria/></ServiceClass>"
              "<ServiceClass><Name>C2</Name><StatisticsItems><Item><Tag>00080018</Tag><Label/><Action>AcumulateFrame</Action>"
              "<MaxSpeed>0.000000</MaxSpeed></Item></StatisticsItems><Criteria><Item><Tag>00000100</Tag><Value>48</Value></Item></Criteria></ServiceClass>"
              "<ServiceClass><Name>D</Name><Criteria/><StatisticsItems/></ServiceClass>"
              "</StatisticsSetting>");

    // Renaming a category without a Name creates one; deleting a class renumbers the tree.
    StatisticsSettingEditor bare = MakeEditor(
        "<StatisticsSetting><ServiceClass><Name>A</Name><Category/></ServiceClass><ServiceClass><Name>B</Name>"
        "<Category><Name>K</Name></Category></ServiceClass></StatisticsSetting>");
    // Zero selects the first category of the first class, the one without a Name.
    bare.Select(0x00000000);
    in.name = "K0";
    ASSERT_EQ(bare.Rename(in).text, "");
    EXPECT_NE(Body(bare).find("<Category><Name>K0</Name></Category>"), std::string::npos);
    bare.Select(kClassA);
    ASSERT_EQ(bare.DeleteTreeItem().text, "");
    ASSERT_EQ(bare.Tree().size(), 1u);
    // B was 0x0001FFFF and its category K 0x00010000. Both move down by one class, so numbers kept
    // from before a deletion must not be used again.
    EXPECT_EQ(bare.Tree()[0].data, 0x0000FFFFu);
    EXPECT_EQ(bare.Tree()[0].children[0].data, 0x00000000u);
    EXPECT_EQ(Body(bare), "<StatisticsSetting><ServiceClass><Name>B</Name><Category><Name>K</Name></Category></ServiceClass></StatisticsSetting>");
}

TEST(StatisticsSettingEditor, InputRules) {
    EXPECT_EQ(statistics::SplitValues("CT\\\\MR\\"), (std::vector<std::string>{"CT", "MR"}));
    EXPECT_TRUE(statistics::SplitValues("").empty());
    // The first eight characters are the tag; the description after them in a pick-list line is
    // ignored.
    EXPECT_EQ(statistics::TagOfInput("0020000D Study Instance UID"), "0020000D");
    EXPECT_FALSE(statistics::TagOfInput("0020000"));
    EXPECT_FALSE(statistics::TagOfInput("0020xxxx"));
    // Eight characters again, but with a blank in fifth place, so each character has to be checked
    // and not just the length.
    EXPECT_FALSE(statistics::TagOfInput("0020 00D"));
}
