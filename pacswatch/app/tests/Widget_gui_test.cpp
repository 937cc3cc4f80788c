// The desktop widget's pixels at places computed from the drawing rules, its grid menu, and
// the history dialog over a log written by hand.
#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "pacswatch/app/CDesktopIcon.h"
#include "pacswatch/app/CHistoryDlg.h"
#include "pacswatch/app/CMainFrame.h"
#include "pacswatch/app/OrlinthSettings.h"
#include "testsupport/Oracle.h"

namespace {

// The function-local static is built at the first call and lives until the process ends, so the
// tests share one object. Each test calls this before anything else, and therefore also works when
// it is run alone or first.
appframe::testkit::TempSettings& Settings() {
    static appframe::testkit::TempSettings settings;
    return settings;
}

QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// One cell 100 x 100 (client 0..100): R = 1..99, w = 98, baseline 99 - 19 = 80, H = 79.
// Verification bar x 17..41 (1 + 98 / 6, 1 + 5 * 98 / 12), level 1 + 25 * 79 / 100 = 20;
// ping bar x 59..83 (99 - 40, 99 - 16), level 1 + 100 * 79 / 100 = 80.
TEST(WidgetTest, OneCellBarsAndLamps) {
    Settings();
    CTrafficIndicator indicator(nullptr);
    indicator.rows = indicator.cols = 1;
    indicator.resize(100, 100);
    // The row holds the verification percentage, the ping percentage, then the two lamp states in
    // the same order. 75 leaves 25 percent hatched, and 25 * 79 / 100 cuts down to 19, so blue
    // starts at row 20. 0 puts the level on the baseline, so the right bar has no blue at all.
    indicator.source = [] { return std::vector<CAEListCtrl::RowCells>{{75, 0, ProbeAnswered, ProbeNoAnswer}}; };
    const QImage image = indicator.grab().toImage();
    const QColor blue(0, 0, 255), red(255, 0, 0), green(0, 255, 0), white(255, 255, 255);
    EXPECT_EQ(At(image, 30, 50), blue);        // lower three quarters of the left bar
    EXPECT_EQ(At(image, 30, 79), blue);
    EXPECT_EQ(At(image, 17, 10), red);         // the outline of the hatched part
    EXPECT_EQ(At(image, 10, 50), white);       // left of the bar
    EXPECT_EQ(At(image, 59, 50), red);         // right bar: all hatched, outlined red
    // Columns 58 and 59 pin the left edge of the right bar to the exact pixel.
    EXPECT_EQ(At(image, 58, 50), white);
    EXPECT_EQ(At(image, 30, 20), blue);        // the level of the left bar
    // Row 19 is the last hatched one and may be red or white depending on where a hatch line
    // falls, so the check only rules out blue.
    EXPECT_NE(At(image, 30, 19), blue);
    EXPECT_EQ(At(image, 20, 90), green);       // verification lamp: answered
    EXPECT_EQ(At(image, 80, 90), red);         // ping lamp: no answer
    // Hatching: both colours occur inside the upper part of the left bar.
    bool hatchRed = false, hatchWhite = false;
    // The ranges stay inside the outline at columns 17 and 41 and above the blue from row 20.
    // Otherwise the outline alone would supply the red, and a bar without hatching would pass.
    for (int x = 18; x < 41; ++x) {
        for (int y = 2; y < 19; ++y) {
            hatchRed = hatchRed || At(image, x, y) == red;
            hatchWhite = hatchWhite || At(image, x, y) == white;
        }
    }
    EXPECT_TRUE(hatchRed && hatchWhite);
    appframe::testkit::GrabToPng(&indicator, "orlinth_indicator_1x1");
}

// 2x2 with three entities on 100 x 100: cells (0,0), (0,1), (1,0) drawn, (1,1) white.
TEST(WidgetTest, TwoByTwoWithThreeEntities) {
    Settings();
    CTrafficIndicator indicator(nullptr);
    indicator.rows = indicator.cols = 2;
    indicator.resize(100, 100);
    indicator.source = [] {
        return std::vector<CAEListCtrl::RowCells>{
            {100, 100, ProbeAnswered, ProbeAnswered}, {100, 100, ProbeAnswered, ProbeAnswered}, {100, 100, 2, 2}};
    };
    // At 100 percent the level is the top of the bar, so each row down to the baseline is blue.
    // The other cells are the first one shifted by 50: (15, 20) becomes (65, 20) and (15, 70).
    const QImage image = indicator.grab().toImage();
    // Cell (0,0): R 1..49, w 48, baseline 49 - 9 = 40; left bar x 9..21.
    EXPECT_EQ(At(image, 15, 20), QColor(0, 0, 255));
    EXPECT_EQ(At(image, 65, 20), QColor(0, 0, 255));   // cell (0,1)
    EXPECT_EQ(At(image, 15, 70), QColor(0, 0, 255));   // cell (1,0)
    // The lower cell's baseline is 50 + 40 = 90, so row 95 lies in the lamp strip.
    EXPECT_EQ(At(image, 10, 95), QColor(255, 255, 0));  // not monitored: yellow lamp
    // Samples run from 52 to 97 in steps of 5, a hundred points clear of the cell borders. ASSERT
    // stops at the first wrong one and prints its place.
    for (int x = 52; x < 99; x += 5) {
        for (int y = 52; y < 99; y += 5) ASSERT_EQ(At(image, x, y), QColor(255, 255, 255)) << x << "," << y;
    }
}

TEST(WidgetTest, GridMenuRestoreAndExit) {
    Settings();
    CDesktopIcon widget;
    EXPECT_TRUE(widget.windowFlags() & Qt::Tool);
    EXPECT_TRUE(widget.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_NEAR(widget.windowOpacity(), 127.0 / 255.0, 0.01);
    // Triggering the action runs its handler before the call returns, so the settings can be read
    // on the next line. Index 2 stands for a grid of 3 x 3.
    widget.grid[2]->trigger();
    EXPECT_EQ(OrlinthSettings::Instance().IconRows(), 3);
    EXPECT_EQ(OrlinthSettings::Instance().IconCols(), 3);
    // The marks are brought up to date here from the stored grid: the size in use is checked and
    // greyed out, the others can be chosen.
    widget.PrepareMenu();
    EXPECT_TRUE(widget.grid[2]->isChecked());
    EXPECT_FALSE(widget.grid[2]->isEnabled());
    EXPECT_TRUE(widget.grid[0]->isEnabled());
    // A stored grid below 1 draws as 1x1.
    OrlinthSettings::Instance().SetIconGrid(0, -4);
    CTrafficIndicator indicator(nullptr);
    // The values go from the settings to the indicator as they come, so the check covers both
    // together. On 40 x 40 a single cell has w = 38 and its left bar spans x 7..16 (1 + 38 / 6, 1
    // + 5 * 38 / 12), which contains the tested pixel.
    indicator.rows = OrlinthSettings::Instance().IconRows();
    indicator.cols = OrlinthSettings::Instance().IconCols();
    indicator.resize(40, 40);
    indicator.source = [] { return std::vector<CAEListCtrl::RowCells>{{100, 100, 1, 1}}; };
    EXPECT_EQ(indicator.grab().toImage().pixelColor(10, 15), QColor(0, 0, 255));

    testsupport::TempDir dir;
    CMainFrame frame(dir / "orlinth.ini");
    frame.Monitor()->InitList();
    frame.show();
    widget.restoreFrame = [&] { frame.RestorePlacement(); };
    bool exited = false;
    // A flag stands in for quitting, so the exit action can be tried without ending the test
    // process.
    widget.exitProgram = [&] { exited = true; };
    frame.showMinimized();
    // The frame hides itself in answer to being minimized, which can take a few turns of the event
    // loop. Without this wait the visibility check after the restore could pass on a frame that
    // was never hidden.
    ASSERT_TRUE(appframe::testkit::WaitFor([&] { return !frame.isVisible(); }, 2000));
    widget.activate->trigger();
    EXPECT_TRUE(frame.isVisible());
    // Being visible is not enough: a frame shown with the minimized flag still set would stay an
    // icon.
    EXPECT_FALSE(frame.windowState() & Qt::WindowMinimized);
    widget.exit->trigger();
    EXPECT_TRUE(exited);
    widget.resize(53, 52);
    appframe::testkit::GrabToPng(&widget, "orlinth_widget");
}

TEST(HistoryTest, ChartsFromALog) {
    Settings();
    testsupport::TempDir dir;
    ProbeGuid guid{};
    // The bytes 0 to 15 are all different, so a wrong byte order in the file name would show. The
    // name spells them in order, in upper case hex.
    for (size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<uint8_t>(i);
    const std::string name = "00010203-0405-0607-0809-0A0B0C0D0E0F-";
    const std::string header =
        "Ping:IP,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message\r\n"
        "Echo:IP,Port,AE,CallingAE,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message\r\n";
    testsupport::WriteFile(dir / (name + "261213101010.log"), header);
    // The last character of the time stamp is no digit, so this file must be left out, while the
    // one above is listed although it holds only headers. That gives the count of 2.
    testsupport::WriteFile(dir / (name + "26121310101x.log"), header);
    testsupport::WriteFile(dir / (name + "261214090000.log"),
                           header +
                               "Ping:10.0.0.5,2026-12-14 09:00:00,1,1,10,10,10,\r\n"
                               "Echo:10.0.0.5,104,2026-12-14 09:00:01,1,1,20,20,20,\r\n"
                               "Ping:10.0.0.5,2026-12-14 09:00:05,1,1,0,0,0,\r\n"
                               "Ping:10.0.0.5,2026-12-14 09:00:10,1,0,-1,-1,-1,Request Timed Out\r\n"
                               "Ping:10.0.0.5,2026-12-14 09:00:15,1,1,12,12,12,\r\n"
                               "Ping:10.0.0.5,2026-12-14 09:00:20,1,1,15,15,15,\r\n");
    // The two profiles differ only in the fifth value, 10 against -1, and that alone decides which
    // modes each chart offers.
    CHistoryDlg d(dir.path(), guid, ProbeProfile{1, 1, 0, 1, 10, 20}, ProbeProfile{1, 1, 0, 1, -1, 20});
    ASSERT_EQ(d.logs->count(), 2);
    EXPECT_EQ(d.logs->itemText(0), "26/12/13 10:10:10");
    // The list runs from old to new, and the dialog opens on the newest log.
    EXPECT_EQ(d.logs->currentText(), "26/12/14 09:00:00");
    // Each range runs from the first to the last row of its kind. Echo has a single row, so both
    // of its ends are the same.
    EXPECT_EQ(d.windowTitle(), "History - Ping 10.0.0.5 (2026-12-14 09:00:00 - 2026-12-14 09:00:20) ;Echo 10.0.0.5:104 "
                               "(2026-12-14 09:00:01 - 2026-12-14 09:00:01) ;");
    // The echo worst time is negative: availability, performance not offered.
    EXPECT_TRUE(d.echoOptions.modes[2]->isChecked());
    EXPECT_FALSE(d.echoOptions.modes[1]->isEnabled());
    EXPECT_EQ(d.pingChart->chart()->series().size(), 1);
    EXPECT_EQ(d.pingChart->chart()->series()[0]->name(), "Ping Performance");
    // Checking the button must rebuild the chart at once, because the series are read straight
    // afterwards. Their count is asserted first since the names are taken by index.
    d.pingOptions.modes[0]->setChecked(true);
    ASSERT_EQ(d.pingChart->chart()->series().size(), 2);
    EXPECT_EQ(d.pingChart->chart()->series()[0]->name(), "Average Ping Time");
    EXPECT_EQ(d.pingChart->chart()->series()[1]->name(), "");
    d.show();
    // This is the time of the row that timed out, with times of -1. The moment is built in local
    // time, as the log's stamps carry no zone.
    d.SetCursor(QDateTime(QDate(2026, 12, 14), QTime(9, 0, 10)).toMSecsSinceEpoch());
    appframe::testkit::GrabToPng(&d, "orlinth_history");
}

}  // namespace
