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
#include "analyser/app/WindowApp.h"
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

TEST(ProgramWindowMenu, ListsTheOpenWindowsAndChoosingOneActivatesIt) {
    appframe::testkit::TempSettings settings;
    // The settings file the program reads: beside this test program, a copy of the shipped one.
    fs::path ini = fs::read_symlink("/proc/self/exe");
    ini.replace_extension(".Ini");
    const fs::path part = ini.string() + "." + std::to_string(::getpid());
    fs::copy_file(testsupport::SourceDir() / "data" / "sondrel.Ini", part, fs::copy_options::overwrite_existing);
    fs::rename(part, ini);
    unsetenv("U3_APP_DATA_PATH");

    testsupport::TempDir dir;
    for (const char* name : {"image.dcm", "explicit.dcm"}) {
        fs::copy_file(testsupport::SourceDir() / "analyser/app/tests/data/dicom" / name, dir / name);
    }
    appframe::ScriptedPaths paths;
    paths.Push(QString::fromStdString((dir / "image.dcm").string()));
    paths.Push(QString::fromStdString((dir / "explicit.dcm").string()));
    const QString image = QString::fromStdString((dir / "image.dcm").string());
    const QString other = QString::fromStdString((dir / "explicit.dcm").string());
    QStringList listed;
    QString activeAfter;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
        sondrel::CMainFrame* frame = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("CMainFrame") && w->isVisible()) frame = static_cast<sondrel::CMainFrame*>(w);
        }
        if (frame == nullptr) return;
        timer->stop();
        timer->deleteLater();
        frame->activateWindow();
        (void)QTest::qWaitForWindowActive(frame);
        for (int i = 0; i < 2; ++i) frame->CommandsMap().Action(32777)->trigger();  // File > Open a Dicom File
        QMenu* window = nullptr;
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
                if (a->text().startsWith(QStringLiteral("&1 "))) first = a;
                if (!a->isSeparator() && a->text().startsWith(QLatin1Char('&')) && a->text().at(1).isDigit()) {
                    listed << a->text() + (a->isChecked() ? QStringLiteral(" [x]") : QString());
                }
            }
            appframe::testkit::GrabToPng(window, QStringLiteral("sondrel_window_menu"));
            if (first != nullptr) QTest::mouseClick(window, Qt::LeftButton, {}, window->actionGeometry(first).center());
            WaitFor([frame, &image] { return frame->ActiveChild() != nullptr && frame->ActiveChild()->GetDocument()->Title() == image; });
        }
        if (frame->ActiveChild() != nullptr) activeAfter = frame->ActiveChild()->GetDocument()->Title();
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    timer->start(20);

    std::vector<std::string> args{"sondrel"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(sondrel::RunWindows(static_cast<int>(args.size()), argv.data()), 0);
    // The windows' titles are the files' paths.
    EXPECT_EQ(listed, (QStringList{QStringLiteral("&1 ") + image, QStringLiteral("&2 ") + other + QStringLiteral(" [x]")}));
    EXPECT_EQ(activeAfter, image);
}

}  // namespace
