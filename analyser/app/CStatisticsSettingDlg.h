// "Statistics Setting": the editor of the statistics settings file and of the [General] keys of
// the live statistics. The service classes and their categories are a tree; the selected item's
// property items (criteria of a class, tag items of a category) and statistics items are two
// lists; the buttons edit the document in memory (statistics::StatisticsSettingEditor). OK saves
// the document and writes the keys; a save that fails says so and keeps the dialog open. Cancel
// drops every edit.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "analyser/statistics/StatisticsIniKeys.h"
#include "analyser/statistics/StatisticsSettingEditor.h"
#include "analyser/statistics/StatisticsSettings.h"
#include "appframe/DataExchange.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace appframe {
class CompletionHook;
}

namespace sondrel {

class CStatisticsSettingDlg : public appframe::DxDialog {
    Q_OBJECT
public:
    explicit CStatisticsSettingDlg(QWidget* parent = nullptr,
                                   statistics::StatisticsFolders folders = statistics::DefaultStatisticsFolders());
    ~CStatisticsSettingDlg() override;

    // The model; null when the settings file could not be loaded.
    statistics::StatisticsSettingEditor* Editor() const { return editor_.get(); }
    const statistics::StatisticsGeneralSettings& General() const { return general_; }

    QTreeWidget* Tree() const { return tree_; }
    QTreeWidget* PropertyList() const { return properties_; }
    QTreeWidget* StatisticsList() const { return statistics_; }
    QComboBox* PropertyTag() const { return propertyTag_; }
    QComboBox* StatisticsTag() const { return statisticsTag_; }
    QComboBox* Action() const { return action_; }
    QLineEdit* PropertyValue() const { return propertyValue_; }
    QLineEdit* Label() const { return label_; }
    QLineEdit* Rate() const { return rate_; }
    QLineEdit* Name() const { return name_; }
    QLabel* ValueStatic() const { return valueStatic_; }
    // Buttons and edits by their control ids (3 to 12, 1226, 1231, 1263, 1234, 1268, 1267).
    QPushButton* Button(int32_t id) const;
    QLineEdit* Edit(int32_t id) const;

    // The button handlers (ids 3 to 12) and the list clicks.
    void OnButton(int32_t id);
    void OnPropertyClicked();
    void OnStatisticsClicked();
    void OnBrowseHistory();

protected:
    void DoDataExchange(appframe::DataExchange& dx) override;
    bool OnOK() override;

private:
    void FillTree();
    void FillLists();
    void OnTreeSelection();
    // Puts a tag into a tag box: the first entry that starts with it (any case), else as text.
    static void PutTag(QComboBox* box, const QString& tag);
    // The controls' texts for an edit; none when the rate is not a number (said already).
    std::optional<statistics::SettingInputs> TakeInputs();

    statistics::StatisticsFolders folders_;
    std::unique_ptr<statistics::StatisticsSettingEditor> editor_;
    statistics::StatisticsGeneralSettings general_;
    QString historyText_;
    int32_t unitIndex_ = 0;

    QTreeWidget* tree_;
    QTreeWidget* properties_;
    QTreeWidget* statistics_;
    QComboBox* propertyTag_;
    QComboBox* statisticsTag_;
    QComboBox* action_;
    QComboBox* unit_;
    QLineEdit* propertyValue_;
    QLineEdit* label_;
    QLineEdit* rate_;
    QLineEdit* name_;
    QLabel* valueStatic_;
    appframe::CompletionHook* propertyHook_;
    appframe::CompletionHook* statisticsHook_;
    bool filling_ = false;
};

}  // namespace sondrel
