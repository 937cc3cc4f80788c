/*
 * Runs one session of the capture sheet: stored settings are copied into the page objects, the
 * sheet runs, and the pages' values are written back however it was closed. The pages carry all
 * the data, both the settings and the analyseRequested flags examined after the sheet returns.
 * Each page has its own INI section. The Winpcap page may be null, so work on it is guarded, while
 * the gateway page is used unconditionally.
 */
#include "analyser/app/CaptureSetup.h"

#include "analyser/app/AppState.h"
#include "analyser/app/CCaptureSheet.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CWinpcapReminderDlg.h"
#include "analyser/app/Ipv4Edit.h"
#include "appframe/DocManager.h"
#include "core/CIniStore.h"

namespace sondrel {

namespace {

const char* kSection = "Winpcap Capture";
const char* kGateway = "Gateway Capture";

// Reads into a local string, so value keeps what the page set unless the read returns 1. An empty
// string that was read successfully does replace it.
void ReadText(CIniStore* ini, const char* key, std::string& value) {
    std::string v;
    if (ini != nullptr && ini->ReadString(kSection, key, &v) == 1) value = v;
}

// A missing key, or a value below 1, leaves the page's own default.
void ReadCount(CIniStore* ini, const char* key, int32_t& value) {
    int32_t v = 0;
    if (ini != nullptr && ini->ReadInt(kSection, key, &v) == 1 && v > 0) value = v;
}

// Unlike ReadCount, this accepts zero and negative numbers as stored; only a failed read or a null
// store gives the fallback.
int32_t ReadGatewayInt(CIniStore* ini, const char* key, int32_t fallback) {
    int32_t v = fallback;
    if (ini == nullptr || ini->ReadInt(kGateway, key, &v) != 1) return fallback;
    return v;
}

void ReadGatewaySettings(CIniStore* ini, CGatewayCapturePg& page) {
    std::string text;
    // Text that ParseDotted rejects gives address 0, while a failed read leaves the page's own
    // address.
    if (ini != nullptr && ini->ReadString(kGateway, "SCUIP", &text) == 1) page.scpAddress = ParseDotted(text).value_or(0);
    page.scpPort = ReadGatewayInt(ini, "SCUPort", 104);
    page.scpTimeout = ReadGatewayInt(ini, "SCUTimeout", 500);
    page.listenPort = ReadGatewayInt(ini, "SCPPort", 104);
    page.listenTimeout = ReadGatewayInt(ini, "SCPTimeout", 500);
    text.clear();
    // A missing or empty entry keeps the page's own address; text that does not parse becomes
    // 0x7F000001, which is 127.0.0.1.
    if (ini != nullptr && ini->ReadString(kGateway, "SCPIP", &text) == 1 && !text.empty())
        page.listenAddress = ParseDotted(text).value_or(0x7F000001);
    text.clear();
    if (ini != nullptr && ini->ReadString(kGateway, "CaptureFolder", &text) == 1) page.outputFolder = text;
}

// Uses the same keys as ReadGatewaySettings, so the two must change together. Addresses go out as
// dotted text, the form ParseDotted takes on the next read.
void WriteGatewaySettings(CIniStore* ini, const CGatewayCapturePg& page) {
    if (ini == nullptr) return;
    ini->WriteString(kGateway, "SCUIP", DottedText(page.scpAddress));
    ini->WriteInt(kGateway, "SCUPort", page.scpPort);
    ini->WriteInt(kGateway, "SCUTimeout", page.scpTimeout);
    ini->WriteInt(kGateway, "SCPPort", page.listenPort);
    ini->WriteInt(kGateway, "SCPTimeout", page.listenTimeout);
    ini->WriteString(kGateway, "SCPIP", DottedText(page.listenAddress));
    ini->WriteString(kGateway, "CaptureFolder", page.outputFolder);
}

}  // namespace

void RunCapturePackets(CMainFrame* frame, appframe::DocManager& documents, appframe::DocTemplate* captureTemplate,
                       const std::function<void()>& importData) {
    CCaptureSheet sheet(QStringLiteral("Capture Packets"), frame);
    CMainFrame::ParseEvents results(frame->Handle());
    CIniStore* ini = CIniStore::GetInstance();
    CGatewayCapturePg& gateway = *sheet.GatewayPage();
    {
        // Missing keys take their defaults without a message.
        const int32_t show = CIniStore::SetThreadShowErrors(0);
        ReadGatewaySettings(ini, gateway);
        // Restores the value that was in force before, not a fixed one, so a caller that had
        // already turned messages off keeps them off.
        CIniStore::SetThreadShowErrors(show);
    }
    CWinpcapCapturePg* page = sheet.WinpcapPage();
    if (page != nullptr) {
        ReadText(ini, "Interface", page->interfaceName);
        ReadText(ini, "Filter", page->filter);
        ReadText(ini, "CaptureFile", page->outputPath);
        ReadCount(ini, "MaxDynamicWnd", page->maxWindows);
        ReadCount(ini, "MaxBufferSize", page->maxBufferMb);
        // The page gets only a pointer to this function's local object, which therefore has to
        // exist for the whole of sheet.exec().
        page->resultEvents = &results;
    } else {
        const int32_t remindMe = CWinpcapReminderDlg::ReadRemindMe();
        if (remindMe != 1) {
            CWinpcapReminderDlg reminder(remindMe, frame);
            reminder.exec();
        }
    }
    sheet.exec();
    WriteGatewaySettings(ini, gateway);
    if (page != nullptr && ini != nullptr) {
        ini->WriteString(kSection, "Interface", page->interfaceName);
        ini->WriteString(kSection, "Filter", page->filter);
        ini->WriteString(kSection, "CaptureFile", page->outputPath);
        ini->WriteInt(kSection, "MaxDynamicWnd", page->maxWindows);
        ini->WriteInt(kSection, "MaxBufferSize", page->maxBufferMb);
    }
    // The Winpcap page is asked first: if both pages request analysis, only its capture file is
    // opened and the gateway's folder is not imported.
    if (page != nullptr && page->analyseRequested) {
        documents.SetPreferredTemplate(captureTemplate);
        documents.OpenDocumentFile(QString::fromStdString(page->outputPath));
    } else if (gateway.analyseRequested && importData) {
        // One Import Data of the gateway's folder.
        AppState::Get().importFolder = gateway.outputFolder;
        importData();
        // importData takes no arguments, so the folder reaches it through AppState. It is cleared
        // afterwards so that a later import does not find it still set, which means importData
        // must have finished with it when it returns.
        AppState::Get().importFolder.clear();
    }
}

}  // namespace sondrel
