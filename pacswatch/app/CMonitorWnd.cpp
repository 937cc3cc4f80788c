/*
 * Keeps a table of monitored entities and runs a ping and a C-ECHO probe for each started one at
 * its own intervals. entities_ and the rows of the list model run in parallel, index for row, so
 * an insert, delete or move must be made in both. A timer tick launches a job; its result is
 * posted back to the window, where OnResult finds the entity by GUID, paints its cell and writes
 * the log. The constructor only builds the widgets: InitList loads the entities and starts those
 * marked as started. Commands that change the list write it back to its file.
 */
#include "pacswatch/app/CMonitorWnd.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <thread>

#include "appframe/Boxes.h"
#include "appframe/Launcher.h"
#include "core/CEventLog.h"
#include "core/upperlayer/DcmStopSignal.h"
#include "pacswatch/app/AEListFile.h"
#include "pacswatch/app/CAEDlg.h"
#include "pacswatch/app/CHistoryDlg.h"
#include "pacswatch/app/CLocalSettingDlg.h"
#include "pacswatch/app/OrlinthSettings.h"
#include "pacswatch/app/ProbeLog.h"

namespace {

// Atomic because several job threads may post results at the same time.
std::atomic<int> g_offThreadPosts{0};
// Set in the constructor, before the window launches a job; the job threads only read it.
std::thread::id g_windowThread;

const QColor kStoppedBackground(127, 127, 127);
const QColor kStartedBackground(210, 222, 244);
// Column weights in heading order. They add up to 27, the divisor in SetColumnWidths: change one
// and that number must follow.
constexpr int kWeights[6] = {5, 5, 7, 6, 2, 2};

// Makes the function a job calls with its result. It captures the receiver's handle and not the
// window, so a job's thread never touches the widget itself; the handler gets the window when the
// posted call is carried out. The cast holds only for a receiver that belongs to a CMonitorWnd.
template <class Handler>
ProbeResultTarget PostTo(const appframe::GuardedReceiver& receiver, Handler handler) {
    return [handle = receiver.GetHandle(), handler](CProbeResult result) {
        if (std::this_thread::get_id() != g_windowThread) ++g_offThreadPosts;
        // The lambda is mutable so that the result can be moved on a second time, into the
        // handler.
        handle.Post([result = std::move(result), handler](QObject* o) mutable { handler(static_cast<CMonitorWnd*>(o), std::move(result)); });
    };
}

}  // namespace

std::function<void(CAEDlg&)> CMonitorWnd::aeDialogHook;

int CMonitorWnd::ResultsPostedOffWindowThread() { return g_offThreadPosts.load(); }

CMonitorWnd::CMonitorWnd(const std::filesystem::path& listFile, QWidget* parent) : QWidget(parent), listFile_(listFile) {
    g_windowThread = std::this_thread::get_id();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Notices of the whole program (an address not read, session logs that cannot be written),
    // above the list; hidden while there is none.
    noticeLabel_ = new QLabel(this);
    noticeLabel_->setObjectName("notices");
    noticeLabel_->setWordWrap(true);
    noticeLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    noticeLabel_->setVisible(false);
    layout->addWidget(noticeLabel_);
    list_ = new CAEListCtrl(this);
    layout->addWidget(list_);
    QStandardItemModel* model = list_->Model();
    model->setColumnCount(6);
    const char* headers[6] = {"Verification", "Ping", "AE Title", "IP", "Port", "History"};
    for (int c = 0; c < 6; ++c) {
        auto* header = new QStandardItem(QIcon(StateImage(ProbeNoAnswer)), headers[c]);
        header->setTextAlignment(Qt::AlignCenter);
        model->setHorizontalHeaderItem(c, header);
    }

    // Each action is a child of this window, which therefore owns it, and calls one member
    // function when triggered.
    auto make = [this](const char* text, void (CMonitorWnd::*slot)()) {
        auto* action = new QAction(text, this);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    actStart = make("&Start", &CMonitorWnd::OnStart);
    actStop = make("St&op", &CMonitorWnd::OnStop);
    actInsert = make("&Insert", &CMonitorWnd::OnInsert);
    actDelete = make("&Delete", &CMonitorWnd::OnDelete);
    actModify = make("&Modify", &CMonitorWnd::OnModify);
    actMoveUp = make("Move &Up", &CMonitorWnd::OnMoveUp);
    actMoveDown = make("Move Do&wn", &CMonitorWnd::OnMoveDown);
    actOption = make("&Option", &CMonitorWnd::OnOption);
    actHelpTopic = make("Help Topic", &CMonitorWnd::OnHelpTopic);
    actInsert->setStatusTip("Insert a DICOM AE");
    actDelete->setStatusTip("Delete selected DICOM AE");
    actModify->setStatusTip("Edit selected DICOM AE");
    actStart->setStatusTip("Start");
    actStop->setStatusTip("Stop");
    // No row exists yet, so this turns off every command that needs a selection.
    UpdateCommands();
}

CMonitorWnd::~CMonitorWnd() {
    // Timers go first, so that no tick launches a job while the lists are being stopped.
    for (auto& [id, timer] : timers_) timer->stop();
    // Every job is woken and joined before the window goes: none posts to it afterwards and
    // none is deleted while its thread runs.
    pingJobs_.StopAll();
    echoJobs_.StopAll();
    DcmStopSignal::Reset();
}

void CMonitorWnd::InitList() {
    entities_.clear();
    std::vector<std::string> problems;
    LoadAEList(listFile_, entities_, &problems);
    for (const std::string& problem : problems) ShowNotice(QString::fromStdString(listFile_.filename().string() + " " + problem));
    list_->Model()->removeRows(0, list_->Model()->rowCount());
    for (size_t i = 0; i < entities_.size(); ++i) InsertRow(static_cast<int>(i), entities_[i]);
    // Runs after all rows exist, because starting an entity colours the cells of its row. With
    // true, entities stored as stopped stay so and the file just read is not written again: of
    // three with started 1, 0 and 1, rows 0 and 2 get timers and row 1 stays grey.
    for (size_t i = 0; i < entities_.size(); ++i) StartEntity(static_cast<int>(i), true);
    // The cells have their texts now, and these count in the width a column needs.
    SetColumnWidths(list_->width(), 0);
    UpdateCommands();
}

void CMonitorWnd::SaveAEList() {
    // The leading :: picks the free function that writes the file; without it the method would
    // name itself. When writing fails, the list in memory stays as it is.
    if (!::SaveAEList(listFile_, entities_)) appframe::ShowBox(appframe::AppTitle(), "Cannot write DICOM AE file");
}

// Splits the width in two passes: shares by weight first, then columns that are too narrow are
// raised to their need and the others pay for it. For a width of 720 and a scroll bar of 16, w is
// 702 and the first five get 130, 130, 182, 156 and 52; the last gets what is left, 702 - 650 - 2
// = 50.
void CMonitorWnd::SetColumnWidths(int width, int narrower) {
    const int w = width - list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 2;
    // Shares by weight; a column never gets less than its heading and its cells need, the
    // others give up what it lacks (in proportion to their weights).
    int widths[6] = {};
    int need[6] = {};
    int used = 0;
    for (int c = 0; c < 6; ++c) {
        widths[c] = c < 5 ? w * kWeights[c] / 27 : 0;
        used += widths[c];
        // Called through the base class, where this function is public; the table view makes it
        // protected.
        need[c] = std::max(list_->horizontalHeader()->sectionSizeHint(c), static_cast<const QAbstractItemView*>(list_)->sizeHintForColumn(c));
    }
    widths[5] = w - used - 2;
    int lacking = 0;
    int spareWeight = 0;
    for (int c = 0; c < 6; ++c) {
        if (widths[c] < need[c]) {
            lacking += need[c] - widths[c];
            widths[c] = need[c];
        } else {
            spareWeight += kWeights[c];
        }
    }
    for (int c = 0; c < 6 && lacking > 0 && spareWeight > 0; ++c) {
        if (widths[c] <= need[c]) continue;
        // Rounded up, so that the parts cover the lack. If only the last column is short, by 40,
        // spareWeight is 25 and the others give 8, 8, 12, 10 and 4, together 42. No column gives
        // more than it has above its need.
        widths[c] -= std::min(widths[c] - need[c], (lacking * kWeights[c] + spareWeight - 1) / spareWeight);
    }
    for (int c = 0; c < 6; ++c) {
        // narrower comes off only where the column still meets its need afterwards, and no column
        // drops below 10 pixels.
        list_->setColumnWidth(c, std::max(widths[c] - (widths[c] - narrower >= need[c] ? narrower : 0), 10));
    }
}

void CMonitorWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The window's width stands for the list's: the layout has no margins.
    SetColumnWidths(event->size().width(), 2);
}

void CMonitorWnd::UpdateCommands() {
    if (list_ == nullptr || actStart == nullptr) return;  // still being made
    const int row = list_->SelectedRow();
    // Tested against entities_ and not the model, since the lines below index entities_ with this
    // row. With no valid selection all six commands are off.
    const bool selected = row >= 0 && row < static_cast<int>(entities_.size());
    actStart->setEnabled(selected && entities_[row].started == 0);
    actStop->setEnabled(selected && entities_[row].started != 0);
    actDelete->setEnabled(selected);
    actModify->setEnabled(selected);
    actMoveUp->setEnabled(selected && row >= 1);
    actMoveDown->setEnabled(selected && row + 1 < static_cast<int>(entities_.size()));
}

void CMonitorWnd::ShowStatus(const QString& text) {
    if (statusSink) statusSink(text);
}

void CMonitorWnd::ShowNotice(const QString& text, bool problem) {
    notices_ << text;
    // A disk that fills and empties again and again adds two lines each time: the latest stay.
    constexpr qsizetype kNoticeLines = 20;
    // Trims from the front: with 20 lines shown, a new one pushes out the oldest.
    if (notices_.size() > kNoticeLines) notices_.erase(notices_.begin(), notices_.end() - kNoticeLines);
    noticeLabel_->setText(notices_.join('\n'));
    noticeLabel_->setVisible(true);
    // The event log gets each notice, also those that later scroll out of the label.
    DCM_LOG_EVENT(problem ? EventLogError : EventLogInformation, text.toStdString());
}

// Turns a GUID back into a row. Rows shift when entities are moved, inserted or deleted, so
// whatever waits for a probe or a dialog keeps the GUID and asks here afterwards. Returns -1 once
// the entity is gone.
int CMonitorWnd::RowOf(const ProbeGuid& guid) const {
    for (size_t i = 0; i < entities_.size(); ++i) {
        if (entities_[i].guid == guid) return static_cast<int>(i);
    }
    return -1;
}

// The entity must already stand in entities_ at this index, because SetNotMonitored reads its
// address flag from there and not from the argument.
void CMonitorWnd::InsertRow(int index, const CAERecord& entity) {
    QList<QStandardItem*> items;
    for (int c = 0; c < 6; ++c) {
        auto* item = new QStandardItem;
        item->setTextAlignment(Qt::AlignCenter);
        items << item;
    }
    list_->Model()->insertRow(index, items);
    SetRowTexts(index, entity);
    SetNotMonitored(index);
}

void CMonitorWnd::SetRowTexts(int row, const CAERecord& entity) {
    QStandardItemModel* m = list_->Model();
    m->item(row, 2)->setText(QString::fromStdString(entity.aeTitle));
    m->item(row, 3)->setText(QString::fromStdString(AddressText(entity)));
    m->item(row, 4)->setText(QString::number(static_cast<uint32_t>(entity.port)));
    m->item(row, 5)->setText(entity.saveLog == 1 ? "Double Click Me" : "");
}

void CMonitorWnd::SetRowColours(int row, bool started) {
    QStandardItemModel* m = list_->Model();
    for (int c = 0; c < 6; ++c) {
        // The two probe cells of a started row are left alone: they change with the next result.
        if (started && c < 2) continue;
        m->item(row, c)->setForeground(Qt::black);
        m->item(row, c)->setBackground(started ? kStartedBackground : kStoppedBackground);
    }
}

void CMonitorWnd::SetNotMonitored(int row) {
    SetRowColours(row, false);
    for (int c = 0; c < 2; ++c) {
        QStandardItem* item = list_->Model()->item(row, c);
        item->setData(0, PercentRole);
        item->setData(QColor(255, 0, 0), BarColourRole);
        item->setData(QString(kNotMonitoredFormat), FormatRole);
        item->setData(static_cast<int>(ProbeNotMonitored), StateRole);
    }
    // Comes last, as it replaces the format and the state just set for both probe cells.
    if (entities_[row].invalidAddress) SetAddressNotValid(row);
}

void CMonitorWnd::SetAddressNotValid(int row) {
    for (int c = 0; c < 2; ++c) {
        QStandardItem* item = list_->Model()->item(row, c);
        // A cell's format is printf'd with the percentage: the text holds no "%".
        item->setData(QString(kAddressNotValid), FormatRole);
        item->setData(static_cast<int>(ProbeNoAnswer), StateRole);
        item->setToolTip(QString(kAddressNotValid));
    }
}

// The timer's lambda holds an id and not a row, so a tick still finds its entity after rows have
// moved. The id is stored in the record, where OnTimer looks for it.
uint32_t CMonitorWnd::NewTimer(int32_t probeInterval) {
    const uint32_t id = timerCounter_++;
    auto* timer = new QTimer(this);
    timer->setInterval(TimerPeriodMs(probeInterval));
    connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
    timer->start();
    timers_[id] = timer;
    return id;
}

// Each probe ticks at its own profile's interval.
void CMonitorWnd::StartTimer(CAERecord& entity) {
    entity.timerId = NewTimer(entity.ping.probeInterval);
    entity.echoTimerId = NewTimer(entity.echo.probeInterval);
}

// Does nothing for an id without a timer, so it may be called on an entity that was never started.
void CMonitorWnd::KillTimer(CAERecord& entity) {
    for (uint32_t* id : {&entity.timerId, &entity.echoTimerId}) {
        if (auto it = timers_.find(*id); it != timers_.end()) {
            it->second->stop();
            // Deleted later and not at once, so that a timer is not destroyed while its own signal
            // is being handled.
            it->second->deleteLater();
            timers_.erase(it);
        }
        *id = 0;
    }
}

// Pings at once, while the first C-ECHO waits for its timer's first tick. onlyIfStarted is for
// loading: stopped entities are passed over and the list is not saved. Without it the entity
// becomes started whatever it was before.
void CMonitorWnd::StartEntity(int row, bool onlyIfStarted) {
    PingNow(row, onlyIfStarted);
    if (row < 0 || row >= static_cast<int>(entities_.size())) return;
    CAERecord& entity = entities_[row];
    if (onlyIfStarted && entity.started == 0) return;
    entity.sessionLogPath.clear();
    // An entity that already runs may be started again; without this its old timers would go on
    // ticking with ids no record holds.
    KillTimer(entity);
    StartTimer(entity);
    entity.started = 1;
    SetRowColours(row, true);
    if (entity.invalidAddress) SetAddressNotValid(row);
    UpdateCommands();
    if (!onlyIfStarted) SaveAEList();
}

// A probe that is still running is not cancelled here. Its result arrives later, and OnResult
// drops it because started is 0.
void CMonitorWnd::StopEntity(int row) {
    if (row < 0 || row >= static_cast<int>(entities_.size())) return;
    CAERecord& entity = entities_[row];
    KillTimer(entity);
    entity.started = 0;
    SetNotMonitored(row);
    UpdateCommands();
    SaveAEList();
}

void CMonitorWnd::PingNow(int row, bool onlyIfStarted) {
    // The row may be -1 when nothing is selected, as OnStart passes the selection on unchecked.
    if (row < 0 || row >= static_cast<int>(entities_.size())) return;
    if (onlyIfStarted && entities_[row].started == 0) return;
    StartPingJob(entities_[row]);
}

void CMonitorWnd::EchoNow(int row) {
    if (row < 0 || row >= static_cast<int>(entities_.size())) return;
    StartEchoJob(entities_[row]);
}

void CMonitorWnd::StartPingJob(const CAERecord& entity) {
    // An address that was not read is never probed (it used to be probed as 0.0.0.0, the local
    // machine, which answers).
    if (entity.invalidAddress) return;
    // A probe still running when the next is due is not started again.
    if (pingJobs_.RunningFor(entity.guid)) return;
    auto job = std::make_unique<CPingJob>();
    // A negative count becomes 0; cast directly, -1 would turn into 4294967295 attempts.
    job->attempts = static_cast<uint32_t>(std::max(entity.ping.retryTimes, 0));
    job->host = FormatIp(entity.ip);
    job->timeout = entity.ping.timeout;
    job->retryInterval = entity.ping.retryInterval;
    job->entityGuid = entity.guid;
    job->target = PostTo(receiver_, [](CMonitorWnd* w, CProbeResult r) { w->OnPingResult(std::move(r)); });
    // Started (and later joined) by the list's own thread: this one makes no thread.
    pingJobs_.Launch(std::move(job));
}

// Skips an unread address and a probe still running, like StartPingJob. The two kinds are kept in
// separate lists, so a slow ping does not hold up a C-ECHO of the same entity.
void CMonitorWnd::StartEchoJob(const CAERecord& entity) {
    if (entity.invalidAddress) return;
    if (echoJobs_.RunningFor(entity.guid)) return;
    auto job = std::make_unique<CEchoJob>();
    job->attempts = static_cast<uint32_t>(std::max(entity.echo.retryTimes, 0));
    // Read from the settings for each job, so a title changed in the Option dialog counts from the
    // next probe on. The entity's own callingAETitle is not used here.
    job->callingAETitle = OrlinthSettings::Instance().LocalAETitle().toStdString();
    job->calledAETitle = entity.aeTitle;
    job->address = FormatIp(entity.ip);
    job->port = entity.port;
    job->timeout = entity.echo.timeout;
    job->retryInterval = entity.echo.retryInterval;
    job->entityGuid = entity.guid;
    job->target = PostTo(receiver_, [](CMonitorWnd* w, CProbeResult r) { w->OnEchoResult(std::move(r)); });
    echoJobs_.Launch(std::move(job));
}

// Two ids per entity tell the probes apart. An id that no record holds any more falls through
// without effect.
void CMonitorWnd::OnTimer(uint32_t id) {
    for (const CAERecord& entity : entities_) {
        if (entity.timerId == id) {
            StartPingJob(entity);
            return;
        }
        if (entity.echoTimerId == id) {
            StartEchoJob(entity);
            return;
        }
    }
}

void CMonitorWnd::OnPingResult(CProbeResult result) { OnResult(std::move(result), ProbeKind::Ping); }
void CMonitorWnd::OnEchoResult(CProbeResult result) { OnResult(std::move(result), ProbeKind::Echo); }

void CMonitorWnd::OnResult(CProbeResult result, ProbeKind kind) {
    const int row = RowOf(result.entityGuid);
    // The entity was deleted while its probe ran.
    if (row < 0) return;
    CAERecord& entity = entities_[row];
    std::optional<CProbeResult>& last = kind == ProbeKind::Ping ? entity.lastPing : entity.lastEcho;
    // Cleared before the started test, so a stopped entity is left without a last result of this
    // kind.
    last.reset();
    if (entity.started == 0) return;
    // The system admits no ICMP socket: said once for the program, not only row by row.
    if (kind == ProbeKind::Ping && result.errorText == CPingJob::kNoPermissionText && !pingPermissionNoticed_) {
        pingPermissionNoticed_ = true;
        ShowNotice(CPingJob::kNoPermissionText);
    }
    // result is empty of use from here on; the code below reads *last.
    last = std::move(result);
    ShowProbeResult(row, entity, *last, kind);
    const std::filesystem::path folder = OrlinthSettings::Instance().LogFolder();
    const std::string why = WriteProbeLog(entity, *last, kind, folder, LocalTime(CProbeResult{}));
    // Said once when the session logs stop being written, and once when they are again.
    if (!why.empty() && !logsFailing_) {
        logsFailing_ = true;
        ShowNotice(QString::fromStdString("Session logs cannot be written to " + folder.string() + ": " + why));
    } else if (why.empty() && logsFailing_ && entity.saveLog == 1) {
        // Only an entity that saves logs can end the failure: an empty reason from one that does
        // not is no sign that the folder can be written.
        logsFailing_ = false;
        ShowNotice(QString::fromStdString("Session logs are written again to " + folder.string()), false);
    }
}

// Turns the average time into a score between the profile's perfect and worst response, and the
// score into the bar's length and colour. The tool tip is set for each result, the status text
// only when the row is the selected one.
void CMonitorWnd::ShowProbeResult(int row, const CAERecord& entity, const CProbeResult& result, ProbeKind kind) {
    const ProbeProfile& profile = kind == ProbeKind::Ping ? entity.ping : entity.echo;
    const double score = ProbeScore(result.average, profile.perfectResponse, profile.worstResponse);
    const Rgb colour = ScoreColour(score);
    // C-ECHO results go to column 0 and ping results to column 1, as the headings are ordered.
    QStandardItem* item = list_->Model()->item(row, kind == ProbeKind::Ping ? 1 : 0);
    item->setData(static_cast<int>(ResultState(result)), StateRole);
    item->setData(QString::fromStdString(CellFormat(kind, result.average)), FormatRole);
    item->setData(ScorePercentage(score), PercentRole);
    item->setData(QColor(colour.r, colour.g, colour.b), BarColourRole);
    const QString text = QString::fromStdString(ResultText(kind, result, LocalTime(result)));
    item->setToolTip(text);
    if (row == list_->SelectedRow()) ShowStatus(text);
    if (indicatorRepaint) indicatorRepaint();
}

// Shows the dialog again until its values pass or the user cancels; false means cancelled. A
// perfect time may equal the worst but not exceed it: 200 and 200 pass, 500 and 200 are refused.
// The C-ECHO pair is tested first, so each round shows at most one box. Without checkResponses the
// first OK is enough.
bool CMonitorWnd::RunAEDialog(CAEDlg& dialog, bool checkResponses) {
    for (;;) {
        if (aeDialogHook) aeDialogHook(dialog);
        if (dialog.exec() != QDialog::Accepted) return false;
        if (!checkResponses) return true;
        const int32_t echoPerfect = LeadingInteger(dialog.echo[FieldPerfect]);
        const int32_t echoWorst = LeadingInteger(dialog.echo[FieldWorst]);
        const int32_t pingPerfect = LeadingInteger(dialog.ping[FieldPerfect]);
        const int32_t pingWorst = LeadingInteger(dialog.ping[FieldWorst]);
        if (echoPerfect > echoWorst) {
            appframe::ShowBox(appframe::AppTitle(),
                              QString("Perfect DICOM Verification Response Time %1 ms should not be greater than Worst "
                                      "DICOM Verification Response Time %2 ms")
                                  .arg(echoPerfect)
                                  .arg(echoWorst));
        } else if (pingPerfect > pingWorst) {
            appframe::ShowBox(appframe::AppTitle(),
                              QString("Perfect Ping Response Time %1 ms should not be greater than Worst Ping Response "
                                      "Time %2 ms")
                                  .arg(pingPerfect)
                                  .arg(pingWorst));
        } else {
            return true;
        }
        dialog.ToControls();
    }
}

namespace {

void TakeProfile(ProbeProfile& profile, const std::array<QString, 6>& texts) {
    profile.probeInterval = LeadingInteger(texts[FieldInterval]);
    profile.retryTimes = LeadingInteger(texts[FieldRetryTimes]);
    profile.retryInterval = LeadingInteger(texts[FieldRetryInterval]);
    profile.timeout = LeadingInteger(texts[FieldTimeout]);
    profile.perfectResponse = LeadingInteger(texts[FieldPerfect]);
    profile.worstResponse = LeadingInteger(texts[FieldWorst]);
}

// The reverse of TakeProfile; the order of values must match the Field indexes used there. A
// negative number is shown as an empty box, 0 as "0".
void GiveProfile(const ProbeProfile& profile, std::array<QString, 6>& texts) {
    const int32_t values[6] = {profile.probeInterval, profile.retryTimes, profile.retryInterval,
                               profile.timeout, profile.perfectResponse, profile.worstResponse};
    for (int i = 0; i < 6; ++i) texts[i] = values[i] < 0 ? QString() : QString::number(values[i]);
}

// Copies only what the dialog edits. GUID, started flag, timer ids and session log path stay, so a
// modified entity keeps its identity and its running state.
void TakeDialog(CAERecord& entity, const CAEDlg& dialog) {
    entity.ip = dialog.address;
    entity.invalidAddress = dialog.invalidAddress;
    entity.port = dialog.port;
    TakeProfile(entity.echo, dialog.echo);
    TakeProfile(entity.ping, dialog.ping);
    entity.callingAETitle = dialog.callingAETitle.toStdString();
    entity.aeTitle = dialog.aeTitle.toStdString();
    entity.saveLog = dialog.saveLog;
}

}  // namespace

void CMonitorWnd::OnInsert() {
    CAERecord entity;
    CAEDlg dialog(echoJobs_, pingJobs_, window());
    if (!RunAEDialog(dialog, true)) return;
    TakeDialog(entity, dialog);
    int row = list_->SelectedRow();
    // The new entity goes above the selected row, or to the end when none is selected. With row 2
    // selected it becomes row 2 and the old one row 3.
    if (row < 0 || row > static_cast<int>(entities_.size())) row = static_cast<int>(entities_.size());
    // Goes into entities_ before the row is made, as InsertRow needs it there.
    entities_.insert(entities_.begin() + row, entity);
    InsertRow(row, entities_[row]);
    StartEntity(row, false);
    SaveAEList();
}

void CMonitorWnd::OnModify() {
    const int row = list_->SelectedRow();
    if (row < 0 || row >= static_cast<int>(entities_.size())) return;
    const CAERecord& before = entities_[row];
    const ProbeGuid guid = before.guid;
    CAEDlg dialog(echoJobs_, pingJobs_, window());
    dialog.address = before.ip;
    dialog.invalidAddress = before.invalidAddress;
    dialog.port = before.port;
    GiveProfile(before.echo, dialog.echo);
    GiveProfile(before.ping, dialog.ping);
    dialog.callingAETitle = QString::fromStdString(before.callingAETitle);
    dialog.aeTitle = QString::fromStdString(before.aeTitle);
    dialog.saveLog = before.saveLog;
    dialog.ToControls();
    // Address and port are copied before the dialog runs: before refers into entities_ and must
    // not be used once that may have changed.
    const std::string oldIp = AddressText(before);
    const int32_t oldPort = before.port;
    if (!RunAEDialog(dialog, false)) return;
    // Results and ticks were handled while the dialog ran: find the entity again.
    const int now = RowOf(guid);
    if (now < 0) return;
    CAERecord& entity = entities_[now];
    TakeDialog(entity, dialog);
    // A new address or port ends the session log; a new title alone keeps it.
    if (AddressText(entity) != oldIp || entity.port != oldPort) entity.sessionLogPath.clear();
    SetRowTexts(now, entity);
    if (entity.started == 0) SetNotMonitored(now);
    if (entity.started != 0) {
        // Both probes run at once with the new values and the timers restart at the new intervals.
        // If an older probe is still running, no second one starts, and the new values count from
        // the next tick.
        KillTimer(entity);
        StartPingJob(entity);
        StartEchoJob(entity);
        StartTimer(entity);
    }
    SaveAEList();
}

void CMonitorWnd::OnDelete() {
    const int row = list_->SelectedRow();
    if (row < 0 || row >= static_cast<int>(entities_.size())) return;
    list_->Model()->removeRow(row);
    // Must come before the erase, since the timer ids are kept in the record. A probe still
    // running is left to finish, and its result finds no row.
    KillTimer(entities_[row]);
    entities_.erase(entities_.begin() + row);
    UpdateCommands();
    SaveAEList();
}

void CMonitorWnd::OnMoveUp() {
    const int row = list_->SelectedRow();
    if (row < 1 || row >= static_cast<int>(entities_.size())) return;
    std::swap(entities_[row], entities_[row - 1]);
    // The row's items are moved and not rebuilt, so colours, states and tool tips go along. Timers
    // need no change, as their ids travel in the swapped records.
    list_->Model()->insertRow(row - 1, list_->Model()->takeRow(row));
    list_->SelectRow(row - 1);
    SaveAEList();
}

void CMonitorWnd::OnMoveDown() {
    const int row = list_->SelectedRow();
    if (row < 0 || row + 1 >= static_cast<int>(entities_.size())) return;
    std::swap(entities_[row], entities_[row + 1]);
    // takeRow runs first and closes the gap, so the target index counts without the moved row: of
    // A, B, C, taking A leaves B, C, and inserting at 1 gives B, A, C.
    list_->Model()->insertRow(row + 1, list_->Model()->takeRow(row));
    list_->SelectRow(row + 1);
    SaveAEList();
}

void CMonitorWnd::OnStart() { StartEntity(list_->SelectedRow(), false); }
void CMonitorWnd::OnStop() { StopEntity(list_->SelectedRow()); }

void CMonitorWnd::OnOption() {
    OrlinthSettings& settings = OrlinthSettings::Instance();
    CLocalSettingDlg dialog(window());
    dialog.localAETitle = settings.LocalAETitle();
    dialog.logFolder = settings.LogFolderForOption();
    dialog.ToControls();
    // Cancel leaves the settings untouched, even if the dialog's members changed while browsing.
    if (dialog.exec() != QDialog::Accepted) return;
    // No probe has to be restarted: the title is read for each C-ECHO job and the folder for each
    // result.
    settings.SetLocalAETitle(dialog.localAETitle);
    settings.SetLogFolder(dialog.logFolder);
}

void CMonitorWnd::OnHelpTopic() {
    const std::filesystem::path help = OrlinthSettings::DataFolder() / "orlinth-help.html";
    appframe::OpenPathOrShowIt(QString::fromStdString(help.string()), this);
}

void CMonitorWnd::ShowHistory(int row) {
    if (row < 0 || row >= static_cast<int>(entities_.size())) return;
    const CAERecord& entity = entities_[row];
    const std::filesystem::path folder = OrlinthSettings::Instance().LogFolder();
    // The dialog keeps its own copies of both profiles, and entity is not used once exec runs,
    // when results and ticks are handled again.
    CHistoryDlg dialog(folder, entity.guid, entity.ping, entity.echo, window());
    dialog.exec();
}
