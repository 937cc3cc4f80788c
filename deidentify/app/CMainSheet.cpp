/*
 * Joins the four settings pages to the engine and runs the engine on a worker thread.
 * OnAnonymize() saves the pages and starts the worker; the worker talks back through Reporter, and
 * its last step posts RunFinished() to the window thread, which joins it and frees the controls.
 * Widgets, running_ and closeAfterRun_ belong to the window thread, cancel_ is the atomic flag
 * both sides use, and Reporter's mutex guards the status text and the hook. Template import and
 * export work on the settings file, while map import and export go to the engine directly.
 */
#include "deidentify/app/CMainSheet.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QShortcut>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <mutex>

#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "appframe/ModalRegistry.h"
#include "appframe/PropertySheet.h"
#include "appframe/ScrollingPane.h"
#include "core/CIniStore.h"
#include "deidentify/app/CDialogConfig.h"
#include "deidentify/app/CHoverButton.h"
#include "deidentify/app/CPagePixel.h"
#include "deidentify/app/CPageSys.h"
#include "deidentify/app/CVeshmarDlg.h"
#include "deidentify/app/DesktopOpener.h"
#include "deidentify/app/PathPageSettings.h"
#include "deidentify/app/Templates.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

constexpr const char* kTemplateFilter = "Veshmar configure Files (*.ini)|*.ini|All Files (*.*)|*.*||";

// Without an application object the answer is false, so callers then take the worker's path.
bool OnWindowThread() { return qApp != nullptr && QThread::currentThread() == qApp->thread(); }

}  // namespace

// How the engine reaches the sheet: the status line and page reloads are posted as copies to the
// window thread; boxes and questions raised on the worker wait for their answer there.
class CMainSheet::Reporter : public EngineReporter {
public:
    // The handle is for posting from the worker; sheet_ is used directly only where the caller is
    // on the window thread.
    Reporter(CMainSheet* sheet, appframe::GuardedReceiver::Handle handle) : sheet_(sheet), handle_(std::move(handle)) {}

    void Box(const std::string& text, const std::string& caption) override {
        // A box raised on the worker gets no owner, because the sheet is a widget of the window
        // thread.
        appframe::ShowBox(Q(caption), Q(text), DcmMbOk, OnWindowThread() ? sheet_ : nullptr);
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override {
        return appframe::ShowBox(Q(caption), Q(text), DcmMbYesNo | DcmMbIconQuestion, OnWindowThread() ? sheet_ : nullptr) ==
               DcmIdYes;
    }
    // The status line shows the latest text: at most one is on its way to the window thread, so
    // that a run of many small files cannot queue texts ahead of a click on Cancel or a signal.
    void Status(const std::string& text) override {
        // The rfind at position 0 is a prefix test: learning texts do not count as a file, so the
        // hook waits for the first other text from the worker.
        if (!OnWindowThread() && text.rfind(kLearningStatus, 0) != 0) HoldAtFirstFile();
        {
            std::lock_guard lock(mutex_);
            latestStatus_ = text;
            // With a post already under way, replacing the text is enough. If A, B and C arrive
            // before the window thread gets to run, one post is made and it shows C.
            if (statusPosted_) return;
            statusPosted_ = true;
        }
        // The cast holds because receiver_ was constructed with this sheet as its object.
        handle_.Post([](QObject* sheet) { static_cast<CMainSheet*>(sheet)->ShowPostedStatus(); });
    }
    // Clearing the flag and taking the text under one lock means that a text arriving afterwards
    // makes a new post and is not lost.
    std::string TakeStatus() {
        std::lock_guard lock(mutex_);
        statusPosted_ = false;
        return std::move(latestStatus_);
    }
    void ReloadPages() override {
        if (OnWindowThread()) {
            sheet_->ReloadPages();
            return;
        }
        handle_.Post([](QObject* sheet) { static_cast<CMainSheet*>(sheet)->ReloadPages(); });
    }
    void Echo(const std::string&) override {}

    void SetFirstFileHook(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    // Arms the hook again, so that it fires once per run and not once per sheet.
    void StartRun() {
        std::lock_guard lock(mutex_);
        firstFileSeen_ = false;
    }

private:
    void HoldAtFirstFile() {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            if (firstFileSeen_) return;
            firstFileSeen_ = true;
            hook = hook_;
        }
        // Called with the mutex released: a hook may block for long, and TakeStatus() on the
        // window thread needs the same mutex.
        if (hook) hook();
    }

    CMainSheet* sheet_;
    appframe::GuardedReceiver::Handle handle_;
    std::mutex mutex_;
    std::function<void()> hook_;
    bool firstFileSeen_ = false;
    std::string latestStatus_;
    bool statusPosted_ = false;
};

// Members are initialised in the order of their declaration, not of this list: receiver_ must
// exist before reporter_ takes its handle, and engine_ comes last because it is given the reporter
// and the address of cancel_. Keep that order in the header.
CMainSheet::CMainSheet(const QString& caption, QWidget* parent, int firstPage, std::string defaultSettingsFile)
    : QDialog(parent),
      defaultSettingsFile_(std::move(defaultSettingsFile)),
      reporter_(std::make_unique<Reporter>(this, receiver_.GetHandle())),
      engine_(reporter_.get(), &cancel_) {
    setWindowTitle(caption);
    setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    auto* grid = new QGridLayout(this);
    pages_ = new appframe::PropertySheet(QString(), this, appframe::PropertySheet::Mode::Embedded);
    pathPage = new CVeshmarDlg(this);
    elementPage = new CDialogConfig;
    pixelPage = new CPagePixel;
    sysPage = new CPageSys;
    // The order of these calls fixes the page indexes, on which firstPage and the topic tables of
    // both help functions depend.
    pages_->AddPage(pathPage);
    pages_->AddPage(elementPage);
    pages_->AddPage(pixelPage);
    pages_->AddPage(sysPage);
    elementPage->SetSheet(this);
    grid->addWidget(pages_, 0, 0);

    // The column at the right edge, from the bottom up: Close, Help, Export Map, Import Map,
    // Export Template, Import Template, Cancel, Anonymize.
    struct Entry {
        // Address of the sheet's member pointer; the loop below stores the new button through it.
        CHoverButton** button;
        const char* caption;
        QStyle::StandardPixmap icon;
        void (CMainSheet::*handler)();
    };
    const Entry entries[] = {
        {&anonymizeButton, "Anonymize", QStyle::SP_MediaPlay, &CMainSheet::OnAnonymize},
        {&cancelButton, "Cancel", QStyle::SP_BrowserStop, &CMainSheet::OnCancelRun},
        {&importTemplateButton, "Import Template", QStyle::SP_DialogOpenButton, &CMainSheet::OnImportTemplate},
        {&exportTemplateButton, "Export Template", QStyle::SP_DialogSaveButton, &CMainSheet::OnExportTemplate},
        {&importMapButton, "Import Map", QStyle::SP_ArrowDown, &CMainSheet::OnImportMap},
        {&exportMapButton, "Export Map", QStyle::SP_ArrowUp, &CMainSheet::OnExportMap},
        {&helpButton, "Help", QStyle::SP_DialogHelpButton, &CMainSheet::OnHelpButton},
        {&closeButton, "Close", QStyle::SP_DialogCloseButton, &CMainSheet::OnCloseButton},
    };
    // The column scrolls where the screen is too short for it (a laptop screen at scale factor 2),
    // so that the status line below it stays on screen.
    auto* columnPage = new QWidget;
    auto* column = new QVBoxLayout(columnPage);
    column->setContentsMargins(0, 0, 0, 0);
    // The stretch comes first and takes the spare height, which pushes the buttons to the bottom
    // with Close as the last.
    column->addStretch();
    column->setSpacing(6);
    for (const Entry& entry : entries) {
        auto* button = new CHoverButton(QString::fromLatin1(entry.caption), columnPage);
        button->SetFlat(false);
        button->SetIcon(style()->standardIcon(entry.icon));
        button->SetAlign(1);
        button->setFixedSize(112, 60);
        connect(button, &QToolButton::clicked, this, entry.handler);
        column->addWidget(button);
        *entry.button = button;
    }
    grid->addWidget(new appframe::ScrollingPane(columnPage, this, appframe::ScrollingPane::Scroll::Vertically), 0, 1);

    status = new QLabel(this);
    status->setFixedHeight(30);
    status->setFrameShape(QFrame::StyledPanel);
    status->setFrameShadow(QFrame::Sunken);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(status, 1, 0, 1, 2);

    auto* f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, &CMainSheet::OpenPageHelp);

    // Every page is built and filled before the first one shows.
    pathPage->LoadSettings();
    elementPage->LoadSettings();
    pixelPage->LoadRules();
    sysPage->LoadSettings();
    pages_->SetActivePage(firstPage);
    // Large enough for the widest page; on a smaller screen the window is fitted to the screen
    // when it shows and the pages scroll.
    resize(sizeHint());
}

CMainSheet::~CMainSheet() {
    // Destroying a joinable std::thread ends the program, so a running engine is told to cancel
    // and is waited for. The waiting object has to exist before the join: a worker waiting for a
    // box to be answered and a window thread waiting for the worker would otherwise block each
    // other.
    if (worker_.joinable()) {
        // Boxes the worker raises now answer their default: nobody is left to answer them.
        const appframe::WindowThreadWaiting waiting;
        cancel_.store(1);
        worker_.join();
    }
}

QString CMainSheet::StatusText() const { return status->text(); }

// Keeps the message on one line for the fixed-height label: "Done\r\n3 files\r\n" is shown as
// "Done 3 files".
void CMainSheet::SetStatus(const std::string& text) {
    QString shown = Q(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    status->setText(shown.trimmed());
}

void CMainSheet::ShowPostedStatus() { SetStatus(reporter_->TakeStatus()); }

void CMainSheet::SetFirstFileHook(std::function<void()> hook) { reporter_->SetFirstFileHook(std::move(hook)); }

// Stops at the first page that fails; pages before it have been saved by then, later ones have
// not.
int32_t CMainSheet::SaveAllPages() {
    if (const int32_t code = pathPage->SaveSettings(); code != 0) return code;
    if (const int32_t code = elementPage->SaveSettings(); code != 0) return code;
    if (const int32_t code = pixelPage->SaveRules(); code != 0) return code;
    return sysPage->SaveSettings();
}

void CMainSheet::ReloadPages() {
    pathPage->LoadSettings();
    elementPage->LoadSettings();
    pixelPage->LoadRules();
    sysPage->LoadSettings();
}

void CMainSheet::EnableControls(bool busy) {
    for (CHoverButton* b : {closeButton, helpButton, exportMapButton, importMapButton, exportTemplateButton,
                            importTemplateButton, anonymizeButton}) {
        b->setEnabled(!busy);
    }
    // Cancel is left enabled when idle too; a press then sets cancel_, which OnAnonymize() clears
    // before the next run.
    cancelButton->setEnabled(true);
    for (int i = 0; i < pages_->PageCount(); ++i) pages_->Page(i)->setEnabled(!busy);
}

// Run() is handed no settings, so the pages are saved before the worker starts, and a failed save
// shows its error text and starts nothing.
void CMainSheet::OnAnonymize() {
    SetStatus("Processing......");
    if (const int32_t code = SaveAllPages(); code != 0) {
        SetStatus(SaveErrorText(code));
        return;
    }
    if (running_) return;
    running_ = true;
    // Cleared before the thread exists. Clearing it later could wipe out a Cancel pressed just
    // after the start.
    cancel_.store(0);
    EnableControls(true);
    reporter_->StartRun();
    worker_ = std::thread([this] { RunWorker(); });
}

// Runs on the worker and touches no widget. The summary is captured by value because this function
// has returned by the time the posted call uses it.
void CMainSheet::RunWorker() {
    const std::string summary = engine_.Run();
    receiver_.GetHandle().Post([summary](QObject* sheet) { static_cast<CMainSheet*>(sheet)->RunFinished(summary); });
}

void CMainSheet::RunFinished(const std::string& summary) {
    // The wait is short, since posting this call was the worker's last step. The join is needed
    // before worker_ can be assigned again: assigning to a joinable std::thread ends the program.
    if (worker_.joinable()) worker_.join();
    SetStatus(summary);
    cancel_.store(0);
    // Must be reset before done() is called below, which refuses to close while it is set.
    running_ = false;
    EnableControls(false);
    // A shutdown that came during the run ends the sheet now.
    if (closeAfterRun_) done(QDialog::Rejected);
}

// Only raises the flag. The controls stay disabled until the engine has returned and RunFinished()
// runs.
void CMainSheet::OnCancelRun() { cancel_.store(1); }

void CMainSheet::OnCloseButton() { done(QDialog::Accepted); }

// QDialog sends accept, reject and Escape through done(), so this one override holds the window
// open during a run and saves the pages on the way out.
void CMainSheet::done(int result) {
    if (running_) {
        // No way of closing while the engine runs; a shutdown cancels the run and closes after it.
        if (appframe::ModalLoopsEnded()) {
            cancel_.store(1);
            closeAfterRun_ = true;
        }
        return;
    }
    SaveAllPages();
    QDialog::done(result);
}

// On the first page the button opens the help index, whereas F1 opens that page's own topic; on
// the other three pages both lead to the same place.
void CMainSheet::OnHelpButton() {
    static const char* const topics[] = {kHelpIndex, kHelpElementPage, kHelpPixelPage, kHelpSystemPage};
    const int index = pages_->ActiveIndex();
    if (index >= 0 && index < 4) OpenHelpTopic(QString::fromLatin1(topics[index]), this);
}

void CMainSheet::OpenPageHelp() {
    static const char* const topics[] = {kHelpPathPage, kHelpElementPage, kHelpPixelPage, kHelpSystemPage};
    const int index = pages_->ActiveIndex();
    // The range check also covers an index of -1, which would read in front of the table.
    if (index >= 0 && index < 4) OpenHelpTopic(QString::fromLatin1(topics[index]), this);
}

void CMainSheet::OnExportMap() {
    if (engine_.Map().Empty()) {
        engine_.ExportMap("");  // says there is nothing to export
        return;
    }
    appframe::FileDialogOptions options;
    options.open = false;
    options.filter = QStringLiteral("Dicom value map Files (*.txt)|*.txt|All Files (*.*)|*.*||");
    options.defaultExtension = QStringLiteral("txt");
    options.initialName = QStringLiteral("*.txt");
    const std::optional<QString> path = appframe::GetFileName(this, options);
    // A cancelled dialog and an empty name both end here without a word to the engine.
    if (!path || path->isEmpty()) return;
    engine_.ExportMap(S(*path));
}

// The map goes into engine_, which lives as long as the sheet, not as long as one run. The button
// is disabled while the worker runs, so the two threads do not meet in the engine here.
void CMainSheet::OnImportMap() {
    appframe::FileDialogOptions options;
    options.open = true;
    options.filter = QStringLiteral("Dicom value anonymization map Files (*.txt)|*.txt|All Files (*.*)|*.*||");
    options.defaultExtension = QStringLiteral("txt");
    options.initialName = QStringLiteral("*.txt");
    const std::optional<QString> path = appframe::GetFileName(this, options);
    if (!path || path->isEmpty()) return;
    engine_.ImportMap(S(*path));
}

// Checks the file before asking anything, then imports it, points the store at the result and
// reloads the pages.
void CMainSheet::OnImportTemplate() {
    appframe::FileDialogOptions options;
    options.open = true;
    options.filter = QString::fromLatin1(kTemplateFilter);
    options.defaultExtension = QStringLiteral("ini");
    options.initialName = QStringLiteral("*.ini");
    const std::optional<QString> path = appframe::GetFileName(this, options);
    if (!path) return;
    if (const std::string refusal = CheckTemplateFile(S(*path)); !refusal.empty()) {
        appframe::ShowBox(QString(), Q(refusal), DcmMbOk, this);
        return;
    }
    const int32_t answer =
        appframe::ShowBox(QString(), QStringLiteral("Overwrite default setting?"), DcmMbYesNo | DcmMbIconQuestion, this);
    // A box ended from outside (SIGTERM while it is open) answers neither: nothing is imported.
    if (answer != DcmIdYes && answer != DcmIdNo) return;
    // Yes passes true for overwriting the default settings file and No passes false; the file to
    // use from now on comes back in outcome.target.
    const TemplateOutcome outcome = ImportTemplate(S(*path), defaultSettingsFile_, answer == DcmIdYes);
    if (!outcome.ok) {
        appframe::ShowBox(QStringLiteral("Error"), Q(outcome.error), DcmMbOk | DcmMbIconError, this);
        return;
    }
    // The store is switched before the reload, so that the pages fill from the imported settings
    // and not from the file used before.
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->SetPath(outcome.target);
    ReloadPages();
}

void CMainSheet::OnExportTemplate() {
    // The export starts from the settings file and not from the widgets, so edits still on the
    // pages have to be saved first.
    if (const int32_t code = SaveAllPages(); code != 0) {
        SetStatus(SaveErrorText(code));
        return;
    }
    appframe::FileDialogOptions options;
    options.open = false;
    options.filter = QString::fromLatin1(kTemplateFilter);
    options.defaultExtension = QStringLiteral("ini");
    options.initialName = QStringLiteral("Veshmar.ini");
    const std::optional<QString> path = appframe::GetFileName(this, options);
    if (!path) return;
    CIniStore* store = CIniStore::GetInstance();
    if (store == nullptr) return;
    if (const std::string error = ExportTemplate(store->GetPath(), S(*path)); !error.empty()) {
        appframe::ShowBox(QStringLiteral("Error"), Q(error), DcmMbOk | DcmMbIconError, this);
    }
}
