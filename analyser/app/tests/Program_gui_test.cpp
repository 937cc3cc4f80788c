// The built program started as a user would: without a display, in batch mode, after an export,
// and under the launch pad with a fresh or an old shutdown marker.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>

#include "appframe/testkit/ProgramOutput.h"
#include "appframe/testkit/QtPrinters.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBuilt = SUITE_BINARY_DIR "/analyser/app";

// A private copy of the built program with its settings and files beside it: a window program
// claims its settings file, so tests running side by side each need their own.
QString CopyProgram(const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* f : {"sondrel", "libsondrel_windows.so", "libsondrel_browser.so", "sondrel.Ini", "DCMDic.Txt", "DVTSOPDef.txt",
                          "CaptureFilterHelp.html", "statistics.xsl", "statisticshistory.xsl", "statisticssetting.xml"}) {
        fs::copy_file(kBuilt / f, folder / f);
    }
    return QString::fromStdString((folder / "sondrel").string());
}

struct Program {
    testsupport::TempDir home;
    QString program = CopyProgram(home / "prog");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    Program() {
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home.path().string()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("U3_APP_DATA_PATH"));
        process.setWorkingDirectory(QString::fromStdString(home.path().string()));
    }
    void Start(const QStringList& args) {
        process.setProcessEnvironment(env);
        process.start(program, args);
        ASSERT_TRUE(process.waitForStarted());
    }
    // Running after the splash, then SIGTERM: the exit status.
    int TerminateAfter(int ms) {
        if (process.waitForFinished(ms)) return -100;  // ended by itself
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (!process.waitForFinished(15000)) return -200;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -300;
    }
};

TEST(Program, WithoutADisplayOneLineAndStatusOne) {
    Program p;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) p.env.remove(QString::fromLatin1(name));
    p.Start({});
    ASSERT_TRUE(p.process.waitForFinished(20000));
    EXPECT_EQ(p.process.exitCode(), 1);
    const QString err = QString::fromUtf8(p.process.readAllStandardError());
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("no display")));
}

TEST(Program, BatchSwitchAloneEndsAtOnceWithoutAWindow) {
    Program p;
    p.Start({QStringLiteral("-s")});
    EXPECT_TRUE(p.process.waitForFinished(20000));
    EXPECT_FALSE(QString::fromUtf8(p.process.readAllStandardError()).contains(QStringLiteral("no display")));
}

TEST(Program, ExportWithoutBatchSwitchThenTheEmptyMainWindowUntilSigterm) {
    Program p;
    const QString capture = QString::fromStdString((testsupport::SourceDir() / "analyser/capture/tests/data/assoc/echo.pcap").string());
    const QString out = QString::fromStdString((p.home / "out").string());
    p.Start({QStringLiteral("-et"), QStringLiteral("-i"), capture, QStringLiteral("-o"), out});
    EXPECT_EQ(p.TerminateAfter(6000), 0) << p.process.readAllStandardError().toStdString();
    EXPECT_TRUE(fs::is_regular_file(p.home / "out"));  // one input: the report is the output file
}

using appframe::testkit::CatchesSigterm;

// The splash is held up for ten minutes, so the signal lands inside it on any machine; a splash
// that waited out its time would outlast the bound by far.
TEST(Program, SigtermDuringTheSplashEndsStartUpCleanly) {
    Program p;
    p.env.insert(QStringLiteral("SONDREL_SPLASH_MS"), QStringLiteral("600000"));
    p.Start({});
    QElapsedTimer clock;
    clock.start();
    while (!CatchesSigterm(p.process.processId()) && clock.elapsed() < 120000) QThread::msleep(10);
    ASSERT_TRUE(CatchesSigterm(p.process.processId()));
    // Inside the splash: no main window exists yet.
    ASSERT_FALSE(p.process.waitForFinished(300));
    clock.restart();
    QByteArray seen;
    EXPECT_EQ(appframe::testkit::TerminateAndWait(p.process, seen, 120000), 0)
        << seen.toStdString() << p.process.readAllStandardError().toStdString();
    EXPECT_LT(clock.elapsed(), 120000);
}

// SIGTERM while the start-up box about a file of random bytes is up ("... is neither a capture
// nor a DICOM file."): the box ends, the parse wizard behind it never starts its loop, and the
// program ends at once (status 0: the opening was ended, not failed).
TEST(Program, SigtermWhileTheStartUpBoxIsOpenEndsTheProgram) {
    Program p;
    const fs::path noise = p.home / "noise.bin";
    std::mt19937 random(38);
    std::string bytes(4096, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    testsupport::WriteFile(noise, bytes);
    p.env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("appframe.boxes.debug=true"));
    p.process.setProcessChannelMode(QProcess::MergedChannels);
    p.Start({QString::fromStdString(noise.string())});
    QByteArray seen;
    ASSERT_TRUE(appframe::testkit::WaitForOutput(p.process, seen, "is neither a capture nor a DICOM file.", 60000)) << seen.toStdString();
    ASSERT_TRUE(seen.contains("appframe.boxes: shown: Retrieve file info error!")) << seen.toStdString();
    // The box waits for a user who never comes: the program ends only if the signal ends the box.
    // The wait is long enough for any loaded machine; a box left open outlasts it whatever the load.
    EXPECT_EQ(appframe::testkit::TerminateAndWait(p.process, seen, 120000), 0) << seen.toStdString();
    EXPECT_EQ(seen.count("appframe.boxes: shown:"), 1) << seen.toStdString();
}

// A name that is not UTF-8 given on the command line opens under the C locale and under
// C.UTF-8 alike: no box ("Cannot open the file") comes, and SIGTERM ends the program cleanly.
// The shell hands the program the name's bytes (QProcess would pass them as UTF-8).
TEST(Program, ANameThatIsNotUtf8OnTheCommandLineOpensUnderEitherLocale) {
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        Program p;
        fs::copy_file(testsupport::SourceDir() / "analyser/app/tests/data/dicom/image.dcm", p.home / "M\xfcller.dcm");
        p.env = appframe::testkit::ProgramEnvironment();
        p.env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(p.home.path().string()));
        for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) p.env.insert(QString::fromLatin1(name), QString::fromLatin1(locale));
        p.process.setProcessChannelMode(QProcess::MergedChannels);
        p.process.setProcessEnvironment(p.env);
        p.process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf '%s/M\\374ller.dcm' \"$1\")\""),
                                                    p.program, QString::fromStdString(p.home.path().string())});
        ASSERT_TRUE(p.process.waitForStarted());
        QByteArray seen;
        EXPECT_FALSE(appframe::testkit::WaitForOutput(p.process, seen, "shown:", 5000)) << seen.toStdString();
        ASSERT_EQ(p.process.state(), QProcess::Running) << seen.toStdString();
        EXPECT_EQ(appframe::testkit::TerminateAndWait(p.process, seen, 10000), 0) << seen.toStdString();
        EXPECT_FALSE(seen.contains("shown:")) << seen.toStdString();
    }
}

// SIGTERM with Tools > Dynamic Statistics And Text Dump open (chosen with clicks on the menu by the
// preloaded clicker): the program ends with status 0 and Qt complains of no object on the way.
TEST(Program, SigtermWithDynamicStatisticsOpenEndsWithoutAQObjectWarning) {
    Program p;
    p.env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MENU_CLICK_PRELOAD));
    p.env.insert(QStringLiteral("APPFRAME_TEST_MENU_ITEM"), QStringLiteral("Dynamic Statistics And Text Dump"));
    p.process.setProcessChannelMode(QProcess::MergedChannels);
    p.Start({});
    QByteArray seen;
    ASSERT_TRUE(appframe::testkit::WaitForOutput(p.process, seen, "modal window: sondrel::CDynamicStatistics", 30000))
        << seen.toStdString();
    EXPECT_EQ(appframe::testkit::TerminateAndWait(p.process, seen, 15000), 0) << seen.toStdString();
    EXPECT_FALSE(seen.contains("QObject")) << seen.toStdString();
}

void Touch(const fs::path& p, std::time_t accessed) {
    testsupport::WriteFile(p, "");
    struct timespec times[2] = {{accessed, 0}, {UTIME_OMIT, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// A second window program on the same settings would overwrite, when it closes, what the first
// one saves: it says so and ends (status 1) before it shows; the first runs on. A batch run on
// the same settings is no window and runs.
TEST(Program, ASecondWindowOnTheSameSettingsIsRefused) {
    Program first;
    first.Start({});
    const fs::path settings = first.home / "prog" / "sondrel.Ini";
    ASSERT_TRUE(appframe::testkit::WaitForClaim("sondrel", settings, 60000));

    QProcess second;
    QProcessEnvironment env = appframe::testkit::ProgramEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(first.home.path().string()));
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(QString::fromStdString(first.home.path().string()));
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(first.program, {});
    ASSERT_TRUE(second.waitForStarted());
    QByteArray seen;
    const QByteArray text = "appframe.boxes: shown: Sondrel is already running with the settings " +
                            QByteArray::fromStdString(fs::canonical(first.home / "prog").string()) + "/sondrel.Ini.";
    ASSERT_TRUE(appframe::testkit::WaitForOutput(second, seen, text, 60000)) << seen.toStdString();
    EXPECT_EQ(appframe::testkit::TerminateAndWait(second, seen, 5000), 1) << seen.toStdString();
    EXPECT_EQ(first.process.state(), QProcess::Running);

    QProcess batch;
    batch.setProcessEnvironment(env);
    batch.setWorkingDirectory(QString::fromStdString(first.home.path().string()));
    batch.setProcessChannelMode(QProcess::MergedChannels);
    batch.start(first.program, {QStringLiteral("-s")});
    EXPECT_TRUE(batch.waitForFinished(20000));
    EXPECT_FALSE(batch.readAll().contains("already running"));

    EXPECT_EQ(first.TerminateAfter(0), 0) << first.process.readAllStandardError().toStdString();
}

TEST(Program, UnderTheLaunchPadAFreshMarkerEndsItAnOldOneIsDeleted) {
    for (int age : {3, 30}) {
        Program p;
        testsupport::TempDir u3, temp;
        fs::copy_file(testsupport::SourceDir() / "data" / "sondrel.Ini", u3 / "sondrel.Ini");
        p.env.insert(QStringLiteral("U3_APP_DATA_PATH"), QString::fromStdString(u3.path().string()));
        p.env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(temp.path().string()));
        const fs::path marker = temp / "Sondrel.shutdown";
        // The splash takes 2 s before the marker is looked at.
        Touch(marker, std::time(nullptr) - age + 2);
        p.Start({QStringLiteral("-v")});
        if (age == 3) {
            ASSERT_TRUE(p.process.waitForFinished(20000));
            EXPECT_EQ(p.process.exitCode(), 0);
        } else {
            EXPECT_EQ(p.TerminateAfter(5000), 0);
        }
        EXPECT_FALSE(fs::exists(marker)) << age;
        const std::string log = testsupport::ReadFile(temp / "Sondrel.log");
        EXPECT_NE(log.find("ini file:" + (u3 / "sondrel.Ini").string()), std::string::npos) << log;
        EXPECT_NE(log.find(age == 3 ? "U3Shutdown" : "U3NotShutdown"), std::string::npos);
    }
}

}  // namespace
