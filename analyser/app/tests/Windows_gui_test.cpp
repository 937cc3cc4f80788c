// The window program run inside the test: start-up with the shipped settings, shutdown by SIGTERM
// and by the launch pad's socket while boxes and the folder picker are open, a command-line file
// that cannot be opened.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>
#include <vector>

#include "analyser/app/U3Shutdown.h"
#include "analyser/app/WindowApp.h"
#include "appframe/Boxes.h"
#include "appframe/FolderPickerDlg.h"
#include "appframe/ShutdownChannel.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// The settings file the program reads in-process: beside this test program, a copy of the shipped
// one. The tests of this program run as parallel processes: the copy is put in place by a rename,
// and stays.
class WindowsRun : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path self = fs::read_symlink("/proc/self/exe");
        ini_ = self;
        ini_.replace_extension(".Ini");
        const fs::path part = ini_.string() + "." + std::to_string(::getpid());
        fs::copy_file(testsupport::SourceDir() / "data" / "sondrel.Ini", part, fs::copy_options::overwrite_existing);
        fs::rename(part, ini_);
        unsetenv("U3_APP_DATA_PATH");
    }

    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "sondrel");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return sondrel::RunWindows(static_cast<int>(args.size()), argv.data());
    }

    static QMainWindow* MainWindow() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("CMainFrame") && w->isVisible()) return static_cast<QMainWindow*>(w);
        }
        return nullptr;
    }

    // Calls action once the main window is shown.
    static void WhenShown(std::function<void(QMainWindow*)> action) {
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
            if (QMainWindow* w = MainWindow()) {
                timer->stop();
                timer->deleteLater();
                action(w);
            }
        });
        timer->start(20);
    }

    fs::path ini_;
    appframe::testkit::TempSettings settings_;
};

TEST_F(WindowsRun, ShippedSettingsStartWithoutABoxAndSigtermEndsAnOpenBoxAndFolderPicker) {
    std::optional<appframe::BoxInterceptor> startBoxes(std::in_place);
    size_t boxesAtStart = 99;
    QString title;
    bool boxOpen = false, pickerOpen = false;
    WhenShown([&](QMainWindow* w) {
        boxesAtStart = startBoxes->Records().size();
        startBoxes.reset();  // real boxes from here on
        title = w->windowTitle();
        QTimer::singleShot(50, [&, w] {
            appframe::testkit::GrabToPng(w, QStringLiteral("sondrel_main_window"));
            QTimer::singleShot(100, [&] {
                boxOpen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
                QTimer::singleShot(100, [&] {
                    pickerOpen = qobject_cast<appframe::FolderPickerDlg*>(QApplication::activeModalWidget()) != nullptr;
                    std::raise(SIGTERM);
                });
                appframe::FolderPickerDlg picker(QString(), nullptr);
                picker.exec();
            });
            appframe::ShowBox(QString(), QStringLiteral("a question"), DcmMbYesNo);
        });
    });
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(boxesAtStart, 0u);
    EXPECT_EQ(title, QStringLiteral("Sondrel"));
    EXPECT_TRUE(boxOpen);
    EXPECT_TRUE(pickerOpen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowsRun, ACommandLineFileThatCannotBeOpenedEndsStartUpWithAnError) {
    appframe::BoxInterceptor boxes;
    const std::string missing = (fs::temp_directory_path() / "no-such-capture.pcap").string();
    EXPECT_EQ(Run({missing}), 1);
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].caption, QStringLiteral("Sondrel Error"));
    EXPECT_TRUE(boxes.Records()[0].text.contains(QString::fromStdString(missing)));
}

TEST_F(WindowsRun, TheLaunchPadsSocketShutsDownOnlyOnItsMessage) {
    testsupport::TempDir u3;
    testsupport::TempDir temp;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    fs::copy_file(ini_, u3 / (self.stem().string() + ".Ini"));
    setenv("U3_APP_DATA_PATH", u3.path().c_str(), 1);
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray(temp.path().c_str()));
    appframe::BoxInterceptor boxes;
    bool ignoredOther = false;
    WhenShown([&](QMainWindow* w) {
        auto* socket = new QLocalSocket(w);
        socket->connectToServer(appframe::ShutdownChannel::SocketName(QStringLiteral("U3SondrelShutDown")));
        ASSERT_TRUE(socket->waitForConnected(2000));
        socket->write("hello\n");
        socket->flush();
        QTimer::singleShot(300, [&, socket, w] {
            ignoredOther = w->isVisible();
            socket->write("U3SondrelShutDown");
            socket->flush();
        });
    });
    EXPECT_EQ(Run({}), 0);
    qputenv("TMPDIR", oldTemp);
    unsetenv("U3_APP_DATA_PATH");
    EXPECT_TRUE(ignoredOther);
    EXPECT_TRUE(boxes.Records().empty());
}

}  // namespace
