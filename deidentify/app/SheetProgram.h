// The window side of the veshmar program: the application object and the sheet.
#pragma once

#include <QApplication>

#include <memory>

#include "deidentify/app/VeshmarApp.h"

// start makes app (when a display is there), routes the core's boxes to windows and sets the
// program title; runSheet runs CMainSheet "Veshmar" on page 0.
WindowHooks MakeSheetHooks(int& argc, char** argv, std::unique_ptr<QApplication>& app);
