// The pixel rules page: the rule list, and for the selected rule its criteria and its regions,
// each with entry controls and Add / Update / Delete. The lists hold the selected rule's rows;
// they reach the settings file when another rule is selected and when the sheet saves.
#pragma once

#include <QColor>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "appframe/PropertySheet.h"
#include "deidentify/app/PixelPageSettings.h"

class CCheckListComboBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
namespace appframe {
class CompletionHook;
}

class CPagePixel : public appframe::PropertyPage {
    Q_OBJECT
public:
    explicit CPagePixel(QWidget* parent = nullptr);

    // The colour dialog: the chosen colour, nothing when cancelled. Replaceable for tests.
    using ColorChooser = std::function<std::optional<QColor>(const QColor& initial, QWidget* parent)>;
    static void SetColorChooser(ColorChooser chooser);

    void LoadRules();
    int32_t SaveRules();
    int RememberedRule() const { return remembered_; }
    PixelRuleRows ShownRows() const;

    void OnAddRule();
    void OnUpdateRule();
    void OnDeleteRule();
    void OnRuleSelected();
    void OnAddCriteria();
    void OnUpdateCriteria();
    void OnDeleteCriteria();
    void OnCriteriaClick();
    void OnAddRegion();
    void OnUpdateRegion();
    void OnDeleteRegion();
    void OnRegionClick();
    void OnFillChange();
    void OnPickColor();

    QListWidget* rules;
    QLineEdit* ruleName;
    QPushButton* addRule;
    QPushButton* updateRule;
    QPushButton* deleteRule;
    QTreeWidget* criteria;
    QComboBox* tag;
    QComboBox* sibling;
    QLineEdit* criteriaValue;
    QCheckBox* matchCase;
    QCheckBox* matchWholeWord;
    QPushButton* addCriteria;
    QPushButton* updateCriteria;
    QPushButton* deleteCriteria;
    QTreeWidget* regions;
    QLineEdit* left;
    QLineEdit* top;
    QLineEdit* right;
    QLineEdit* bottom;
    QComboBox* kind;
    CCheckListComboBox* groups;
    QComboBox* fill;
    QLineEdit* manual;
    QPushButton* pickColor;
    QRadioButton* photometric;
    QRadioButton* rgb;
    QPushButton* addRegion;
    QPushButton* updateRegion;
    QPushButton* deleteRegion;
    appframe::CompletionHook* completion;

private:
    void ClearRuleFields();
    void LoadRuleLists(const std::string& name);
    void SaveRuleLists(const std::string& name);
    void SelectRule(int index);
    bool HasRule(const QString& name) const;
    std::optional<CriteriaRow> CriteriaFromEntry();
    std::optional<RegionRow> RegionFromEntry();
    void NeedRule();
    void SetManual(bool enabled);

    int remembered_ = -1;
};
