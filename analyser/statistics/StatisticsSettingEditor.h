// The statistics setting dialog's model, as plain code: the tree of service classes and their
// categories, the two lists of the selected tree item (property items and statistics items),
// and the edits of the dialog's buttons on the settings document held in memory. The dialog
// shows what this holds, passes the texts its controls hold and shows the message an edit gives.
//
//   StatisticsSettingEditor editor(std::move(settings));
//   editor.Select(editor.Tree()[0].data);
//   SettingInputs in; in.propertyTag = "00080060"; in.propertyValue = "CT\\MR";
//   EditMessage m = editor.AddProperty(in, confirm);
//   if (!m.text.empty()) ShowBox(m.warning ? "Sondrel Warning" : "Sondrel Error", m.text);
//
// A tree item's data is (class position << 16) | 0xFFFF for a class and (class position << 16) |
// category position for a category, 0-based among the root's ServiceClass children and the
// class's Category children; a class without a name has no item but keeps its position. Each
// list row remembers the 1-based position of its Item element, so items without a tag (which
// are not listed) never shift the rows onto other items; after a class or a category is added or
// deleted the tree is read again from the document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/XmlDocument.h"

namespace statistics {

inline constexpr uint32_t kClassItemMark = 0xFFFF;

struct SettingTreeItem {
    std::string text;
    uint32_t data = 0;
    std::vector<SettingTreeItem> children;  // the categories of a class
};

struct PropertyRow {
    std::string tag;
    std::string third;  // the values joined with "\" (class) or the label (category)
    int position = 0;   // of the Item among its holder's Item children, 1-based
};

struct StatisticsRow {
    std::string tag;
    std::string label;
    std::string action;
    std::string rate;
    int position = 0;
};

// The texts the dialog's controls hold when an edit button is pressed.
struct SettingInputs {
    std::string propertyTag;    // tag box of the properties
    std::string propertyValue;  // "Value" (class) or "Label" (category) edit
    std::string statisticsTag;  // tag box of the statistics items
    std::string label;          // statistics item label
    int action = -1;            // index into StatisticsActionNames(); -1 none chosen
    double rate = 0;            // "Max. Rate(/sec)"
    std::string name;           // class or category name
};

// What an edit has to say: empty text when it went through. warning selects the
// "Sondrel Warning" caption instead of "Sondrel Error".
struct EditMessage {
    std::string text;
    bool warning = false;
};

// Asked before an update changes a row's tag ("Do you want change existing field tag?"); false
// (Cancel) ends the edit with no change.
using ConfirmTagChange = std::function<bool(const std::string& question)>;

inline constexpr const char* kConfirmTagChange = "Do you want change existing field tag?";

// The data dictionary's name of a tag text read as a hexadecimal number; empty when none.
std::string DictionaryNameOfTag(std::string_view tagText);

class StatisticsSettingEditor {
public:
    explicit StatisticsSettingEditor(xml::Document settings);

    const xml::Document& Settings() const { return settings_; }
    const std::vector<SettingTreeItem>& Tree() const { return tree_; }

    // Selects a tree item by its data (none: nothing selected) and fills the lists from it.
    void Select(std::optional<uint32_t> data);
    std::optional<uint32_t> Selected() const { return selected_; }
    bool ClassSelected() const { return selected_ && (*selected_ & 0xFFFF) == kClassItemMark; }
    // The text of the selected tree item; empty with none.
    std::string SelectedText() const;

    const std::vector<PropertyRow>& Properties() const { return properties_; }
    const std::vector<StatisticsRow>& Statistics() const { return statistics_; }
    // Row selection of either list; -1 none.
    int propertyRow = -1;
    int statisticsRow = -1;

    EditMessage AddProperty(const SettingInputs& in);
    EditMessage UpdateProperty(const SettingInputs& in, const ConfirmTagChange& confirm);
    EditMessage DeleteProperty();
    EditMessage AddStatistics(const SettingInputs& in);
    EditMessage UpdateStatistics(const SettingInputs& in, const ConfirmTagChange& confirm);
    EditMessage DeleteStatistics();
    EditMessage Rename(const SettingInputs& in);
    EditMessage DeleteTreeItem();
    EditMessage AddService(const SettingInputs& in);
    EditMessage AddCategory(const SettingInputs& in);

private:
    void ReadTree();
    void ReadLists();
    xml::Node ClassNode() const;     // of the selection
    xml::Node SelectedNode() const;  // the class or the category
    xml::Node PropertyHolder() const;
    xml::Node StatisticsHolder() const;
    xml::Node AppendElement(xml::Node parent, std::string_view name, std::string_view text = {});
    void SetChildText(xml::Node parent, std::string_view name, std::string_view text);

    xml::Document settings_;
    std::vector<SettingTreeItem> tree_;
    std::optional<uint32_t> selected_;
    std::vector<PropertyRow> properties_;
    std::vector<StatisticsRow> statistics_;
};

// The value input split at "\" with empty pieces dropped.
std::vector<std::string> SplitValues(std::string_view text);
// The tag of a tag input: its first eight characters when they are eight hexadecimal digits,
// else none (shorter texts and "x" wildcards are refused).
std::optional<std::string> TagOfInput(std::string_view text);

}  // namespace statistics
