// Every window of the program on a 1366 x 768 and a 1280 x 1024 screen: it opens inside the
// screen's available area, its minimum size leaves room on a laptop screen, and nothing of it is
// cut. Screenshots of each.
#include <QTest>

#include <gtest/gtest.h>

#include "appframe/Boxes.h"
#include "appframe/testkit/ScreenGeometry.h"
#include "appframe/testkit/TempSettings.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"
#include "pacswatch/app/AEListFile.h"
#include "pacswatch/app/CAEDlg.h"
#include "pacswatch/app/CDesktopIcon.h"
#include "pacswatch/app/CHistoryDlg.h"
#include "pacswatch/app/CLocalSettingDlg.h"
#include "pacswatch/app/CMainFrame.h"
#include "pacswatch/app/OrlinthSettings.h"
#include "testsupport/Oracle.h"

namespace {

using appframe::testkit::ExpectFitsScreen;

// The pattern picks the tests by the fixture's name. A window test under another fixture name
// would not be measured by this test or the next one.
TEST(WindowGeometry, EveryWindowFitsEachScreen) { appframe::testkit::ExpectFitsAtEverySize(QStringLiteral("OrlinthOnScreen.*")); }

TEST(WindowGeometry, EveryWindowFitsTheLaptopScreenAtEachScaleFactor) {
    appframe::testkit::ExpectFitsAtEverySize(QStringLiteral("OrlinthOnScreen.*"), appframe::testkit::kScaledScreens);
}

// These tests do their work only when run for a given screen; in a plain run SetUp skips them.
class OrlinthOnScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static appframe::testkit::TempSettings settings;
        appframe::SetAppTitle("Orlinth");
        // The order matters: the dictionary is created and loaded before the callback that looks
        // things up in it is installed. Open reports success as 1.
        CDcmDictionary::CreateInstance();
        EXPECT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        DcmSetVRCallback(DcmDictGetVRAndName);
    }
    static void TearDownTestSuite() { CDcmDictionary::DestroyInstance(); }
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so no window is opened on an
        // unsuitable screen.
        SKIP_UNLESS_ON_SCREEN_UNDER_TEST();
        OrlinthSettings::Instance().SetLogFolder(QString::fromStdString(dir_.path().string()));
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another's files.
    testsupport::TempDir dir_;
};

TEST_F(OrlinthOnScreen, MainWindowAndItsDialogs) {
    CAERecord peer;
    // The first octet goes into the top byte, so this is 10.0.0.5.
    peer.ip = (10u << 24) | 5u;
    peer.port = 104;
    peer.aeTitle = "ARCHIVE";
    peer.ping = {1, 1, 0, 2, 0, 50};
    peer.echo = {1, 1, 0, 2, 5, 2000};
    // The list has to be on disk before the frame is built on the same path and InitList is
    // called.
    ASSERT_TRUE(SaveAEList(dir_ / "orlinth.ini", {peer}));
    CMainFrame frame(dir_ / "orlinth.ini");
    frame.Monitor()->InitList();
    ExpectFitsScreen(&frame, QStringLiteral("orlinth_main"));

    // Both job lists are declared before the dialog that is given them, so they are destroyed
    // after it.
    CEchoJobList echoes;
    CPingJobList pings;
    CAEDlg ae(echoes, pings, &frame);
    ExpectFitsScreen(&ae, QStringLiteral("orlinth_ae"));
    ae.reject();

    CLocalSettingDlg local(&frame);
    ExpectFitsScreen(&local, QStringLiteral("orlinth_local_setting"));

    ProbeGuid guid{};
    // The file name has to spell the bytes of guid, and the file must exist before the dialog is
    // built, since the constructor already reads the folder.
    testsupport::WriteFile(dir_ / "00000000-0000-0000-0000-000000000000-261214090000.log",
                           "Ping:IP,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message\r\n"
                           "Ping:10.0.0.5,2026-12-14 09:00:00,1,1,10,10,10,\r\n");
    CHistoryDlg history(dir_.path(), guid, ProbeProfile{1, 1, 0, 1, 10, 20}, ProbeProfile{1, 1, 0, 1, 10, 20}, &frame);
    ExpectFitsScreen(&history, QStringLiteral("orlinth_history"));
}

// The desktop widget stays on the screen even where it was left beyond the screen's edge.
TEST_F(OrlinthOnScreen, DesktopWidget) {
    CDesktopIcon widget;
    // The position lies beyond both screen sizes, so the widget has to correct it by itself when
    // shown.
    widget.move(5000, 5000);
    ExpectFitsScreen(&widget, QStringLiteral("orlinth_desktop_widget"));
}

}  // namespace
