// Every window of the program on a 1366 x 768 and a 1280 x 1024 screen: the main window with a
// connection window and a DICOM file window open, and each dialog over it, open inside the
// screen's available area, with a minimum size that leaves room on a laptop screen and nothing
// of them cut. Screenshots of each.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analyser/app/CAboutSplashDlg.h"
#include "analyser/app/CCaptureSheet.h"
#include "analyser/app/CDumpTextSettingDlg.h"
#include "analyser/app/CDynamicStatistics.h"
#include "analyser/app/CErrorDlg.h"
#include "analyser/app/CFindDlg.h"
#include "analyser/app/CInsertDICOMElemDlg.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/COptionSettingDlg.h"
#include "analyser/app/CRemoteInterface.h"
#include "analyser/app/CSearchDICOMFileDlg.h"
#include "analyser/app/CStatisticsHistoryDlg.h"
#include "analyser/app/CStatisticsSettingDlg.h"
#include "analyser/app/CUserInfoDlg.h"
#include "analyser/app/CValueDisplayDlg.h"
#include "analyser/app/CWinpcapReminderDlg.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/tests/ProgramRun.h"
#include "analyser/capture/CWpcapLibrary.h"
#include "appframe/Boxes.h"
#include "appframe/FolderPickerDlg.h"
#include "appframe/testkit/ScreenGeometry.h"
#include "appframe/testkit/Screenshot.h"
#include "core/CIniStore.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

using appframe::testkit::ExpectFitsScreen;

TEST(WindowGeometry, EveryWindowFitsEachScreen) { appframe::testkit::ExpectFitsAtEverySize(QStringLiteral("SondrelOnScreen.*")); }

class SondrelOnScreen : public programtest::ProgramRun {
protected:
    void SetUp() override {
        SKIP_UNLESS_ON_SCREEN_UNDER_TEST();
        // The statistics windows show their reports in a browser page.
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        ProgramRun::SetUp();
        CWpcapLibrary::SetLibraryNames({FAKE_PCAP_LIBRARY});
        setenv("FAKE_PCAP_DEVICES", (testsupport::SourceDir() / "analyser/capture/tests/data/assoc/echo.pcap").c_str(), 1);
    }
    void TearDown() override {
        CWpcapLibrary::SetLibraryNames({});
        unsetenv("FAKE_PCAP_DEVICES");
    }
};

// Each dialog over the main window, shown as the program shows it and closed again.
void ExpectDialogsFit(sondrel::CMainFrame* frame) {
    {
        sondrel::CCaptureSheet sheet(QStringLiteral("Capture Packets"), frame);
        for (int i = 0; i < sheet.PageCount(); ++i) {
            sheet.SetActivePage(i);
            ExpectFitsScreen(&sheet, QStringLiteral("sondrel_capture_sheet_page%1").arg(i));
        }
        sheet.reject();
    }
    {
        sondrel::CWinpcapReminderDlg reminder(0, frame);
        ExpectFitsScreen(&reminder, QStringLiteral("sondrel_winpcap_reminder"));
    }
    {
        CWpcapLibrary library;
        library.Load();
        std::map<std::string, CWinpcapCapture::RemoteCredentials> credentials;
        sondrel::CRemoteInterface remote(&library, &credentials, 1, frame);
        ExpectFitsScreen(&remote, QStringLiteral("sondrel_remote_interface"));
    }
    {
        sondrel::CDynamicStatistics statistics({}, frame);
        ExpectFitsScreen(&statistics, QStringLiteral("sondrel_dynamic_statistics"));
        statistics.reject();
    }
    {
        sondrel::CSearchDICOMFileDlg search(frame);
        ExpectFitsScreen(&search, QStringLiteral("sondrel_file_search"));
        search.reject();
    }
    {
        TcpConnectionArray connections;
        std::vector<size_t> selection;
        int32_t timeFormat = 0;
        sondrel::CWizParseFile wizard(connections, selection, timeFormat, frame);
        ExpectFitsScreen(&wizard, QStringLiteral("sondrel_parse_file"));
        wizard.reject();
    }
    {
        sondrel::COptionSettingDlg options([] {}, frame);
        ExpectFitsScreen(&options, QStringLiteral("sondrel_option_setting"));
        options.reject();
    }
    {
        sondrel::CStatisticsSettingDlg settings(frame);
        ExpectFitsScreen(&settings, QStringLiteral("sondrel_statistics_setting"));
        settings.reject();
    }
    // The plain dialogs.
    sondrel::CFindDlg find(frame);
    ExpectFitsScreen(&find, QStringLiteral("sondrel_find"));
    sondrel::CInsertDICOMElemDlg insert(frame);
    ExpectFitsScreen(&insert, QStringLiteral("sondrel_insert_element"));
    sondrel::CUserInfoDlg userInfo(frame);
    ExpectFitsScreen(&userInfo, QStringLiteral("sondrel_user_info"));
    sondrel::CErrorDlg errors(frame);
    ExpectFitsScreen(&errors, QStringLiteral("sondrel_errors"));
    sondrel::CHexDisplayDlg hex(frame);
    ExpectFitsScreen(&hex, QStringLiteral("sondrel_hex_display"));
    sondrel::CTextDisplayDlg text(QString(300, QLatin1Char('x')), frame);
    ExpectFitsScreen(&text, QStringLiteral("sondrel_text_display"));
    // An empty history folder: the dialog lists what it finds there.
    testsupport::TempDir historyFolder;
    CIniStore::GetInstance()->WriteString("General", "StatisticsHistory", historyFolder.path().string(), 0);
    sondrel::CStatisticsHistoryDlg history(frame);
    ExpectFitsScreen(&history, QStringLiteral("sondrel_statistics_history"));
    sondrel::CDumpTextSettingDlg dump(frame);
    ExpectFitsScreen(&dump, QStringLiteral("sondrel_dump_text_setting"));
    sondrel::CAboutSplashDlg about(false, frame);
    ExpectFitsScreen(&about, QStringLiteral("sondrel_about"));
    appframe::FolderPickerDlg picker(QString(), frame);
    ExpectFitsScreen(&picker, QStringLiteral("sondrel_folder_picker"));
}

TEST_F(SondrelOnScreen, MainWindowWithItsChildWindowsAndEveryDialog) {
    testsupport::TempDir dir;
    fs::copy_file(testsupport::SourceDir() / "analyser/app/tests/data/dicom/image.dcm", dir / "image.dcm");
    bool checked = false;
    WhenShown([&](sondrel::CMainFrame* frame) {
        ExpectFitsScreen(frame, QStringLiteral("sondrel_main"));
        ExpectDialogsFit(frame);
        checked = true;
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({(dir / "image.dcm").string()}), 0);
    EXPECT_TRUE(checked);
}

// On a 1024 x 768 screen the child windows (a DICOM file window, a connection window) open
// inside the main window's area for them: the tree's first column is not cut at the left.
TEST(WindowGeometry, ChildWindowsFitTheMainWindowOnASmallScreen) {
    const QSize small[] = {QSize(1024, 768)};
    appframe::testkit::ExpectFitsAtEverySize(QStringLiteral("SondrelOnSmallScreen.*"), small);
}

using SondrelOnSmallScreen = SondrelOnScreen;

TEST_F(SondrelOnSmallScreen, ChildWindowsInsideTheMainWindow) {
    testsupport::TempDir dir;
    fs::copy_file(testsupport::SourceDir() / "analyser/app/tests/data/dicom/image.dcm", dir / "image.dcm");
    bool checked = false;
    WhenShown([&](sondrel::CMainFrame* frame) {
        ExpectFitsScreen(frame, QStringLiteral("sondrel_main_small"));
        const QList<QMdiSubWindow*> children = frame->Area()->subWindowList();
        EXPECT_FALSE(children.isEmpty());
        const QRect room = frame->Area()->viewport()->rect();
        for (QMdiSubWindow* child : children) {
            EXPECT_TRUE(room.contains(child->geometry()))
                << child->windowTitle().toStdString() << " at " << child->geometry().x() << "," << child->geometry().y() << " "
                << child->geometry().width() << "x" << child->geometry().height() << " outside " << room.width() << "x"
                << room.height();
        }
        appframe::testkit::GrabToPng(frame, QStringLiteral("sondrel_children_1024x768"));
        checked = true;
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({(dir / "image.dcm").string()}), 0);
    EXPECT_TRUE(checked);
}

}  // namespace
