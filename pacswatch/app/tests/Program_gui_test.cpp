// The built program started as a user would, from a folder of its own: SIGTERM ends it at once
// and cleanly (the frame closes as Exit closes it), from start-up on.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>

#include "appframe/testkit/ProgramOutput.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

TEST(OrlinthProgram, SigtermEndsItAtOnce) {
    testsupport::TempDir dir;
    const fs::path built = fs::path(ORLINTH_PROGRAM).parent_path();
    fs::create_directories(dir / "prog");
    for (const char* f : {"orlinth", "DCMDic.Txt"}) fs::copy_file(built / f, dir / "prog" / f);
    QProcess process;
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
    QByteArray seen;
    clock.restart();
    EXPECT_EQ(appframe::testkit::TerminateAndWait(process, seen, 5000), 0) << seen.toStdString();
    EXPECT_LT(clock.elapsed(), 5000);
}

}  // namespace
