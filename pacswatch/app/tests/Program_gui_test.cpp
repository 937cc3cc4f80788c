// The built program started as a user would, from a folder of its own: SIGTERM, SIGINT and SIGHUP
// end it at once and cleanly (the frame closes as Exit closes it), from start-up on; a second
// window on the same AE list is refused.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <filesystem>

#include "appframe/testkit/ProgramOutput.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// orlinth from a folder of its own, once it handles SIGTERM.
void StartOrlinth(const testsupport::TempDir& dir, QProcess& process) {
    QProcessEnvironment env = appframe::testkit::ProgramEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((dir / "config").string()));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString((dir / "prog" / "orlinth").string()), {});
    ASSERT_TRUE(process.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    while (!appframe::testkit::CatchesSigterm(process.processId()) && clock.elapsed() < 60000 && !process.waitForFinished(20)) {
    }
    ASSERT_TRUE(appframe::testkit::CatchesSigterm(process.processId())) << process.readAll().toStdString();
}

void CopyProgram(const testsupport::TempDir& dir) {
    const fs::path built = fs::path(ORLINTH_PROGRAM).parent_path();
    fs::create_directories(dir / "prog");
    for (const char* f : {"orlinth", "DCMDic.Txt"}) fs::copy_file(built / f, dir / "prog" / f);
}

TEST(OrlinthProgram, SigtermEndsItAtOnce) {
    testsupport::TempDir dir;
    CopyProgram(dir);
    QProcess process;
    StartOrlinth(dir, process);
    QByteArray seen;
    // Ended by the signal's own handler (status 0), not by its default action; the wait is
    // long enough for any loaded machine.
    EXPECT_EQ(appframe::testkit::TerminateAndWait(process, seen, 120000), 0) << seen.toStdString();
}

// Ctrl+C in the starting terminal, and the terminal going away, end it as SIGTERM does.
TEST(OrlinthProgram, SigintAndSighupEndItAsSigtermDoes) {
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        testsupport::TempDir dir;
        CopyProgram(dir);
        QProcess process;
        StartOrlinth(dir, process);
        ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(5000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << process.readAll().toStdString();
        EXPECT_EQ(process.exitCode(), 0);
    }
}

// A second orlinth on the same AE list would probe and log every entity twice: it says so and
// ends (status 1); the first runs on.
TEST(OrlinthProgram, ASecondWindowOnTheSameListIsRefused) {
    testsupport::TempDir dir;
    CopyProgram(dir);
    QProcess first;
    StartOrlinth(dir, first);
    ASSERT_TRUE(appframe::testkit::WaitForClaim("orlinth", dir / "prog" / "orlinth.ini", 60000));
    QProcess second;
    QProcessEnvironment env = appframe::testkit::ProgramEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((dir / "config").string()));
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QString::fromStdString((dir / "prog" / "orlinth").string()), {});
    ASSERT_TRUE(second.waitForStarted());
    QByteArray seen;
    const QByteArray text = QByteArray("appframe.boxes: shown: Orlinth is already running with the settings ") +
                            QByteArray::fromStdString(fs::canonical(dir / "prog").string()) + "/orlinth.ini.";
    ASSERT_TRUE(appframe::testkit::WaitForOutput(second, seen, text, 60000)) << seen.toStdString();
    EXPECT_EQ(appframe::testkit::TerminateAndWait(second, seen, 5000), 1) << seen.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    QByteArray firstSeen;
    EXPECT_EQ(appframe::testkit::TerminateAndWait(first, firstSeen, 5000), 0) << firstSeen.toStdString();
}

}  // namespace
