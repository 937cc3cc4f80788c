// The main frame and its dialogs: the drop rule, find requests, results of the live parse thread,
// the option dialog's checks and writes, the about box and the splash.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QMdiArea>
#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "analyser/app/AnalysedAssociations.h"
#include "analyser/app/AppDocuments.h"
#include "analyser/app/CAboutSplashDlg.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/COptionSettingDlg.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/WindowApp.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "appframe/Boxes.h"
#include "appframe/ChildFrame.h"
#include "appframe/DocTemplate.h"
#include "appframe/FileDialogs.h"
#include "appframe/HyperlinkStatic.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/Screenshot.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

using appframe::testkit::GrabToPng;

// Drives the main frame, the option dialog and the about box through their own calls and checks
// what they open, show and write. The three frame tests share this struct: it registers a capture
// and a DICOM template with a document manager and builds a real CMainFrame on them. The option
// tests use a fixture further down instead, with a settings file and a dictionary. Members are
// destroyed in reverse order, so the frame goes first, while the manager and the command map it
// was built on still exist. The template pointers are the ones AddTemplate returned and are not
// deleted here.
struct Frame {
    appframe::DocManager docs;
    appframe::CommandMap commands;
    appframe::DocTemplate* capture;
    appframe::DocTemplate* dicom;
    std::unique_ptr<sondrel::CMainFrame> frame;
    Frame() {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        sondrel::RegisterResources();
        // One view factory serves both templates. They differ in the document they make, a
        // CKelvoZeptDoc or a plain Document, so a dynamic_cast can tell later which template
        // opened a window.
        auto view = [](appframe::Document* d) { return new sondrel::DocumentView(d); };
        capture = docs.AddTemplate(std::make_unique<appframe::DocTemplate>(
            129, QString::fromLatin1(sondrel::kCaptureDocString), [] { return new sondrel::CKelvoZeptDoc; }, view));
        dicom = docs.AddTemplate(std::make_unique<appframe::DocTemplate>(
            130, QString::fromLatin1(sondrel::kDicomDocString), [] { return new appframe::Document; }, view));
        frame = std::make_unique<sondrel::CMainFrame>(docs, commands, capture, dicom);
    }
};

TEST(MainFrame, DropRulePanesAndFindNext) {
    Frame f;
    testsupport::TempDir dir;
    std::string preamble(128, '\0');
    testsupport::WriteFile(dir / "x.DCM", "anything");
    // A DICOM file starts with 128 free bytes and then "DICM", so the mark fills offsets 128 to
    // 131. capture.bin has other letters in that place, and short.img ends after two bytes, long
    // before it.
    testsupport::WriteFile(dir / "part10.bin", preamble + "DICM" + std::string(16, '\0'));
    testsupport::WriteFile(dir / "capture.bin", preamble + "XXXX");
    testsupport::WriteFile(dir / "short.img", "DI");
    struct Case {
        const char* name;
        bool dicom;
    };
    // Files open by their content, whatever their names: "x.DCM" holds no DICOM.
    const Case cases[] = {{"x.DCM", false}, {"part10.bin", true}, {"capture.bin", false}, {"short.img", false}};
    for (const Case& c : cases) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / c.name).string()))});
        // A capture goes through the parse wizard; cancelled, it opens nothing.
        bool wizard = false;
        // Armed before the drop because the wizard runs inside HandleDrop: the flag is read as
        // soon as that call returns.
        if (!c.dicom) {
            appframe::testkit::OnNextModal<sondrel::CWizParseFile>([&wizard](sondrel::CWizParseFile* w) {
                wizard = true;
                w->reject();
            });
        }
        appframe::BoxInterceptor boxes;
        // True is expected for a cancelled wizard as well: the result says that the drop was
        // taken, not that a document was opened.
        ASSERT_TRUE(f.frame->HandleDrop(&data));
        EXPECT_EQ(wizard, !c.dicom) << c.name;
        if (!c.dicom) {
            EXPECT_TRUE(f.capture->Documents().isEmpty()) << c.name;
            continue;
        }
        ASSERT_NE(f.frame->ActiveChild(), nullptr) << c.name;
        EXPECT_EQ(f.frame->ActiveChild()->GetDocument()->Template(), f.dicom) << c.name;
    }
    EXPECT_EQ(f.docs.PreferredTemplate(), nullptr);

    // The fifteen panes: eleven before the message pane, three blank keyboard panes after it.
    EXPECT_EQ(f.frame->PaneIndex(0), 11);
    EXPECT_EQ(f.frame->Pane(1)->text(), QStringLiteral("IP Address:  "));
    EXPECT_EQ(f.frame->Pane(3)->text(), QStringLiteral("Port:  "));
    EXPECT_EQ(f.frame->Pane(2)->text(), QString(31, QLatin1Char(' ')));
    EXPECT_FALSE(f.frame->Pane(0)->pixmap().isNull());
    EXPECT_FALSE(f.frame->Pane(5)->pixmap().isNull());
    // PaneIndex turns an id into a position. Id 0 gave 11, the message pane, and this one gives
    // 14, the last: 11 panes before, the message pane and 3 after make 15.
    EXPECT_EQ(f.frame->PaneIndex(59139), 14);
    EXPECT_EQ(f.frame->Pane(14)->text(), QString());

    // Find requests reach the active child's view when it can search; nothing without a child.
    struct Finder : sondrel::DocumentView, sondrel::FindNextTarget {
        using DocumentView::DocumentView;
        void FindNext(const sondrel::FindRequest& r) override { seen = r.tag; }
        std::string seen;
    };
    // This is still the document of part10.bin, since the two captures dropped after it opened
    // nothing.
    auto* doc = f.frame->ActiveChild()->GetDocument();
    auto* finder = new Finder(doc);
    auto* child = new appframe::ChildFrame(doc, finder);
    f.frame->Area()->addSubWindow(child);
    // The request goes to the active child. Without this the window opened by the drop, whose
    // plain DocumentView is no FindNextTarget, could still be the active one.
    f.frame->Area()->setActiveSubWindow(child);
    sondrel::FindRequest request;
    request.tag = "00100010";
    f.frame->FindNext(request);
    EXPECT_EQ(finder->seen, "00100010");

    // Each pane shown keeps the width of its text or bitmap, in order and side by side, whole
    // inside the window; a window too narrow for them all hides panes by importance instead of
    // cutting them at its right edge (the message pane, 11, stays).
    f.frame->show();
    for (int width : {1280, 800, 533}) {
        f.frame->resize(width, 400);
        // Lets the new size reach the layout before the panes' positions are read.
        QApplication::processEvents();
        EXPECT_TRUE(f.frame->Pane(11)->isVisible()) << width;
        const QLabel* before = nullptr;
        for (int i = 0; i < 15; ++i) {
            const QLabel* pane = f.frame->Pane(i);
            // Hidden panes are skipped without touching "before", so a pane is compared with its
            // nearest visible neighbour on the left, even across a gap in the numbers.
            if (!pane->isVisible()) continue;
            // The message pane is exempt: it may become narrower than its text when room runs out.
            if (i != 11) {
                EXPECT_GE(pane->width(), pane->minimumSizeHint().width()) << width << " pane " << i;
            }
            if (!pane->pixmap().isNull()) {
                EXPECT_GE(pane->width(), pane->pixmap().width()) << width << " pane " << i;
            }
            if (before != nullptr) {
                // QRect::right() is the last column inside the pane, hence the + 1: a pane at x 10
                // and 20 wide has right() 29, and the next may start at 30.
                EXPECT_GE(pane->x(), before->geometry().right() + 1) << width << " pane " << i;
            }
            // A pane's x() counts from its parent, so the right edge is mapped into the frame's
            // coordinates before it is compared with the window's width.
            EXPECT_LE(pane->mapTo(f.frame.get(), QPoint(pane->width(), 0)).x(), f.frame->width()) << width << " pane " << i;
            before = pane;
        }
    }
}

// Plays the parse thread: it fills the shared list of associations, then reports through
// ParseEvents. The frame has to pick the report up on the window thread and move the pairs into a
// new document.
TEST(MainFrame, ParseResultsFromAThreadOpenAnUnnamedDynamicCaptureDocument) {
    Frame f;
    sondrel::CMainFrame::ParseEvents events(f.frame->Handle());
    std::thread parser([&events] {
        // The reference is to the shared list itself, so it may be used only until the matching
        // unlock.
        std::vector<CCapturedAssociation*>& pairs = sondrel::LockAnalyzedPeerPairs();
        pairs.push_back(new CCapturedAssociation);
        pairs.push_back(new CCapturedAssociation);
        sondrel::UnlockAnalyzedPeerPairs();
        events.Status("2 associations");
        // Sent after the pairs are in the list and the lock is released, because the frame
        // collects them in answer to this event.
        events.Results(capture::JobResult{});
    });
    // No event loop runs while this thread waits here, so Status and Results must return without
    // waiting for the window thread; otherwise the test would hang. The WaitFor that follows then
    // lets the posted work run.
    parser.join();
    ASSERT_TRUE(appframe::testkit::WaitFor([&] { return f.frame->ActiveChild() != nullptr; }));
    auto* doc = dynamic_cast<sondrel::CKelvoZeptDoc*>(f.frame->ActiveChild()->GetDocument());
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->IsDynamic());
    EXPECT_TRUE(doc->PathName().isEmpty());
    EXPECT_EQ(doc->Associations().size(), 2u);
    // The document has taken the pairs over, so the shared list must be empty. EXPECT rather than
    // ASSERT matters here: an ASSERT that failed would return with the list still locked.
    EXPECT_TRUE(sondrel::LockAnalyzedPeerPairs().empty());
    sondrel::UnlockAnalyzedPeerPairs();
}

TEST(MainFrame, ShutdownWaitsForARunningSearchThenStopsWorkersAndCloses) {
    Frame f;
    struct Search : QDialog, sondrel::SearchTool {
        bool IsSearching() const override { return searching; }
        // Does not clear "searching": the test decides when the search has ended, as a real one
        // may need time after being told to stop.
        void StopSearch() override { ++stops; }
        bool searching = true;
        int stops = 0;
    };
    struct Worker : appframe::ChildFrame, sondrel::ThreadOwner {
        using ChildFrame::ChildFrame;
        void StopThreads() override { ++stopped; }
        int stopped = 0;
    };
    f.frame->show();
    auto* search = f.frame->ToolDialog<Search>(sondrel::CMainFrame::FileSearchKey(), [&f] { return new Search; });
    auto* doc = f.docs.NewDocument(f.dicom);
    ASSERT_NE(doc, nullptr);
    auto* worker = new Worker(doc, new sondrel::DocumentView(doc));
    f.frame->Area()->addSubWindow(worker);
    worker->show();
    f.frame->Area()->setActiveSubWindow(worker);
    ASSERT_NE(f.frame->ActiveChild(), nullptr);

    // Closing (File > Exit) during the search stops the search; the frame stays until it has
    // ended (the search closes it again then).
    f.frame->close();
    QApplication::processEvents();
    EXPECT_TRUE(f.frame->isVisible());
    EXPECT_EQ(search->stops, 1);
    EXPECT_FALSE(f.frame->ClosePending());

    // The shutdown stops the search and waits for it: nothing else happens yet.
    search->hide();
    // The dialog was hidden just before, so finding it visible afterwards shows that ShutDown
    // brought it back. The worker must not be stopped while the search is still running.
    f.frame->ShutDown();
    QApplication::processEvents();
    EXPECT_EQ(search->stops, 2);
    EXPECT_TRUE(search->isVisible());
    EXPECT_TRUE(f.frame->ClosePending());
    EXPECT_EQ(worker->stopped, 0);
    EXPECT_TRUE(f.frame->isVisible());

    // Asked again once the search has ended: the workers stop and the frame closes.
    search->searching = false;
    f.frame->ShutDown();
    // The workers have stopped by the time ShutDown returns, but the window may close later, so
    // the next check waits for it. The stop count stays at 2, because a search that has ended is
    // not stopped again.
    EXPECT_EQ(worker->stopped, 1);
    EXPECT_TRUE(appframe::testkit::WaitFor([&] { return !f.frame->isVisible(); }));
    EXPECT_EQ(search->stops, 2);
}

// The option dialog on a settings file of its own.
class Options : public ::testing::Test {
protected:
    // The order matters: the settings file has to exist before the store opens it, and the
    // dictionary instance has to be created before it can load. Open returns 1 when the dictionary
    // was read.
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        ini_ = dir_ / "sondrel.Ini";
        testsupport::WriteFile(ini_, kIni);
        Reopen();
        CDcmDictionary::CreateInstance();
        EXPECT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
    }
    // Also runs after a test that has closed the store itself. The dictionary is one shared
    // instance, so it is removed to let the next test start afresh.
    void TearDown() override {
        CIniStore::Close(1);
        CDcmDictionary::DestroyInstance();
    }
    void Reopen() { CIniStore::Open(1, ini_.string(), {}); }

    // The tests depend on these values: the backslash after old.txt feeds the Browse check, and
    // the OK test compares the whole file, so a change here needs the same change in its expected
    // text.
    static constexpr const char* kIni =
        "[General]\nDataBaseFileName=\nDataBaseTextFileName=/dict/old.txt\\\nPortNameFile=/etc/services\n"
        "Picture Viewer=\nSR Viewer=\nDVTSOPDef=\nVerifyDICOM=True\nAutoEncoding=False\n\n"
        "[Receive Default Setting]\nSCUSaveAs=\nSCPSaveAs=\nSCUTimeOut=1000\nSCPTimeOut=1000\nSCPPort=104\nSendWaitTime=1000\n\n"
        "[Winpcap Capture]\nCaptureBuffer=10\n";
    testsupport::TempDir dir_;
    fs::path ini_;
};

TEST_F(Options, RefusesOutOfRangeValuesAndCancelLeavesTheFile) {
    appframe::BoxInterceptor boxes;
    appframe::ScriptedPaths paths;
    paths.Push(QStringLiteral("/chosen/dict.txt"));
    const std::string before = testsupport::ReadFile(ini_);
    {
        sondrel::COptionSettingDlg dialog([this] { CIniStore::Close(0); Reopen(); });
        dialog.show();
        // focusWidget() reports the focus of the active window, so the focus checks below need the
        // dialog to be active.
        QApplication::setActiveWindow(&dialog);
        GrabToPng(&dialog, QStringLiteral("sondrel_options"));
        EXPECT_TRUE(dialog.Button(1228)->isEnabled());
        EXPECT_TRUE(dialog.Check(1123)->isChecked());
        struct Case {
            int32_t id;
            const char* text;
            const char* message;
        };
        // Numbers lie outside their range on either side, "port" is no number and gets the message
        // without a range, and nullptr stands for the long path: a slash and 256 letters make 257
        // characters against a limit of 256.
        const Case cases[] = {
            {1058, "5", "Please enter an integer between 10 and 100000."},
            {1060, "100001", "Please enter an integer between 10 and 100000."},
            {1052, "65536", "Please enter an integer between 1 and 65535."},
            {1052, "0", "Please enter an integer between 1 and 65535."},
            {1052, "port", "Please enter an integer."},
            {1062, nullptr, "Enter no more than 256 characters."},
        };
        for (const Case& c : cases) {
            boxes.Clear();
            const QString old = dialog.Edit(c.id)->text();
            // A path one character over the limit.
            dialog.Edit(c.id)->setText(c.text != nullptr ? QString::fromLatin1(c.text) : QLatin1Char('/') + QString(256, QLatin1Char('d')));
            dialog.accept();
            EXPECT_TRUE(dialog.isVisible()) << c.message;
            ASSERT_EQ(boxes.Records().size(), 1u) << c.message;
            EXPECT_EQ(boxes.Records()[0].text, QString::fromLatin1(c.message));
            EXPECT_EQ(QApplication::focusWidget(), dialog.Edit(c.id));
            // Puts the valid text back, so the next case fails for its own field alone. It also
            // restores the path with its backslash, which Browse needs below.
            dialog.Edit(c.id)->setText(old);
        }
        // Browse: the trailing backslash goes before the dialog opens; then Cancel writes nothing.
        dialog.Button(1074)->click();
        ASSERT_EQ(paths.Asked().size(), 1u);
        EXPECT_EQ(paths.Asked()[0].initialName, QStringLiteral("/dict/old.txt"));
        EXPECT_EQ(paths.Asked()[0].title, QStringLiteral("Read from ..."));
        EXPECT_EQ(dialog.Edit(1062)->text(), QStringLiteral("/chosen/dict.txt"));
        dialog.reject();
    }
    // Closed before the comparison, so that a change the store wrote only on closing would show up
    // too.
    CIniStore::Close(1);
    EXPECT_EQ(testsupport::ReadFile(ini_), before);
}

// Accepts the dialog twice, first with a dictionary that does not exist and then with one that
// loads, while a second thread keeps looking up a tag during the first round.
TEST_F(Options, OkWritesTheKeysAndReloadsTheDictionaryAFailedReloadWarnsAndKeepsTheOldOne) {
    appframe::BoxInterceptor boxes;
    std::atomic_bool stop{false};
    std::atomic<int> lookups{0};
    std::thread reader([&] {
        std::string name, vr, vm, status;
        while (!stop) {
            // A look-up returns 0 when the tag was found, so only successful ones are counted.
            if (CDcmDictionary* d = CDcmDictionary::GetInstance(); d != nullptr && d->Lookup(0x0010, 0x0010, name, vr, vm, status) == 0) ++lookups;
        }
    });
    {
        sondrel::COptionSettingDlg dialog([this] { CIniStore::Close(0); Reopen(); });
        dialog.show();
        dialog.Edit(1062)->setText(QString::fromStdString((dir_ / "missing.txt").string()));
        dialog.Edit(1058)->setText(QStringLiteral("2000"));
        dialog.Edit(1052)->setText(QStringLiteral("11112"));  // DICOM's registered port
        dialog.Edit(1044)->setText(QStringLiteral("%UNDEFINED%/viewer"));
        dialog.Check(1124)->setChecked(true);
        dialog.accept();
        EXPECT_FALSE(dialog.isVisible());
    }
    // The thread is joined before the first ASSERT: a failed ASSERT returns from the test, and
    // destroying a std::thread that is still joinable ends the program.
    stop = true;
    reader.join();
    EXPECT_GT(lookups.load(), 0);
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].caption, QStringLiteral("Sondrel Warning"));
    EXPECT_TRUE(boxes.Records()[0].text.contains(QString::fromStdString((dir_ / "missing.txt").string())));
    std::string name, vr, vm, status;
    EXPECT_EQ(CDcmDictionary::GetInstance()->Lookup(0x0010, 0x0010, name, vr, vm, status), 0);
    EXPECT_EQ(name, "Patient's Name");

    CIniStore::Close(1);
    // Differs from kIni in the five edited settings only. The dictionary path is saved although
    // loading it failed, and %UNDEFINED% is kept as typed.
    const std::string expected =
        "[General]\nDataBaseFileName=\nDataBaseTextFileName=" + (dir_ / "missing.txt").string() +
        "\nPortNameFile=/etc/services\nPicture Viewer=%UNDEFINED%/viewer\nSR Viewer=\nDVTSOPDef=\nVerifyDICOM=True\nAutoEncoding=True\n\n"
        "[Receive Default Setting]\nSCUSaveAs=\nSCPSaveAs=\nSCUTimeOut=2000\nSCPTimeOut=1000\nSCPPort=11112\nSendWaitTime=1000\n\n"
        "[Winpcap Capture]\nCaptureBuffer=10\n";
    EXPECT_EQ(testsupport::ReadFile(ini_), expected);

    // A dictionary that loads is in force for the next look-up, without a box.
    Reopen();
    const fs::path renamed = dir_ / "renamed.txt";
    // Holds the same tag 0010,0010 under another name, so the name a look-up returns tells which
    // dictionary is in force.
    testsupport::WriteFile(renamed, "[RegUID]\n[RegDcmElem]\n\"0010\",\"0010\",\"Renamed Name\",\"PN\",\"1\",\"1,0\"\n");
    boxes.Clear();
    {
        sondrel::COptionSettingDlg dialog([this] { CIniStore::Close(0); Reopen(); });
        dialog.show();
        dialog.Edit(1062)->setText(QString::fromStdString(renamed.string()));
        dialog.accept();
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_TRUE(boxes.Records().empty());
    EXPECT_EQ(CDcmDictionary::GetInstance()->Lookup(0x0010, 0x0010, name, vr, vm, status), 0);
    EXPECT_EQ(name, "Renamed Name");
}

TEST(AboutBox, VersionLinkTitleAndSplash) {
    sondrel::CAboutSplashDlg about(false);
    about.resize(480, 300);
    about.show();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Sondrel"));
    EXPECT_TRUE(about.VersionText().startsWith(QStringLiteral("Version 2.00 Build: ")));
    // Matches for example "Version 2.00 Build: 12-09:30:05": digits, a dash and three pairs of
    // digits. The dots are escaped so that they match nothing but a dot.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Version 2\\.00 Build: \\d+-\\d\\d:\\d\\d:\\d\\d$")).match(about.VersionText()).hasMatch());
    EXPECT_EQ(about.Link()->GetLink(), QString::fromLatin1(sondrel::kWebAddress));
    GrabToPng(&about, QStringLiteral("sondrel_about"));
    EXPECT_GT(about.Title()->LastWidth(), 0);

    // The same class serves as splash when built with true; it then has another title and no
    // window frame.
    sondrel::CAboutSplashDlg splash(true);
    splash.ShowSplash(50);
    EXPECT_EQ(splash.windowTitle(), QStringLiteral("Welcome to the world of Sondrel"));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    GrabToPng(&splash, QStringLiteral("sondrel_splash"));
}

}  // namespace
