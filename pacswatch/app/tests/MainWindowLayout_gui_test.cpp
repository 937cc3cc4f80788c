// The main window at the size it opens at, with a peer whose echo fails: the status bar shows a
// probe's whole result text (wrapped), every column heading and cell fits its column, and the
// history dialog's controls are not cut; screenshots of both.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include "appframe/Boxes.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"
#include "pacswatch/app/AEListFile.h"
#include "pacswatch/app/CHistoryDlg.h"
#include "pacswatch/app/CMainFrame.h"
#include "pacswatch/app/OrlinthSettings.h"
#include "pacswatch/probe/tests/ProbePeers.h"
#include "testsupport/Oracle.h"

namespace {

using appframe::testkit::WaitFor;

appframe::testkit::TempSettings& Settings() {
    static appframe::testkit::TempSettings settings;
    return settings;
}

// Every label of the widget shows its whole text, and every field is at least one text line high.
void ExpectNothingCut(QWidget* top) {
    for (QLabel* label : top->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        } else {
            EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
        }
        EXPECT_GE(label->height(), label->fontMetrics().height()) << label->text().toStdString();
    }
    for (QWidget* field : top->findChildren<QWidget*>()) {
        if (!field->isVisible() || qobject_cast<QLabel*>(field) != nullptr) continue;
        if (field->inherits("QLineEdit") || field->inherits("QComboBox") || field->inherits("QAbstractButton")) {
            EXPECT_GE(field->height(), field->fontMetrics().height()) << field->metaObject()->className();
        }
    }
}

TEST(MainWindowLayout, DefaultSizeShowsTheWholeStatusAndEveryHeading) {
    Settings();
    appframe::SetAppTitle("Orlinth");
    CDcmDictionary::CreateInstance();
    ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
    DcmSetVRCallback(DcmDictGetVRAndName);
    testsupport::TempDir dir;
    OrlinthSettings::Instance().SetLogFolder(QString::fromStdString(dir.path().string()));

    const testsupport::RefusingPort refusingPort;
    CAERecord closed;
    closed.ip = (127u << 24) | 1u;
    closed.port = refusingPort.port();
    closed.aeTitle = "ARCHIVE";
    closed.ping = {1, 1, 0, 2, 0, 50};
    closed.echo = {1, 1, 0, 2, 5, 2000};
    closed.started = 1;
    closed.saveLog = 1;
    const auto list = dir / "orlinth.ini";
    ASSERT_TRUE(SaveAEList(list, {closed}));

    CMainFrame frame(list);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    EXPECT_EQ(frame.size(), QSize(720, 360));
    CMonitorWnd* monitor = frame.Monitor();
    monitor->InitList();
    CAEListCtrl* table = monitor->List();
    const QModelIndex echo = table->Model()->index(0, 0);
    // Ends on the first result; the bound only guards against a hang (a loaded machine is slow).
    ASSERT_TRUE(WaitFor([&] { return echo.data(StateRole).toInt() != ProbeNotMonitored; }, 120000));
    const QString result = echo.data(Qt::ToolTipRole).toString();
    ASSERT_TRUE(result.contains("Last error")) << result.toStdString();

    // The user clicks the row: the status bar shows all of the result, "Last error" included.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualRect(table->Model()->index(0, 2)).center());
    QApplication::processEvents();
    QLabel* status = frame.StatusText();
    // The probe goes on: a slow machine may show the result that came after the one read above.
    ASSERT_TRUE(WaitFor(
        [&] { return status->text() == result || status->text() == echo.data(Qt::ToolTipRole).toString(); }, 60000))
        << status->text().toStdString();
    EXPECT_TRUE(status->text().contains("Last error")) << status->text().toStdString();
    // The layout settles: the label grows to the height its text needs.
    WaitFor([&] { return status->isVisible() && status->height() >= status->heightForWidth(status->width()); }, 60000);
    EXPECT_TRUE(status->isVisible());
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    EXPECT_LE(status->mapTo(&frame, QPoint(0, status->height())).y(), frame.height());
    EXPECT_LE(status->mapTo(&frame, QPoint(status->width(), 0)).x(), frame.width());

    // Every heading and every cell fits its column: nothing clipped, nothing wrapped.
    QHeaderView* header = table->horizontalHeader();
    const QAbstractItemView* view = table;
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c));
        EXPECT_GE(table->columnWidth(c), view->sizeHintForColumn(c));
        EXPECT_GE(table->rowHeight(0), view->sizeHintForIndex(table->Model()->index(0, c)).height());
    }
    EXPECT_EQ(table->Model()->index(0, 5).data().toString(), "Double Click Me");
    // Still the size it opened at: the status bar took the lines from the list below the rows.
    EXPECT_EQ(frame.size(), QSize(720, 360));
    appframe::testkit::GrabToPng(&frame, "orlinth_monitor_default_size");
    monitor->OnStop();
    CDcmDictionary::DestroyInstance();
}

TEST(MainWindowLayout, HistoryDialogAtItsSize) {
    Settings();
    testsupport::TempDir dir;
    ProbeGuid guid{};
    const std::string header =
        "Ping:IP,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message\r\n"
        "Echo:IP,Port,AE,CallingAE,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message\r\n";
    testsupport::WriteFile(dir / "00000000-0000-0000-0000-000000000000-261214090000.log",
                           header + "Ping:10.0.0.5,2026-12-14 09:00:00,1,1,10,10,10,\r\n"
                                    "Echo:10.0.0.5,104,2026-12-14 09:00:01,1,1,20,20,20,\r\n"
                                    "Ping:10.0.0.5,2026-12-14 09:00:05,1,1,12,12,12,\r\n");
    CHistoryDlg dialog(dir.path(), guid, ProbeProfile{1, 1, 0, 1, 10, 20}, ProbeProfile{1, 1, 0, 1, 10, 20});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ExpectNothingCut(&dialog);
    appframe::testkit::GrabToPng(&dialog, "orlinth_history_default_size");
}

}  // namespace
