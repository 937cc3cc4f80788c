/*
 * Builds the page that replays the requestor's side against a host and port, and runs its replay
 * thread. A run comes about in two ways: the user presses Begin, or an SCP page takes the chain
 * over with SetDriven and its thread asks for Begin through StartSynchronized. The driven_ flag
 * keeps the two apart, since Begin and End leave the controls of a driven page alone until
 * SetDriven(false) releases it. Host and port live in the chain member and are copied to the
 * record on every exchange with the controls.
 */
#include "analyser/app/CPgSimulatorSCU.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QThread>

#include <algorithm>

#include "analyser/app/CPgSimulatorSCP.h"
#include "analyser/app/Ipv4Edit.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "appframe/Boxes.h"

namespace sondrel {

namespace {

// Registry of the existing pages, created on first use. It does not own them; constructor and
// destructor keep it up to date.
std::vector<CPgSimulatorSCU*>& PageList() {
    static std::vector<CPgSimulatorSCU*> pages;
    return pages;
}

const SimulatorPage::ControlIds kIds{1082, 11036, 1085, 11038, 1066, 1070, 1104, 1056, 1088, 1091};

}  // namespace

const std::vector<CPgSimulatorSCU*>& CPgSimulatorSCU::Pages() { return PageList(); }

CPgSimulatorSCU::CPgSimulatorSCU(QWidget* parent)
    : SimulatorPage(QStringLiteral("Simulator-SCU"), ScuChains(), kIds, parent) {
    setObjectName(QStringLiteral("CPgSimulatorSCU"));
    // The chain member takes its target from the record, so the first RefreshControls shows the
    // record's peer.
    member_.synchronize = true;
    member_.host = record_.peerHost;
    member_.port = record_.peerPort;
    host_ = new Ipv4Edit(this);
    host_->setObjectName(ControlName(11033));
    port_ = new QLineEdit(this);
    port_->setObjectName(ControlName(11034));
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), port_));
    synchronize_ = new QCheckBox(QStringLiteral("Synchronize"), this);
    synchronize_->setObjectName(ControlName(1106));
    begin_ = new QPushButton(QStringLiteral("Begin"), this);
    begin_->setObjectName(ControlName(11029));
    continue_ = new QPushButton(QStringLiteral("Continue"), this);
    continue_->setObjectName(ControlName(11046));
    end_ = new QPushButton(QStringLiteral("End"), this);
    end_->setObjectName(ControlName(11031));

    QGridLayout* g = Grid();
    int row = 0;
    g->addWidget(new QLabel(QStringLiteral("IP address:"), this), row, 0);
    g->addWidget(host_, row, 1);
    g->addWidget(new QLabel(QStringLiteral("Port:"), this), row, 2);
    g->addWidget(port_, row, 3);
    g->addWidget(synchronize_, row++, 4);
    g->addWidget(joint_, row, 0, 1, 2);
    g->addWidget(first_, row, 2, 1, 2);
    auto* order = new QHBoxLayout;
    order->addWidget(new QLabel(QStringLiteral("Group:Order"), this));
    order->addWidget(groupOrder_);
    order->addWidget(reset_);
    g->addLayout(order, row++, 4);
    g->addWidget(new QLabel(QStringLiteral("Received:"), this), row, 0);
    g->addWidget(received_, row, 1, 1, 3);
    g->addWidget(receivedBrowse_, row++, 4, Qt::AlignLeft);
    g->addWidget(new QLabel(QStringLiteral("Sent:"), this), row, 0);
    g->addWidget(sent_, row, 1, 1, 3);
    g->addWidget(sentBrowse_, row++, 4, Qt::AlignLeft);
    g->addWidget(progress_, row++, 0, 1, 5);
    g->addWidget(status_, row++, 0, 1, 5);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {begin_, continue_, end_}) buttons->addWidget(b);
    g->addLayout(buttons, row++, 0, 1, 5);
    g->setRowStretch(row, 1);
    g->setColumnStretch(1, 1);

    // Every SCP page that runs an affected window's chain along loses that choice.
    chains_.selectionCleared = [](ChainMember& m) {
        SimulatorPage* page = PageOf(&m);
        // The test for a null frame matters: ChosenWindow() is null on an SCP page without a
        // choice, and two nulls would otherwise compare as equal. The lambda captures nothing, so
        // it does not depend on the page that installed it.
        for (CPgSimulatorSCP* scp : CPgSimulatorSCP::Pages())
            if (page->Frame() != nullptr && scp->ChosenWindow() == page->Frame()) scp->ClearChoice();
    };
    connect(begin_, &QPushButton::clicked, this, &CPgSimulatorSCU::Begin);
    connect(end_, &QPushButton::clicked, this, &CPgSimulatorSCU::End);
    connect(continue_, &QPushButton::clicked, this, &CPgSimulatorSCU::Continue);
    connect(synchronize_, &QCheckBox::clicked, this, [this] {
        // The new check state must be in member_ before the chain model is told of the click.
        ReadControls(true);
        chains_.SynchronizeClicked(member_);
    });
    // Shared by the host and port fields. With editing_ set, a half-typed port such as 10 is
    // accepted without the range check, and the chain model hears of the change once member_ is up
    // to date.
    const auto targetEdited = [this] {
        editing_ = true;
        ReadControls(true);
        editing_ = false;
        chains_.TargetChanged(member_);
    };
    connect(port_, &QLineEdit::textEdited, this, targetEdited);
    connect(host_, &QLineEdit::textEdited, this, targetEdited);

    thread_.SetNotices(&ReplayPageNotices::Instance());
    PageList().push_back(this);
    chains_.AddGroupSlot();
    ApplyState(false, false);
    RefreshControls();
}

// Taken off the registry first, so searches through Pages() no longer find it; the thread has
// ended before the page leaves its chain.
CPgSimulatorSCU::~CPgSimulatorSCU() {
    PageList().erase(std::remove(PageList().begin(), PageList().end(), this), PageList().end());
    UnregisterMainWnd(this);
    StopThread();
    Detach();
}

// Unlike End, this blocks until the thread is done, as the destructor needs. The stop and the
// abort of pending notices therefore come before the wait.
void CPgSimulatorSCU::StopThread() {
    thread_.Stop();  // sets the flags and wakes whatever it waits on
    ReplayPageNotices::Instance().AbortPending();
    thread_.StopAndWait();
}

void CPgSimulatorSCU::DoDataExchange(appframe::DataExchange& dx) {
    SimulatorPage::DoDataExchange(dx);
    bool synchronize = member_.synchronize;
    dx.Check(synchronize_, synchronize);
    if (dx.Saving()) {
        member_.synchronize = synchronize;
        // If the field yields no address, the member keeps its former host.
        if (const auto a = host_->Address()) member_.host = DottedText(*a);
        int32_t port = member_.port;
        // A finished entry must lie between 100 and 65535; if the exchange fails, the old port
        // stays and is also what the record receives below.
        if (editing_) dx.Int(port_, port);
        else dx.IntRange(port_, port, 100, 65535);
        if (!dx.Failed()) member_.port = port;
        CGuardedPtrList::Access access(ConnectionDataList(), &record_);
        record_.peerHost = member_.host;
        record_.peerPort = member_.port;
    } else {
        // The record's host shown as four dotted parts.
        const auto a = ParseDotted(member_.host);
        // A host that cannot be read as a dotted address is shown as address 0.
        host_->SetAddress(a.value_or(0));
        dx.Int(port_, member_.port);
        // Loading writes the record as well, so a host or port changed in member_ without the
        // controls still reaches it.
        CGuardedPtrList::Access access(ConnectionDataList(), &record_);
        record_.peerHost = member_.host;
        record_.peerPort = member_.port;
    }
}

// Asks the threads themselves, not running_, which only mirrors the controls. SCP pages call this
// before they start a run with this chain.
bool CPgSimulatorSCU::Busy() {
    if (ThreadRunning()) return true;
    for (SimulatorPage* p : OtherMembers())
        if (static_cast<CPgSimulatorSCU*>(p)->ThreadRunning()) return true;
    return false;
}

void CPgSimulatorSCU::Begin() {
    if (!ReadControls()) return;
    // A running thread does not rule out a new start: the user may go on after the warning, and
    // Cancel leaves everything as it is.
    if (ThreadRunning()) {
        if (appframe::ShowBox(appframe::WarningCaption(),
                              QStringLiteral("The SCU thread is busy or blocked.\n Suggest to restart and do simulation "
                                             "again. Otherwise it may cause false result, continue?"),
                              DcmMbOkCancel | DcmMbIconWarning) != DcmIdOk)
            return;
    }
    if (!ConfirmChainErrors()) return;
    // repaint draws at once. An ordinary update would wait for the event loop, which the 200 ms
    // sleep holds up.
    repaint();
    QThread::msleep(200);
    thread_.SetReceiveTimeout(ReadReceiveSetting("SCUTimeOut", 0));
    thread_.SetSendWaitTime(ReadReceiveSetting("SendWaitTime", 0));
    // Replay starts from the chain's first record, even if Begin was pressed on a later member.
    thread_.SetConnections(&FirstPage()->Record());
    const bool started = thread_.Start(static_cast<ReplayPage*>(this));
    // SetDriven has already set the controls of a driven chain. Applying the plain state here
    // would enable End, which must stay off during such a run.
    if (driven_) return;
    ApplyState(started, false);
    for (SimulatorPage* p : OtherMembers()) static_cast<CPgSimulatorSCU*>(p)->ApplyState(started, false);
}

// Asks the threads to stop without waiting for them. Driven pages keep their controls as they are
// until the SCP page releases them.
void CPgSimulatorSCU::End() {
    if (ThreadRunning()) thread_.Stop();
    if (!driven_) ApplyState(false, false);
    for (SimulatorPage* p : OtherMembers()) {
        auto* page = static_cast<CPgSimulatorSCU*>(p);
        if (page->ThreadRunning()) page->thread_.Stop();
        if (!page->driven_) page->ApplyState(false, false);
    }
}

void CPgSimulatorSCU::Continue() {
    if (ThreadRunning()) thread_.Continue();
    record_.continueRequest = 1;
}

// Takes over or releases the whole chain, after reading this page's fields into its member. The
// flag makes later Begin and End calls leave the controls alone.
void CPgSimulatorSCU::SetDriven(bool driven) {
    ReadControls(true);
    ApplyState(driven, true);
    driven_ = driven;
    for (SimulatorPage* p : OtherMembers()) {
        auto* page = static_cast<CPgSimulatorSCU*>(p);
        page->ApplyState(driven, true);
        page->driven_ = driven;
    }
}

void CPgSimulatorSCU::ApplyState(bool running, bool driven) {
    running_ = running;
    ApplySharedState(running);
    for (QWidget* w : std::initializer_list<QWidget*>{begin_, port_, synchronize_, host_}) w->setEnabled(!running);
    // End is on only for a run of the page's own: running and not driven enables it, running and
    // driven does not, and idle never does. Continue is available in both kinds of run.
    end_->setEnabled(running && !driven);
    continue_->setEnabled(running);
}

void CPgSimulatorSCU::ThreadNotify(const std::string& text) {
    // "ThreadFinished" is the normal end and shows no box; any other text is shown as a warning
    // before the chain is ended.
    if (text != "ThreadFinished") appframe::ShowWarning(QString::fromStdString(text));
    End();
}

ReplayConnection* CPgSimulatorSCU::StartSynchronized(int32_t mode) {
    // Begin is queued to the page's own thread because it touches widgets, and the caller does not
    // wait for it: the record is returned before Begin has run. The QPointer turns null if the
    // page is destroyed first.
    if (mode != 0) {
        QPointer<CPgSimulatorSCU> self(this);
        QMetaObject::invokeMethod(
            this, [self] {
                if (self) self->Begin();
            },
            Qt::QueuedConnection);
    }
    SimulatorPage* first = FirstPage();
    ReplayConnection& record = first->Record();
    // A missing burst list counts as empty, and one burst in either direction is enough. The
    // pointer returned refers to the first page's own record, not to a copy.
    const bool hasBursts = (record.sendBursts != nullptr && !record.sendBursts->empty()) ||
                           (record.receiveBursts != nullptr && !record.receiveBursts->empty());
    return hasBursts ? &record : nullptr;
}

}  // namespace sondrel
