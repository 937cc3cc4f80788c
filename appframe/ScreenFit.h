// Windows open inside the usable area of their screen (the screen less its panels): a window
// larger than that area is made smaller (never below its minimum size) and moved so that its
// frame, title bar included, lies inside it. Maximised and full-screen windows, popups, tool
// tips and child widgets are left to the window system.
//
//   QApplication app(argc, argv);
//   appframe::KeepWindowsOnScreen();  // every window of the program, dialogs and boxes too
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QMdiSubWindow;
class QWidget;

namespace appframe {

// The window rectangle (without frame) that a window at `geometry`, framed by `frame`, gets in
// the usable area `available`: no larger than the area less the frame unless `minimum` says
// otherwise, and moved inside the area; when even the minimum is too large, the top-left corner
// (title bar) stays inside.
QRect FitInside(const QRect& geometry, const QMargins& frame, const QSize& minimum, const QRect& available);

// The frame a window system gives a window that it has not framed yet.
QMargins AssumedFrame();

// Fits one top-level window to the screen it is on (or will open on) now.
void FitToScreen(QWidget* window);

// Fits a child window to the area its main window has for children, as FitToScreen fits a window
// to its screen: smaller when larger (never below its minimum), moved in when it lies out. Until
// the area is shown, and whenever it changes size, its children are fitted again.
void FitToMdiArea(QMdiSubWindow* child);

// From now on every top-level window of the application is fitted each time it is shown, after
// its own size and position were set and before it appears. Needs the QApplication.
void KeepWindowsOnScreen();

}  // namespace appframe
