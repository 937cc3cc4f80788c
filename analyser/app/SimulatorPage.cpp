/*
 * Keeps three things in step for a simulator page: its widgets, the replay record it registers in
 * the connection list, and its place in a chain. Typed paths go through ReadControls and
 * DoDataExchange into record_. Clicks on the chain boxes go to chains_, whose changed callback
 * comes back to OnChainChanged, which turns the member links into record links and refreshes the
 * widgets. Writes to the registered record are made under an Access on the list. Load fills the
 * record with pointers to bursts it does not own, Release drops them, and Detach takes the page
 * out of the chain and the registries.
 */
#include "analyser/app/SimulatorPage.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "analyser/app/CChildFrame.h"
#include "analyser/app/CErrorDlg.h"
#include "analyser/app/Ipv4Edit.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "appframe/FileDialogs.h"
#include "appframe/ScrollingPane.h"
#include "core/CIniStore.h"

namespace sondrel {

QString ControlName(int32_t id) { return QStringLiteral("id%1").arg(id); }

int32_t ReadReceiveSetting(const char* key, int32_t fallback) {
    CIniStore* ini = CIniStore::GetInstance();
    int32_t value = fallback;
    if (ini == nullptr) return fallback;
    // The thread's previous setting is kept and put back after the read, so a missing key changes
    // nothing for later reads.
    const int32_t show = CIniStore::SetThreadShowErrors(0);
    // Any result but 1 sets the fallback again, whatever the call left in value.
    if (ini->ReadInt("Receive Default Setting", key, &value) != 1) value = fallback;
    CIniStore::SetThreadShowErrors(show);
    return value;
}

uint32_t ReadReceiveAddress(const char* key, uint32_t fallback) {
    CIniStore* ini = CIniStore::GetInstance();
    if (ini == nullptr) return fallback;
    std::string text;
    const int32_t show = CIniStore::SetThreadShowErrors(0);
    const bool read = ini->ReadString("Receive Default Setting", key, &text) == 1;
    CIniStore::SetThreadShowErrors(show);
    // Text that was read but does not parse as a dotted address gives the fallback too.
    return read ? ParseDotted(text).value_or(fallback) : fallback;
}

SimulatorPage::SimulatorPage(const QString& title, ReplayChainModel& chains, const ControlIds& ids, QWidget* parent)
    : PropertyPage(title, parent), chains_(chains) {
    // Names the widget after its id, so id 1195 becomes "id1195", and hands it back with its own
    // type for the member pointer.
    const auto make = [](auto* widget, int32_t id) {
        widget->setObjectName(ControlName(id));
        return widget;
    };
    // The controls scroll where the connection window is smaller than they need (a laptop screen
    // at scale factor 2): the window fits its main window's area.
    auto* controls = new QWidget(this);
    grid_ = new QGridLayout(controls);
    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->addWidget(new appframe::ScrollingPane(controls, this));
    // The shared controls are made as children of the page and not placed here; adding one to
    // grid_ makes it a child of the scrolled widget.
    status_ = make(new QLabel(QStringLiteral("Ready"), this), ids.status);
    status_->setFrameShape(QFrame::StyledPanel);
    status_->setMinimumWidth(360);
    progress_ = make(new QProgressBar(this), ids.progress);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    joint_ = make(new QCheckBox(QStringLiteral("Joint Connection"), this), ids.joint);
    first_ = make(new QCheckBox(QStringLiteral("First Connection"), this), ids.first);
    groupOrder_ = make(new QLineEdit(this), ids.groupOrder);
    groupOrder_->setReadOnly(true);
    groupOrder_->setMaximumWidth(80);
    reset_ = make(new QPushButton(QStringLiteral("Reset"), this), ids.reset);
    received_ = make(new QLineEdit(this), ids.received);
    sent_ = make(new QLineEdit(this), ids.sent);
    receivedBrowse_ = make(new QPushButton(QStringLiteral("..."), this), ids.receivedBrowse);
    sentBrowse_ = make(new QPushButton(QStringLiteral("..."), this), ids.sentBrowse);

    // PageOf casts owner back to SimulatorPage, so it must be set before the chain model can
    // report a change of this member.
    member_.owner = this;
    // The chain models reach the pages through their members' owners.
    chains_.changed = [](ChainMember& m) { PageOf(&m)->OnChainChanged(); };
    // clicked comes from the user alone and not from setChecked, so RefreshControls can set the
    // boxes without calling back into the chain model.
    connect(first_, &QCheckBox::clicked, this, [this](bool checked) { chains_.SetFirst(member_, checked); });
    connect(joint_, &QCheckBox::clicked, this, [this](bool checked) { chains_.SetJoint(member_, checked); });
    connect(reset_, &QPushButton::clicked, this, [this] {
        chains_.Reset(member_);
        RefreshControls();
    });
    connect(receivedBrowse_, &QPushButton::clicked, this, [this] { Browse(received_); });
    connect(sentBrowse_, &QPushButton::clicked, this, [this] { Browse(sent_); });
    // textEdited is likewise not sent for setText, so a refresh does not read the fields back
    // while it fills them.
    for (QLineEdit* edit : {received_, sent_}) connect(edit, &QLineEdit::textEdited, this, [this] { ReadControls(true); });

    (void)RegisterConnectionData(&record_);
    RegisterMainWnd(this);
    // Each page sets the same static handler, so setting it again changes nothing.
    ReplayPageNotices::Instance().SetFrameHandler(&SimulatorFrames());
}

SimulatorPage::~SimulatorPage() { Detach(); }

// Can be called more than once: the flag makes the destructor's call do nothing if the page was
// detached before. The chain is left while record_ is still registered, because OnChainChanged
// opens an Access on it.
void SimulatorPage::Detach() {
    if (detached_) return;
    detached_ = true;
    UnregisterMainWnd(this);
    chains_.Leave(member_);
    UnregisterConnectionData(&record_);
}

// The burst arrays are kept as pointers, not copied, so they must live until Release or the next
// Load. Without a frame the window number is -1.
void SimulatorPage::Load(CChildFrame* frame, const TcpBurstArray* send, const TcpBurstArray* expect,
                         const std::string& errors) {
    frame_ = frame;
    member_.windowNumber = frame != nullptr ? frame->FrameNumber() : -1;
    {
        CGuardedPtrList::Access access(ConnectionDataList(), &record_);
        record_.connectionFrame = frame;
        record_.sendBursts = send;
        record_.receiveBursts = expect;
        record_.errorText = errors;
        record_.previous = nullptr;
        record_.next = nullptr;
    }
    // member_ holds the same neighbours as record_, as chain members instead of records, so both
    // pairs of links are cleared together.
    member_.earlier = nullptr;
    member_.later = nullptr;
    RefreshControls();
}

void SimulatorPage::Release() {
    CGuardedPtrList::Access access(ConnectionDataList(), &record_);
    record_.sendBursts = nullptr;
    record_.receiveBursts = nullptr;
}

void SimulatorPage::showEvent(QShowEvent* event) {
    PropertyPage::showEvent(event);
    if (initialised_) return;
    // Set before the call, so a show event that arrives during Initialise does not run it again.
    initialised_ = true;
    Initialise();
}

void SimulatorPage::DoDataExchange(appframe::DataExchange& dx) {
    QString receivedPath = QString::fromStdString(record_.receivedLogPath);
    QString sentPath = QString::fromStdString(record_.sentLogPath);
    dx.Text(received_, receivedPath);
    dx.Text(sent_, sentPath);
    // The check states go through locals that are not stored when saving: the chain flags change
    // through chains_ on a click, and this exchange only displays them.
    bool joint = member_.joint;
    bool first = member_.first;
    dx.Check(joint_, joint);
    dx.Check(first_, first);
    if (dx.Saving()) {
        CGuardedPtrList::Access access(ConnectionDataList(), &record_);
        record_.receivedLogPath = receivedPath.toStdString();
        record_.sentLogPath = sentPath.toStdString();
    } else {
        groupOrder_->setText(QString::fromStdString(ReplayChainModel::GroupOrder(member_)));
    }
}

void SimulatorPage::OnChainChanged() {
    {
        CGuardedPtrList::Access access(ConnectionDataList(), &record_);
        // In a chain A, B, C, page B gets A's record as previous and C's as next; at either end
        // PageOf(nullptr) gives null and so does the link.
        SimulatorPage* earlier = PageOf(member_.earlier);
        SimulatorPage* later = PageOf(member_.later);
        record_.previous = earlier != nullptr ? &earlier->record_ : nullptr;
        record_.next = later != nullptr ? &later->record_ : nullptr;
    }
    RefreshControls();
}

std::vector<SimulatorPage*> SimulatorPage::OtherMembers() {
    std::vector<SimulatorPage*> pages;
    if (!member_.joint) return pages;
    for (ChainMember* m : ReplayChainModel::Members(member_))
        if (m != &member_) pages.push_back(PageOf(m));
    return pages;
}

SimulatorPage* SimulatorPage::FirstPage() { return PageOf(ReplayChainModel::FirstOf(member_)); }

// Texts are joined in the order of Members, skipping empty ones: "x", "" and "y" give
// "x\r\ny\r\n". With no text at all the answer is true and no dialog opens.
bool SimulatorPage::ConfirmChainErrors() {
    std::string errors;
    for (ChainMember* m : ReplayChainModel::Members(member_)) {
        const std::string& text = PageOf(m)->record_.errorText;
        if (!text.empty()) errors += text + "\r\n";
    }
    if (errors.empty()) return true;
    CErrorDlg dialog(this);
    dialog.SetText(QStringLiteral("Following errors occurred while parsing the sniffer file.\r\nThe simulation may cause "
                                  "problem to you network, you'd better to isolate this computer and the simulation peer "
                                  "from your network before the simulation.\r\n Continue?\r\n\r\n") +
                   QString::fromStdString(errors));
    return dialog.exec() == QDialog::Accepted;
}

void SimulatorPage::ApplySharedState(bool running) {
    for (QWidget* w : std::initializer_list<QWidget*>{joint_, first_, reset_, received_, sent_, receivedBrowse_, sentBrowse_})
        w->setEnabled(!running);
    status_->clear();
    progress_->setValue(0);
}

void SimulatorPage::ShowProgress(int32_t total, int32_t position, const std::string& text) {
    // A negative total counts as 0, which keeps the clamp's bounds in order: total 10 with
    // position 12 shows 10. A range of 0 to 0 makes Qt draw a busy bar.
    progress_->setRange(0, std::max(total, 0));
    progress_->setValue(std::clamp(position, 0, std::max(total, 0)));
    status_->setText(QString::fromStdString(text));
}

void SimulatorPage::Browse(QLineEdit* edit) {
    appframe::FileDialogOptions options;
    options.open = false;
    options.initialName = edit->text();
    const QString current = QDir::currentPath();
    const std::optional<QString> chosen = appframe::GetFileName(this, options);
    if (!chosen) return;
    QDir::setCurrent(current);
    edit->setText(*chosen);
    // setText sends no textEdited, so the chosen path is carried into record_ here.
    ReadControls(true);
}

}  // namespace sondrel
