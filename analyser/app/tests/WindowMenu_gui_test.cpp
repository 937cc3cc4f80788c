// The program's Window menu, run inside the test with the shipped settings: with two DICOM files
// open it lists both, and choosing one with the mouse brings it to the front.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analyser/app/CMainFrame.h"
#include "analyser/app/tests/ProgramRun.h"
#include "appframe/ChildFrame.h"
#include "appframe/Document.h"
#include "appframe/FileDialogs.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using appframe::testkit::WaitFor;

namespace {

class ProgramWindowMenu : public programtest::ProgramRun {};

// The callback given to WhenShown does its work while Run is executing, so it stores what it sees
// in locals declared before it, and the checks follow once Run has returned.
TEST_F(ProgramWindowMenu, ListsTheOpenWindowsAndChoosingOneActivatesIt) {
    testsupport::TempDir dir;
    for (const char* name : {"image.dcm", "explicit.dcm"}) {
        fs::copy_file(testsupport::SourceDir() / "analyser/app/tests/data/dicom" / name, dir / name);
    }
    appframe::ScriptedPaths paths;
    // The paths answer the file dialogs in the order pushed. explicit.dcm is therefore opened last
    // and is the active window, so choosing the first entry has to change something.
    paths.Push(QString::fromStdString((dir / "image.dcm").string()));
    paths.Push(QString::fromStdString((dir / "explicit.dcm").string()));
    const QString image = QString::fromStdString((dir / "image.dcm").string());
    const QString other = QString::fromStdString((dir / "explicit.dcm").string());
    QStringList listed;
    QString activeAfter;
    WhenShown([&](sondrel::CMainFrame* frame) {
        // The result of the wait is dropped: a window that does not become active in time is not a
        // failure by itself.
        frame->activateWindow();
        (void)QTest::qWaitForWindowActive(frame);
        for (int i = 0; i < 2; ++i) frame->CommandsMap().Action(32777)->trigger();  // File > Open a Dicom File
        QMenu* window = nullptr;
        // The menu is looked up after the files are opened, because the menu bar belongs to the
        // document type that is then active.
        for (QAction* a : frame->menuBar()->actions()) {
            if (a->text() == QStringLiteral("&Window")) {
                // The menu bar of the document type was just put in place: wait until it is laid out.
                WaitFor([frame, a] { return frame->menuBar()->isVisible() && !frame->menuBar()->actionGeometry(a).isEmpty(); });
                QTest::mouseClick(frame->menuBar(), Qt::LeftButton, {}, frame->menuBar()->actionGeometry(a).center());
                window = a->menu();
            }
        }
        if (window != nullptr && WaitFor([window] { return window->isVisible(); })) {
            QAction* first = nullptr;
            for (QAction* a : window->actions()) {
                // The blank after the digit matters: "&1 " does not match an entry such as "&10 ".
                if (a->text().startsWith(QStringLiteral("&1 "))) first = a;
                // Keeps the numbered window entries and leaves out separators and the menu's other
                // commands. The checked entry gets " [x]", so one list comparison covers both
                // order and check mark.
                if (!a->isSeparator() && a->text().startsWith(QLatin1Char('&')) && a->text().at(1).isDigit()) {
                    listed << a->text() + (a->isChecked() ? QStringLiteral(" [x]") : QString());
                }
            }
            appframe::testkit::GrabToPng(window, QStringLiteral("sondrel_window_menu"));
            if (first != nullptr) QTest::mouseClick(window, Qt::LeftButton, {}, window->actionGeometry(first).center());
            // Waits for the effect of the click and not for a fixed time. If it never comes, the
            // wait ends and the check of activeAfter fails.
            WaitFor([frame, &image] { return frame->ActiveChild() != nullptr && frame->ActiveChild()->GetDocument()->Title() == image; });
        }
        // Read before Exit is triggered, while the child windows are still there.
        if (frame->ActiveChild() != nullptr) activeAfter = frame->ActiveChild()->GetDocument()->Title();
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({}), 0);
    // The windows' titles are the files' paths.
    EXPECT_EQ(listed, (QStringList{QStringLiteral("&1 ") + image, QStringLiteral("&2 ") + other + QStringLiteral(" [x]")}));
    EXPECT_EQ(activeAfter, image);
}

}  // namespace
