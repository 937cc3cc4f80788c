// The path page: file or folder mode, source and destination (with drops and browse buttons),
// the file filters, the renaming and run options, and "View log". A thin view over PathPageValues.
#pragma once

#include <QLineEdit>

#include <cstdint>

#include "appframe/PropertySheet.h"
#include "deidentify/app/PathPageSettings.h"

class CMainSheet;
class CVeshmarDlg;
class QCheckBox;
class QPushButton;
class QRadioButton;

// The source or destination edit: takes the first path dropped on it by the page's mode rules.
class CDropFileEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CDropFileEdit(QWidget* parent = nullptr);
    // Drops are taken from the first load of the page on.
    void SetPage(CVeshmarDlg* page) { page_ = page; }
    // What a drop of path does; public for the drop event and tests.
    void DropPath(const QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CVeshmarDlg* page_ = nullptr;
};

class CVeshmarDlg : public appframe::PropertyPage {
    Q_OBJECT
public:
    explicit CVeshmarDlg(CMainSheet* sheet, QWidget* parent = nullptr);

    void LoadSettings();
    int32_t SaveSettings();
    int32_t Mode() const { return values_.mode; }

    void OnAnonymizeFile();
    void OnAnonymizeFolder();
    void OnBrowseSource();
    void OnBrowseDestination();
    void OnViewLog();

    QRadioButton* fileRadio;
    QRadioButton* folderRadio;
    CDropFileEdit* source;
    CDropFileEdit* destination;
    QPushButton* browseSource;
    QPushButton* browseDestination;
    QCheckBox* includeSubfolder;
    QLineEdit* includeFile;
    QLineEdit* excludeFile;
    QLineEdit* includeFolder;
    QLineEdit* excludeFolder;
    QCheckBox* modifyFolderName;
    QLineEdit* initFolderName;
    QCheckBox* modifyFileName;
    QLineEdit* initFileName;
    QCheckBox* anonymizeXml;
    QCheckBox* keepMap;
    QCheckBox* skipPixelSQ;
    QCheckBox* skipAnonSQ;
    QCheckBox* doNotWriteLog;
    QLineEdit* jpegQuality;
    QPushButton* viewLog;

private:
    void ToControls();
    void FromControls();
    void ShowMode();
    void BrowseFolder(CDropFileEdit* edit, const char* key);

    CMainSheet* sheet_;
    PathPageValues values_;
};
