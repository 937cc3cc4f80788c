#include "deidentify/app/SheetProgram.h"

#include "appframe/Boxes.h"
#include "appframe/ScreenFit.h"
#include "appframe/Shell.h"
#include "deidentify/app/CMainSheet.h"

WindowHooks MakeSheetHooks(int& argc, char** argv, std::unique_ptr<QApplication>& app) {
    WindowHooks hooks;
    hooks.start = [&argc, argv, &app] {
        if (!appframe::HasDisplay()) return false;
        app = std::make_unique<QApplication>(argc, argv);
        appframe::SetAppTitle(QStringLiteral("Veshmar"));
        appframe::InstallCoreBoxHandler();
        appframe::KeepWindowsOnScreen();
        return true;
    };
    hooks.runSheet = [](const std::string& defaultSettingsFile) {
        CMainSheet sheet(QStringLiteral("Veshmar"), nullptr, 0, defaultSettingsFile);
        sheet.exec();
    };
    return hooks;
}
