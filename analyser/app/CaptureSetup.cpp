#include "analyser/app/CaptureSetup.h"

#include "analyser/app/CCaptureSheet.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CWinpcapReminderDlg.h"
#include "appframe/DocManager.h"
#include "core/CIniStore.h"

namespace sondrel {

namespace {

const char* kSection = "Winpcap Capture";

void ReadText(CIniStore* ini, const char* key, std::string& value) {
    std::string v;
    if (ini != nullptr && ini->ReadString(kSection, key, &v) == 1) value = v;
}

// A missing key, or a value below 1, leaves the page's own default.
void ReadCount(CIniStore* ini, const char* key, int32_t& value) {
    int32_t v = 0;
    if (ini != nullptr && ini->ReadInt(kSection, key, &v) == 1 && v > 0) value = v;
}

}  // namespace

void RunCapturePackets(CMainFrame* frame, appframe::DocManager& documents, appframe::DocTemplate* captureTemplate) {
    CCaptureSheet sheet(QStringLiteral("Capture Packets"), frame);
    CMainFrame::ParseEvents results(frame->Handle());
    CIniStore* ini = CIniStore::GetInstance();
    CWinpcapCapturePg* page = sheet.WinpcapPage();
    if (page != nullptr) {
        ReadText(ini, "Interface", page->interfaceName);
        ReadText(ini, "Filter", page->filter);
        ReadText(ini, "CaptureFile", page->outputPath);
        ReadCount(ini, "MaxDynamicWnd", page->maxWindows);
        ReadCount(ini, "MaxBufferSize", page->maxBufferMb);
        page->resultEvents = &results;
    } else {
        const int32_t remindMe = CWinpcapReminderDlg::ReadRemindMe();
        if (remindMe != 1) {
            CWinpcapReminderDlg reminder(remindMe, frame);
            reminder.exec();
        }
    }
    if (sheet.PageCount() > 0) sheet.exec();
    if (page == nullptr) return;
    if (ini != nullptr) {
        ini->WriteString(kSection, "Interface", page->interfaceName);
        ini->WriteString(kSection, "Filter", page->filter);
        ini->WriteString(kSection, "CaptureFile", page->outputPath);
        ini->WriteInt(kSection, "MaxDynamicWnd", page->maxWindows);
        ini->WriteInt(kSection, "MaxBufferSize", page->maxBufferMb);
    }
    if (page->analyseRequested) {
        documents.SetPreferredTemplate(captureTemplate);
        documents.OpenDocumentFile(QString::fromStdString(page->outputPath));
    }
}

}  // namespace sondrel
