// Every window of the program on a 1366 x 768 and a 1280 x 1024 screen, and on the laptop screen
// at scale factors 1, 1.5 and 2: the main window with a DICOM file window and a connection window
// open, and each dialog over it, open inside the screen's available area, with a minimum size
// that leaves room on the screen, nothing of them cut, and every button within reach (the
// buttons that end a dialog outside its scrolled part). Screenshots of each.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analyser/app/CAboutSplashDlg.h"
#include "analyser/app/CAssociationListDlg.h"
#include "analyser/app/CChildFrame.h"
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
#include "analyser/app/ConnectionPanes.h"
#include "analyser/app/tests/ProgramRun.h"
#include "analyser/capture/CWpcapLibrary.h"
#include "appframe/Boxes.h"
#include "appframe/FolderPickerDlg.h"
#include "appframe/PaneStrip.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/ScreenGeometry.h"
#include "appframe/testkit/Screenshot.h"
#include "core/CIniStore.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

using appframe::testkit::ExpectFitsScreen;

// How long a modal window may take to show on a loaded machine before its driver gives up.
constexpr int kShowBound = 300000;

TEST(WindowGeometry, EveryWindowFitsEachScreen) { appframe::testkit::ExpectFitsAtEverySize(QStringLiteral("SondrelOnScreen.*")); }

TEST(WindowGeometry, EveryWindowFitsTheLaptopScreenAtEachScaleFactor) {
    appframe::testkit::ExpectFitsAtEverySize(QStringLiteral("SondrelOnScreen.*"), appframe::testkit::kScaledScreens);
}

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

// Shown over the main window: every button of the window can be reached (scrolled into view
// where its part scrolls), and the buttons that end a dialog are outside any scrolled part.
void ExpectButtonsReachable(QWidget* window) {
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->window() != window) continue;
        // The arrows of scroll bars and tab bars are part of those.
        if (qobject_cast<QScrollBar*>(button->parentWidget()) || qobject_cast<QTabBar*>(button->parentWidget())) continue;
        SCOPED_TRACE(button->text().toStdString());
        appframe::testkit::ExpectReachable(button, window);
        const bool ending = qobject_cast<QDialogButtonBox*>(button->parentWidget()) != nullptr ||
                            QStringList{"OK", "Cancel", "Close", "Help"}.contains(button->text().remove(QLatin1Char('&')));
        if (!ending) continue;
        bool scrolled = false;
        for (QWidget* w = button->parentWidget(); w != nullptr && w != window; w = w->parentWidget()) {
            scrolled = scrolled || qobject_cast<QScrollArea*>(w) != nullptr;
        }
        EXPECT_FALSE(scrolled) << "a button that ends the dialog scrolls";
        EXPECT_TRUE(window->rect().contains(QRect(button->mapTo(window, QPoint(0, 0)), button->size())));
    }
}

// Each dialog over the main window, made as the program makes it: one row per window.
void ExpectDialogsFit(sondrel::CMainFrame* frame) {
    // What a few windows show.
    TcpConnectionArray connections;
    std::vector<size_t> selection;
    int32_t timeFormat = 0;
    CWpcapLibrary library;
    library.Load();
    std::map<std::string, CWinpcapCapture::RemoteCredentials> credentials;
    std::vector<sondrel::AssociationRow> associations(3);
    for (size_t i = 0; i < associations.size(); ++i) {
        associations[i].number = static_cast<int>(i + 1);
        associations[i].hasConnection = true;
        associations[i].requestorIp = Ipv4Address{192, 168, 100, 200};
        associations[i].requestorPort = 51234;
        associations[i].acceptorIp = Ipv4Address{192, 168, 100, 201};
        associations[i].acceptorPort = 104;
        associations[i].pdus = 12;
        associations[i].messages = 4;
    }
    // An empty history folder: the history dialog lists what it finds there. The settings file
    // beside this program is shared by the screens' children, which may run at once: every child
    // names the same folder, which stays.
    const fs::path historyFolder = fs::read_symlink("/proc/self/exe").parent_path() / "WindowGeometry_history";
    fs::create_directories(historyFolder);
    CIniStore::GetInstance()->WriteString("General", "StatisticsHistory", historyFolder.string(), 0);

    struct Row {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
    };
    const auto sheetAt = [frame](int page) {
        return [frame, page]() -> std::unique_ptr<QWidget> {
            auto sheet = std::make_unique<sondrel::CCaptureSheet>(QStringLiteral("Capture Packets"), frame);
            sheet->SetActivePage(page);
            return sheet;
        };
    };
    const auto wizardAt = [&, frame](int page) {
        return [&, frame, page]() -> std::unique_ptr<QWidget> {
            auto wizard = std::make_unique<sondrel::CWizParseFile>(connections, selection, timeFormat, frame);
            wizard->SetActivePage(page);
            return wizard;
        };
    };
    const Row rows[] = {
        {"capture_sheet_page0", sheetAt(0)},
        {"capture_sheet_page1", sheetAt(1)},
        {"winpcap_reminder", [frame] { return std::make_unique<sondrel::CWinpcapReminderDlg>(0, frame); }},
        {"remote_interface",
         [&, frame] { return std::make_unique<sondrel::CRemoteInterface>(&library, &credentials, 1, frame); }},
        {"dynamic_statistics", [frame] { return std::make_unique<sondrel::CDynamicStatistics>(sondrel::DynamicStatisticsOptions{}, frame); }},
        {"file_search", [frame] { return std::make_unique<sondrel::CSearchDICOMFileDlg>(frame); }},
        {"parse_file", wizardAt(0)},
        {"parse_file_group", wizardAt(1)},
        {"option_setting", [frame] { return std::make_unique<sondrel::COptionSettingDlg>([] {}, frame); }},
        {"statistics_setting", [frame] { return std::make_unique<sondrel::CStatisticsSettingDlg>(frame); }},
        {"association_list",
         [&, frame] { return std::make_unique<sondrel::CAssociationListDlg>(std::make_shared<const std::vector<sondrel::AssociationRow>>(associations), [](const std::vector<int>&) {}, frame); }},
        {"find", [frame] { return std::make_unique<sondrel::CFindDlg>(frame); }},
        {"insert_element", [frame] { return std::make_unique<sondrel::CInsertDICOMElemDlg>(frame); }},
        {"user_info", [frame] { return std::make_unique<sondrel::CUserInfoDlg>(frame); }},
        {"errors", [frame] { return std::make_unique<sondrel::CErrorDlg>(frame); }},
        {"hex_display", [frame] { return std::make_unique<sondrel::CHexDisplayDlg>(frame); }},
        {"text_display", [frame] { return std::make_unique<sondrel::CTextDisplayDlg>(QString(300, QLatin1Char('x')), frame); }},
        {"statistics_history", [frame] { return std::make_unique<sondrel::CStatisticsHistoryDlg>(frame); }},
        {"dump_text_setting", [frame] { return std::make_unique<sondrel::CDumpTextSettingDlg>(frame); }},
        {"about", [frame] { return std::make_unique<sondrel::CAboutSplashDlg>(false, frame); }},
        {"splash", [frame] { return std::make_unique<sondrel::CAboutSplashDlg>(true, frame); }},
        {"folder_picker", [frame] { return std::make_unique<appframe::FolderPickerDlg>(QString(), frame); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QWidget> window = row.make();
        ExpectFitsScreen(window.get(), QStringLiteral("sondrel_") + QLatin1String(row.name));
        ExpectButtonsReachable(window.get());
        if (auto* dialog = qobject_cast<QDialog*>(window.get())) dialog->reject();
        else window->close();
    }

    // A box of the program with a long text (an error naming a file), shown as the program shows
    // it. The driver waits for the box as long as a loaded machine may take to show it.
    bool boxChecked = false;
    appframe::testkit::OnNextModal<QMessageBox>([&](QMessageBox* box) {
        ExpectFitsScreen(box, QStringLiteral("sondrel_error_box"));
        ExpectButtonsReachable(box);
        boxChecked = true;
        box->accept();
    }, kShowBound);
    appframe::ShowBox(appframe::ErrorCaption(),
                      QStringLiteral("Can not read file /home/user/captures/2026-12-17/ward-3/store-scp.pcap: the capture "
                                     "file changed on disk after it was read; what was read before is kept, and the rest "
                                     "of the window shows no more of it."),
                      DcmMbOk | DcmMbIconError, frame);
    EXPECT_TRUE(boxChecked);
}

// The child windows (a DICOM file window, a connection window) lie inside the main window's area
// for them.
void ExpectChildrenInsideTheArea(sondrel::CMainFrame* frame) {
    const QList<QMdiSubWindow*> children = frame->Area()->subWindowList();
    EXPECT_FALSE(children.isEmpty());
    const QRect room = frame->Area()->viewport()->rect();
    for (QMdiSubWindow* child : children) {
        EXPECT_TRUE(room.contains(child->geometry()))
            << child->windowTitle().toStdString() << " at " << child->geometry().x() << "," << child->geometry().y() << " "
            << child->geometry().width() << "x" << child->geometry().height() << " outside " << room.width() << "x"
            << room.height();
    }
}

// A capture opened through the wizard (each of its pages checked on the way) leaves a connection
// window whose addresses and ports fill the status bar: those panes and the message pane show,
// whole, at every scale factor; the panes that give way first make room for them.
void ExpectCaptureWindowFits(sondrel::CMainFrame* frame) {
    bool driven = false;
    appframe::testkit::OnNextModal<sondrel::CWizParseFile>([&](sondrel::CWizParseFile* wizard) {
        ExpectFitsScreen(wizard, QStringLiteral("sondrel_parse_file_open"));
        ExpectButtonsReachable(wizard);
        wizard->NextButton()->click();
        if (wizard->isVisible()) {
            ExpectFitsScreen(wizard, QStringLiteral("sondrel_parse_file_open_group"));
            ExpectButtonsReachable(wizard);
            wizard->FinishButton()->click();
        }
        driven = true;
    }, kShowBound);
    frame->Documents().OpenDocumentFile(
        QString::fromStdString((testsupport::SourceDir() / "analyser/capture/tests/data/assoc/echo.pcap").string()));
    EXPECT_TRUE(driven);
    // The connection window fills the panes when it becomes the active window: made so here, as
    // a click on it makes it, whatever other window the system made active meanwhile.
    sondrel::CChildFrame* connection = nullptr;
    ASSERT_TRUE(appframe::testkit::WaitFor([frame, &connection] {
        for (QMdiSubWindow* child : frame->Area()->subWindowList()) {
            if (auto* c = qobject_cast<sondrel::CChildFrame*>(child)) connection = c;
        }
        return connection != nullptr;
    }, kShowBound));
    frame->activateWindow();
    frame->Area()->setActiveSubWindow(nullptr);
    frame->Area()->setActiveSubWindow(connection);
    ASSERT_TRUE(appframe::testkit::WaitFor([frame] {
        const QLabel* address = frame->Pane(frame->PaneIndex(sondrel::kConnectionPaneIds[0]));
        return !address->text().trimmed().isEmpty();
    }, kShowBound));
    frame->SetMessageText(QStringLiteral("Ready"));
    ExpectFitsScreen(frame, QStringLiteral("sondrel_main_connection"));
    for (int32_t id : sondrel::kConnectionPaneIds) {
        const auto* pane = qobject_cast<const appframe::PaneLabel*>(frame->Pane(frame->PaneIndex(id)));
        ASSERT_NE(pane, nullptr);
        SCOPED_TRACE(pane->text().toStdString());
        EXPECT_TRUE(pane->isVisible());
        EXPECT_EQ(pane->ShownText(), pane->text());
    }
    const QLabel* message = frame->Pane(frame->PaneIndex(0));
    EXPECT_TRUE(message->isVisible());
    EXPECT_GT(message->width(), 0);
    ExpectChildrenInsideTheArea(frame);
    // Each page of the connection window, its controls within reach.
    for (QMdiSubWindow* child : frame->Area()->subWindowList()) {
        auto* connection = qobject_cast<sondrel::CChildFrame*>(child);
        if (connection == nullptr) continue;
        for (int i = 0; i < connection->Sheet()->count(); ++i) {
            SCOPED_TRACE(i);
            connection->Sheet()->setCurrentIndex(i);
            ExpectFitsScreen(frame, QStringLiteral("sondrel_main_connection_page%1").arg(i));
            ExpectButtonsReachable(frame);
        }
    }
}

TEST_F(SondrelOnScreen, MainWindowWithItsChildWindowsAndEveryDialog) {
    testsupport::TempDir dir;
    fs::copy_file(testsupport::SourceDir() / "analyser/app/tests/data/dicom/image.dcm", dir / "image.dcm");
    bool checked = false;
    WhenShown([&](sondrel::CMainFrame* frame) {
        ExpectFitsScreen(frame, QStringLiteral("sondrel_main"));
        ExpectDialogsFit(frame);
        ExpectCaptureWindowFits(frame);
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
        ExpectChildrenInsideTheArea(frame);
        appframe::testkit::GrabToPng(frame, QStringLiteral("sondrel_children_1024x768"));
        checked = true;
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({(dir / "image.dcm").string()}), 0);
    EXPECT_TRUE(checked);
}

}  // namespace
