/*
 * Builds the main window and carries a document from a chosen path to the shown page. The open
 * commands ask MayReplaceDocument first, then OpenDocument has PrepareDocument produce a page,
 * clears the view's edit state and navigates to it. view_ can stay null for the window's whole
 * life, so its uses are guarded, while the title, status text and recent list are kept up without
 * it. shownName_ feeds both the title and the questions about unsaved edits.
 */
#include "reportbrowser/app/CMainFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>

#include "appframe/Boxes.h"
#include "appframe/BrowserNotice.h"
#include "appframe/FileDialogs.h"
#include "appframe/ProfileStore.h"
#include "appframe/RecentFileList.h"
#include "appframe/Shell.h"
#include "core/CDcmDictionary.h"
#include "reportbrowser/app/CSettingDlg.h"
#include "reportbrowser/app/CTambrelView.h"
#include "reportbrowser/app/DocumentOpen.h"
#include "reportbrowser/app/PrivateFolder.h"
#include "reportbrowser/app/TambrelSettings.h"

// The folder is kept by reference and must outlive the window. profile_ is declared before
// recent_, so the store exists when the list takes a reference to it and is destroyed after the
// list. The lambda reads the preference path each time it is called, so a changed setting needs no
// restart.
CMainFrame::CMainFrame(const PrivateFolder& folder)
    : folder_(folder),
      view_(appframe::BrowserMayStartHere()
                ? new CTambrelView(folder, [] { return tambrel::ReadPath(tambrel::kPreferMeasurementKey); }, this)
                : nullptr),
      profile_(std::make_unique<appframe::ProfileStore>(QStringLiteral("Local AppWizard-Generated Applications"),
                                                        QStringLiteral("Tambrel"), QString())),
      recent_(std::make_unique<appframe::RecentFileList>(*profile_, 4)) {
    setWindowTitle(QStringLiteral("Tambrel"));
    if (view_ != nullptr) {
        setCentralWidget(view_);
    } else {
        setCentralWidget(new appframe::BrowserNotice(this));
    }
    // The entries must be loaded first, because BuildMenus fills the recent menu from them.
    recent_->Load();
    BuildMenus();
    resize(900, 700);
}

// Defined here because the header only forward-declares the types held by unique_ptr, which need
// to be complete to be deleted.
CMainFrame::~CMainFrame() { recent_->Save(); }

// The toolbar reuses the menu's QAction objects, so disabling one action changes it in both
// places.
void CMainFrame::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* newDoc = file->addAction(QStringLiteral("&New"), this, &CMainFrame::OnFileNew);
    newDoc->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    QAction* open = file->addAction(QStringLiteral("&Open..."), this, &CMainFrame::OnFileOpen);
    open->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    file->addSeparator();
    QAction* print = file->addAction(QStringLiteral("&Print..."), this, [this] {
        if (view_ != nullptr) view_->PrintPage();
    });
    print->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    file->addAction(QStringLiteral("P&rint Setup..."), this, [this] {
        QPrinter printer;
        QPageSetupDialog(&printer, this).exec();
    });
    file->addSeparator();
    recentMenu_ = file->addMenu(QStringLiteral("Recent File"));
    FillRecentMenu();
    file->addSeparator();
    file->addAction(QStringLiteral("E&xit"), this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    // Text after the tab is only displayed; no shortcut is registered here, so the key press is
    // left to the page.
    QAction* copy = edit->addAction(QStringLiteral("&Copy\tCtrl+C"));
    copy->setEnabled(false);  // the page handles its own copy
    edit->addAction(QStringLiteral("Setting"), this, &CMainFrame::OnSetting);

    QToolBar* tools = addToolBar(QStringLiteral("Toolbar"));
    tools->setObjectName(QStringLiteral("toolbar128"));
    tools->addAction(open);
    tools->addSeparator();
    tools->addAction(copy);
    tools->addSeparator();
    tools->addAction(print);

    QMenu* viewMenu = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* toolbar = tools->toggleViewAction();
    toolbar->setText(QStringLiteral("&Toolbar"));
    viewMenu->addAction(toolbar);
    QAction* status = viewMenu->addAction(QStringLiteral("&Status Bar"));
    status->setCheckable(true);
    status->setChecked(true);
    // Connected after setChecked, so the initial check mark does not trigger setVisible.
    connect(status, &QAction::toggled, statusBar(), &QWidget::setVisible);
    statusBar()->showMessage(QStringLiteral("Ready"));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("&About Tambrel..."), this, [this] {
        QMessageBox::about(this, QStringLiteral("About Tambrel"), QStringLiteral("Tambrel English Version 1.0.0.2"));
    });
    tools->addAction(about);
}

// Rebuilds the whole menu from the list, so it has to run after every change to the entries. An
// empty list disables the submenu.
void CMainFrame::FillRecentMenu() {
    recentMenu_->clear();
    const QStringList& entries = recent_->Entries();
    recentMenu_->setEnabled(!entries.isEmpty());
    for (int i = 0; i < entries.size(); ++i) {
        const QString path = entries[i];
        // The first entry, /a/b.xml, becomes "&1 /a/b.xml", with 1 as its mnemonic. The path is
        // substituted last, so a percent sequence inside it is not replaced. The lambda holds its
        // own copy because the list may change before the click.
        recentMenu_->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(path), this, [this, path] {
            if (!MayReplaceDocument()) return;
            // Only the Failed outcome returns false, so an entry is dropped when its file could
            // not be opened, not when the user declines the question.
            if (!OpenDocument(path)) {
                recent_->Remove(path);
                FillRecentMenu();
            }
        });
    }
}

void CMainFrame::OnFileOpen() {
    appframe::FileDialogOptions options;
    options.open = true;
    const std::optional<QString> path = appframe::GetFileName(this, options);
    // The question comes after the picker, so leaving the picker without a path asks nothing.
    if (path && MayReplaceDocument()) OpenDocument(*path);
}

void CMainFrame::OnFileNew() {
    // A new document holds nothing: the page is emptied and the title is the untitled one.
    if (!MayReplaceDocument()) return;
    if (view_ != nullptr) {
        view_->ForgetEdits();
        view_->setUrl(QUrl(QStringLiteral("about:blank")));
    }
    shownName_ = QStringLiteral("Untitled");
    setWindowTitle(QStringLiteral("Untitled - Tambrel"));
}

// Only asks: the edit flag stays set after a Yes, so if the following open fails, the old page's
// edits are still guarded. Any answer but Yes keeps the document.
bool CMainFrame::MayReplaceDocument() {
    if (view_ == nullptr || !view_->HasUnsavedEdits()) return true;
    return appframe::ShowBox(appframe::AppTitle(),
                             QStringLiteral("The edits to %1 are not saved.\nOpen another file and lose them?").arg(shownName_),
                             DcmMbYesNo | DcmMbIconWarning, this) == DcmIdYes;
}

// The shutdown test comes first in the condition, so a request from outside never reaches the
// message box.
void CMainFrame::closeEvent(QCloseEvent* event) {
    const appframe::Shell* shell = appframe::Shell::Instance();
    const bool fromOutside = shell != nullptr && shell->ShutdownRequested();
    if (!fromOutside && view_ != nullptr && view_->HasUnsavedEdits() &&
        appframe::ShowBox(appframe::AppTitle(),
                          QStringLiteral("The edits to %1 are not saved.\nExit and lose them?").arg(shownName_),
                          DcmMbYesNo | DcmMbIconWarning, this) != DcmIdYes) {
        // Ignoring the event and skipping the base class keeps the window open.
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// Does not ask about unsaved edits; callers do that first. The settings are read on each call, so
// a new stylesheet applies from the next open.
bool CMainFrame::OpenDocument(const QString& path) {
    OpenSettings settings;
    settings.stylesheet = tambrel::ReadPath(tambrel::kStylesheetKey);
    settings.copyFileNames = tambrel::ReadRaw(tambrel::kCopyFileNamesKey);
    const OpenOutcome outcome = PrepareDocument(path.toStdString(), folder_.Path(), settings);
    switch (outcome.kind) {
        case OpenOutcome::Show:
            if (view_ != nullptr) {
                // Replaces the previous document's group lengths, so that a later save does not
                // use them for this one.
                view_->SetSourceGroupLengths(outcome.groupLengths);
                view_->ForgetEdits();
                view_->Navigate(QString::fromStdString(outcome.page.string()));
            }
            shownName_ = QFileInfo(path).fileName();
            setWindowTitle(QStringLiteral("%1 - Tambrel").arg(shownName_));
            statusBar()->showMessage(outcome.note.empty() ? QStringLiteral("Ready") : QString::fromStdString(outcome.note));
            break;
        // Counts as success: the path enters the recent list, but the page, title and edit flag
        // stay those of the earlier document.
        case OpenOutcome::Message:
            if (!outcome.message.empty()) appframe::ShowBox(appframe::AppTitle(), QString::fromStdString(outcome.message));
            break;
        case OpenOutcome::Failed:
            appframe::ShowBox(appframe::AppTitle(), QString::fromStdString(outcome.message), DcmMbOk | DcmMbIconError);
            // Returns before the recent list is touched, so a failed path is not added.
            return false;
    }
    recent_->Add(path);
    recent_->Save();
    FillRecentMenu();
    return true;
}

// Cancel writes nothing. The dictionary is reopened at once, whereas the stylesheet is only
// stored, and the page already shown is not converted again.
void CMainFrame::OnSetting() {
    CSettingDlg dialog(QString::fromStdString(tambrel::ReadPath(tambrel::kDictionaryKey)),
                       QString::fromStdString(tambrel::ReadPath(tambrel::kStylesheetKey)), this);
    if (dialog.exec() != QDialog::Accepted) return;
    tambrel::WritePath(tambrel::kDictionaryKey, dialog.Dictionary().toStdString());
    tambrel::WritePath(tambrel::kStylesheetKey, dialog.Stylesheet().toStdString());
    if (CDcmDictionary* dictionary = CDcmDictionary::GetInstance(); dictionary != nullptr) {
        // A dictionary that cannot be read leaves the names unresolved, as at start.
        (void)dictionary->Open(tambrel::ReadPath(tambrel::kDictionaryKey));
    }
}
