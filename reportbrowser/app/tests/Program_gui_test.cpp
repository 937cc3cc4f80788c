// The built program started as a user would: the exit status of a file that cannot be opened,
// and the ways another process closes it (the launch pad's message on the shutdown channel,
// SIGTERM), also while a box is open.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>
#include <filesystem>
#include <memory>

#include "appframe/ShutdownChannel.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

const QString kProgram = QStringLiteral(SUITE_BINARY_DIR "/reportbrowser/app/tambrel");
constexpr const char* kMessage = "U3SondrelShutDown";

// tambrel under the launch pad: its settings in the pad's folder, its socket in its own TMPDIR.
struct Program {
    testsupport::TempDir home, u3, temp;
    QProcess process;

    void Start(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home.path().string()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("U3_APP_DATA_PATH"), QString::fromStdString(u3.path().string()));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(temp.path().string()));
        const fs::path data = testsupport::SourceDir() / "data";
        testsupport::WriteFile(u3 / "tambrel.Ini", "[General]\nDataBaseFileName=" + (data / "DCMDic.Txt").string() +
                                                       "\nXMLFileName=" + (data / "SRParser.xsl").string() + "\n");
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
