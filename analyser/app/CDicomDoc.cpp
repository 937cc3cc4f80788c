/*
 * Owns the node list and header of one DICOM file and carries them between disk, views and
 * exports. Opening and reloading both go through Read, which fills the members directly and
 * therefore needs them freed first. The views' rows point into the same nodes, so they are cleared
 * before the nodes go. Saving first applies open edits, writes the list, and then has the views
 * reload what was written. The exports only ask for a target and hand the nodes to a writer with a
 * freshly filled PresentationState.
 */
#include "analyser/app/CDicomDoc.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>

#include "analyser/app/AppStartup.h"
#include "analyser/app/AppState.h"
#include "analyser/app/CDicomFrame.h"
#include "analyser/app/CDicomView.h"
#include "analyser/app/CErrorDlg.h"
#include "analyser/presentation/CStdioFile.h"
#include "analyser/presentation/CUnicodeStdioFile.h"
#include "analyser/presentation/DicomFileExports.h"
#include "analyser/presentation/DicomFileMeta.h"
#include "appframe/Boxes.h"
#include "appframe/ChildFrame.h"
#include "appframe/FileDialogs.h"
#include "appframe/FolderPickerDlg.h"
#include "appframe/PathBytes.h"
#include "core/DcmCodePage.h"
#include "core/DcmFile.h"
#include "core/DcmFileOutcome.h"

namespace sondrel {

namespace {

// why: what the reader found, shown below the box's first line.
void CannotOpen(const std::string& why = {}) {
    QString text = QStringLiteral("Cannot open the file");
    if (!why.empty()) text += QStringLiteral("\n\n") + QString::fromLocal8Bit(why.data(), static_cast<qsizetype>(why.size()));
    appframe::ShowBox(appframe::ErrorCaption(), text, DcmMbOk | DcmMbIconError);
}

void FailToSave() {
    appframe::ShowBox(appframe::ErrorCaption(), QStringLiteral("Fail to save the file"), DcmMbOk | DcmMbIconError);
}

// Dialogs that choose a file or folder leave the current folder as it was.
class CurrentFolderKeeper {
public:
    // The folder is captured at construction, so the object has to exist before the dialog runs.
    // There is no destructor that puts it back: that takes a call to Restore.
    CurrentFolderKeeper() : folder_(QDir::currentPath()) {}
    void Restore() const { QDir::setCurrent(folder_); }

private:
    QString folder_;
};

std::optional<QString> AskSaveName(const QString& extension, const QString& filter) {
    appframe::FileDialogOptions options;
    options.open = false;
    options.title = QStringLiteral("Save As");
    options.defaultExtension = extension;
    options.filter = filter;
    // The dialog asks about an existing file itself, so callers write to the returned path without
    // a second question.
    options.overwritePrompt = true;
    return appframe::GetFileName(nullptr, options);
}

}  // namespace

CDicomDoc::CDicomDoc() {
    // The title is always the full path, whatever the framework offers.
    connect(this, &appframe::Document::TitleChanged, this, [this] {
        // The comparison also ends the recursion: a title change raised by SetTitle finds both
        // strings equal and stops here.
        if (!PathName().isEmpty() && Title() != PathName()) SetTitle(PathName());
    });
    Commands().On(kIdDicomSave, [this] { OnFileSave(); });
    Commands().On(kIdDicomSaveAs, [this] { OnFileSaveAs(); });
    Commands().On(kIdDicomReport, [this] { OnReport(); });
    Commands().On(kIdDicomMergeDpm, [this] { OnExportMergeDpmUserInfo(); });
    Commands().On(kIdDicomDvt, [this] { OnExportDvtScript(); });
}

CDicomDoc::~CDicomDoc() { FreeAll(); }

// Can be called repeatedly: the pointer is nulled and the header replaced by a fresh one, so a
// second call finds no nodes to free. Open, reload, failed reads and the destructor all rely on
// this.
void CDicomDoc::FreeAll() {
    if (elements_ != nullptr) (void)DcmFreeElemNodes(elements_);
    elements_ = nullptr;
    DcmFreeFileHeader(&header_);
    header_ = DcmFileHeader();
}

int32_t CDicomDoc::Read(const QString& path) {
    DcmDiagText diagnostics(10240);
    const DcmFileOutcome outcome =
        DcmReadFileJudged(appframe::PathBytes(path).c_str(), &elements_, &header_, &diagnostics, AskYesNo);
    // Nothing sound: no element is shown, the box says why.
    if (outcome.kind == DcmFileReadKind::Nothing || elements_ == nullptr) {
        // The header may have been filled although no element was, so both are dropped together.
        FreeAll();
        CannotOpen(DcmFileOutcomeText(outcome, std::string()));
        return -1;
    }
    // A part, or remarks: "Errors" says what was read; anything but OK abandons the file.
    const std::string text = DcmFileOutcomeText(outcome, diagnostics.str());
    // An empty text means there is nothing to report, and the file opens without a dialog.
    if (!text.empty()) {
        CErrorDlg dialog;
        dialog.SetText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
        if (dialog.exec() != QDialog::Accepted) {
            FreeAll();
            return 0;
        }
    }
    return 1;
}

bool CDicomDoc::OnOpenDocument(const QString& path) {
    if (!Document::OnOpenDocument(path)) return false;
    FreeAll();
    // Both 0 (abandoned by the user) and -1 (unreadable) count as not opened; in either case Read
    // has already freed what it got.
    return Read(path) == 1;
}

int32_t CDicomDoc::ReadAgain() {
    // The order matters: rows point into the nodes, so each view lets go of them before FreeAll.
    // The views are not refilled here; after 1 the caller has to call Fill on them, and after 0 or
    // -1 they stay empty.
    for (CDicomView* view : Views()) view->Clear();
    FreeAll();
    return Read(PathName());
}

QList<CDicomView*> CDicomDoc::Views() const {
    QList<CDicomView*> views;
    for (appframe::ChildFrame* frame : Frames()) {
        // Frames holding another kind of view are skipped, so the list can be shorter than
        // Frames().
        if (auto* view = qobject_cast<CDicomView*>(frame->View())) views << view;
    }
    return views;
}

std::string CDicomDoc::CharacterSet() const {
    for (appframe::ChildFrame* frame : Frames()) {
        if (auto* dicom = qobject_cast<CDicomFrame*>(frame)) return dicom->CharacterSet();
    }
    return DcmCodePageConverterName(DcmGetKBCodePage());
}

bool CDicomDoc::AutoEncoding() const {
    for (appframe::ChildFrame* frame : Frames()) {
        if (auto* dicom = qobject_cast<CDicomFrame*>(frame)) return dicom->AutoEncoding();
    }
    return false;
}

bool CDicomDoc::WriteElements(const QString& path) {
    // The meta group names the object the data set now is.
    MetaFollowsDataSet meta(elements_);
    return DcmWriteFile(appframe::PathBytes(path).c_str(), elements_, &header_) == 0;
}

void CDicomDoc::OnFileSave() {
    bool written = false;
    if (!SaveInPlace(&written)) return;
    // What was written is no longer an unsaved edit: reading it back asks nothing. With nothing
    // written (every element deleted), a marked view still asks before the file replaces its tree.
    if (written) {
        for (CDicomView* view : Views()) view->SetModified(false);
    }
    // OnReload goes through ReadAgain, which clears and refills the views of all windows, not just
    // the one it is called on.
    for (CDicomView* view : Views()) view->OnReload();
}

bool CDicomDoc::SaveInPlace(bool* written) {
    // An open edit counts as part of what is saved.
    for (CDicomView* view : Views()) view->CommitEdit();
    // With no elements this succeeds without touching the file or *written, so the caller has to
    // set its flag to false beforehand.
    if (elements_ == nullptr) return true;
    if (!WriteElements(PathName())) {
        FailToSave();
        return false;
    }
    if (written != nullptr) *written = true;
    return true;
}

void CDicomDoc::OnFileSaveAs() {
    // Applied before the dialog opens, so the copy contains what was being typed. The document
    // keeps its own path and the views keep their modified marks, since the original file has not
    // been written.
    for (CDicomView* view : Views()) view->CommitEdit();
    const std::optional<QString> path =
        AskSaveName(QStringLiteral("dcm"), QStringLiteral("dicom file(*.dcm)|*.dcm|all files(*.*)|*.*|"));
    if (!path) return;
    if (elements_ != nullptr && !WriteElements(*path)) FailToSave();
}

void CDicomDoc::OnReport() {
    CurrentFolderKeeper folder;
    const std::optional<QString> path =
        AskSaveName(QStringLiteral("txt"), QStringLiteral("text file(*.txt)|*.txt|all files(*.*)|*.*|"));
    if (!path) return;
    folder.Restore();
    CUnicodeStdioFile file;
    file.SetCharacterSet(CharacterSet());
    const std::string name = appframe::PathBytes(*path);
    // One flag covers the whole export: it holds the result of Open, then that of Close, so a
    // failure of either ends in the same box.
    bool written = file.Open(name);
    if (written) {
        PresentationState presentation;
        presentation.services = PresentationServices::OfProcess();
        presentation.reportFile = &file;
        // Text values are decoded as in the document's first DICOM window, or with the keyboard
        // code page when there is none.
        presentation.characterSet = CharacterSet();
        presentation.autoEncoding = AutoEncoding() ? 1 : 0;
        presentation.verify = AppState::Get().verify;
        WriteDicomFileReport(presentation, elements_);
        written = file.Close();
    }
    if (!written) {
        appframe::ShowBox(appframe::ErrorCaption(), *path + QStringLiteral("could not be openned"), DcmMbOk | DcmMbIconError);
    }
}

void CDicomDoc::OnExportMergeDpmUserInfo() {
    CurrentFolderKeeper folder;
    const std::optional<QString> path =
        AskSaveName(QStringLiteral("txt"), QStringLiteral("text file(*.txt)|*.txt|all files(*.*)|*.*|"));
    if (!path) return;
    folder.Restore();
    CStdioFile file;
    bool written = file.Open(appframe::PathBytes(*path));
    if (written) {
        PresentationState presentation;
        presentation.services = PresentationServices::OfProcess();
        presentation.verify = AppState::Get().verify;
        WriteDicomFileMergeDpm(presentation, elements_, file, "    * DATA SET\r\n", 1);
        written = file.Close();
    }
    if (!written) {
        appframe::ShowBox(appframe::ErrorCaption(), *path + QStringLiteral("could not be openned"), DcmMbOk | DcmMbIconError);
    }
}

void CDicomDoc::OnExportDvtScript() {
    CurrentFolderKeeper keeper;
    const std::optional<QString> folder = appframe::FolderPickerDlg::PickFolder(QString(), nullptr);
    if (!folder) return;
    keeper.Restore();
    // Only the last extension is replaced: scan.1.dcm exported to /out becomes /out/scan.1.ds. No
    // question is asked here about a script already there.
    const std::filesystem::path script =
        std::filesystem::path(appframe::PathBytes(*folder)) /
        (std::filesystem::path(appframe::PathBytes(PathName())).stem().string() + ".ds");
    CStdioFile file;
    bool written = file.Open(script.string());
    if (written) {
        PresentationState presentation;
        presentation.services = PresentationServices::OfProcess();
        presentation.verify = AppState::Get().verify;
        WriteDicomFileDvt(presentation, elements_, file, script.parent_path().string());
        written = file.Close();
    }
    if (!written) {
        appframe::ShowBox(appframe::AppTitle(), appframe::PathFromBytes(script.string()) + QStringLiteral("could not be openned"),
                          DcmMbOk | DcmMbIconWarning);
    }
}

}  // namespace sondrel
