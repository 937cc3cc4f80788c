/*
 * Builds the path and basic settings page and keeps its controls in step with values_, the record
 * that loading, saving and mode switches work on. LoadSettings fills values_ and then the
 * controls; SaveSettings reads the controls back and hands values_ on. The two radios switch
 * values_.mode, which decides what the browse buttons offer and goes along when a dropped path is
 * checked. Browsing writes its choice to the settings at once, whereas typed or dropped text waits
 * for a save.
 */
#include "deidentify/app/CVeshmarDlg.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "core/CIniStore.h"
#include "deidentify/app/CFolderBrowser.h"
#include "deidentify/app/CMainSheet.h"
#include "deidentify/app/DesktopOpener.h"
#include "deidentify/engine/run/FolderChecks.h"
#include "deidentify/engine/run/RunLogFolder.h"

namespace {

constexpr const char* kDicomFilter = "Dicom Files (*.dcm)|*.dcm|All Files (*.*)|*.*||";

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// Any value but 0 ticks the box, and CheckOf gives back only 0 or 1, so a loaded 5 is saved as 1.
void SetCheck(QCheckBox* box, int32_t value) { box->setChecked(value != 0); }
int32_t CheckOf(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

void WriteGeneral(const char* key, const QString& value) {
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->WriteString("General", key, S(value), 0);
}

}  // namespace

CDropFileEdit::CDropFileEdit(QWidget* parent) : QLineEdit(parent) { setAcceptDrops(true); }

// Paths are taken only from the first load of the page on; text drops stay the line edit's.
void CDropFileEdit::dragEnterEvent(QDragEnterEvent* event) {
    // A drag without URLs goes to the line edit. One with URLs is accepted once page_ is set and
    // refused before that, since the mode needed to check a path comes from the page.
    if (!event->mimeData()->hasUrls()) QLineEdit::dragEnterEvent(event);
    else if (page_ != nullptr) event->acceptProposedAction();
    else event->ignore();
}

// Repeats the test of dragEnterEvent, because Qt asks again while the drag moves and a different
// answer here would change whether the drop is allowed.
void CDropFileEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData()->hasUrls()) QLineEdit::dragMoveEvent(event);
    else if (page_ != nullptr) event->acceptProposedAction();
    else event->ignore();
}

void CDropFileEdit::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) {
        QLineEdit::dropEvent(event);
        return;
    }
    if (page_ == nullptr) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Takes the first local file and passes over other URLs: with a web address followed by two
    // files, the first of the two files is used.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        DropPath(url.toLocalFile());
        break;  // the first one; the others are ignored
    }
}

// The page's current mode goes along with the path, so the answer can depend on file or folder
// mode. A refusal shows its text and leaves the edit unchanged; on acceptance the edit gets
// r.text, which need not be the path as dropped.
void CDropFileEdit::DropPath(const QString& path) {
    if (page_ == nullptr) return;
    const DropResult r = DroppedPath(S(path), page_->Mode());
    if (!r.accepted) {
        appframe::ShowBox(QString(), Q(r.refusal), DcmMbOk, this);
        return;
    }
    setText(Q(r.text));
}

CVeshmarDlg::CVeshmarDlg(CMainSheet* sheet, QWidget* parent)
    : appframe::PropertyPage(QStringLiteral("Path and basic setting"), parent), sheet_(sheet) {
    auto* layout = new QVBoxLayout(this);

    auto* type = new QGroupBox(QStringLiteral("Type"), this);
    auto* typeRow = new QHBoxLayout(type);
    fileRadio = new QRadioButton(QStringLiteral("Anonymize file"), type);
    folderRadio = new QRadioButton(QStringLiteral("Anonymize folder"), type);
    // Each radio stands alone: the page sets both on every mode change.
    fileRadio->setAutoExclusive(false);
    // With auto-exclusion on, Qt would ignore ShowMode's attempt to uncheck the checked radio.
    // With it off, a click on the checked radio unchecks it, and ShowMode then sets the mark again
    // from values_.mode.
    folderRadio->setAutoExclusive(false);
    typeRow->addWidget(fileRadio);
    typeRow->addWidget(folderRadio);
    typeRow->addStretch();
    layout->addWidget(type);

    auto* paths = new QGridLayout;
    source = new CDropFileEdit(this);
    destination = new CDropFileEdit(this);
    browseSource = new QPushButton(QStringLiteral("..."), this);
    browseDestination = new QPushButton(QStringLiteral("..."), this);
    paths->addWidget(new QLabel(QStringLiteral("Source"), this), 0, 0);
    paths->addWidget(source, 0, 1);
    paths->addWidget(browseSource, 0, 2);
    paths->addWidget(new QLabel(QStringLiteral("Destination"), this), 1, 0);
    paths->addWidget(destination, 1, 1);
    paths->addWidget(browseDestination, 1, 2);
    layout->addLayout(paths);

    auto* filter = new QGroupBox(QStringLiteral("DICOM file filter"), this);
    auto* filterGrid = new QGridLayout(filter);
    includeSubfolder = new QCheckBox(QStringLiteral("Include sub-folders"), filter);
    filterGrid->addWidget(includeSubfolder, 0, 0, 1, 2);
    filterGrid->addWidget(new QLabel(QStringLiteral("Use wildcard * and ? to filter the file and folder, *. means "
                                                    "files/folders have no extension"),
                                     filter),
                          0, 2, 1, 3);
    includeFile = new QLineEdit(filter);
    excludeFile = new QLineEdit(filter);
    includeFolder = new QLineEdit(filter);
    excludeFolder = new QLineEdit(filter);
    filterGrid->addWidget(new QLabel(QStringLiteral("Include files"), filter), 1, 0);
    filterGrid->addWidget(includeFile, 1, 1);
    filterGrid->addWidget(new QLabel(QStringLiteral("Exclude files"), filter), 1, 2);
    filterGrid->addWidget(excludeFile, 1, 3);
    filterGrid->addWidget(new QLabel(QStringLiteral("e.g. *.dcm;*."), filter), 1, 4);
    filterGrid->addWidget(new QLabel(QStringLiteral("Include folders"), filter), 2, 0);
    filterGrid->addWidget(includeFolder, 2, 1);
    filterGrid->addWidget(new QLabel(QStringLiteral("Exclude folders"), filter), 2, 2);
    filterGrid->addWidget(excludeFolder, 2, 3);
    filterGrid->addWidget(new QLabel(QStringLiteral("e.g. *A?DB;??A*"), filter), 2, 4);
    layout->addWidget(filter);

    auto* basic = new QGroupBox(QStringLiteral("Basic setting"), this);
    auto* basicGrid = new QGridLayout(basic);
    modifyFolderName = new QCheckBox(QStringLiteral("Anonymize folder name"), basic);
    initFolderName = new QLineEdit(basic);
    modifyFileName = new QCheckBox(QStringLiteral("Anonymize file name"), basic);
    initFileName = new QLineEdit(basic);
    anonymizeXml = new QCheckBox(QStringLiteral("Anonymize XML"), basic);
    keepMap = new QCheckBox(QStringLiteral("Keep anonymization map"), basic);
    basicGrid->addWidget(modifyFolderName, 0, 0);
    basicGrid->addWidget(new QLabel(QStringLiteral("Folder name initial(Optional):"), basic), 0, 1);
    basicGrid->addWidget(initFolderName, 0, 2);
    basicGrid->addWidget(modifyFileName, 1, 0);
    basicGrid->addWidget(new QLabel(QStringLiteral("File name initial(Optional):"), basic), 1, 1);
    basicGrid->addWidget(initFileName, 1, 2);
    basicGrid->addWidget(anonymizeXml, 2, 0);
    basicGrid->addWidget(keepMap, 2, 1);
    layout->addWidget(basic);

    auto* speed = new QGroupBox(QStringLiteral("Speed up anonymization:"), this);
    auto* speedGrid = new QGridLayout(speed);
    skipPixelSQ = new QCheckBox(QStringLiteral("Skip anonymizing pixels in sequence elements"), speed);
    skipAnonSQ = new QCheckBox(QStringLiteral("Skip anonymizing sequense elements"), speed);
    doNotWriteLog = new QCheckBox(QStringLiteral("Do not write log"), speed);
    speedGrid->addWidget(skipPixelSQ, 0, 0);
    speedGrid->addWidget(skipAnonSQ, 0, 1);
    speedGrid->addWidget(doNotWriteLog, 1, 0);
    layout->addWidget(speed);

    auto* bottom = new QHBoxLayout;
    jpegQuality = new QLineEdit(this);
    viewLog = new QPushButton(QStringLiteral("View log"), this);
    bottom->addWidget(new QLabel(QStringLiteral("Jpeg Quality:"), this));
    bottom->addWidget(jpegQuality);
    bottom->addStretch();
    bottom->addWidget(viewLog);
    layout->addLayout(bottom);
    layout->addStretch();

    // The signal is clicked and not toggled: setChecked in ShowMode emits toggled but not clicked,
    // so showing the mode does not run these handlers again.
    connect(fileRadio, &QRadioButton::clicked, this, &CVeshmarDlg::OnAnonymizeFile);
    connect(folderRadio, &QRadioButton::clicked, this, &CVeshmarDlg::OnAnonymizeFolder);
    connect(browseSource, &QPushButton::clicked, this, &CVeshmarDlg::OnBrowseSource);
    connect(browseDestination, &QPushButton::clicked, this, &CVeshmarDlg::OnBrowseDestination);
    connect(viewLog, &QPushButton::clicked, this, &CVeshmarDlg::OnViewLog);
}

void CVeshmarDlg::ToControls() {
    SetCheck(modifyFolderName, values_.modifyFolderName);
    SetCheck(modifyFileName, values_.modifyFileName);
    SetCheck(includeSubfolder, values_.includeSubfolder);
    includeFile->setText(Q(values_.includeFile));
    excludeFile->setText(Q(values_.excludeFile));
    includeFolder->setText(Q(values_.includeFolder));
    excludeFolder->setText(Q(values_.excludeFolder));
    jpegQuality->setText(Q(values_.jpegQuality));
    initFileName->setText(Q(values_.initFileName));
    initFolderName->setText(Q(values_.initFolderName));
    ShowMode();
    SetCheck(anonymizeXml, values_.anonymizeXml);
    SetCheck(keepMap, values_.keepMap);
    SetCheck(skipPixelSQ, values_.skipPixelSQ);
    SetCheck(skipAnonSQ, values_.skipAnonSQ);
    SetCheck(doNotWriteLog, values_.doNotWriteLog);
}

// Reads the controls except the two radios: values_.mode is set by loading and by the mode switch,
// not here. Text is taken as typed, and jpegQuality stays a string that is not parsed or checked
// at this point.
void CVeshmarDlg::FromControls() {
    values_.modifyFolderName = CheckOf(modifyFolderName);
    values_.modifyFileName = CheckOf(modifyFileName);
    values_.includeSubfolder = CheckOf(includeSubfolder);
    values_.includeFile = S(includeFile->text());
    values_.excludeFile = S(excludeFile->text());
    values_.includeFolder = S(includeFolder->text());
    values_.excludeFolder = S(excludeFolder->text());
    values_.jpegQuality = S(jpegQuality->text());
    values_.initFileName = S(initFileName->text());
    values_.initFolderName = S(initFolderName->text());
    values_.source = S(source->text());
    values_.destination = S(destination->text());
    values_.anonymizeXml = CheckOf(anonymizeXml);
    values_.keepMap = CheckOf(keepMap);
    values_.skipPixelSQ = CheckOf(skipPixelSQ);
    values_.skipAnonSQ = CheckOf(skipAnonSQ);
    values_.doNotWriteLog = CheckOf(doNotWriteLog);
}

// Both radios follow the mode, so with a mode other than 0 or 1 neither is checked. The path edits
// are overwritten from values_, so a caller that wants to keep text on screen must copy it there
// first.
void CVeshmarDlg::ShowMode() {
    fileRadio->setChecked(values_.mode == 0);
    folderRadio->setChecked(values_.mode == 1);
    source->setText(Q(values_.source));
    destination->setText(Q(values_.destination));
}

void CVeshmarDlg::LoadSettings() {
    // The paths on screen go into values_ first, so LoadPathPage is given them and not older text.
    values_.source = S(source->text());
    values_.destination = S(destination->text());
    LoadPathPage(values_);
    source->SetPage(this);
    destination->SetPage(this);
    ToControls();
}

// The edits take the paths back from values_ only on kSaveOk; on another code they keep what the
// user entered, ready to be corrected. No message is shown here, so the caller learns of a failure
// only from the returned code.
int32_t CVeshmarDlg::SaveSettings() {
    FromControls();
    const int32_t code = SavePathPage(values_);
    if (code == kSaveOk) {
        source->setText(Q(values_.source));
        destination->setText(Q(values_.destination));
    }
    return code;
}

// The edits are copied into values_ before the switch, so SwitchPathMode works on the text as it
// stands, typed or dropped, and ShowMode then shows the paths the switch left. Without the copy,
// unsaved text would give way to older values.
void CVeshmarDlg::OnAnonymizeFile() {
    values_.source = S(source->text());
    values_.destination = S(destination->text());
    SwitchPathMode(values_, 0);
    ShowMode();
}

void CVeshmarDlg::OnAnonymizeFolder() {
    values_.source = S(source->text());
    values_.destination = S(destination->text());
    SwitchPathMode(values_, 1);
    ShowMode();
}

// Shared by both browse buttons in folder mode; key names the General entry that takes the folder.
// A result other than 1 returns before the edit, the folder or the setting is touched.
void CVeshmarDlg::BrowseFolder(CDropFileEdit* edit, const char* key) {
    CFolderBrowser browser(QStringLiteral("Select path"), QString(), edit->text(), this);
    if (browser.DoModal() != 1) return;
    const QString folder = browser.GetPath();
    edit->setText(folder);
    EnsureFolder(S(folder), 1);
    WriteGeneral(key, folder);
}

void CVeshmarDlg::OnBrowseSource() {
    if (values_.mode == 1) {
        BrowseFolder(source, "SourcePath");
        return;
    }
    if (values_.mode != 0) return;
    appframe::FileDialogOptions options;
    options.open = true;
    options.filter = QString::fromLatin1(kDicomFilter);
    options.defaultExtension = QStringLiteral("dcm");
    options.initialName = QFileInfo(source->text()).path() + QStringLiteral("/*.dcm");
    const std::optional<QString> path = appframe::GetFileName(this, options);
    if (!path) return;
    source->setText(*path);
    WriteGeneral("SourceFile", *path);
}

void CVeshmarDlg::OnBrowseDestination() {
    if (values_.mode == 1) {
        BrowseFolder(destination, "DestinationPath");
        return;
    }
    appframe::FileDialogOptions options;
    options.open = false;
    options.filter = QString::fromLatin1(kDicomFilter);
    options.defaultExtension = QStringLiteral("dcm");
    options.initialName = QFileInfo(source->text()).path() + QStringLiteral("/*.dcm");
    // An existing file can be picked as the destination without a question from the dialog.
    options.overwritePrompt = false;
    const std::optional<QString> path = appframe::GetFileName(this, options);
    if (!path) return;
    destination->setText(*path);
    WriteGeneral("DestinationFile", *path);
}

// Collects the run log and the log folder, in that order, for the opener. With no sheet or an
// empty RunLogPath only the folder is left. A log path whose file is gone is not listed, yet it
// still decides the folder.
void CVeshmarDlg::OnViewLog() {
    const QString runLog = sheet_ != nullptr ? Q(sheet_->RunLogPath()) : QString();
    QStringList paths;
    if (!runLog.isEmpty() && QFileInfo::exists(runLog)) paths.push_back(runLog);
    // The folder by its absolute path (a relative file URL opens nothing); the private default
    // folder when LogFileDict is empty. A run puts its log elsewhere when that folder lies inside
    // its source or destination: then the last run log's folder.
    std::string setting;
    // With no store, setting stays empty, which is the case that leads to the default folder.
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->ReadString("General", "LogFileDict", &setting, 0);
    std::string folder = RunLogFolder(setting);
    if (!runLog.isEmpty()) {
        const std::string used = S(QFileInfo(runLog).absolutePath());
        // Two folders lie inside each other only when they are the same, so this tests for
        // equality. With /logs set and a run log in /logs/day1, only one direction holds and
        // folder becomes /logs/day1; a run log directly in /logs leaves it at /logs.
        if (!IsInsideFolder(used, folder) || !IsInsideFolder(folder, used)) folder = used;
    }
    if (!folder.empty()) paths.push_back(Q(folder));
    OpenPathsOrShowThem(paths, this);
}
