// The capture sheet over a stand-in capture library whose devices are capture files: a capture to
// a file, Dynamic Analyze handing associations to the application, Analyze, the filter history,
// the refused close while capturing, the reminder without the library, and dropped files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include <filesystem>
#include <stdlib.h>

#include "analyser/app/AnalysedAssociations.h"
#include "analyser/app/AppDocuments.h"
#include "analyser/app/CCaptureSheet.h"
#include "analyser/app/CRemoteInterface.h"
#include "analyser/app/CWinpcapCapturePg.h"
#include "analyser/app/CWinpcapReminderDlg.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CWpcapLibrary.h"
#include "appframe/Boxes.h"
#include "appframe/DropFileEdit.h"
#include "appframe/HyperlinkStatic.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using appframe::testkit::WaitFor;

namespace {

fs::path Assoc(const char* name) { return testsupport::SourceDir() / "analyser/capture/tests/data/assoc" / name; }

// Controls are found by object name, "id" plus their number: 1173 gives "id1173". A number that no
// child carries yields null, and the callers click the result without checking it.
QPushButton* Button(QWidget* w, int id) { return w->findChild<QPushButton*>(QStringLiteral("id%1").arg(id)); }

// The library names and the FAKE_PCAP_ variables belong to the whole process, not to one sheet, so
// whatever a test sets has to be put back before the next one builds its sheet.
class CaptureSheet : public ::testing::Test {
protected:
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        // This has to come before a sheet is constructed: a sheet built while the library cannot
        // be loaded has no capture page, and WinpcapPage() is then null.
        CWpcapLibrary::SetLibraryNames({FAKE_PCAP_LIBRARY});
    }
    void TearDown() override {
        CWpcapLibrary::SetLibraryNames({});
        // Only the device list is cleared here. Tests that set FAKE_PCAP_DROPS or FAKE_PCAP_REMOTE
        // unset those themselves.
        unsetenv("FAKE_PCAP_DEVICES");
    }
    appframe::testkit::TempSettings settings_;
};

// Starts the sheet's page with a device and waits until the capture has ended by itself.
bool RunUntilIdle(sondrel::CWinpcapCapturePg* page, int button) {
    // A short capture can start and end between two polls, so Capturing() may never be seen true.
    // A missed start therefore counts as failure only if IsCapturing() still holds after the ten
    // seconds; otherwise the wait for idle decides.
    Button(page, button)->click();
    // Generous limits: a loaded machine starts and drains the threads slowly; a pass returns early.
    if (!WaitFor([page] { return page->Capturing(); }, 10000) && page->IsCapturing()) return false;
    // Both flags must be down, as the page's state and the capture behind it need not change at
    // the same moment.
    return WaitFor([page] { return !page->Capturing() && !page->IsCapturing(); }, 60000);
}

TEST_F(CaptureSheet, StartWritesTheFileAndAnalyzeEndsTheSheetWithTheOpenRequest) {
    testsupport::TempDir dir;
    setenv("FAKE_PCAP_DEVICES", Assoc("echo.pcap").c_str(), 1);
    sondrel::CCaptureSheet sheet(QStringLiteral("Capture Packets"));
    sondrel::CWinpcapCapturePg* page = sheet.WinpcapPage();
    ASSERT_NE(page, nullptr);
    const fs::path out = dir / "live.pcap";
    page->outputPath = out.string();
    sheet.show();
    // The device list may fill after the sheet is shown, so the test waits for its one entry
    // before starting anything.
    ASSERT_TRUE(WaitFor([page] { return page->InterfaceBox()->count() == 1; }));
    EXPECT_EQ(page->InterfaceBox()->itemText(0).toStdString(), "1. " + Assoc("echo.pcap").string());
    appframe::testkit::GrabToPng(&sheet, QStringLiteral("CaptureSheet"));

    // 1173 is Start, 1174 Stop and 1172 Analyze. Nobody presses Stop here: the capture ends when
    // the device has replayed its file.
    ASSERT_TRUE(RunUntilIdle(page, 1173));
    // The stand-in device replays the file: the same header and records, byte for byte.
    EXPECT_EQ(testsupport::ReadFile(out), testsupport::ReadFile(Assoc("echo.pcap")));
    EXPECT_TRUE(Button(page, 1173)->isEnabled());
    EXPECT_FALSE(Button(page, 1174)->isEnabled());

    // Analyze does not open the file itself; it sets analyseRequested and ends the sheet, leaving
    // the opening to whoever showed the sheet.
    Button(page, 1172)->click();
    EXPECT_TRUE(page->analyseRequested);
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(CaptureSheet, AnalyzeWithoutAFileSaysSoAndStays) {
    setenv("FAKE_PCAP_DEVICES", Assoc("echo.pcap").c_str(), 1);
    sondrel::CCaptureSheet sheet(QStringLiteral("Capture Packets"));
    sondrel::CWinpcapCapturePg* page = sheet.WinpcapPage();
    ASSERT_NE(page, nullptr);
    sheet.show();
    QString said;
    // The handler is set up before the click because the message box is modal: click() returns
    // only after the box has been closed.
    appframe::testkit::OnNextModal<QMessageBox>([&said](QMessageBox* box) {
        said = box->windowTitle() + "|" + box->text();
        box->accept();
    });
    Button(page, 1172)->click();
    EXPECT_EQ(said, QStringLiteral("Sondrel Error|Not valid file to open"));
    EXPECT_FALSE(page->analyseRequested);
    EXPECT_TRUE(sheet.isVisible());
}

TEST_F(CaptureSheet, DynamicAnalyzeHandsEveryAssociationToTheApplication) {
    CDcmDictionary::CreateInstance();
    // The dictionary is opened before its lookup becomes the VR source. The two calls report
    // success differently: Open returns 1, DcmSetVRCallback returns 0.
    ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
    ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
    setenv("FAKE_PCAP_DEVICES", Assoc("parallel.pcap").c_str(), 1);
    sondrel::CCaptureSheet sheet(QStringLiteral("Capture Packets"));
    sondrel::CWinpcapCapturePg* page = sheet.WinpcapPage();
    ASSERT_NE(page, nullptr);
    // Ten lies well above the three associations in this capture, so the limit does not affect the
    // count below.
    page->maxWindows = 10;
    sheet.show();
    ASSERT_TRUE(WaitFor([page] { return page->InterfaceBox()->count() == 1; }));
    // 1178 starts Dynamic Analyze, which puts finished associations in the shared list instead of
    // leaving the user to open a file.
    ASSERT_TRUE(RunUntilIdle(page, 1178));
    std::vector<CCapturedAssociation*>& pairs = sondrel::LockAnalyzedPeerPairs();
    std::vector<CCapturedAssociation*> taken;
    // The swap empties the shared list while the lock is held, and the checking and freeing happen
    // after it is released. Whoever takes associations out owns them and must pass each to
    // FreeAnalysedAssociation.
    taken.swap(pairs);
    sondrel::UnlockAnalyzedPeerPairs();
    EXPECT_EQ(taken.size(), 3u);  // three associations at once
    for (CCapturedAssociation* a : taken) sondrel::FreeAnalysedAssociation(a);
    EXPECT_EQ(page->dynamicAnalysis.load(), 0);
}

TEST_F(CaptureSheet, ThePageShowsTheFramesTheCaptureDropped) {
    CDcmDictionary::CreateInstance();
    ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
    ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
    setenv("FAKE_PCAP_DEVICES", Assoc("parallel.pcap").c_str(), 1);
    setenv("FAKE_PCAP_DROPS", "37", 1);
    sondrel::CCaptureSheet sheet(QStringLiteral("Capture Packets"));
    sondrel::CWinpcapCapturePg* page = sheet.WinpcapPage();
    ASSERT_NE(page, nullptr);
    page->maxWindows = 10;
    sheet.show();
    ASSERT_TRUE(WaitFor([page] { return page->InterfaceBox()->count() == 1; }));
    EXPECT_EQ(page->DroppedLine()->text(), QStringLiteral("Dropped frames: 0"));
    ASSERT_TRUE(RunUntilIdle(page, 1178));
    unsetenv("FAKE_PCAP_DROPS");
    // The line may be updated a little after the capture goes idle, so its text is waited for
    // rather than compared at once.
    EXPECT_TRUE(WaitFor([page] { return page->DroppedLine()->text() == QStringLiteral("Dropped frames: 37"); }))
        << page->DroppedLine()->text().toStdString();
    std::vector<CCapturedAssociation*>& pairs = sondrel::LockAnalyzedPeerPairs();
    std::vector<CCapturedAssociation*> taken;
    // The list outlives the sheet. Three associations left here would be counted by a later test
    // in the same process, which would find 6 instead of 3.
    taken.swap(pairs);
    sondrel::UnlockAnalyzedPeerPairs();
    EXPECT_EQ(taken.size(), 3u);
    for (CCapturedAssociation* a : taken) sondrel::FreeAnalysedAssociation(a);
}

TEST_F(CaptureSheet, CloseIsRefusedWhileCapturing) {
    setenv("FAKE_PCAP_DEVICES", Assoc("echo.pcap").c_str(), 1);
    sondrel::CCaptureSheet sheet(QStringLiteral("Capture Packets"));
    ASSERT_NE(sheet.WinpcapPage(), nullptr);
    EXPECT_EQ(sheet.Page(0), sheet.WinpcapPage());  // the gateway page comes second
    EXPECT_EQ(sheet.Page(1), sheet.GatewayPage());
    sheet.show();
    // ApplyState(false) puts the page in its capturing state without running a capture, which is
    // enough to make the sheet refuse both close() and reject().
    sheet.WinpcapPage()->ApplyState(false);
    EXPECT_FALSE(sheet.close());
    sheet.reject();
    EXPECT_TRUE(sheet.isVisible());
    sheet.WinpcapPage()->ApplyState(true);
    EXPECT_TRUE(sheet.close());
}

TEST_F(CaptureSheet, FilterHistory) {
    setenv("FAKE_PCAP_DEVICES", Assoc("echo.pcap").c_str(), 1);
    // Organisation, application and group must equal those the page writes under, or saved() would
    // read an empty list whatever the page stored.
    QSettings history(QStringLiteral("Palindor"), QStringLiteral("Sondrel"));
    history.beginGroup(QStringLiteral("WinPcapFilter"));
    // Syncs first to pick up what the page wrote through its own settings object, then reads up to
    // the first missing number. The bound of 20 exceeds the limit of 18, so a list grown too long
    // would show.
    const auto saved = [&history] {
        QStringList values;
        history.sync();
        for (int i = 0; i < 20; ++i) {
            const QVariant v = history.value(QStringLiteral("Filter %1").arg(i));
            if (!v.isValid()) break;
            values << v.toString();
        }
        return values;
    };
    sondrel::CCaptureSheet sheet(QStringLiteral("Capture Packets"));
    sondrel::CWinpcapCapturePg* page = sheet.WinpcapPage();
    ASSERT_NE(page, nullptr);
    sheet.show();
    QComboBox* combo = page->FilterBox();

    // Never dropped down: nothing is inserted or saved.
    page->AddFilterToHistory(QStringLiteral("tcp port 104"));
    EXPECT_TRUE(saved().isEmpty());

    page->RefreshFilterList();
    // With nothing saved, the list holds just its two built-in entries, which are not part of the
    // stored history.
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("host 0.0.0.0 and tcp"));
    // Blanks at both ends are trimmed before comparing and saving, so this and the next call yield
    // one entry.
    page->AddFilterToHistory(QStringLiteral("  tcp port 104 "));
    page->AddFilterToHistory(QStringLiteral("tcp port 104"));  // same case: not again
    page->AddFilterToHistory(QStringLiteral("TCP port 104"));  // other case: a new entry
    EXPECT_EQ(saved(), (QStringList{QStringLiteral("TCP port 104"), QStringLiteral("tcp port 104")}));

    // Eighteen entries and one more: the oldest goes, values 0 to 17 hold the newest first.
    for (int i = 0; i < 16; ++i) page->AddFilterToHistory(QStringLiteral("port %1").arg(i));
    ASSERT_EQ(saved().size(), 18);
    page->AddFilterToHistory(QStringLiteral("port new"));
    const QStringList after = saved();
    ASSERT_EQ(after.size(), 18);
    EXPECT_EQ(after.first(), QStringLiteral("port new"));
    // The two spellings plus "port 0" to "port 15" make 18. The nineteenth pushes out "tcp port
    // 104", the first one added, and leaves "TCP port 104" as the oldest.
    EXPECT_EQ(after.last(), QStringLiteral("TCP port 104"));

    // A gap ends the list.
    history.remove(QStringLiteral("Filter 3"));
    history.sync();
    page->RefreshFilterList();
    // Filters 0, 1 and 2 stand before the gap, so 2 built-in and 3 saved entries make 5; those
    // stored after the gap are not shown.
    EXPECT_EQ(combo->count(), 2 + 3);
}

TEST_F(CaptureSheet, WithoutTheLibraryTheGatewayPageAndTheReminderRemain) {
    CWpcapLibrary::SetLibraryNames({"libpcap-that-is-not-there.so"});
    sondrel::CCaptureSheet sheet(QStringLiteral("Capture Packets"));
    EXPECT_EQ(sheet.WinpcapPage(), nullptr);
    ASSERT_EQ(sheet.PageCount(), 1);
    EXPECT_EQ(sheet.Page(0), sheet.GatewayPage());

    EXPECT_EQ(sondrel::CWinpcapReminderDlg::ReadRemindMe(), 0);
    sondrel::CWinpcapReminderDlg reminder(0);
    reminder.show();
    EXPECT_TRUE(reminder.Link()->text().contains(sondrel::CWinpcapReminderDlg::DownloadLink()));
    appframe::testkit::GrabToPng(&reminder, QStringLiteral("CWinpcapReminderDlg"));
    reminder.DoNotRemind()->setChecked(true);
    reminder.accept();
    // The value reads opposite to its name: 0 is the default, and 1 means the user asked not to be
    // reminded.
    EXPECT_EQ(sondrel::CWinpcapReminderDlg::ReadRemindMe(), 1);
}

TEST_F(CaptureSheet, DroppedFiles) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "a.pcap", "x");
    testsupport::WriteFile(dir / "b.pcap", "y");
    // Of several dropped files the first is taken. A directory or a missing file leaves the edit's
    // text alone and brings up a box.
    const struct {
        std::vector<fs::path> paths;
        QString text;  // what the edit holds afterwards
        QString box;   // empty: no box
    } cases[] = {
        {{dir / "a.pcap", dir / "b.pcap"}, QString::fromStdString((dir / "a.pcap").string()), {}},
        {{dir.path()}, QStringLiteral("kept"), QStringLiteral("Directory is not supported")},
        {{dir / "missing.pcap"}, QStringLiteral("kept"), QStringLiteral("File not exists")},
    };
    for (const auto& c : cases) {
        // Dropping is a protected handler; the using declaration makes it public so the test can
        // call it without a real drag.
        struct DropTarget : appframe::CDropFileEdit {
            using appframe::CDropFileEdit::dropEvent;
        } edit;
        edit.setText(QStringLiteral("kept"));
        QMimeData data;
        QList<QUrl> urls;
        for (const fs::path& p : c.paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
        data.setUrls(urls);
        QString said;
        if (!c.box.isEmpty()) {
            // Registered only when a box is due, so no handler is left over for a later case.
            appframe::testkit::OnNextModal<QMessageBox>([&said](QMessageBox* box) {
                said = box->text();
                box->accept();
            });
        }
        // The event keeps just a pointer to the mime data, so data must outlive it.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        edit.dropEvent(&drop);
        EXPECT_EQ(edit.text(), c.text);
        EXPECT_EQ(said, c.box);
    }
}

TEST_F(CaptureSheet, RemoteDevicesAreNumberedAfterTheListedOnes) {
    setenv("FAKE_PCAP_REMOTE", "rpcap://h/eth0", 1);
    CWpcapLibrary library;
    library.Load();
    std::map<std::string, CWinpcapCapture::RemoteCredentials> credentials;
    // The last argument is the number of devices already listed: with 1, the first remote device
    // becomes "2.". The dialog gets pointers to the library and the credentials, so both are
    // declared before it.
    sondrel::CRemoteInterface dialog(&library, &credentials, 1);
    dialog.show();
    EXPECT_FALSE(dialog.findChild<QLineEdit*>(QStringLiteral("id1240"))->isEnabled());  // no Authentication
    dialog.findChild<QLineEdit*>(QStringLiteral("id1238"))->setText(QStringLiteral("h"));
    dialog.GetInterfaces();
    ASSERT_EQ(dialog.List()->count(), 1);
    EXPECT_EQ(dialog.List()->item(0)->text(), QStringLiteral("2. rpcap://h/eth0 (remote)"));
    // Without authentication, fetching the interfaces stores no credentials for the host.
    EXPECT_TRUE(credentials.empty());
    appframe::testkit::GrabToPng(&dialog, QStringLiteral("CRemoteInterface"));
    dialog.reject();
    unsetenv("FAKE_PCAP_REMOTE");
}

}  // namespace
