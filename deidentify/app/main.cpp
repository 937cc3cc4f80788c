#include <QApplication>

#include <memory>

#include "deidentify/app/SheetProgram.h"
#include "deidentify/app/VeshmarApp.h"

int main(int argc, char** argv) {
    std::unique_ptr<QApplication> windows;  // made only when the sheet is asked for
    CVeshmarApp app;
    app.SetWindowHooks(MakeSheetHooks(argc, argv, windows));
    return app.InitInstance(argc, argv);
}
