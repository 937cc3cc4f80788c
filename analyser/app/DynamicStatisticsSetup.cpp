/*
 * Runs the capture statistics window modally, filling its filter settings from the INI store first
 * and writing them back after it closes. When the window's library is not loaded, a reminder
 * dialog may appear instead and the settings are neither read nor written.
 */
#include "analyser/app/DynamicStatisticsSetup.h"

#include "analyser/app/CWinpcapReminderDlg.h"
#include "core/CIniStore.h"

namespace sondrel {

namespace {
const char* kSection = "Winpcap Capture";
}  // namespace

void RunDynamicStatistics(QWidget* parent, DynamicStatisticsOptions options) {
    CDynamicStatistics window(std::move(options), parent);
    if (!window.IsLibraryLoaded()) {
        const int32_t remindMe = CWinpcapReminderDlg::ReadRemindMe();
        // With a value of 1 the reminder is skipped, and the command ends without showing any
        // window.
        if (remindMe != 1) {
            CWinpcapReminderDlg reminder(remindMe, parent);
            reminder.exec();
        }
        return;
    }
    CIniStore* ini = CIniStore::GetInstance();
    if (ini != nullptr) {
        // The previous setting is kept and restored after the reads, so the change lasts only for
        // them.
        const int32_t show = CIniStore::SetThreadShowErrors(0);
        std::string text;
        int32_t value = 0;
        // A field is replaced only when its read returns 1; otherwise it keeps the value the
        // window was built with.
        if (ini->ReadString(kSection, "Interface", &text) == 1) window.interfaceName = text;
        if (ini->ReadInt(kSection, "DSFilterIP", &value) == 1) window.filterIp = static_cast<uint32_t>(value);
        if (ini->ReadString(kSection, "DSFilterPort", &text) == 1) window.filterPortText = text;
        if (ini->ReadString(kSection, "DSAdditionalFilter", &text) == 1) window.additionalFilter = text;
        if (ini->ReadInt(kSection, "DSFilterExcludeLocalIPs", &value) == 1) window.excludeLocalIps = value;
        CIniStore::SetThreadShowErrors(show);
    }
    window.exec();
    if (ini == nullptr) return;
    ini->WriteString(kSection, "Interface", window.interfaceName);
    // The store takes a signed number, so 0xFFFFFFFF is written as -1, and the cast on reading
    // restores the same bits.
    ini->WriteInt(kSection, "DSFilterIP", static_cast<int32_t>(window.filterIp));
    ini->WriteString(kSection, "DSFilterPort", window.filterPortText);
    ini->WriteString(kSection, "DSAdditionalFilter", window.additionalFilter);
    ini->WriteInt(kSection, "DSFilterExcludeLocalIPs", window.excludeLocalIps);
}

}  // namespace sondrel
