// The Option dialog: the program's own AE title and the folder of the probe logs. OK refuses a
// log folder that is not a folder or cannot be written, and offers to create a missing one.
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

private:
    // True when the typed folder can take the logs (made first when the user agrees); else a
    // box said why.
    bool LogFolderAccepted(const QString& text);
};
