// The window program run inside the test: start-up with the shipped settings, shutdown by SIGTERM
// and by the launch pad's socket while boxes and the folder picker are open, a command-line file
// that cannot be opened, and the routes that open a DICOM file (menu, Ctrl+O, recent list).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "analyser/app/CMainFrame.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/app/CColMarkList.h"
#include "analyser/app/CFindDlg.h"
#include "analyser/app/CSearchDICOMFileDlg.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/U3Shutdown.h"
#include "analyser/app/tests/ProgramRun.h"
#include "appframe/Boxes.h"
#include "appframe/ChildFrame.h"
#include "appframe/DocTemplate.h"
#include "appframe/Document.h"
#include "appframe/FileDialogs.h"
#include "appframe/FolderPickerDlg.h"
#include "appframe/ShutdownChannel.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// The name of this class is part of the --gtest_filter text that the SIGTERM test hands to its
// child process, so renaming it means changing that text too.
class WindowsRun : public programtest::ProgramRun {};

// Three event loops end up nested: the program's own, the message box's and the folder picker's.
// SIGTERM arrives in the innermost one, and Run can return 0 only when both modal loops have been
// left.
TEST_F(WindowsRun, ShippedSettingsStartWithoutABoxAndSigtermEndsAnOpenBoxAndFolderPicker) {
    // Held in an optional so that it can be taken away in the middle of the run: it records boxes
    // during start-up, and after reset() the box below really opens and blocks.
    std::optional<appframe::BoxInterceptor> startBoxes(std::in_place);
    // Starts at a value that cannot pass, so a callback that never ran fails the check for 0
    // boxes.
    size_t boxesAtStart = 99;
    QString title;
    bool boxOpen = false, pickerOpen = false;
    WhenShown([&](QMainWindow* w) {
        boxesAtStart = startBoxes->Records().size();
        startBoxes.reset();  // real boxes from here on
        title = w->windowTitle();
        // Each timer is started before the call that blocks, so it fires inside that call's event
        // loop: the 100 ms timer runs while ShowBox waits, and the next one while picker.exec()
        // waits. w is captured by value because the callback's parameter is gone when the timer
        // fires; the test's locals outlive Run and can be captured by reference.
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
    // No modal window may be left behind, since the later tests in this process look at
    // activeModalWidget() as well.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowsRun, FilesReachTheirTemplatesAndExitSavesTheRecentList) {
    testsupport::TempDir dir;
    fs::copy_file(testsupport::SourceDir() / "analyser/app/tests/data/dicom/image.dcm", dir / "image.dcm");
    fs::copy_file(testsupport::SourceDir() / "analyser/capture/tests/data/assoc/echo.pcap", dir / "trace.pcap");
    const QString image = QString::fromStdString((dir / "image.dcm").string());
    const QString trace = QString::fromStdString((dir / "trace.pcap").string());
    appframe::ScriptedPaths paths;
    // One path is enough: the image comes in through the command line, and just the capture is
    // asked for with a dialog.
    paths.Push(trace);
    int32_t fromCommandLine = 0, fromOpenCapture = 0;
    QList<int32_t> enabledTooSoon;
    WhenShown([&](QMainWindow* w) {
        auto* frame = static_cast<sondrel::CMainFrame*>(w);
        // The file from the command line is expected to be open already when this callback runs.
        fromCommandLine = frame->ActiveChild()->GetDocument()->Template()->ResourceId();
        // Open a Capture File: the parse wizard opens the one connection directly.
        appframe::testkit::OnNextModal<sondrel::CWizParseFile>([](sondrel::CWizParseFile* wizard) {
            // Next can already finish the wizard, so Finish is clicked only if the wizard is still
            // showing.
            wizard->NextButton()->click();
            if (wizard->isVisible()) wizard->FinishButton()->click();
        });
        // The handler above has to be registered before this trigger, because the wizard comes up
        // during it and needs someone to answer it. The next line then reads the new window's
        // template.
        frame->CommandsMap().Action(32776)->trigger();
        fromOpenCapture = frame->ActiveChild()->GetDocument()->Template()->ResourceId();
        // Reload comes with the window that does it; the connection window reports and exports,
        // Import Data, Capture Packets and Dynamic Statistics are there, and Find DICOM files,
        // showing its one dialog.
        for (int32_t id : {32778, 32774, 32775, 32810, 32812}) {
            // The list holds both kinds of mismatch: a negative id is a command that should be
            // enabled and is not, a positive id one that is enabled and should not be. A result of
            // -32778 would mean that 32778 was disabled.
            if (!frame->CommandsMap().Action(id)->isEnabled()) enabledTooSoon << -id;
        }
        for (int32_t id : {32821}) {
            if (frame->CommandsMap().Action(id)->isEnabled()) enabledTooSoon << id;
        }
        if (!frame->CommandsMap().Action(32818)->isEnabled()) enabledTooSoon << -32818;
        if (!frame->CommandsMap().Action(32834)->isEnabled()) enabledTooSoon << -32834;
        frame->CommandsMap().Action(32815)->trigger();
        QWidget* search = frame->ExistingToolDialog(sondrel::CMainFrame::FileSearchKey());
        EXPECT_TRUE(search != nullptr && search->isVisible());
        // The second trigger has to bring back the same dialog object, not create another.
        frame->CommandsMap().Action(32815)->trigger();
        EXPECT_EQ(frame->ExistingToolDialog(sondrel::CMainFrame::FileSearchKey()), search);
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({image.toStdString()}), 0);
    // 130 is the template that the DICOM file reached and 129 the one for the capture.
    EXPECT_EQ(fromCommandLine, 130);
    EXPECT_EQ(fromOpenCapture, 129);
    EXPECT_TRUE(enabledTooSoon.isEmpty()) << enabledTooSoon.size();
    // The command-line file must not ask for a path, so the one question recorded belongs to the
    // capture.
    ASSERT_EQ(paths.Asked().size(), 1u);
    EXPECT_EQ(paths.Asked()[0].defaultExtension, QStringLiteral("Cap"));
    // The recent list, newest first, read back through a fresh settings object.
    QSettings fresh(QStringLiteral("Palindor"), QStringLiteral("Sondrel"));
    // The capture was opened after the image, so it stands first.
    EXPECT_EQ(fresh.value(QStringLiteral("Sondrel/Recent File List/File1")).toString(), trace);
    EXPECT_EQ(fresh.value(QStringLiteral("Sondrel/Recent File List/File2")).toString(), image);
}

TEST_F(WindowsRun, TheFileSearchOpensItsHitInADicomWindow) {
    testsupport::TempDir dir;
    fs::copy_file(testsupport::SourceDir() / "analyser/app/tests/data/dicom/image.dcm", dir / "image.dcm");
    bool searched = false;
    int32_t rows = 0, openedTemplate = 0;
    QString openedPath;
    WhenShown([&](QMainWindow* w) {
        auto* frame = static_cast<sondrel::CMainFrame*>(w);
        frame->CommandsMap().Action(32815)->trigger();
        auto* search =
            qobject_cast<sondrel::CSearchDICOMFileDlg*>(frame->ExistingToolDialog(sondrel::CMainFrame::FileSearchKey()));
        // Without the dialog these steps are skipped but Exit is still triggered, so Run returns
        // and the checks below report the failure.
        if (search != nullptr) {
            search->LookIn()->setText(QString::fromStdString(dir.path().string()));
            search->SearchButton()->click();
            // The search goes on after the click, so the result rows are read once it has stopped,
            // with 20 s as the limit.
            searched = appframe::testkit::WaitFor([search] { return !search->IsSearching(); }, 20000);
            rows = search->ResultList()->Model().rowCount();
            // The search selects its first hit; Open opens it through the program's templates.
            search->OnOpenFiles();
            // With no active window the template stays 0 and the path empty, which fails the
            // checks below without touching a null pointer.
            if (appframe::ChildFrame* child = frame->ActiveChild()) {
                openedTemplate = child->GetDocument()->Template()->ResourceId();
                openedPath = child->GetDocument()->PathName();
            }
        }
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({}), 0);
    EXPECT_TRUE(searched);
    // The folder holds a single file, so one row is the complete result.
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(openedTemplate, 130);
    EXPECT_EQ(openedPath, QString::fromStdString((dir / "image.dcm").string()));
}

// No WhenShown callback is set: the run has to end by itself with status 1. The interceptor takes
// the error box, which would otherwise wait for a user.
TEST_F(WindowsRun, ACommandLineFileThatCannotBeOpenedEndsStartUpWithAnError) {
    appframe::BoxInterceptor boxes;
    const std::string missing = (fs::temp_directory_path() / "no-such-capture.pcap").string();
    EXPECT_EQ(Run({missing}), 1);
    // ASSERT and not EXPECT, because the next lines index the first record.
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].caption, QStringLiteral("Sondrel Error"));
    EXPECT_TRUE(boxes.Records()[0].text.contains(QString::fromStdString(missing)));
}

TEST_F(WindowsRun, TheLaunchPadsSocketShutsDownOnlyOnItsMessageAndEndsAnOpenBox) {
    testsupport::TempDir u3;
    testsupport::TempDir temp;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // The program runs inside this test binary, so the settings file is named after the binary:
    // for an executable "x" it is "x.Ini" in the U3 folder.
    fs::copy_file(ini_, u3 / (self.stem().string() + ".Ini"));
    setenv("U3_APP_DATA_PATH", u3.path().c_str(), 1);
    // The old value is kept so that it can be put back. Qt resolves a plain local socket name
    // against the temporary folder, so this change keeps the test's socket apart from others on
    // the machine.
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray(temp.path().c_str()));
    const QString name = appframe::ShutdownChannel::SocketName(QStringLiteral("U3SondrelShutDown"));
    // A socket left by a program that is gone: bound, never listened on.
    {
        const std::string stale = (temp / name.toStdString()).string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less leaves room for the closing zero, which memcpy does not copy but which is
        // there because address was zero-initialised.
        ASSERT_LT(stale.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, stale.c_str(), stale.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // bind creates the socket file and close does not remove it. A new bind to the same path
        // would fail, so the connection made below also shows that the program coped with the
        // leftover.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        ASSERT_TRUE(fs::exists(stale));
    }
    std::optional<appframe::BoxInterceptor> startBoxes(std::in_place);
    size_t boxesAtStart = 99;
    bool ignoredOther = false, boxOpen = false;
    WhenShown([&](QMainWindow* w) {
        boxesAtStart = startBoxes->Records().size();
        startBoxes.reset();  // real boxes from here on
        auto* socket = new QLocalSocket(w);
        socket->connectToServer(name);
        ASSERT_TRUE(socket->waitForConnected(2000));
        socket->write("hello\n");
        socket->flush();
        // Fires inside the loop of the box opened below. By then "hello" has had 300 ms to do
        // harm, so a visible window and an open box show that it was ignored; the real message
        // follows on the same connection.
        QTimer::singleShot(300, [&, socket, w] {
            ignoredOther = w->isVisible();
            boxOpen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
            socket->write("U3SondrelShutDown");
            socket->flush();
        });
        appframe::ShowBox(QStringLiteral("Sondrel Warning"), QStringLiteral("a warning"));
    });
    EXPECT_EQ(Run({}), 0);
    // isNull tells a variable that was not set from one set to an empty text, so the environment
    // is left to later tests as it was found.
    oldTemp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", oldTemp);
    unsetenv("U3_APP_DATA_PATH");
    EXPECT_EQ(boxesAtStart, 0u);
    EXPECT_TRUE(ignoredOther);
    EXPECT_TRUE(boxOpen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Each route opens a file, notes it with record() and starts the next one from an empty frame.
TEST_F(WindowsRun, DicomFilesOpenFromTheMenuCtrlOAndTheRecentList) {
    testsupport::TempDir dir;
    for (const char* name : {"image.dcm", "explicit.dcm"}) {
        fs::copy_file(testsupport::SourceDir() / "analyser/app/tests/data/dicom" / name, dir / name);
    }
    const QString image = QString::fromStdString((dir / "image.dcm").string());
    const QString other = QString::fromStdString((dir / "explicit.dcm").string());
    appframe::ScriptedPaths paths;
    paths.Push(image);  // Open a Dicom File from the File menu
    paths.Push(other);  // Ctrl+O
    std::vector<QString> opened;  // the active window's file after each route
    std::vector<int32_t> templates;
    QString firstRecent;
    WhenShown([&](QMainWindow* w) {
        auto* frame = static_cast<sondrel::CMainFrame*>(w);
        // Called again for later uses, because the menu bar in place depends on the document type.
        // The cast on the last return is needed: a bare nullptr would give the lambda two
        // different return types.
        auto fileMenu = [frame] {
            for (QAction* a : frame->menuBar()->actions()) {
                if (a->text() == QStringLiteral("&File")) return a->menu();
            }
            return static_cast<QMenu*>(nullptr);
        };
        // Matches the start of the text, so "&1 " finds the first recent file whatever path
        // follows it.
        auto action = [](QMenu* menu, const QString& start) {
            for (QAction* a : menu->actions()) {
                if (a->text().startsWith(start)) return a;
            }
            return static_cast<QAction*>(nullptr);
        };
        auto record = [&] {
            appframe::ChildFrame* child = frame->ActiveChild();
            opened.push_back(child != nullptr ? child->GetDocument()->PathName() : QString());
            templates.push_back(child != nullptr ? child->GetDocument()->Template()->ResourceId() : 0);
            // Closing the windows keeps the routes apart: if a later route opened nothing, an
            // empty path would be recorded and not the file of the route before.
            for (appframe::ChildFrame* c : frame->Children()) c->close();
            QApplication::processEvents();
        };
        QMenu* file = fileMenu();
        ASSERT_NE(file, nullptr);
        ASSERT_NE(action(file, QStringLiteral("Open a &Dicom File")), nullptr);
        action(file, QStringLiteral("Open a &Dicom File"))->trigger();
        record();
        frame->activateWindow();
        // Qt delivers a shortcut only in the active window, so the key press has to wait for this.
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
        QTest::keyClick(frame, Qt::Key_O, Qt::ControlModifier);
        record();
        // The recent files, newest first, are put in the File menu as it opens.
        file = fileMenu();
        // The menu is never shown here, so the signal that makes the program fill in the recent
        // files is sent by hand.
        emit file->aboutToShow();
        if (QAction* recent = action(file, QStringLiteral("&1 "))) {
            firstRecent = recent->text();
            recent->trigger();
        }
        record();
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({}), 0);
    // The third entry is explicit.dcm again, because Ctrl+O opened it last and it is therefore the
    // newest recent file.
    EXPECT_EQ(opened, (std::vector<QString>{image, other, other}));
    EXPECT_EQ(templates, (std::vector<int32_t>{130, 130, 130}));
    EXPECT_EQ(firstRecent, QStringLiteral("&1 ") + other);
    // Two questions for three routes: the recent list opens its file without asking for a path.
    ASSERT_EQ(paths.Asked().size(), 2u);
    EXPECT_EQ(paths.Asked()[0].defaultExtension, QStringLiteral("dcm"));
}

// The child side of the next test, run only in the child process it starts (the pipe it reports
// to in SONDREL_TEST_READY_FD): the capture's window open, Find Next presses keep coming in the
// find dialog (topped up each turn, a held Return key), until a signal ends the program.
TEST_F(WindowsRun, FindNextPressesKeepComingUntilTheProgramEnds) {
    // In an ordinary run the variable is not set and the test skips itself; without a signal from
    // a parent, nothing here would end the program.
    const char* readyFd = std::getenv("SONDREL_TEST_READY_FD");
    if (readyFd == nullptr) GTEST_SKIP() << "the child side of SigtermEndsTheProgramWhileFindNextPressesKeepComing";
    const int ready = std::atoi(readyFd);
    appframe::BoxInterceptor boxes;  // the end of each pass answered
    appframe::testkit::OnNextModal<sondrel::CWizParseFile>([](sondrel::CWizParseFile* w) {
        w->NextButton()->click();
        if (w->isVisible()) w->FinishButton()->click();
    });
    bool told = false;
    WhenShown([ready, &told](QMainWindow* w) {
        auto* frame = static_cast<sondrel::CMainFrame*>(w);
        auto* feed = new QTimer(frame);
        QObject::connect(feed, &QTimer::timeout, frame, [frame, ready, &told] {
            auto* window = dynamic_cast<sondrel::CChildFrame*>(frame->ActiveChild());
            // The timer keeps firing, so returning here simply tries again on a later turn until
            // the capture's pages are filled.
            if (window == nullptr || !window->PagesFilled()) return;
            sondrel::CFindDlg* dialog = frame->FindDialog();
            if (dialog == nullptr) {
                frame->OnFind();
                dialog = frame->FindDialog();
                dialog->ByTagButton()->click();
                dialog->TagCombo()->setEditText(QStringLiteral("00100010"));
            }
            // Tops the queue up only when fewer than 1000 steps are left, so work is always
            // waiting but does not pile up without limit.
            if (frame->PendingFindSteps() >= 1000) return;
            for (int i = 0; i < 2000; ++i) {
                // Posted and not sent, so the presses queue up behind this callback. postEvent
                // takes ownership of the event, which must therefore come from new.
                QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
                QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
            }
            if (!told) {
                told = true;
                // Delivers the queued presses now, so that the count sent to the parent already
                // includes them.
                QCoreApplication::sendPostedEvents(dialog);
                const int64_t pending = frame->PendingFindSteps();
                // Aborting closes the pipe, so the parent sees its end and does not sit out its
                // full time limit.
                if (::write(ready, &pending, sizeof pending) != sizeof pending) std::abort();
            }
        });
        // An interval of 0 fires again on each turn of the event loop.
        feed->start(0);
    });
    EXPECT_EQ(Run({(testsupport::SourceDir() / "analyser/app/tests/data/capture/find300.pcap").string()}), 0);
}

// SIGTERM while Find Next presses keep coming ends the program, with the status of a close.
TEST_F(WindowsRun, SigtermEndsTheProgramWhileFindNextPressesKeepComing) {
    // Keeps the child from starting a child of its own.
    if (std::getenv("SONDREL_TEST_READY_FD") != nullptr) GTEST_SKIP();
    int ready[2];
    // The read end is marked close-on-exec just below, so the child inherits the write end alone.
    ASSERT_EQ(::pipe(ready), 0);
    ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The strings are named locals because argv and envp hold bare pointers into them, which must
    // stay valid until posix_spawn has returned.
    std::string filter = "--gtest_filter=WindowsRun.FindNextPressesKeepComingUntilTheProgramEnds";
    std::string fdVariable = "SONDREL_TEST_READY_FD=" + std::to_string(ready[1]);
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(fdVariable.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // The parent's copy of the write end is closed right after this. The child then holds the last
    // one, and if it dies early poll wakes, read returns 0 and told becomes false without the 120
    // s wait.
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    ::close(ready[1]);
    // The child says when its presses are counted (bounded for a failure only).
    pollfd wait{ready[0], POLLIN, 0};
    int64_t pending = 0;
    const bool told = ::poll(&wait, 1, 120000) == 1 && ::read(ready[0], &pending, sizeof pending) == sizeof pending;
    ::close(ready[0]);
    EXPECT_TRUE(told);
    EXPECT_GT(pending, 0);
    ::kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1200 && !ended; ++i) {  // 60 s: a bound for a failure only
        // With WNOHANG waitpid returns 0 while the child is running and its pid once it has ended.
        // 1200 rounds of 50 ms make the 60 s.
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Kills and reaps a child that did not end, so that no process is left over. ended stays
    // false, so the test still fails.
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "still running 60 s after SIGTERM";
    // A process killed by the signal's default action does not count as exited, so this shows that
    // the program handled SIGTERM and closed down itself.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
