/*
 * Builds the page that serves replay clients, copies its controls to and from the page's chain
 * member and record, and runs the replay thread. The pages share one registry, through which each
 * can see which window the others have chosen. Start reads and checks the controls, hands port,
 * address, timeouts and the chain's first record to the thread, then marks the chosen SCU pages as
 * driven. Stop goes the other way: it ends the thread, enables the controls and releases the SCU
 * pages. Messages from the thread arrive in ThreadNotify, which either updates the progress
 * display or stops the run.
 */
#include "analyser/app/CPgSimulatorSCP.h"

#include "analyser/app/Ipv4Edit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <algorithm>

#include "analyser/app/CChildFrame.h"
#include "analyser/app/CPgSimulatorSCU.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "appframe/Boxes.h"
#include "appframe/StringTable.h"

namespace sondrel {

namespace {

// The list is a function-local static, so it exists from the first call on, whatever the order of
// static initialisation. It holds plain pointers and owns no page: the constructor adds a page and
// the destructor must take it out again.
std::vector<CPgSimulatorSCP*>& PageList() {
    static std::vector<CPgSimulatorSCP*> pages;
    return pages;
}

const SimulatorPage::ControlIds kIds{1165, 1100, 11042, 1101, 1097, 1095, 1105, 1098, 1102, 1103};

// Whether two SCU pages are the same page or members of one chain.
bool SameScuChain(CPgSimulatorSCU* a, CPgSimulatorSCU* b) {
    // A missing page matches nothing, not even another missing page.
    if (a == nullptr || b == nullptr) return false;
    if (a == b) return true;
    // Both pages must be joint before their first members are compared; two different pages of
    // which one stands alone are never a match.
    return a->Member().joint && b->Member().joint &&
           ReplayChainModel::FirstOf(a->Member()) == ReplayChainModel::FirstOf(b->Member());
}

}  // namespace

// The hook runs before the base class opens the popup, so the items it puts in are the ones shown.
void RunScuCombo::showPopup() {
    if (beforePopup) beforePopup();
    QComboBox::showPopup();
}

const std::vector<CPgSimulatorSCP*>& CPgSimulatorSCP::Pages() { return PageList(); }

CPgSimulatorSCP::CPgSimulatorSCP(QWidget* parent)
    : SimulatorPage(QStringLiteral("Simulator-SCP"), ScpChains(), kIds, parent) {
    setObjectName(QStringLiteral("CPgSimulatorSCP"));
    port_ = new QLineEdit(this);
    port_->setObjectName(ControlName(11034));
    // Limits typing to at most five digits, which still lets through an empty field or 99999. The
    // range 100 to 65535 is checked in DoDataExchange.
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), port_));
    listen_ = new Ipv4Edit(this);
    listen_->setObjectName(QStringLiteral("listenAddress"));
    auto* box = new QGroupBox(QStringLiteral("Run SCU Process"), this);
    auto* bg = new QGridLayout(box);
    runScu_ = new RunScuCombo(box);
    runScu_->setObjectName(ControlName(1107));
    runScu_->setMinimumWidth(120);
    synchronize_ = new QRadioButton(QStringLiteral("Synchronize"), box);
    synchronize_->setObjectName(ControlName(1108));
    atEnd_ = new QRadioButton(QStringLiteral("At the end of this process"), box);
    atEnd_->setObjectName(ControlName(1110));
    bg->addWidget(new QLabel(QStringLiteral("Group:"), box), 0, 0);
    bg->addWidget(runScu_, 0, 1);
    bg->addWidget(synchronize_, 1, 0, 1, 2);
    bg->addWidget(atEnd_, 2, 0, 1, 2);
    start_ = new QPushButton(QStringLiteral("Start"), this);
    start_->setObjectName(ControlName(11029));
    continue_ = new QPushButton(QStringLiteral("Continue"), this);
    continue_->setObjectName(ControlName(11045));
    stop_ = new QPushButton(QStringLiteral("Stop"), this);
    stop_->setObjectName(ControlName(11030));

    QGridLayout* g = Grid();
    int row = 0;
    g->addWidget(new QLabel(QStringLiteral("Port:"), this), row, 0);
    g->addWidget(port_, row, 1);
    g->addWidget(box, row, 2, 3, 3);
    ++row;
    g->addWidget(new QLabel(QStringLiteral("Listen on:"), this), row, 0);
    g->addWidget(listen_, row++, 1);
    g->addWidget(joint_, row++, 0, 1, 2);
    g->addWidget(first_, row++, 0, 1, 2);
    auto* order = new QHBoxLayout;
    order->addWidget(new QLabel(QStringLiteral("Group:Order"), this));
    order->addWidget(groupOrder_);
    order->addWidget(reset_);
    order->addStretch(1);
    g->addLayout(order, row++, 0, 1, 5);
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
    for (QPushButton* b : {start_, continue_, stop_}) buttons->addWidget(b);
    g->addLayout(buttons, row++, 0, 1, 5);
    g->setRowStretch(row, 1);
    g->setColumnStretch(3, 1);

    runScu_->beforePopup = [this] { RefreshRunScuList(); };
    // Qt emits activated only for a choice by the user. Clearing the list or setting its index in
    // RefreshRunScuList therefore does not alter the stored choice.
    connect(runScu_, &QComboBox::activated, this, [this](int index) {
        Choose(static_cast<CChildFrame*>(runScu_->itemData(index).value<void*>()));
    });
    connect(synchronize_, &QRadioButton::clicked, this, [this] { ReadControls(true); });
    connect(atEnd_, &QRadioButton::clicked, this, [this] { ReadControls(true); });
    connect(port_, &QLineEdit::textEdited, this, [this] {
        // While editing_ is set the port is read without the range check: typing 104 passes
        // through 1 and 10, which a lower limit of 100 would refuse. The chain model is told last,
        // once member_ holds the new port.
        editing_ = true;
        ReadControls(true);
        editing_ = false;
        chains_.PortChanged(member_);
    });
    connect(start_, &QPushButton::clicked, this, &CPgSimulatorSCP::Start);
    connect(stop_, &QPushButton::clicked, this, &CPgSimulatorSCP::Stop);
    connect(continue_, &QPushButton::clicked, this, &CPgSimulatorSCP::Continue);

    // Port and address are set before the RefreshControls call below, which displays them.
    // 0x7F000001 is 127.0.0.1.
    member_.port = ReadReceiveSetting("SCPPort", 104);
    bindAddress_ = ReadReceiveAddress("SCPIP", 0x7F000001);
    thread_.SetNotices(&ReplayPageNotices::Instance());
    PageList().push_back(this);
    chains_.AddGroupSlot();
    ApplyState(false);
    RefreshControls();
}

// Leaves the registry first, so that other pages searching Pages() no longer meet this one. The
// thread is stopped before Detach, while the page is still a member of its chain.
CPgSimulatorSCP::~CPgSimulatorSCP() {
    PageList().erase(std::remove(PageList().begin(), PageList().end(), this), PageList().end());
    UnregisterMainWnd(this);
    StopThread();
    Detach();
}

void CPgSimulatorSCP::Initialise() { RefreshControls(); }

// Every request to stop comes before StopAndWait, which blocks the caller until the thread is
// done. Only Shutdown depends on the thread running; the other steps are carried out either way.
void CPgSimulatorSCP::StopThread() {
    if (thread_.IsRunning()) (void)thread_.Shutdown();
    thread_.RequestStop();  // wakes whatever it still waits on
    ReplayPageNotices::Instance().AbortPending();
    thread_.StopAndWait();
}

void CPgSimulatorSCP::DoDataExchange(appframe::DataExchange& dx) {
    SimulatorPage::DoDataExchange(dx);
    // The two radio buttons stand for one value: runMode_ 0 is "Synchronize", anything else is "At
    // the end of this process".
    bool synchronize = runMode_ == 0;
    bool atEnd = runMode_ != 0;
    dx.Check(synchronize_, synchronize);
    dx.Check(atEnd_, atEnd);
    if (dx.Saving()) {
        runMode_ = synchronize ? 0 : 1;
        // Starts from the present port and is stored only if the exchange has not failed, so
        // refused input leaves member_.port as it was.
        int32_t port = member_.port;
        if (editing_) dx.Int(port_, port);
        else dx.IntRange(port_, port, 100, 65535);
        if (!dx.Failed()) member_.port = port;
        // When the field yields no address, the former bindAddress_ stays in force.
        if (const auto address = listen_->Address()) bindAddress_ = *address;
        CGuardedPtrList::Access access(ConnectionDataList(), &record_);
        record_.runMode = runMode_;
    } else {
        dx.Int(port_, member_.port);
        listen_->SetAddress(bindAddress_);
    }
}

// Keeps the page's choice and the record's relatedFrame equal, so a change of chosen_ must go
// through here. Null means that no window runs along.
void CPgSimulatorSCP::Choose(CChildFrame* frame) {
    chosen_ = frame;
    CGuardedPtrList::Access access(ConnectionDataList(), &record_);
    record_.relatedFrame = frame;
}

void CPgSimulatorSCP::ClearChoice() {
    runScu_->clear();
    Choose(nullptr);
}

// Lists the windows that have an SCU page, each labelled with its group and order, and selects the
// present choice again.
void CPgSimulatorSCP::RefreshRunScuList() {
    runScu_->clear();
    std::vector<RunScuCandidate> windows;
    for (CChildFrame* frame : ChildFrames()) {
        // The predicate below uses the frame's SCU page without a further test, so frames without
        // one must be dropped here.
        if (frame == nullptr || frame->ScuPage() == nullptr) continue;
        windows.push_back({frame, ReplayChainModel::GroupOrder(frame->ScuPage()->Member())});
    }
    // A window counts as taken if another SCP page chose it or any window of its chain. If windows
    // A and B form a chain and another page chose A, both are taken. This page's own choice is
    // skipped, so it does not block itself.
    const auto chosenElsewhere = [this](const void* window) {
        auto* frame = static_cast<CChildFrame*>(const_cast<void*>(window));
        for (CPgSimulatorSCP* other : Pages()) {
            if (other == this || other->chosen_ == nullptr) continue;
            if (other->chosen_ == frame || SameScuChain(other->chosen_->ScuPage(), frame->ScuPage())) return true;
        }
        return false;
    };
    std::vector<RunScuEntry> entries = BuildRunScuList(windows, chosenElsewhere);
    // The list sorts itself.
    std::stable_sort(entries.begin(), entries.end(), [](const RunScuEntry& a, const RunScuEntry& b) { return a.text < b.text; });
    // Order is by character, so a text starting with 10 comes before one starting with 2. The
    // window pointer travels as item data and is cast back to CChildFrame in the activated
    // handler.
    for (const RunScuEntry& e : entries)
        runScu_->addItem(QString::fromStdString(e.text), QVariant::fromValue(const_cast<void*>(e.window)));
    // findData gives -1 when the choice is not in the list, and index -1 shows no selection;
    // chosen_ itself is left unchanged.
    const int current = runScu_->findData(QVariant::fromValue(static_cast<void*>(chosen_)));
    runScu_->setCurrentIndex(current);
}

// Collects this page, then its later members, then its earlier ones: called on the second of
// three, it visits 2, 3, 1. Each walk ends at null or on returning to its own member, so a closed
// ring would end too.
std::vector<CPgSimulatorSCU*> CPgSimulatorSCP::ChosenScuPages() {
    std::vector<CPgSimulatorSCP*> members{this};
    for (ChainMember* m = member_.later; m != nullptr && m != &member_; m = m->later)
        members.push_back(static_cast<CPgSimulatorSCP*>(PageOf(m)));
    for (ChainMember* m = member_.earlier; m != nullptr && m != &member_; m = m->earlier)
        members.push_back(static_cast<CPgSimulatorSCP*>(PageOf(m)));
    std::vector<CPgSimulatorSCU*> pages;
    for (CPgSimulatorSCP* p : members) {
        // The stored pointer is checked with IsChildFrame before it is used, since nothing here
        // clears chosen_ when a window goes away.
        if (p->chosen_ == nullptr || !IsChildFrame(p->chosen_)) continue;
        if (CPgSimulatorSCU* scu = p->chosen_->ScuPage()) pages.push_back(scu);
    }
    return pages;
}

void CPgSimulatorSCP::Start() {
    if (!ReadControls()) return;
    if (thread_.IsRunning()) {
        appframe::ShowWarning(QStringLiteral("The SCP thread is busy"));
        return;
    }
    if (!ConfirmChainErrors()) return;
    // All chosen SCU pages are checked before the thread is given anything, so a busy one leaves
    // the state untouched.
    for (CPgSimulatorSCU* scu : ChosenScuPages()) {
        if (scu->Busy()) {
            appframe::ShowWarning(QStringLiteral("The related SCU thread is busy"));
            return;
        }
    }
    if (member_.port == 0) {
        appframe::ShowWarning(appframe::LoadString(61240));
        return;
    }
    thread_.SetPort(std::to_string(member_.port));
    thread_.SetBindAddress(bindAddress_);
    // The run begins at the chain's first record, whichever member's Start button was pressed.
    // Port and address are this page's own.
    thread_.SetConnections(&FirstPage()->Record());
    thread_.SetSendWaitTime(ReadReceiveSetting("SendWaitTime", 0));
    thread_.SetReceiveTimeout(ReadReceiveSetting("SCPTimeOut", 0));
    const bool started = thread_.Start(static_cast<ReplayPage*>(this));
    // SCU pages are taken over only if the thread did start. With started false, the ApplyState
    // calls below leave the whole chain idle.
    if (started)
        for (CPgSimulatorSCU* scu : ChosenScuPages()) scu->SetDriven(true);
    ApplyState(started);
    for (SimulatorPage* p : OtherMembers()) static_cast<CPgSimulatorSCP*>(p)->ApplyState(started);
}

void CPgSimulatorSCP::Stop() {
    StopThread();
    ApplyState(false);
    if (chosen_ != nullptr && IsChildFrame(chosen_) && chosen_->ScuPage() != nullptr) chosen_->ScuPage()->SetDriven(false);
    // Any member may have started the run, so the other members' threads are stopped too and their
    // SCU pages released.
    for (SimulatorPage* p : OtherMembers()) {
        auto* page = static_cast<CPgSimulatorSCP*>(p);
        page->StopThread();
        page->ApplyState(false);
        if (page->chosen_ != nullptr && IsChildFrame(page->chosen_) && page->chosen_->ScuPage() != nullptr)
            page->chosen_->ScuPage()->SetDriven(false);
    }
}

void CPgSimulatorSCP::Continue() {
    if (thread_.IsRunning()) thread_.Continue();
}

// Sets only the flag and the controls. Running() reports this flag, while ThreadRunning() asks the
// thread itself.
void CPgSimulatorSCP::ApplyState(bool running) {
    running_ = running;
    ApplySharedState(running);
    for (QWidget* w : std::initializer_list<QWidget*>{start_, port_, listen_, synchronize_, atEnd_, runScu_})
        w->setEnabled(!running);
    stop_->setEnabled(running);
    continue_->setEnabled(running);
}

void CPgSimulatorSCP::ThreadNotify(const std::string& text) {
    // One pass through the chain is over: the display of each member is reset and the thread goes
    // on.
    if (text == "CycleFinished") {
        progress_->setValue(0);
        status_->clear();
        for (SimulatorPage* p : OtherMembers()) {
            p->Progress()->setValue(0);
            p->StatusLine()->clear();
        }
        return;
    }
    // A client that did not play the connection to its end ("played k of n bursts: ..."): the
    // status line says how far it got, and the page goes on serving the next client.
    if (text.rfind("played ", 0) == 0) {
        progress_->setValue(0);
        status_->setText(QString::fromStdString(text));
        return;
    }
    // Any other text ends the run: the user sees it first, then Stop shuts down the whole chain.
    appframe::ShowWarning(QString::fromStdString(text));
    Stop();
}

}  // namespace sondrel
