/*
 * Edits a statistics settings document in memory and keeps flat copies of it for display: the tree
 * of classes and categories, and two row lists for the selected tree item. Select stores the
 * item's data in selected_ and refills the lists. An edit finds its element afresh by position,
 * from selected_ and the row, changes the document and then patches the cached rows or reads the
 * tree again, so positions in the cache must match the document at all times. The checks come
 * before the first change, so an edit that returns an error has left the document as it was.
 */
#include "analyser/statistics/StatisticsSettingEditor.h"

#include <algorithm>
#include <cstdio>

#include "criteria/CriteriaMatcher.h"
#include "analyser/statistics/DynamicStatisticsRules.h"
#include "analyser/statistics/StatisticsXml.h"
#include "core/CDcmDictionary.h"

namespace statistics {
namespace {

constexpr const char* kSelectFirst = "Please select service or category first.";
constexpr const char* kNoItem = "No item selected.";
constexpr const char* kBadTag = "Invalidate tag.";
constexpr const char* kBadAction = "Invalidate action.";
constexpr const char* kExists = "Field exists in list.";
constexpr const char* kBadProperty = "Please select correct property item.";
constexpr const char* kBadStatistics = "Please select correct statistics item.";

EditMessage Error(const char* text) { return {text, false}; }
EditMessage Warning(const char* text) { return {text, true}; }

// Folds just A to Z and does not depend on the locale, which is enough for hexadecimal tags:
// 0008103e equals 0008103E.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The n-th (1-based) element child of parent with that name, or null.
xml::Node NthChild(xml::Node parent, std::string_view name, int n) {
    if (!parent || n < 1) return {};
    for (xml::Node c = parent.FirstChild(); c; c = c.NextSibling()) {
        // n goes down on matching names alone, so text nodes and other elements in between use up
        // no position. With n = 2 the second match brings it to 0.
        if (IsElementNamed(c, name) && --n == 0) return c;
    }
    return {};
}

int CountChildren(xml::Node parent, std::string_view name) {
    int n = 0;
    for (xml::Node c = parent ? parent.FirstChild() : xml::Node(); c; c = c.NextSibling()) {
        if (IsElementNamed(c, name)) ++n;
    }
    return n;
}

// The text of a child element; only an element counts.
std::string ElementText(xml::Node parent, std::string_view name) { return ChildText(parent, name); }

// Null when the root element has another name; the tree then stays empty and AddService reports
// the missing root.
xml::Node Root(const xml::Document& doc) {
    xml::Node root = doc.Root();
    return IsElementNamed(root, "StatisticsSetting") ? root : xml::Node();
}

std::string JoinValues(xml::Node item) {
    std::string joined;
    // A flag, not a test for empty text, decides on the separator, so an empty first Value keeps
    // its place: an empty one and MR give "\MR".
    bool first = true;
    for (xml::Node v : item.ChildElements("Value")) {
        if (!first) joined += '\\';
        joined += v.Text();
        first = false;
    }
    return joined;
}

}  // namespace

std::string DictionaryNameOfTag(std::string_view tagText) {
    // The upper 16 bits are the group and the lower 16 the element, so 00080060 is looked up as
    // group 0008, element 0060. A lookup result other than 0 means there is no name.
    const uint32_t tag = ReadTagNumber(tagText);
    uint16_t vr = 0;
    char name[256] = {};
    if (DcmDictGetVRAndName(static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag & 0xFFFF), &vr, name,
                            sizeof name) != 0) {
        return {};
    }
    return name;
}

std::vector<std::string> SplitValues(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // For "CT\MR" the pieces span 0 to 2 and 3 to 5; start then becomes 6, past the size of 5, and
    // the loop ends. A separator at either end, or two in a row, makes end equal start, and
    // nothing is added.
    while (start <= text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::optional<std::string> TagOfInput(std::string_view text) {
    // Text after the eighth character is ignored, so "00080060 Modality" gives 00080060. The
    // length test comes first because a shorter text cannot hold a full tag.
    if (text.size() < 8) return std::nullopt;
    const std::string_view tag = text.substr(0, 8);
    if (IsValidTagText(tag, 1) == 0) return std::nullopt;
    return std::string(tag);
}

StatisticsSettingEditor::StatisticsSettingEditor(xml::Document settings) : settings_(std::move(settings)) {
    // The tree has to be read before Select, which takes the first listed class from it. Without a
    // named class nothing is selected and both lists stay empty.
    ReadTree();
    Select(tree_.empty() ? std::nullopt : std::optional<uint32_t>(tree_.front().data));
}

void StatisticsSettingEditor::ReadTree() {
    tree_.clear();
    uint32_t p = 0;
    for (xml::Node c = Root(settings_) ? Root(settings_).FirstChild() : xml::Node(); c; c = c.NextSibling()) {
        if (!IsElementNamed(c, "ServiceClass")) continue;
        const std::string name = ElementText(c, "Name");
        if (!name.empty()) {
            SettingTreeItem item{name, (p << 16) | kClassItemMark, {}};
            uint32_t q = 0;
            for (xml::Node category : c.ChildElements("Category")) {
                // Unlike a class, a category without a name still gets a tree item, with empty
                // text.
                item.children.push_back({ElementText(category, "Name"), (p << 16) | q, {}});
                ++q;
            }
            tree_.push_back(std::move(item));
        }
        // Counts unnamed classes too, because NthChild counts them as well. If the first class has
        // no name, the second gets data 0x1FFFF, and ClassNode turns that back into the second
        // ServiceClass.
        ++p;
    }
}

std::string StatisticsSettingEditor::SelectedText() const {
    if (!selected_) return {};
    for (const SettingTreeItem& c : tree_) {
        if (c.data == *selected_) return c.text;
        for (const SettingTreeItem& k : c.children) {
            if (k.data == *selected_) return k.text;
        }
    }
    return {};
}

// The data is not compared with the tree; for a value that fits no element, SelectedNode returns
// null. The lists are read again even when the same item is selected anew, which also drops the
// row selections.
void StatisticsSettingEditor::Select(std::optional<uint32_t> data) {
    selected_ = data;
    ReadLists();
}

// The upper half holds the class position for classes and categories alike, so this also finds the
// class around a selected category. Data 0x20001 gives the third ServiceClass, and SelectedNode
// then takes the second Category in it.
xml::Node StatisticsSettingEditor::ClassNode() const {
    if (!selected_) return {};
    return NthChild(Root(settings_), "ServiceClass", static_cast<int>(*selected_ >> 16) + 1);
}

xml::Node StatisticsSettingEditor::SelectedNode() const {
    if (!selected_) return {};
    if (ClassSelected()) return ClassNode();
    return NthChild(ClassNode(), "Category", static_cast<int>(*selected_ & 0xFFFF) + 1);
}

// Null as long as the selected element has no such child; AddProperty creates it on first use, as
// AddStatistics does for StatisticsItems.
xml::Node StatisticsSettingEditor::PropertyHolder() const {
    return ChildElement(SelectedNode(), ClassSelected() ? "Criteria" : "CategoryTags");
}

xml::Node StatisticsSettingEditor::StatisticsHolder() const { return ChildElement(SelectedNode(), "StatisticsItems"); }

void StatisticsSettingEditor::ReadLists() {
    properties_.clear();
    statistics_.clear();
    // Row indexes count within the old lists, so they must not outlive them.
    propertyRow = -1;
    statisticsRow = -1;
    if (!selected_) return;
    int n = 0;
    for (xml::Node item : PropertyHolder() ? PropertyHolder().ChildElements("Item") : std::vector<xml::Node>{}) {
        // Counted before the tag test, so that a skipped Item keeps its number. When the second of
        // three Items has no Tag, the two rows carry positions 1 and 3, which the edits later hand
        // to NthChild.
        ++n;
        const std::string tag = ElementText(item, "Tag");
        if (tag.empty()) continue;
        properties_.push_back({tag, ClassSelected() ? JoinValues(item) : ElementText(item, "Label"), n});
    }
    n = 0;
    for (xml::Node item : StatisticsHolder() ? StatisticsHolder().ChildElements("Item") : std::vector<xml::Node>{}) {
        ++n;
        const std::string tag = ElementText(item, "Tag");
        if (tag.empty()) continue;
        statistics_.push_back({tag, ElementText(item, "Label"), ElementText(item, "Action"), ElementText(item, "MaxSpeed"), n});
    }
}

// The element is created by settings_, the document it is added to. With empty text no text is
// set, which is how the holders are made; the returned node lets the caller add children to it.
xml::Node StatisticsSettingEditor::AppendElement(xml::Node parent, std::string_view name, std::string_view text) {
    xml::Node element = settings_.CreateElement(name);
    if (!text.empty()) element.SetText(text);
    return parent.AppendChild(element);
}

// Adds the child at the end when it is missing, so an Item without a Label or MaxSpeed can still
// be updated. Empty text is set as well, so that it replaces an earlier one.
void StatisticsSettingEditor::SetChildText(xml::Node parent, std::string_view name, std::string_view text) {
    xml::Node child = ChildElement(parent, name);
    if (!child) child = AppendElement(parent, name);
    child.SetText(text);
}

EditMessage StatisticsSettingEditor::AddProperty(const SettingInputs& in) {
    if (!selected_) return Error(kSelectFirst);
    const std::optional<std::string> tag = TagOfInput(in.propertyTag);
    if (!tag) return Error(kBadTag);
    // The tag alone decides here, while AddStatistics also compares label and action.
    for (const PropertyRow& row : properties_) {
        if (EqualNoCase(row.tag, *tag)) return Error(kExists);
    }
    const bool isClass = ClassSelected();
    xml::Node holder = PropertyHolder();
    // The holder is made after the tag has passed its checks, so a refused add leaves no empty
    // holder in the document.
    if (!holder) {
        xml::Node node = SelectedNode();
        if (!node) return Error(isClass ? "Please select correct service." : "Please select correct category.");
        holder = AppendElement(node, isClass ? "Criteria" : "CategoryTags");
    }
    xml::Node item = AppendElement(holder, "Item");
    AppendElement(item, "Tag", *tag);
    if (isClass) {
        // One Value element for each piece: "CT\MR" makes two, and an empty input leaves the Item
        // without any.
        for (const std::string& value : SplitValues(in.propertyValue)) AppendElement(item, "Value", value);
    } else {
        AppendElement(item, "Label", in.propertyValue);
    }
    // The new Item is the last one, so the count of Items is its position, with unlisted ones
    // included. If one of three Items has no tag, the new row is the third in the list but gets
    // position 4.
    properties_.push_back({*tag, in.propertyValue, CountChildren(holder, "Item")});
    return {};
}

EditMessage StatisticsSettingEditor::UpdateProperty(const SettingInputs& in, const ConfirmTagChange& confirm) {
    if (!selected_) return Error(kSelectFirst);
    if (propertyRow < 0 || propertyRow >= static_cast<int>(properties_.size())) return Error(kNoItem);
    PropertyRow& row = properties_[static_cast<size_t>(propertyRow)];
    const std::optional<std::string> tag = TagOfInput(in.propertyTag);
    if (!tag) return Error(kBadTag);
    // A change in letter case alone is written without a question. An empty confirm counts as a
    // refusal, and a refusal returns the empty message, so there is nothing to show.
    if (!EqualNoCase(*tag, row.tag) && !(confirm && confirm(kConfirmTagChange))) return {};
    xml::Node item = NthChild(PropertyHolder(), "Item", row.position);
    xml::Node tagNode = ChildElement(item, "Tag");
    if (!tagNode) return Error(kBadProperty);
    tagNode.SetText(*tag);
    if (ClassSelected()) {
        // The number of values may change, so the old elements are all removed and new ones
        // appended instead of being overwritten one by one: going from "CT\MR" to "CT" leaves one
        // Value.
        for (xml::Node value : item.ChildElements("Value")) value.Remove();
        for (const std::string& value : SplitValues(in.propertyValue)) AppendElement(item, "Value", value);
    } else {
        SetChildText(item, "Label", in.propertyValue);
    }
    row.tag = *tag;
    row.third = in.propertyValue;
    return {};
}

EditMessage StatisticsSettingEditor::DeleteProperty() {
    // Having no row is a warning in the delete edits but an error in the update edits.
    if (propertyRow < 0 || propertyRow >= static_cast<int>(properties_.size())) return Warning(kNoItem);
    if (!selected_) return Error(kSelectFirst);
    const int position = properties_[static_cast<size_t>(propertyRow)].position;
    xml::Node item = NthChild(PropertyHolder(), "Item", position);
    if (!item) return Error(kBadProperty);
    item.Remove();
    properties_.erase(properties_.begin() + propertyRow);
    // The Items behind the removed one have moved up by one. Deleting position 2 from rows at 1, 2
    // and 4 leaves rows at 1 and 3; without this step the next edit would reach the wrong Item.
    for (PropertyRow& row : properties_) {
        if (row.position > position) --row.position;
    }
    propertyRow = -1;
    return {};
}

EditMessage StatisticsSettingEditor::AddStatistics(const SettingInputs& in) {
    if (!selected_) return Error(kSelectFirst);
    const std::optional<std::string> tag = TagOfInput(in.statisticsTag);
    if (!tag) return Error(kBadTag);
    if (in.action < 0 || in.action > 3) return Error(kBadAction);
    // The range check above has to come first, since action is used as an index here; it also
    // refuses -1, none chosen.
    const std::string action = StatisticsActionNames()[static_cast<size_t>(in.action)];
    for (const StatisticsRow& row : statistics_) {
        // One tag may be listed several times with different labels or actions. The rate does not
        // count, so an entry that differs in its rate alone is refused.
        if (EqualNoCase(row.tag, *tag) && row.label == in.label && row.action == action) return Error(kExists);
    }
    xml::Node holder = StatisticsHolder();
    if (!holder) {
        xml::Node node = SelectedNode();
        if (!node) return Error(ClassSelected() ? "Please select correct service." : "Please select correct category.");
        holder = AppendElement(node, "StatisticsItems");
    }
    // Formatted once, so that the document and the row hold the same text.
    const std::string rate = RateText(in.rate);
    xml::Node item = AppendElement(holder, "Item");
    AppendElement(item, "Tag", *tag);
    AppendElement(item, "Label", in.label);
    AppendElement(item, "Action", action);
    AppendElement(item, "MaxSpeed", rate);
    statistics_.push_back({*tag, in.label, action, rate, CountChildren(holder, "Item")});
    return {};
}

EditMessage StatisticsSettingEditor::UpdateStatistics(const SettingInputs& in, const ConfirmTagChange& confirm) {
    if (!selected_) return Error(kSelectFirst);
    if (statisticsRow < 0 || statisticsRow >= static_cast<int>(statistics_.size())) return Error(kNoItem);
    StatisticsRow& row = statistics_[static_cast<size_t>(statisticsRow)];
    const std::optional<std::string> tag = TagOfInput(in.statisticsTag);
    if (!tag) return Error(kBadTag);
    // Asked before the action is checked, so the user may confirm the new tag and still get the
    // action error; nothing has been written at that point.
    if (!EqualNoCase(*tag, row.tag) && !(confirm && confirm(kConfirmTagChange))) return {};
    if (in.action < 0 || in.action > 3) return Error(kBadAction);
    xml::Node item = NthChild(StatisticsHolder(), "Item", row.position);
    xml::Node tagNode = ChildElement(item, "Tag");
    if (!tagNode) return Error(ClassSelected() ? kBadStatistics : kBadProperty);
    const std::string action = StatisticsActionNames()[static_cast<size_t>(in.action)];
    const std::string rate = RateText(in.rate);
    tagNode.SetText(*tag);
    SetChildText(item, "Label", in.label);
    SetChildText(item, "Action", action);
    SetChildText(item, "MaxSpeed", rate);
    // row refers into statistics_, so this changes the list in place. The position is carried over
    // because the Item has not moved.
    row = {*tag, in.label, action, rate, row.position};
    return {};
}

EditMessage StatisticsSettingEditor::DeleteStatistics() {
    if (statisticsRow < 0 || statisticsRow >= static_cast<int>(statistics_.size())) return Warning(kNoItem);
    if (!selected_) return Error(kSelectFirst);
    const int position = statistics_[static_cast<size_t>(statisticsRow)].position;
    xml::Node item = NthChild(StatisticsHolder(), "Item", position);
    if (!item) return Error(ClassSelected() ? kBadStatistics : kBadProperty);
    item.Remove();
    statistics_.erase(statistics_.begin() + statisticsRow);
    // Same renumbering as in DeleteProperty, here for the rows of the statistics list.
    for (StatisticsRow& row : statistics_) {
        if (row.position > position) --row.position;
    }
    statisticsRow = -1;
    return {};
}

EditMessage StatisticsSettingEditor::Rename(const SettingInputs& in) {
    if (!selected_) return Error(kSelectFirst);
    xml::Node node = SelectedNode();
    if (!node) return Error(ClassSelected() ? "Please select correct service item." : "Please select correct category item.");
    SetChildText(node, "Name", in.name);
    // Renaming moves no element, so the tree item is found by its data and patched, and the lists
    // and row selections stay as they are.
    for (SettingTreeItem& c : tree_) {
        if (c.data == *selected_) c.text = in.name;
        for (SettingTreeItem& k : c.children) {
            if (k.data == *selected_) k.text = in.name;
        }
    }
    return {};
}

EditMessage StatisticsSettingEditor::DeleteTreeItem() {
    if (!selected_) return Error(kSelectFirst);
    xml::Node node = SelectedNode();
    if (!node) return Error(ClassSelected() ? "Please select correct service item." : "Please select correct category item.");
    node.Remove();
    // Later siblings have moved up, so old data values may now name other elements: with the first
    // class gone, the class at 0x1FFFF is now at 0xFFFF. The tree is therefore numbered anew and
    // the selection dropped.
    ReadTree();
    Select(std::nullopt);
    return {};
}

EditMessage StatisticsSettingEditor::AddService(const SettingInputs& in) {
    for (const SettingTreeItem& c : tree_) {
        // The comparison is exact, so names that differ in letter case count as two services.
        if (c.text == in.name) return Error("Service already exists.");
    }
    xml::Node root = Root(settings_);
    if (!root) return Error("No root statistics setting element.");
    xml::Node service = AppendElement(root, "ServiceClass");
    AppendElement(service, "Name", in.name);
    AppendElement(service, "Criteria");
    AppendElement(service, "StatisticsItems");
    const std::optional<uint32_t> keep = selected_;
    // The new class goes behind the existing ones, so their positions and the selected data stay
    // valid. The lists are not read again, and the row selections survive.
    ReadTree();
    selected_ = keep;
    return {};
}

EditMessage StatisticsSettingEditor::AddCategory(const SettingInputs& in) {
    if (!selected_) return Error(kSelectFirst);
    // ClassNode gives the class whether it or one of its categories is selected, so a new category
    // can be added from either.
    xml::Node service = ClassNode();
    if (!service) return Error("Please select correct service or category first");
    xml::Node category = AppendElement(service, "Category");
    AppendElement(category, "Name", in.name);
    AppendElement(category, "CategoryTags");
    AppendElement(category, "StatisticsItems");
    const std::optional<uint32_t> keep = selected_;
    // The category is the last in its class, so the data of the other items does not change.
    ReadTree();
    selected_ = keep;
    return {};
}

}  // namespace statistics
