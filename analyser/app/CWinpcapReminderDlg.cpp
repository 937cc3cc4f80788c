/*
 * Shows the reminder that the capture library is missing and keeps its settings. The value from
 * ReadRemindMe goes into the constructor to preset the check box, and accept writes the box back,
 * so closing the dialog without OK leaves the stored value alone.
 */
#include "analyser/app/CWinpcapReminderDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QSettings>
#include <QVBoxLayout>

#include "appframe/HyperlinkStatic.h"

namespace sondrel {

namespace {
QSettings Profile() { return QSettings(QStringLiteral("Palindor"), QStringLiteral("Sondrel")); }
}  // namespace

CWinpcapReminderDlg::CWinpcapReminderDlg(int32_t remindMe, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CWinpcapReminderDlg"));
    setWindowTitle(QStringLiteral("WinPcap Reminder"));
    auto* layout = new QVBoxLayout(this);
    const QString link = DownloadLink();
    link_ = new appframe::HyperlinkStatic(
        QStringLiteral("You must install WinPcap to do WinPcap capture, please click here to go to %1 to download a free "
                       "WinPcap and install it")
            .arg(link),
        this);
    link_->setObjectName(QStringLiteral("id1184"));
    link_->setWordWrap(true);
    link_->SetLink(link);
    layout->addWidget(link_);
    check_ = new QCheckBox(QStringLiteral("Do not remind me again"), this);
    check_->setObjectName(QStringLiteral("id1183"));
    // Only 1 ticks the box; a stored 2 shows it clear, and OK then saves 0.
    check_->setChecked(remindMe == 1);
    layout->addWidget(check_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CWinpcapReminderDlg::accept);
}

int32_t CWinpcapReminderDlg::ReadRemindMe() {
    bool ok = false;
    const int32_t value = Profile().value(QStringLiteral("Winpcap/RemindMe")).toInt(&ok);
    return ok ? value : 0;
}

QString CWinpcapReminderDlg::DownloadLink() {
    const QString link = Profile().value(QStringLiteral("Winpcap/DownloadLink")).toString();
    // A link stored as an empty text counts as not set.
    return link.isEmpty() ? QStringLiteral("https://www.tcpdump.org/") : link;
}

void CWinpcapReminderDlg::accept() {
    // The temporary settings object lasts for this statement, and its destructor writes pending
    // changes out before the dialog closes.
    Profile().setValue(QStringLiteral("Winpcap/RemindMe"), check_->isChecked() ? 1 : 0);
    QDialog::accept();
}

}  // namespace sondrel
