#include "analyser/app/CMainFrame.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMetaObject>
#include <QPixmap>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <algorithm>

#include "analyser/app/AppState.h"
#include "analyser/app/CFindDlg.h"
#include "analyser/app/ConnectionPanes.h"
#include "analyser/capture/FileContent.h"
#include "appframe/Boxes.h"
#include "appframe/ChildFrame.h"
#include "appframe/CommandMap.h"
#include "appframe/DocManager.h"
#include "appframe/ImageStore.h"
#include "appframe/ModalRegistry.h"
#include "appframe/PathBytes.h"
#include "appframe/ShutdownChannel.h"
#include "appframe/StringTable.h"

namespace sondrel {

namespace {

struct PaneSpec {
    int32_t id;
    QString text;
    int32_t bitmap;  // 0: a text pane
    int importance;  // PaneImportance
};

// The order in which the status bar's panes give way on a narrow window, first to last: the
// keyboard-state panes, the captions "IP Address:" and "Port:", the pictures of the two ends and
// of the arrow between them, the ports, the addresses. The message pane stays.
enum PaneImportance : int { kKeyState, kCaption, kPicture, kPort, kAddress };

}  // namespace

CMainFrame::CMainFrame(appframe::DocManager& documents, appframe::CommandMap& commands, appframe::DocTemplate* captureTemplate,
                       appframe::DocTemplate* dicomTemplate)
    : MdiFrame(documents, commands, 128), capture_(captureTemplate), dicom_(dicomTemplate) {
    setObjectName(QStringLiteral("CMainFrame"));
    CreateToolBar();
    CreatePanes();
    ClearConnectionPanesWithLastWindow(this);
    // A timer, not a posted call: the repaint (posted at low priority) comes between two slices.
    findTimer_ = new QTimer(this);
    findTimer_->setSingleShot(true);
    findTimer_->setInterval(0);
    connect(findTimer_, &QTimer::timeout, this, &CMainFrame::RunPendingFind);
    Commands().On(kIdFind, [this] { OnFind(); });
    Commands().On(kIdFindNext, [this] { OnFindNext(); });
    for (int32_t id : {kIdFind, kIdFindNext}) Commands().OnUpdate(id, [this](appframe::CmdUI& ui) { ui.enabled = CanFind(); });
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::CreateToolBar() {
    QToolBar* bar = addToolBar(QStringLiteral("Standard"));
    bar->setObjectName(QStringLiteral("toolbar128"));
    bar->setMovable(true);
    bar->setIconSize(QSize(16, 17));
    const QPixmap strip = appframe::Image(128);
    const int32_t buttons[] = {32776, 32777, 0, 32775, 32774, 0, 32778, 32810, 32812, 0, 32821, 0, 57664};
    int image = 0;
    for (int32_t id : buttons) {
        if (id == 0) {
            bar->addSeparator();
            continue;
        }
        QAction* action = CommandsMap().Action(id);
        if (action == nullptr) action = CommandsMap().Add(id, appframe::LoadString(id));
        if (!strip.isNull()) action->setIcon(QIcon(strip.copy(image * 16, 0, 16, 17)));
        ++image;
        bar->addAction(action);
    }
}

void CMainFrame::CreatePanes() {
    const QString ip = QStringLiteral("IP Address:  ");
    const QString port = QStringLiteral("Port:  ");
    const PaneSpec panes[] = {
        {61256, QString(4, QLatin1Char(' ')), 160, kPicture},   {61250, ip, 0, kCaption},
        {61252, QString(31, QLatin1Char(' ')), 0, kAddress},    {61251, port, 0, kCaption},
        {61254, QString(10, QLatin1Char(' ')), 0, kPort},       {61257, QString(26, QLatin1Char(' ')), 139, kPicture},
        {61256, QString(4, QLatin1Char(' ')), 161, kPicture},   {61250, ip, 0, kCaption},
        {61253, QString(31, QLatin1Char(' ')), 0, kAddress},    {61251, port, 0, kCaption},
        {61255, QString(10, QLatin1Char(' ')), 0, kPort},
    };
    for (const PaneSpec& p : panes) {
        const int index = AddPane(p.id, p.text, p.importance);
        if (p.bitmap != 0) {
            QLabel* label = Pane(index);
            label->setPixmap(appframe::Image(p.bitmap));
            label->setMinimumWidth(std::max(label->minimumWidth(), label->pixmap().width()));
        }
    }
    // The message pane stretches, keeping room for a few words before the others give way; the
    // keyboard-state panes stay blank.
    message_ = Pane(AddStretchPane(0, fontMetrics().horizontalAdvance(QStringLiteral("Ready")) * 4));
    for (int32_t id : {59137, 59138, 59139}) AddPane(id, QString(), kKeyState);
}

void CMainFrame::SetMessageText(const QString& text) { message_->setText(text); }

QString CMainFrame::MessageText() const { return message_->text(); }

bool CMainFrame::LooksLikeDicom(const QString& path) {
    return QuickFileContentKind(appframe::PathBytes(path)) == FileContentKind::Dicom;
}

void CMainFrame::OnDropFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    const QString path = paths.first();
    Documents().SetPreferredTemplate(LooksLikeDicom(path) ? dicom_ : capture_);
    Documents().OpenDocumentFile(path);
}

FindNextTarget* CMainFrame::ActiveFindTarget() const {
    appframe::ChildFrame* child = ActiveChild();
    if (child == nullptr) return nullptr;
    if (auto* target = dynamic_cast<FindNextTarget*>(child)) return target;
    return dynamic_cast<FindNextTarget*>(child->View());
}

void CMainFrame::FindNext(const FindRequest& request) {
    if (FindNextTarget* target = ActiveFindTarget()) target->FindNext(request);
}

bool CMainFrame::CanFind() const { return ActiveFindTarget() != nullptr; }

void CMainFrame::QueueFindNext(const FindRequest& request) {
    // Presses with other fields: those before run first, in order.
    if (pendingFindSteps_ > 0 && !(request == pendingFind_) && !findRunning_) {
        while (pendingFindSteps_ > 0 && !appframe::ShutdownChannel::SignalCaught()) RunPendingFind();
        pendingFindSteps_ = 0;
    }
    pendingFind_ = request;
    ++pendingFindSteps_;
    if (!findRunning_) findTimer_->start();
}

void CMainFrame::RunPendingFind() {
    if (findRunning_ || pendingFindSteps_ <= 0) return;
    FindNextTarget* target = ActiveFindTarget();
    if (target == nullptr) {
        pendingFindSteps_ = 0;
        return;
    }
    findRunning_ = true;
    const FindRequest request = pendingFind_;
    const int64_t steps = pendingFindSteps_;
    const int64_t taken = std::clamp<int64_t>(target->FindSteps(request, steps), 1, steps);
    findRunning_ = false;
    // Presses during the run (a box's own event loop) came after those of the run.
    pendingFindSteps_ -= taken;
    if (pendingFindSteps_ > 0) findTimer_->start();
}

namespace {
const QString kFindDialogKey = QStringLiteral("CFindDlg");
}

CFindDlg* CMainFrame::FindDialog() const { return static_cast<CFindDlg*>(ExistingToolDialog(kFindDialogKey)); }

void CMainFrame::OnFind() {
    CFindDlg* dialog = ToolDialog<CFindDlg>(kFindDialogKey, [this] {
        auto* made = new CFindDlg(this);
        // The dialog asks; the search runs once its click, and the presses queued with it, have
        // been handled.
        connect(made, &CFindDlg::FindNextRequested, this, [this, made] { QueueFindNext(made->Query()); });
        return made;
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void CMainFrame::OnFindNext() {
    if (CFindDlg* dialog = FindDialog()) QueueFindNext(dialog->Query());
    else OnFind();
}

void CMainFrame::OnParseResults() {
    AppState::Get().dynamicOpen = 1;
    Documents().NewDocument(capture_);
}

SearchTool* CMainFrame::RunningSearch() const {
    auto* search = dynamic_cast<SearchTool*>(ExistingToolDialog(FileSearchKey()));
    return search != nullptr && search->IsSearching() ? search : nullptr;
}

void CMainFrame::ShutDown() {
    // Find Next presses still counted are not run.
    pendingFindSteps_ = 0;
    findTimer_->stop();
    // A running search is stopped first; it asks for the shutdown again when it has ended.
    if (SearchTool* search = RunningSearch()) {
        search->StopSearch();
        if (auto* dialog = dynamic_cast<QWidget*>(search)) {
            dialog->show();
            dialog->raise();
        }
        closePending_ = true;
        return;
    }
    // Workers next, so that nothing raises a new box meanwhile.
    if (ActiveChild() != nullptr) {
        for (appframe::ChildFrame* child : Children()) {
            if (auto* owner = dynamic_cast<ThreadOwner*>(child)) owner->StopThreads();
        }
    }
    const QString title = appframe::AppTitle();
    appframe::CloseBoxesWithCaptions({title, appframe::ErrorCaption(), appframe::WarningCaption()});
    appframe::EndCurrentModalDialog();
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // File > Exit while the file search runs stops the search; the search closes the frame
    // again once it has ended (its rows are listed up to the stop, as with Cancel).
    if (SearchTool* search = RunningSearch()) {
        search->StopSearch();
        event->ignore();
        return;
    }
    // Documents close with their windows; a window that keeps its edits keeps the program open.
    for (appframe::ChildFrame* child : Children()) {
        if (!child->close()) {
            event->ignore();
            return;
        }
    }
    event->accept();
}

void CMainFrame::ParseEvents::Status(std::string text) {
    frame_.Post([text = QString::fromStdString(text)](QObject* f) { static_cast<CMainFrame*>(f)->SetMessageText(text); });
}

void CMainFrame::ParseEvents::Progress(uint64_t, uint64_t) {}

void CMainFrame::ParseEvents::Results(capture::JobResult) {
    frame_.Post([](QObject* f) { static_cast<CMainFrame*>(f)->OnParseResults(); });
}

}  // namespace sondrel
