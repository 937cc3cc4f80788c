// The entry of the window library, which the program loads only when it may show windows
// (WindowLibrary.h): the start-up with the sheet's hooks. The engine's code it calls is the
// program's.
#include <QApplication>

#include <memory>

#include "deidentify/app/SheetProgram.h"
#include "deidentify/app/VeshmarApp.h"
#include "deidentify/app/WindowLibrary.h"

extern "C" __attribute__((visibility("default"))) int VeshmarRunWindows(int argc, char** argv) {
    std::unique_ptr<QApplication> windows;  // made only when the sheet is asked for
    CVeshmarApp app;
    app.SetWindowHooks(MakeSheetHooks(argc, argv, windows));
    return app.InitInstance(argc, argv);
}
