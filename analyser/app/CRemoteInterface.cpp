/*
 * Builds a dialog that reads a remote host, port and login, fetches that server's device list
 * through the capture library and lets the user pick one entry. GetInterfaces fetches and fills
 * the list; accept turns the current row into a node of the fetched chain, or fetches first if
 * nothing was fetched yet. The dialog owns the chain in fetched_ until TakeDevices hands it out,
 * and chosen_ points into that same chain. Settings are loaded in the constructor and saved by
 * GetInterfaces and accept.
 */
#include "analyser/app/CRemoteInterface.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "appframe/Boxes.h"

namespace sondrel {

CRemoteInterface::CRemoteInterface(CWpcapLibrary* library,
                                   std::map<std::string, CWinpcapCapture::RemoteCredentials>* credentials,
                                   int32_t listedDevices, QWidget* parent)
    : QDialog(parent), library_(library), credentials_(credentials), listed_(listedDevices) {
    setObjectName(QStringLiteral("CRemoteInterface"));
    setWindowTitle(QStringLiteral("Add Remote Interfaces"));
    auto* layout = new QGridLayout(this);
    auto* hostBox = new QGroupBox(QStringLiteral("Remote host (RPCAP passive mode)"), this);
    auto* hostGrid = new QGridLayout(hostBox);
    host_ = new QLineEdit(hostBox);
    host_->setObjectName(QStringLiteral("id1238"));
    port_ = new QLineEdit(hostBox);
    port_->setObjectName(QStringLiteral("id1239"));
    hostGrid->addWidget(new QLabel(QStringLiteral("Host:"), hostBox), 0, 0);
    hostGrid->addWidget(host_, 0, 1);
    hostGrid->addWidget(new QLabel(QStringLiteral("Port:"), hostBox), 1, 0);
    hostGrid->addWidget(port_, 1, 1);
    hostGrid->addWidget(new QLabel(QStringLiteral("Default Port: 2002"), hostBox), 2, 1);
    hostGrid->addWidget(new QLabel(QStringLiteral("Exclude this port in your capture fileter using: not port xxx"), hostBox), 3, 0, 1, 2);
    layout->addWidget(hostBox, 0, 0);
    auto* authBox = new QGroupBox(QStringLiteral("Authentication"), this);
    auto* authGrid = new QGridLayout(authBox);
    authentication_ = new QCheckBox(QStringLiteral("Authentication"), authBox);
    authentication_->setObjectName(QStringLiteral("id1242"));
    user_ = new QLineEdit(authBox);
    user_->setObjectName(QStringLiteral("id1240"));
    password_ = new QLineEdit(authBox);
    password_->setObjectName(QStringLiteral("id1241"));
    password_->setEchoMode(QLineEdit::Password);
    authGrid->addWidget(authentication_, 0, 0, 1, 2);
    authGrid->addWidget(new QLabel(QStringLiteral("Username:"), authBox), 1, 0);
    authGrid->addWidget(user_, 1, 1);
    authGrid->addWidget(new QLabel(QStringLiteral("Password:"), authBox), 2, 0);
    authGrid->addWidget(password_, 2, 1);
    layout->addWidget(authBox, 0, 1);
    autoGet_ = new QCheckBox(QStringLiteral("Automatically getting interfaces while starting up"), this);
    autoGet_->setObjectName(QStringLiteral("id1252"));
    layout->addWidget(autoGet_, 1, 0, 1, 2);
    auto* get = new QPushButton(QStringLiteral("Get Interfaces"), this);
    get->setObjectName(QStringLiteral("id1244"));
    layout->addWidget(get, 2, 0);
    layout->addWidget(new QLabel(QStringLiteral("Interfaces:"), this), 3, 0);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("id1243"));
    layout->addWidget(list_, 4, 0, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons, 5, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &CRemoteInterface::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRemoteInterface::reject);
    connect(get, &QPushButton::clicked, this, &CRemoteInterface::GetInterfaces);
    connect(authentication_, &QCheckBox::toggled, this, [this](bool on) {
        user_->setEnabled(on);
        password_->setEnabled(on);
    });

    settings_ = capture::LoadRemoteSettings();
    host_->setText(QString::fromStdString(settings_.host));
    port_->setText(QString::fromStdString(settings_.port));
    user_->setText(QString::fromStdString(settings_.user));
    password_->setText(QString::fromStdString(settings_.password));
    authentication_->setChecked(settings_.authentication != 0);
    autoGet_->setChecked(settings_.autoGet != 0);
    // Set here as well as in the toggled handler: setChecked emits toggled only when the state
    // changes, so a stored 0 on the unchecked box would leave both fields enabled.
    user_->setEnabled(settings_.authentication != 0);
    password_->setEnabled(settings_.authentication != 0);
}

// Releases a chain that nobody took; after TakeDevices fetched_ is null and there is nothing to
// free.
CRemoteInterface::~CRemoteInterface() { FreeFetched(); }

// chosen_ is a node inside the fetched chain, so it must be cleared together with it or it would
// dangle.
void CRemoteInterface::FreeFetched() {
    if (fetched_ != nullptr && library_ != nullptr && library_->pcap_freealldevs != nullptr) library_->pcap_freealldevs(fetched_);
    fetched_ = nullptr;
    chosen_ = nullptr;
}

// Passes ownership to the caller, who must then free the chain. chosen_ is left as it is, since
// its node lives on in the chain handed over.
pcap_if_t* CRemoteInterface::TakeDevices() {
    pcap_if_t* list = fetched_;
    fetched_ = nullptr;
    return list;
}

void CRemoteInterface::ReadControls() {
    settings_.host = host_->text().toStdString();
    settings_.port = port_->text().toStdString();
    settings_.user = user_->text().toStdString();
    settings_.password = password_->text().toStdString();
    settings_.authentication = authentication_->isChecked() ? 1 : 0;
    settings_.autoGet = autoGet_->isChecked() ? 1 : 0;
}

bool CRemoteInterface::FetchDevices(bool silent) {
    if (library_ == nullptr) return false;
    ReadControls();
    // The old chain goes before fetched_ is overwritten, otherwise it would leak. A failed fetch
    // therefore also leaves no older list behind.
    FreeFetched();
    std::string error;
    fetched_ = capture::FetchRemoteDevices(*library_, settings_, credentials_, error);
    if (fetched_ == nullptr && !silent && !error.empty()) {
        // The prefix is added only where remote capture is available; otherwise the error text is
        // shown alone.
        const QString text = capture::RemoteCaptureAvailable(*library_)
                                 ? QStringLiteral("Erro in finding devices: %1").arg(QString::fromStdString(error))
                                 : QString::fromStdString(error);
        appframe::ShowWarning(text);
    }
    return fetched_ != nullptr;
}

void CRemoteInterface::GetInterfaces() {
    list_->clear();
    ReadControls();
    // Saved before the fetch, so the entries are kept even when the server does not answer.
    capture::SaveRemoteSettings(settings_);
    if (!FetchDevices(false)) return;
    // Numbering goes on from the devices already listed elsewhere: with listed_ = 3 the first
    // remote entry reads "4.". Rows follow the order of the chain, which lets accept find the node
    // by its row.
    int32_t n = listed_;
    for (pcap_if_t* d = fetched_; d != nullptr; d = d->next) {
        QString entry = QStringLiteral("%1. %2").arg(++n).arg(d->name != nullptr ? QString::fromLocal8Bit(d->name) : QStringLiteral("No name"));
        if (d->description != nullptr) entry += QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(d->description));
        list_->addItem(entry);
    }
}

void CRemoteInterface::accept() {
    ReadControls();
    capture::SaveRemoteSettings(settings_);
    // Without an earlier fetch OK fetches now, and chosen_ stays null because no row was picked.
    // The dialog closes even if that fetch fails, so TakeDevices may return null after OK.
    if (fetched_ != nullptr) chosen_ = PcapDeviceAt(fetched_, list_->currentRow());
    else FetchDevices(false);
    QDialog::accept();
}

void CRemoteInterface::reject() {
    FreeFetched();
    QDialog::reject();
}

}  // namespace sondrel
