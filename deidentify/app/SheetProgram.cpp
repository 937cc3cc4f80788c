#include "deidentify/app/SheetProgram.h"

#include "appframe/Boxes.h"
#include "appframe/ScreenFit.h"
#include "appframe/Shell.h"
#include "appframe/ShutdownChannel.h"
#include "appframe/SingleInstance.h"
#include "deidentify/app/CMainSheet.h"

namespace {

// What lives from the start of the windows to the end of the program: the shell and its
// SIGTERM handling, which ends open boxes and dialogs as cancelled; the sheet ends with them
// (after its run, when one is going).
struct SheetShell {
    appframe::Shell shell{QStringLiteral("Veshmar")};
    appframe::ShutdownChannel channel{[] { appframe::Shell::Instance()->RequestShutdown(); }};
};

}  // namespace

WindowHooks MakeSheetHooks(int& argc, char** argv, std::unique_ptr<QApplication>& app) {
    WindowHooks hooks;
    auto shell = std::make_shared<std::unique_ptr<SheetShell>>();
    hooks.start = [&argc, argv, &app, shell] {
        if (!appframe::HasDisplay()) return false;
        app = std::make_unique<QApplication>(argc, argv);
        *shell = std::make_unique<SheetShell>();
        (*shell)->shell.SetShutdownRoutine([] {});
        (*shell)->channel.WatchTerminateSignal();
        appframe::InstallCoreBoxHandler();
        appframe::KeepWindowsOnScreen();
        return true;
    };
    hooks.runSheet = [](const std::string& defaultSettingsFile) {
        // A shutdown asked for during start-up (a box of the settings or the dictionary) ends the
        // program before the sheet shows.
        if (appframe::Shell::Instance() != nullptr && appframe::Shell::Instance()->ShutdownRequested()) return true;
        // The sheet writes its settings when it closes: a second sheet on the same file would
        // overwrite what the first one saves.
        const std::optional<appframe::SingleInstance> claim = appframe::SingleInstance::Claim("veshmar", defaultSettingsFile);
        if (!claim) {
            appframe::ShowBox(appframe::AppTitle(),
                              QString::fromStdString(appframe::SecondInstanceText("Veshmar", defaultSettingsFile)),
                              DcmMbOk | DcmMbIconWarning);
            return false;
        }
        CMainSheet sheet(QStringLiteral("Veshmar"), nullptr, 0, defaultSettingsFile);
        sheet.exec();
        return true;
    };
    return hooks;
}
