// The Option dialog: the program's own AE title and the folder of the probe logs.
#pragma once

#include <QDialog>
#include <QLineEdit>

class CLocalSettingDlg : public QDialog {
    Q_OBJECT
public:
    explicit CLocalSettingDlg(QWidget* parent = nullptr);
    QString localAETitle;
    QString logFolder;
    QLineEdit* aeEdit;
    QLineEdit* folderEdit;
    void ToControls();
    void OnBrowseLogFolder();
    void accept() override;
};
