// The built program started as a user would: the exit status of a file that cannot be opened,
// and the ways another process closes it (the launch pad's message on the shutdown channel,
// SIGTERM, SIGINT, SIGHUP), also while a box is open.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "appframe/ShutdownChannel.h"
#include "appframe/testkit/ProgramOutput.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

const QString kProgram = QStringLiteral(SUITE_BINARY_DIR "/reportbrowser/app/tambrel");
constexpr const char* kMessage = "U3SondrelShutDown";

// tambrel under the launch pad: its settings in the pad's folder, its socket in its own TMPDIR.
struct Program {
    testsupport::TempDir home, u3, temp;
    QProcess process;
    std::string stylesheet = (testsupport::SourceDir() / "data" / "SRParser.xsl").string();

    void Start(const QStringList& args) {
        QProcessEnvironment env = appframe::testkit::ProgramEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home.path().string()));
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("U3_APP_DATA_PATH"), QString::fromStdString(u3.path().string()));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(temp.path().string()));
        const fs::path data = testsupport::SourceDir() / "data";
        testsupport::WriteFile(u3 / "tambrel.Ini", "[General]\nDataBaseFileName=" + (data / "DCMDic.Txt").string() +
                                                       "\nXMLFileName=" + stylesheet + "\n");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(home.path().string()));
        process.start(kProgram, args);
        ASSERT_TRUE(process.waitForStarted());
    }

    // A connection to the program's shutdown channel, once it listens.
    std::unique_ptr<QLocalSocket> Connect() {
        const QString name = QString::fromStdString(
            (temp / appframe::ShutdownChannel::SocketName(QString::fromLatin1(kMessage)).toStdString()).string());
        auto socket = std::make_unique<QLocalSocket>();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000 && process.state() == QProcess::Running) {
            socket->connectToServer(name);
            if (socket->waitForConnected(500)) return socket;
            QThread::msleep(100);
        }
        return nullptr;
    }

    void Send(QLocalSocket& socket, const char* text) {
        socket.write(text);
        socket.flush();
        socket.waitForBytesWritten(2000);
    }

    // The exit status, or a negative number when it did not end in time or crashed.
    int Status(int ms = 20000) {
        if (!process.waitForFinished(ms)) return -100;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -200;
    }
};

TEST(TambrelProgram, TheShutdownMessageEndsItOtherTextDoesNot) {
    Program p;
    p.Start({});
    const std::unique_ptr<QLocalSocket> socket = p.Connect();
    ASSERT_NE(socket, nullptr) << p.process.readAllStandardError().toStdString();
    p.Send(*socket, "hello");
    EXPECT_FALSE(p.process.waitForFinished(1000));
    p.Send(*socket, kMessage);
    EXPECT_EQ(p.Status(), 0) << p.process.readAllStandardError().toStdString();
}

TEST(TambrelProgram, AFileThatCannotBeOpenedEndsWithStatusOneWhenItsBoxCloses) {
    Program p;
    const fs::path broken = p.home / "broken.dcm";
    testsupport::WriteFile(broken, std::string(200, '\x7F'));
    p.Start({QString::fromStdString(broken.string())});
    // The error box is open; the launch pad's message closes it and the program.
    const std::unique_ptr<QLocalSocket> socket = p.Connect();
    ASSERT_NE(socket, nullptr) << p.process.readAllStandardError().toStdString();
    EXPECT_FALSE(p.process.waitForFinished(1000));
    p.Send(*socket, kMessage);
    EXPECT_EQ(p.Status(), 1) << p.process.readAllStandardError().toStdString();
}

TEST(TambrelProgram, SigtermEndsIt) {
    Program p;
    p.Start({});
    ASSERT_NE(p.Connect(), nullptr);  // running with its window
    ::kill(static_cast<pid_t>(p.process.processId()), SIGTERM);
    EXPECT_EQ(p.Status(), 0) << p.process.readAllStandardError().toStdString();
}

// Ctrl+C in the starting terminal (SIGINT) and the terminal going away (SIGHUP) end it as SIGTERM
// does, and its private folder (the report's page, patient data in it) goes with it.
TEST(TambrelProgram, SigintAndSighupEndItAndLeaveNoPrivateFolder) {
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Program p;
        p.Start({});
        ASSERT_NE(p.Connect(), nullptr);  // running with its window
        bool made = false;
        for (const fs::directory_entry& e : fs::directory_iterator(p.temp.path())) made |= e.path().filename().string().rfind("tambrel-", 0) == 0;
        EXPECT_TRUE(made);
        ::kill(static_cast<pid_t>(p.process.processId()), signal);
        EXPECT_EQ(p.Status(), 0) << p.process.readAllStandardError().toStdString();
        for (const fs::directory_entry& e : fs::directory_iterator(p.temp.path())) {
            EXPECT_NE(e.path().filename().string().rfind("tambrel-", 0), 0u) << e.path();
        }
    }
}

// SIGTERM while a box of the opening at start-up is up: the box ends and the program with it,
// at once, without showing its window. A file that cannot be read fails start-up (status 1); a
// stylesheet that is not there leaves the open done, and the shutdown ends the program (status 0).
TEST(TambrelProgram, SigtermWhileAStartUpBoxIsOpenEndsTheProgram) {
    struct Case {
        const char* name;
        bool noStylesheet;
        const char* box;
        int status;
    };
    for (const Case& c : {Case{"noise", false, "Read Dicom SR File error - ", 1},
                          Case{"no stylesheet", true, "invalid xsl file: ", 0}}) {
        SCOPED_TRACE(c.name);
        Program p;
        if (c.noStylesheet) p.stylesheet = (p.home / "gone" / "SRParser.xsl").string();
        const fs::path noise = p.home / "noise.dcm";
        std::mt19937 random(38);
        std::string bytes(4096, '\0');
        for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
        testsupport::WriteFile(noise, bytes);
        p.process.setProcessChannelMode(QProcess::MergedChannels);
        p.Start({QString::fromStdString(noise.string())});
        QByteArray seen;
        ASSERT_TRUE(appframe::testkit::WaitForOutput(p.process, seen, QByteArray("appframe.boxes: shown: ") + c.box, 60000))
            << seen.toStdString();
        // The box waits for a user who never comes: the program ends only if the signal ends the box.
        // The wait is long enough for any loaded machine; a box left open outlasts it whatever the load.
        EXPECT_EQ(appframe::testkit::TerminateAndWait(p.process, seen, 120000), c.status) << seen.toStdString();
        EXPECT_EQ(seen.count("appframe.boxes: shown:"), 1) << seen.toStdString();
    }
}

TEST(TambrelProgram, WithoutADisplayOneLineAndStatusOne) {
    Program p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
    p.process.setProcessEnvironment(env);
    p.process.start(kProgram, {});
    ASSERT_TRUE(p.process.waitForStarted());
    EXPECT_EQ(p.Status(), 1);
    const QString err = QString::fromUtf8(p.process.readAllStandardError());
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
}

}  // namespace
