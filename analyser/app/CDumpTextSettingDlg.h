// "Text Dump Setting": the [DumpText] section of the live text dump (the folder of the rotating
// "logNN.txt" files, how many and how large, and the lines the log window keeps). OK checks the
// ranges (1 to 99 files, sizes and lines at least 1) and writes the four keys; Cancel writes
// nothing.
#pragma once

#include <QString>

#include "analyser/statistics/StatisticsIniKeys.h"
#include "appframe/DataExchange.h"

class QLineEdit;
class QPushButton;

namespace sondrel {

class CDumpTextSettingDlg : public appframe::DxDialog {
    Q_OBJECT
public:
    explicit CDumpTextSettingDlg(QWidget* parent = nullptr);

    // The values read when the dialog opened, or written by OK.
    const statistics::DumpTextSettings& Values() const { return values_; }
    QLineEdit* FolderEdit() const { return folder_; }
    QLineEdit* MaxFilesEdit() const { return maxFiles_; }
    QLineEdit* MaxFileSizeEdit() const { return maxFileSize_; }
    QLineEdit* MaxCharsEdit() const { return maxChars_; }
    // "...": the folder picker from the folder in the edit.
    void OnBrowse();
    // The up-down control of the number of files: one step, kept within 1 to 99.
    void StepMaxFiles(int step);

protected:
    void DoDataExchange(appframe::DataExchange& dx) override;
    bool OnOK() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    statistics::DumpTextSettings values_;
    QString folderText_;
    QLineEdit* folder_;
    QLineEdit* maxFiles_;
    QLineEdit* maxFileSize_;
    QLineEdit* maxChars_;
};

}  // namespace sondrel
