/*
 * Runs the relay thread from a settings page. The public fields are the settings; DoDataExchange
 * moves them to and from the controls, and each command that needs them first calls
 * UpdateData(true). Start checks the settings, prepares the output folder, configures thread_ and
 * starts it, then ApplyState locks the controls. The run ends through Stop or through
 * ThreadNotify, and both join the thread before unlocking the page.
 */
#include "analyser/app/CGatewayCapturePg.h"

#include <algorithm>

#include <QDialog>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "analyser/app/GatewayFolder.h"
#include "analyser/app/Ipv4Edit.h"
#include "analyser/app/LocalAddresses.h"
#include "appframe/Boxes.h"
#include "appframe/FolderPickerDlg.h"
#include "appframe/StringTable.h"

namespace sondrel {

namespace {

QString ObjectName(int32_t id) { return QStringLiteral("id%1").arg(id); }

// Tested on the full 32-bit number, before Start narrows it to 16 bits: 70000 would otherwise turn
// into port 4464.
bool ValidPort(int32_t port) { return port > 0 && port <= 65535; }

}  // namespace

CGatewayCapturePg::CGatewayCapturePg(QWidget* parent) : PropertyPage(QStringLiteral("Gateway Capture"), parent) {
    setObjectName(QStringLiteral("CGatewayCapturePg"));
    // Hands the widget back with its own type, so that creating, naming and, for number fields,
    // adding the validator can be nested in one expression.
    const auto make = [](auto* widget, int32_t id) {
        widget->setObjectName(ObjectName(id));
        return widget;
    };
    const auto digits = [this](QLineEdit* edit) {
        // Keeps signs and letters out but does not check the range: 0 or 65536 can be typed, and
        // Start refuses them as ports.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), edit));
        return edit;
    };
    auto* layout = new QGridLayout(this);

    auto* listening = new QGroupBox(QStringLiteral("SCU-->Gateway Capture Daemon"), this);
    auto* lg = new QGridLayout(listening);
    local_ = make(new Ipv4Edit(listening), 1147);
    next_ = make(new QPushButton(QStringLiteral(">"), listening), 1152);
    next_->setFixedWidth(28);
    // Stays hidden until Initialise knows that there is more than one address to step through.
    next_->hide();
    listenPort_ = digits(make(new QLineEdit(listening), 1150));
    listenTimeout_ = digits(make(new QLineEdit(listening), 1154));
    lg->addWidget(new QLabel(QStringLiteral("IP address:"), listening), 0, 0);
    lg->addWidget(local_, 0, 1);
    lg->addWidget(next_, 0, 2);
    lg->addWidget(new QLabel(QStringLiteral("Port:"), listening), 1, 0);
    lg->addWidget(listenPort_, 1, 1);
    lg->addWidget(new QLabel(QStringLiteral("Timeout:"), listening), 2, 0);
    lg->addWidget(listenTimeout_, 2, 1);

    auto* towards = new QGroupBox(QStringLiteral("Gateway Capture Daemon-->SCP"), this);
    auto* tg = new QGridLayout(towards);
    remote_ = make(new Ipv4Edit(towards), 1148);
    scpPort_ = digits(make(new QLineEdit(towards), 1149));
    scpTimeout_ = digits(make(new QLineEdit(towards), 1156));
    tg->addWidget(new QLabel(QStringLiteral("IP address:"), towards), 0, 0);
    tg->addWidget(remote_, 0, 1);
    tg->addWidget(new QLabel(QStringLiteral("Port:"), towards), 1, 0);
    tg->addWidget(scpPort_, 1, 1);
    tg->addWidget(new QLabel(QStringLiteral("Timeout:"), towards), 2, 0);
    tg->addWidget(scpTimeout_, 2, 1);

    int row = 0;
    layout->addWidget(listening, row, 0);
    // Both groups share row 0; row moves on only after the second.
    layout->addWidget(towards, row++, 1);
    folder_ = make(new QLineEdit(this), 1099);
    browse_ = make(new QPushButton(QStringLiteral("..."), this), 1169);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(QStringLiteral("Output Folder:"), this));
    folderRow->addWidget(folder_, 1);
    folderRow->addWidget(browse_);
    layout->addLayout(folderRow, row++, 0, 1, 2);
    status_ = make(new QLabel(QStringLiteral("Ready"), this), 1151);
    status_->setFrameShape(QFrame::StyledPanel);
    status_->setMinimumWidth(360);
    layout->addWidget(status_, row++, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    start_ = make(new QPushButton(QStringLiteral("Start"), this), 1167);
    start_->setDefault(true);
    stop_ = make(new QPushButton(QStringLiteral("Stop"), this), 1168);
    analyze_ = make(new QPushButton(QStringLiteral("Analyze"), this), 1170);
    buttons->addStretch(1);
    for (QPushButton* b : {start_, stop_, analyze_}) buttons->addWidget(b);
    layout->addLayout(buttons, row++, 0, 1, 2);
    // row is 4 by now, one below the last row used, so this empty row takes the spare height.
    layout->setRowStretch(row, 1);

    connect(next_, &QPushButton::clicked, this, &CGatewayCapturePg::NextAddress);
    connect(browse_, &QPushButton::clicked, this, &CGatewayCapturePg::BrowseFolder);
    connect(start_, &QPushButton::clicked, this, &CGatewayCapturePg::Start);
    connect(stop_, &QPushButton::clicked, this, &CGatewayCapturePg::Stop);
    connect(analyze_, &QPushButton::clicked, this, &CGatewayCapturePg::Analyze);

    thread_.SetNotices(&ReplayPageNotices::Instance());
    RegisterMainWnd(this);
}

// The thread was started with a pointer to this page, so it has to be finished before the page
// goes. The registration made in the constructor is undone first.
CGatewayCapturePg::~CGatewayCapturePg() {
    UnregisterMainWnd(this);
    JoinThread();
}

// Serves a running relay as well as one that has ended by itself, in which case Shutdown is
// skipped. The caller is held up until the thread has finished.
void CGatewayCapturePg::JoinThread() {
    if (thread_.IsRunning()) (void)thread_.Shutdown();
    thread_.RequestStop();  // wakes whatever it still waits on
    thread_.StopAndWait();
}

void CGatewayCapturePg::showEvent(QShowEvent* event) {
    PropertyPage::showEvent(event);
    // Done at the first showing, not in the constructor, so that settings assigned to the public
    // fields in between reach the controls. Later showings keep what the user has typed.
    if (!initialised_) Initialise();
}

void CGatewayCapturePg::Initialise() {
    initialised_ = true;
    addresses_ = {0x7F000001};
    // The loopback address is in the list already, and an address reported twice is entered once,
    // so that NextAddress does not stop at the same one again.
    for (const uint32_t a : LocalIpv4Addresses())
        if (std::find(addresses_.begin(), addresses_.end(), a) == addresses_.end()) addresses_.push_back(a);
    shown_ = listenAddress;
    next_->setVisible(addresses_.size() >= 2);
    ApplyState(true);
    PropertyPage::UpdateData(false);
}

void CGatewayCapturePg::DoDataExchange(appframe::DataExchange& dx) {
    if (dx.Saving()) {
        // An address that cannot be read is no error here: shown_ and listenAddress keep their
        // earlier value. The SCP's address below has no such fallback and fails the exchange.
        if (const auto a = local_->Address()) shown_ = listenAddress = *a;
        dx.Custom(remote_, [this] {
            const auto a = remote_->Address();
            if (!a) return QStringLiteral("Input IP address.");
            scpAddress = *a;
            return QString();
        });
    } else {
        local_->SetAddress(shown_);
        remote_->SetAddress(scpAddress);
    }
    dx.Int(listenPort_, listenPort);
    dx.Int(listenTimeout_, listenTimeout);
    dx.Int(scpPort_, scpPort);
    dx.Int(scpTimeout_, scpTimeout);
    // The exchange works on a QString while the setting is a std::string, hence the copy, which is
    // written back only when saving.
    QString folder = QString::fromStdString(outputFolder);
    dx.Text(folder_, folder);
    if (dx.Saving()) outputFolder = folder.toStdString();
}

void CGatewayCapturePg::NextAddress() {
    if (addresses_.size() < 2) return;
    // Reads the other fields too, and sets shown_ to the address now in the field, so the step
    // starts from what the user sees.
    if (!PropertyPage::UpdateData(true)) return;
    const auto at = std::find(addresses_.begin(), addresses_.end(), shown_);
    // Goes round in a circle: with three addresses the third leads back to the first. A typed
    // address that is not in the list leads to the first as well.
    shown_ = at == addresses_.end() || std::next(at) == addresses_.end() ? addresses_.front() : *std::next(at);
    listenAddress = shown_;
    local_->SetAddress(shown_);
}

// The checks that only refuse come before the folder is touched, so a busy thread or a bad port
// never costs the user any files. Emptying needs an explicit OK; any other answer leaves
// everything as it was.
void CGatewayCapturePg::Start() {
    if (!PropertyPage::UpdateData(true)) return;
    if (thread_.IsRunning()) {
        appframe::ShowWarning(QStringLiteral("The SCP thread is busy"));
        return;
    }
    if (!ValidPort(listenPort) || !ValidPort(scpPort)) {
        appframe::ShowWarning(appframe::LoadString(61240));
        return;
    }
    const std::filesystem::path folder(outputFolder);
    if (!IsExistingFolder(folder)) {
        appframe::ShowError(QStringLiteral("Output Folder is not valid"));
        return;
    }
    if (!IsEmptyFolder(folder)) {
        if (appframe::ShowBox(appframe::WarningCaption(), QStringLiteral("Output Folder is not empty, empty it?"),
                              DcmMbOkCancel | DcmMbIconWarning) != DcmIdOk)
            return;
        if (!EmptyFolder(folder)) {
            appframe::ShowError(QStringLiteral("Could not empty the output folder"));
            return;
        }
    }
    std::string prefix = outputFolder;
    // "/data/out" becomes "/data/out/", so a file name can follow directly; a folder that already
    // ends in a slash is left alone.
    if (prefix.back() != '/') prefix += '/';
    thread_.SetPort(std::to_string(listenPort));
    thread_.SetBindAddress(listenAddress);
    thread_.SetReceiveTimeout(listenTimeout);
    thread_.SetGateway(static_cast<uint16_t>(scpPort), scpAddress, scpTimeout, prefix);
    const bool started = thread_.Start(static_cast<ReplayPage*>(this));
    // If the start failed the page stays idle and can be used again. The status text has to be set
    // after this call, because ApplyState clears it.
    ApplyState(!started);
    if (started) status_->setText(QStringLiteral("Started"));
}

void CGatewayCapturePg::Stop() {
    JoinThread();
    ApplyState(true);
}

void CGatewayCapturePg::Analyze() {
    if (!PropertyPage::UpdateData(true)) return;
    const std::filesystem::path folder(outputFolder);
    if (!outputFolder.empty() && IsExistingFolder(folder) && !IsEmptyFolder(folder)) {
        // Set before the sheet is closed, since the request travels in this flag and not in the
        // sheet's result. Without a sheet the flag is all that changes.
        analyseRequested = true;
        if (sheet_ != nullptr) sheet_->reject();
        return;
    }
    appframe::ShowError(QStringLiteral("Not valid path or file to import"));
}

void CGatewayCapturePg::BrowseFolder() {
    const QString current = QDir::currentPath();
    const std::optional<QString> chosen = appframe::FolderPickerDlg::PickFolder(folder_->text(), window());
    if (!chosen) return;
    // Puts back the working directory noted before the picker opened, so that a choice made there
    // does not shift relative paths. The chosen folder goes only into the field; outputFolder
    // follows at the next UpdateData(true).
    QDir::setCurrent(current);
    folder_->setText(*chosen);
}

// Stop is enabled exactly when the other controls are not, so the settings cannot be edited during
// a run. The status line is cleared in both directions.
void CGatewayCapturePg::ApplyState(bool idle) {
    idle_ = idle;
    for (QWidget* w : std::initializer_list<QWidget*>{start_, local_, remote_, next_, listenPort_, listenTimeout_, scpPort_,
                                                      scpTimeout_, folder_, browse_, analyze_})
        w->setEnabled(idle);
    stop_->setEnabled(!idle);
    status_->clear();
}

void CGatewayCapturePg::ThreadNotify(const std::string& text) {
    // "CycleFinished" marks an ordinary end and is not shown; any other text is a message for the
    // user. Both lead to the same clean-up.
    if (text != "CycleFinished") appframe::ShowWarning(QString::fromStdString(text));
    // Joined before the recording is asked about, so that the thread can no longer change the
    // answer, and before ApplyState makes Start available again.
    JoinThread();
    ApplyState(true);
    // A reset's notice has said already why the recording is incomplete.
    if (!thread_.RecordingComplete() && thread_.IncompleteReason().empty())
        appframe::ShowWarning(QStringLiteral("The recording is incomplete: bursts that could not be written to the output "
                                             "folder are missing there."));
}

void CGatewayCapturePg::ShowStatus(const std::string& text) { status_->setText(QString::fromStdString(text)); }

}  // namespace sondrel
