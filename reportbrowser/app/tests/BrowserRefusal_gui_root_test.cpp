// Run as root without the browser engine's sandbox turned off, the engine would end tambrel at
// its start. Started with a clean environment (env -i with only the display platform), tambrel
// shows why in place of the page, says it on the console, and runs until it is asked to end; a
// report opened then is prepared without a crash. The window part runs in a child of this test
// program, started with that environment. Needs root; skips without it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <filesystem>
#include <string>

#include "appframe/BrowserNotice.h"
#include "appframe/BrowserSandbox.h"
#include "appframe/testkit/ProgramOutput.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"
#include "reportbrowser/app/CMainFrame.h"
#include "reportbrowser/app/PrivateFolder.h"
#include "reportbrowser/app/TambrelSettings.h"
#include "testsupport/Oracle.h"
#include "xml/XmlLibrary.h"

namespace fs = std::filesystem;

namespace {

const QString kProgram = QStringLiteral(SUITE_BINARY_DIR "/reportbrowser/app/tambrel");

QProcessEnvironment CleanEnvironment() {
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

TEST(BrowserRefusal, TambrelAsRootInACleanEnvironmentShowsWhyAndRunsOn) {
    if (!testsupport::IsRoot()) GTEST_SKIP() << "the engine refuses to start only as root";
    const QByteArray reason = QByteArray::fromStdString(appframe::BrowserRefusalText());

    // The program itself.
    testsupport::TempDir home;
    QProcess program;
    program.setProcessEnvironment(CleanEnvironment());
    program.setWorkingDirectory(QString::fromStdString(home.path().string()));
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(kProgram, {});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray seen;
    ASSERT_TRUE(appframe::testkit::WaitForOutput(program, seen, reason, 30000)) << seen.toStdString();
    EXPECT_FALSE(program.waitForFinished(2000)) << seen.toStdString();  // still running
    EXPECT_EQ(appframe::testkit::TerminateAndWait(program, seen, 20000), 0) << seen.toStdString();
    EXPECT_FALSE(seen.contains("Running as root without")) << seen.toStdString();

    // Its window, with a report opened, in a child of this test program.
    ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
    const fs::path report = home / "sr.dcm";
    const auto made = testsupport::Run({"dump2dcm", "-q", (testsupport::SourceDir() / "reportbrowser/convert/tests/data/sr.dump").string(),
                                        report.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    QProcess child;
    child.setProcessEnvironment(CleanEnvironment());
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                {QStringLiteral("--gtest_filter=CleanEnvironment.*"), QStringLiteral("--gtest_also_run_disabled_tests"),
                 QString::fromStdString(report.string())});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForFinished(120000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// Runs only in the child above, the report's path as its last argument.
TEST(CleanEnvironment, DISABLED_TheWindowShowsWhyAndAReportOpens) {
    ASSERT_EQ(std::getenv("QTWEBENGINE_DISABLE_SANDBOX"), nullptr);
    ASSERT_EQ(std::getenv("PATH"), nullptr);
    ASSERT_FALSE(appframe::BrowserMayStartHere());
    appframe::testkit::TempSettings settings;
    testsupport::TempDir dir;
    xml::Initialise();
    CDcmDictionary::CreateInstance();
    ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
    DcmSetVRCallback(DcmDictGetVRAndName);
    testsupport::WriteFile(dir / (fs::read_symlink("/proc/self/exe").stem().string() + ".Ini"),
                           "[General]\nDataBaseFileName=" + (testsupport::SourceDir() / "data/DCMDic.Txt").string() +
                               "\nXMLFileName=" + (testsupport::SourceDir() / "data/SRParser.xsl").string() + "\nCopyFileNames=\n");
    tambrel::OpenSettings(dir.path().string());
    {
        PrivateFolder folder;
        CMainFrame frame(folder);
        frame.resize(900, 600);
        frame.show();
        EXPECT_EQ(frame.View(), nullptr);
        auto* notice = qobject_cast<appframe::BrowserNotice*>(frame.centralWidget());
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->text().toStdString(), appframe::BrowserRefusalText());
        // A report opened: prepared, its name in the title, nothing shown but the notice.
        const QString report = QApplication::arguments().last();
        EXPECT_TRUE(frame.OpenDocument(report));
        EXPECT_EQ(frame.windowTitle(), QStringLiteral("sr.dcm - Tambrel"));
        EXPECT_TRUE(fs::exists(folder.Path() / "sr.dcm.xml"));
        EXPECT_EQ(frame.centralWidget(), notice);
        appframe::testkit::GrabToPng(&frame, QStringLiteral("tambrel_as_root"));
    }
    tambrel::CloseSettings();
    CDcmDictionary::DestroyInstance();
}

}  // namespace
