// The element rules page: the rule list (name, tag, VR, action, value) with its entry boxes and
// Add / Update / Delete, and the implicit rules (overlay and private groups, person names).
#pragma once

#include <cstdint>
#include <string>

#include "appframe/PropertySheet.h"
#include "deidentify/app/ElementPageSettings.h"

class CMainSheet;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
namespace appframe {
class CompletionHook;
}

class CDialogConfig : public appframe::PropertyPage {
    Q_OBJECT
public:
    explicit CDialogConfig(QWidget* parent = nullptr);

    void SetSheet(CMainSheet* sheet) { sheet_ = sheet; }
    void LoadSettings();
    int32_t SaveSettings();

    void OnAdd();
    void OnUpdate();
    void OnDelete();
    void OnGetUid();
    void OnActionChange();
    void OnListClick();

    // The rows as the list shows them.
    std::vector<ElementRow> Rows() const;

    QCheckBox* removeOverlay;
    QCheckBox* removePrivate;
    QComboBox* pnRule;
    QLineEdit* pnValue;
    QTreeWidget* list;
    QComboBox* tag;
    QComboBox* vr;
    QLineEdit* value;
    QComboBox* action;
    QPushButton* getUid;
    QPushButton* add;
    QPushButton* update;
    QPushButton* remove;
    QLabel* hint;
    appframe::CompletionHook* completion;

private:
    void SetRow(int index, const ElementRow& row);
    void FitRuleColumns();
    ElementRow RowFromEntry(const std::string& tagText) const;

    CMainSheet* sheet_ = nullptr;
};
