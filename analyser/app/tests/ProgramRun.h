// Window tests that run the whole program in-process with the shipped settings: the settings file
// put in place, the program run with its arguments, and a hook for when its main window shows.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analyser/app/CMainFrame.h"
#include "analyser/app/WindowApp.h"
#include "appframe/testkit/ProgramSettingsLock.h"
#include "appframe/testkit/ScreenGeometry.h"
#include "appframe/testkit/TempSettings.h"
#include "testsupport/Oracle.h"

namespace programtest {

// The settings file the program reads in-process: beside this test program, a copy of the shipped
// one, put in place by a rename. The tests of a program run as parallel processes: each holds the
// program's settings lock while it runs (in a screen's child, its parent holds it).
class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A screen's child, or the child a test runs to signal it, runs under its parent's lock.
        if (!appframe::testkit::ScreenUnderTest() && std::getenv("SONDREL_TEST_READY_FD") == nullptr) lock_.emplace();
        ini_ = std::filesystem::read_symlink("/proc/self/exe");
        ini_.replace_extension(".Ini");
        const std::filesystem::path part = ini_.string() + "." + std::to_string(::getpid());
        std::filesystem::copy_file(testsupport::SourceDir() / "data" / "sondrel.Ini", part,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(part, ini_);
        unsetenv("U3_APP_DATA_PATH");
    }
    // A hook whose main window never showed in its test goes with the test: it would act on the
    // main window of a later one (whose commands may differ).
    void TearDown() override {
        for (QTimer* hook : qApp->findChildren<QTimer*>(QString::fromLatin1(kHookName), Qt::FindDirectChildrenOnly)) delete hook;
    }

    // Runs the program with `args` after its name; its exit code.
    static int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "sondrel");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return sondrel::RunWindows(static_cast<int>(args.size()), argv.data());
    }

    // The program's main window once it is shown; nullptr before.
    static sondrel::CMainFrame* MainWindow() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("CMainFrame") && w->isVisible()) return static_cast<sondrel::CMainFrame*>(w);
        }
        return nullptr;
    }

    // Calls action once the main window is shown.
    static void WhenShown(std::function<void(sondrel::CMainFrame*)> action) {
        auto* timer = new QTimer(qApp);
        timer->setObjectName(QString::fromLatin1(kHookName));
        QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
            if (sondrel::CMainFrame* w = MainWindow()) {
                timer->stop();
                timer->deleteLater();
                action(w);
            }
        });
        timer->start(20);
    }

    static constexpr const char* kHookName = "programRun.whenShown";
    std::optional<appframe::testkit::ProgramSettingsLock> lock_;
    std::filesystem::path ini_;
    appframe::testkit::TempSettings settings_;
};

}  // namespace programtest
