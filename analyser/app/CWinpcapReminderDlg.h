// "WinPcap Reminder": the capture library is missing; a link to where it can be had, and "Do not
// remind me again" (saved as Winpcap/RemindMe of the user's settings).
#pragma once

#include <QDialog>

class QCheckBox;

namespace appframe {
class HyperlinkStatic;
}

namespace sondrel {

class CWinpcapReminderDlg : public QDialog {
    Q_OBJECT
public:
    // remindMe: the value read, which presets the check box.
    explicit CWinpcapReminderDlg(int32_t remindMe, QWidget* parent = nullptr);

    // Winpcap/RemindMe, 0 when missing or not a number.
    static int32_t ReadRemindMe();
    // Where the library can be had (Winpcap/DownloadLink, libpcap's site when not set).
    static QString DownloadLink();

    void accept() override;

    appframe::HyperlinkStatic* Link() const { return link_; }
    QCheckBox* DoNotRemind() const { return check_; }

private:
    appframe::HyperlinkStatic* link_ = nullptr;
    QCheckBox* check_ = nullptr;
};

}  // namespace sondrel
