// The frame's remaining commands and mouse routes: Tool / Option, Help Topic, About, the list's
// double clicks by column, and the desktop widget's drag and double click.
#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "appframe/Boxes.h"
#include "appframe/Launcher.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "appframe/testkit/UserInput.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"
#include "pacswatch/app/AEListFile.h"
#include "pacswatch/app/CAEDlg.h"
#include "pacswatch/app/CDesktopIcon.h"
#include "pacswatch/app/CHistoryDlg.h"
#include "pacswatch/app/CLocalSettingDlg.h"
#include "pacswatch/app/CMainFrame.h"
#include "pacswatch/app/CMonitorWnd.h"
#include "pacswatch/app/OrlinthSettings.h"
#include "testsupport/Oracle.h"
#include "testsupport/ScriptedPeer.h"

// Takes the URLs QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

namespace {

using appframe::testkit::OnNextModal;
using appframe::testkit::WaitFor;
using testsupport::ScriptedPeer;

class CommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static appframe::testkit::TempSettings settings;
        appframe::SetAppTitle("Orlinth");
        CDcmDictionary::CreateInstance();
        EXPECT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        DcmSetVRCallback(DcmDictGetVRAndName);
    }
    void SetUp() override { OrlinthSettings::Instance().SetLogFolder(QString::fromStdString(dir_.path().string())); }

    testsupport::TempDir dir_;
};

TEST_F(CommandsTest, OptionKeepsABadTitleOpenAndStoresWhatIsAccepted) {
    appframe::BoxInterceptor boxes;
    CMainFrame frame(dir_ / "orlinth.ini");
    frame.Monitor()->InitList();
    const QString folder = QString::fromStdString((dir_ / "logs").string());
    std::filesystem::create_directories(dir_ / "logs");
    bool sawBadTitleKeptOpen = false;
    OnNextModal<CLocalSettingDlg>([&](CLocalSettingDlg* d) {
        d->aeEdit->setText("TOO,MANY");
        d->folderEdit->setText(folder);
        d->accept();
        sawBadTitleKeptOpen = d->isVisible();
        d->aeEdit->setText("WATCHER");
        d->accept();
    });
    frame.Monitor()->actOption->trigger();
    EXPECT_TRUE(sawBadTitleKeptOpen);
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_TRUE(boxes.Records()[0].text.startsWith("AE Title: "));
    EXPECT_EQ(OrlinthSettings::Instance().LocalAETitle(), "WATCHER");
    EXPECT_EQ(OrlinthSettings::Instance().StoredLogFolder(), folder);
    // Cancel changes nothing; the dialog opens with the stored values.
    QString shownTitle;
    OnNextModal<CLocalSettingDlg>([&](CLocalSettingDlg* d) {
        shownTitle = d->aeEdit->text();
        d->aeEdit->setText("OTHER");
        d->reject();
    });
    frame.Monitor()->actOption->trigger();
    EXPECT_EQ(shownTitle, "WATCHER");
    EXPECT_EQ(OrlinthSettings::Instance().LocalAETitle(), "WATCHER");

    // A long log folder is shown whole in its box.
    const std::filesystem::path deep = dir_ / "site archive" / "orlinth session logs of radiology";
    std::filesystem::create_directories(deep);
    OrlinthSettings::Instance().SetLogFolder(QString::fromStdString(deep.string()));
    int shownWidth = 0;
    int needed = 0;
    OnNextModal<CLocalSettingDlg>([&](CLocalSettingDlg* d) {
        QApplication::processEvents();
        shownWidth = d->folderEdit->width() - 8;  // less its frame and margins
        needed = QFontMetrics(d->folderEdit->font()).horizontalAdvance(d->folderEdit->text());
        appframe::testkit::GrabToPng(d, "orlinth_option_long_log_folder");
        d->reject();
    });
    frame.Monitor()->actOption->trigger();
    EXPECT_GT(needed, 0);
    EXPECT_GE(shownWidth, needed);
}

// The log folder typed and OK clicked as a user does: a file, a folder that cannot be made and a
// missing folder the user does not want made keep the dialog open with the reason; a missing
// folder the user agrees to is made and stored.
TEST_F(CommandsTest, OptionRefusesALogFolderThatCannotTakeTheLogs) {
    appframe::BoxInterceptor boxes;
    CMainFrame frame(dir_ / "orlinth.ini");
    frame.Monitor()->InitList();
    testsupport::WriteFile(dir_ / "plain.txt", "x");
    const QString before = OrlinthSettings::Instance().StoredLogFolder();
    const auto path = [this](const char* name) { return QString::fromStdString((dir_ / name).string()); };
    struct Case {
        QString folder;
        int32_t answer;  // to the question whether to make it
        QString box;     // the last box's text
        bool accepted;
    };
    const Case cases[] = {
        {path("plain.txt"), DcmIdYes, "Log Folder: " + path("plain.txt") + " is not a folder.", false},
        {path("plain.txt/sub"), DcmIdYes, "Log Folder: " + path("plain.txt/sub") + " could not be created (Not a directory).", false},
        {path("new/logs"), DcmIdNo, "Log Folder: " + path("new/logs") + " does not exist. Create it?", false},
        {path("new/logs"), DcmIdYes, "Log Folder: " + path("new/logs") + " does not exist. Create it?", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        boxes.Clear();
        boxes.Answer(c.answer);
        QString title;
        bool keptOpen = false;
        OnNextModal<CLocalSettingDlg>([&](CLocalSettingDlg* d) {
            title = d->windowTitle();
            d->folderEdit->clear();
            appframe::testkit::TypeAsUser(d->folderEdit, c.folder);
            QPushButton* ok = nullptr;
            for (QPushButton* b : d->findChildren<QPushButton*>()) {
                if (b->text() == "OK") ok = b;
            }
            ASSERT_NE(ok, nullptr);
            appframe::testkit::ClickAsUser(ok);
            keptOpen = d->isVisible();
            if (keptOpen) d->reject();
        });
        frame.Monitor()->actOption->trigger();
        EXPECT_EQ(title, "Option");
        EXPECT_EQ(keptOpen, !c.accepted);
        ASSERT_FALSE(boxes.Records().empty());
        EXPECT_EQ(boxes.Records().back().text, c.box);
        EXPECT_EQ(OrlinthSettings::Instance().StoredLogFolder(), c.accepted ? c.folder : before);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "new/logs"));
}

TEST_F(CommandsTest, HelpTopicOpensTheHelpFileBesideTheProgramAndAboutShowsItsText) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    CMainFrame frame(dir_ / "orlinth.ini");
    frame.Monitor()->actHelpTopic->trigger();
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0],
              QUrl::fromLocalFile(QString::fromStdString((OrlinthSettings::ProgramFolder() / "orlinth-help.html").string())));
    EXPECT_TRUE(std::filesystem::exists(testsupport::SourceDir() / "data" / "orlinth-help.html"));

    QString title;
    QStringList texts;
    OnNextModal<QDialog>([&](QDialog* d) {
        title = d->windowTitle();
        for (QLabel* label : d->findChildren<QLabel*>()) texts << label->text();
        d->accept();
    });
    frame.actAbout->trigger();
    EXPECT_EQ(title, "About Orlinth");
    EXPECT_TRUE(texts.contains("Orlinth 1.01")) << texts.join("|").toStdString();
}

// A double click on the echo cell echoes now, on the ping cell pings now, on the address, port or
// title modifies the entity, on the history cell shows its history.
TEST_F(CommandsTest, DoubleClickRoutesByColumn) {
    ScriptedPeer silent({ScriptedPeer::Silence()}, ScriptedPeer::kEveryConnection);
    CAERecord e;
    e.ip = (127u << 24) | 1u;
    e.port = silent.port();
    e.aeTitle = "SILENT";
    e.ping = {60, 1, 0, 1, 0, 50};
    e.echo = {60, 1, 0, 1, 5, 2000};
    e.started = 1;  // results of stopped entities are not shown; the next tick is a minute away
    const auto list = dir_ / "orlinth.ini";
    ASSERT_TRUE(SaveAEList(list, {e}));
    CMainFrame frame(list);
    frame.resize(900, 300);
    frame.show();
    CMonitorWnd* m = frame.Monitor();
    m->InitList();
    CAEListCtrl* view = m->List();
    auto doubleClick = [&](int column) {
        const QRect cell = view->visualRect(view->Model()->index(0, column));
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    };

    // Started: one ping at once, the echo only at the first tick.
    ASSERT_TRUE(WaitFor([&] { return view->Model()->index(0, 1).data(StateRole).toInt() != ProbeNotMonitored; }, 5000));
    EXPECT_EQ(silent.accepted(), 0);
    const int posts = CMonitorWnd::ResultsPostedOffWindowThread();
    doubleClick(1);  // ping now
    EXPECT_TRUE(WaitFor([&] { return CMonitorWnd::ResultsPostedOffWindowThread() == posts + 1; }, 5000));
    EXPECT_EQ(silent.accepted(), 0);
    doubleClick(0);  // echo now: the silent peer is reached and the echo times out
    EXPECT_TRUE(WaitFor([&] { return silent.accepted() == 1; }, 3000));
    EXPECT_TRUE(WaitFor([&] { return view->Model()->index(0, 0).data(StateRole).toInt() == ProbeNoAnswer; }, 5000));

    int dialogs = 0;
    CMonitorWnd::aeDialogHook = [&](CAEDlg& d) {
        ++dialogs;
        QTimer::singleShot(0, &d, [&d] { d.reject(); });
    };
    for (int column : {2, 3, 4}) doubleClick(column);
    CMonitorWnd::aeDialogHook = nullptr;
    EXPECT_EQ(dialogs, 3);

    bool historyShown = false;
    OnNextModal<CHistoryDlg>([&](CHistoryDlg* d) {
        historyShown = true;
        d->reject();
    });
    doubleClick(5);
    EXPECT_TRUE(historyShown);

}

// History > Log File hands the log to the desktop; on a machine without any launcher a box gives
// its path instead of nothing happening.
TEST_F(CommandsTest, HistoryLogFileOpensTheLogOrSaysWhereItIs) {
    ProbeGuid guid{};
    const std::filesystem::path log = dir_ / "00000000-0000-0000-0000-000000000000-261214090000.log";
    testsupport::WriteFile(log, "Ping:IP,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message\r\n"
                                "Echo:IP,Port,AE,CallingAE,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message\r\n"
                                "Ping:10.0.0.5,2026-12-14 09:00:00,1,1,10,10,10,\r\n");
    CHistoryDlg dialog(dir_.path(), guid, ProbeProfile{1, 1, 0, 1, 10, 20}, ProbeProfile{1, 1, 0, 1, 10, 20});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QPushButton* logFile = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == "Log File") logFile = b;
    }
    ASSERT_NE(logFile, nullptr);
    appframe::BoxInterceptor boxes;
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "Open");
        QTest::mouseClick(logFile, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler("file");
        ASSERT_EQ(catcher.urls.size(), 1u);
        EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(log.string())));
        EXPECT_TRUE(boxes.Records().empty());
    }
    // No desktop services and no xdg-open on the PATH.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray(dir_.path().c_str()));
    appframe::SetUseDesktopServices(false);
    QTest::mouseClick(logFile, Qt::LeftButton);
    appframe::SetUseDesktopServices(true);
    qputenv("PATH", path);
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, "No program was found to open it. It is at:\n" + QString::fromStdString(log.string()));
    EXPECT_EQ(boxes.Records()[0].caption, "Orlinth");
}

TEST_F(CommandsTest, WidgetDragsWithTheMouseAndADoubleClickRestoresTheFrame) {
    CMainFrame frame(dir_ / "orlinth.ini");
    frame.Monitor()->InitList();
    frame.show();
    CDesktopIcon widget;
    widget.restoreFrame = [&] { frame.RestorePlacement(); };
    widget.move(100, 120);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    const QPoint start = widget.pos();
    // Offscreen there is no window system to move it: the widget follows the mouse itself.
    const QPointF grip(10, 10);
    QMouseEvent press(QEvent::MouseButtonPress, grip, widget.mapToGlobal(grip), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    const QPointF moved(35, 22);
    QMouseEvent move(QEvent::MouseMove, moved, widget.mapToGlobal(moved), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, moved, widget.mapToGlobal(moved), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&widget, &release);
    EXPECT_EQ(widget.pos(), start + QPoint(25, 12));
    // Without a button held the widget stays.
    QMouseEvent hover(QEvent::MouseMove, QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &hover);
    EXPECT_EQ(widget.pos(), start + QPoint(25, 12));

    frame.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return !frame.isVisible(); }, 2000));
    QTest::mouseDClick(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    EXPECT_TRUE(frame.isVisible());
    EXPECT_FALSE(frame.windowState() & Qt::WindowMinimized);
}

}  // namespace

#include "Commands_gui_test.moc"
