#include "pacswatch/app/OrlinthApp.h"

#include <memory>
#include <optional>
#include <string>

#include "appframe/Boxes.h"
#include "appframe/ScreenFit.h"
#include "appframe/Shell.h"
#include "appframe/ShutdownChannel.h"
#include "appframe/SingleInstance.h"
#include "core/CDcmDictionary.h"
#include "core/CEventLog.h"
#include "core/DcmVRSource.h"
#include "pacswatch/app/CDesktopIcon.h"
#include "pacswatch/app/CMainFrame.h"
#include "pacswatch/app/OrlinthSettings.h"

int RunOrlinth(QApplication& app) {
    appframe::Shell shell(QStringLiteral("Orlinth"));
    // SIGTERM ends open boxes and dialogs (as cancelled), then closes the frame, which ends the
    // program as Exit does.
    appframe::ShutdownChannel channel([] { appframe::Shell::Instance()->RequestShutdown(); });
    channel.WatchTerminateSignal();
    appframe::InstallCoreBoxHandler();
    appframe::KeepWindowsOnScreen();
    app.setQuitOnLastWindowClosed(false);

    // A second window on the same AE list would probe and log every entity twice.
    const std::string listFile = OrlinthSettings::ListFilePath().string();
    const std::optional<appframe::SingleInstance> claim = appframe::SingleInstance::Claim("orlinth", listFile);
    if (!claim) {
        appframe::ShowBox(appframe::AppTitle(), QString::fromStdString(appframe::SecondInstanceText("Orlinth", listFile)),
                          DcmMbOk | DcmMbIconWarning);
        return 1;
    }

    CEventLog::CreateInstance();
    CEventLog::GetInstance()->Configure("Orlinth.log", "Orlinth", 255, 0);
    CDcmDictionary::CreateInstance();
    std::filesystem::path dictionary =
        OrlinthSettings::Instance().Profile().GetString("Orlinth", "DICOM Dictionary", "DCMDic.Txt").toStdString();
    if (dictionary.is_relative()) dictionary = OrlinthSettings::DataFolder() / dictionary;
    // A dictionary that cannot be read leaves the names unresolved.
    (void)CDcmDictionary::GetInstance()->Open(dictionary.string());
    DcmSetVRCallback(DcmDictGetVRAndName);

    int status = 0;
    {
        auto widget = std::make_unique<CDesktopIcon>();
        widget->show();
        auto frame = std::make_unique<CMainFrame>(OrlinthSettings::ListFilePath());
        CMonitorWnd* monitor = frame->Monitor();
        CTrafficIndicator* indicator = widget->Indicator();
        monitor->indicatorRepaint = [indicator] { indicator->repaint(); };
        indicator->source = [monitor] { return monitor->GetRowCells(); };
        CMainFrame* framePointer = frame.get();
        widget->restoreFrame = [framePointer] { framePointer->RestorePlacement(); };
        widget->exitProgram = [framePointer] { framePointer->close(); };
        QObject::connect(framePointer, &CMainFrame::closed, &app, &QApplication::quit);
        shell.SetShutdownRoutine([framePointer] { framePointer->close(); });
        frame->show();
        monitor->InitList();
        if (!shell.ShutdownRequested()) status = app.exec();
        shell.SetShutdownRoutine({});
        // The frame's monitor stops, wakes and joins every job before anything else goes.
        frame.reset();
        widget.reset();
    }
    CDcmDictionary::DestroyInstance();
    CEventLog::DestroyInstance();
    return status;
}
