// Run as root without the browser engine's sandbox turned off, the engine would end the whole
// program at its start. The whole program, started with a clean environment (env -i with only
// the display platform), shows why in place of the connection window's Statistics page and of
// Tools > Dynamic Statistics' page, and goes on running. The window part runs in a child of this
// test program, started with that environment. Needs root; skips without it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>  // environ

#include "analyser/app/CChildFrame.h"
#include "analyser/app/CDynamicStatistics.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CPgStatistics.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/tests/ProgramRun.h"
#include "appframe/BrowserNotice.h"
#include "appframe/BrowserSandbox.h"
#include "appframe/FileDialogs.h"
#include "appframe/PropertySheet.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using appframe::testkit::GrabToPng;
using appframe::testkit::WaitFor;

namespace {

TEST(BrowserRefusal, StatisticsPagesAsRootInACleanEnvironment) {
    if (!testsupport::IsRoot()) GTEST_SKIP() << "the engine refuses to start only as root";
    QProcess child;
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                {QStringLiteral("--gtest_filter=CleanEnvironment.*"), QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(180000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_EQ(output.find("Running as root without"), std::string::npos) << output;
    // The reason went to the console too, once.
    const std::string reason = appframe::BrowserRefusalText();
    const size_t at = output.find(reason);
    EXPECT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(reason, at + 1), std::string::npos) << output;
}

class CleanEnvironment : public programtest::ProgramRun {};

// Runs only in the child above.
TEST_F(CleanEnvironment, DISABLED_StatisticsPagesShowWhyAndTheProgramRunsOn) {
    // What the parent gave, and the settings folder of the test kit.
    int variables = 0;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0) ADD_FAILURE() << entry;
        ++variables;
    }
    ASSERT_LE(variables, 2);
    ASSERT_TRUE(testsupport::IsRoot());

    testsupport::TempDir dir;
    fs::copy_file(testsupport::SourceDir() / "analyser/capture/tests/data/assoc/echo.pcap", dir / "echo.pcap");
    appframe::ScriptedPaths paths;
    paths.Push(QString::fromStdString((dir / "echo.pcap").string()));
    bool pageNotice = false, dialogNotice = false, browserMade = true, stillThere = false;
    WhenShown([&](QMainWindow* w) {
        auto* frame = static_cast<sondrel::CMainFrame*>(w);
        frame->resize(1000, 700);
        // File > Open a Capture File; the wizard opens the one connection directly.
        appframe::testkit::OnNextModal<sondrel::CWizParseFile>([](sondrel::CWizParseFile* wizard) {
            wizard->FilePage()->OpenDirectlyCheck()->setChecked(true);
            wizard->NextButton()->click();
            if (wizard->isVisible()) wizard->FinishButton()->click();
        });
        frame->CommandsMap().Action(32776)->trigger();
        auto* window = qobject_cast<sondrel::CChildFrame*>(frame->ActiveChild());
        if (window != nullptr) {
            // The Statistics tab clicked.
            sondrel::CPgStatistics* page = window->Sheet()->StatisticsPage();
            QTabBar* tabs = window->Sheet()->tabBar();
            QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(window->Sheet()->indexOf(page)).center());
            QTest::qWait(200);  // as the user sees it, laid out
            auto* notice = page->findChild<appframe::BrowserNotice*>();
            pageNotice = notice != nullptr && notice->isVisible() && notice->text().toStdString() == appframe::BrowserRefusalText() &&
                         notice->height() > page->height() / 2;
            browserMade = page->Browser() != nullptr;
            GrabToPng(window, QStringLiteral("sondrel_statistics_page_as_root"));
        }
        // Tools > Dynamic Statistics: its page says the same; closed, the program goes on.
        appframe::testkit::OnNextModal<sondrel::CDynamicStatistics>([&](sondrel::CDynamicStatistics* statistics) {
            auto* notice = statistics->findChild<appframe::BrowserNotice*>();
            dialogNotice = notice != nullptr && notice->isVisible();
            GrabToPng(statistics, QStringLiteral("sondrel_dynamic_statistics_as_root"));
            statistics->reject();
        });
        frame->CommandsMap().Action(32834)->trigger();
        stillThere = frame->isVisible() && frame->ActiveChild() != nullptr;
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({}), 0);
    EXPECT_TRUE(pageNotice);
    EXPECT_FALSE(browserMade);
    EXPECT_TRUE(dialogNotice);
    EXPECT_TRUE(stillThere);
}

}  // namespace
