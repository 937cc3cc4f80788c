// A capture of forty C-ECHO associations (data/capture/many40.pcap, made by
// make_window_fixtures.sh) opened in the windows: the first sixteen windows and the list of all
// associations, the window thread answering throughout; the list opens windows by keyboard,
// button and double-click; closing every window takes the document, its list and its records.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTableView>
#include <QLabel>
#include <QTimer>
#include <QWindow>
#include <QTreeView>

#include <algorithm>
#include <set>

#include "analyser/app/CAssociationListDlg.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/CaptureMapping.h"
#include "analyser/app/tests/CaptureWindowsFixture.h"
#include "analyser/app/tests/ProgramRun.h"
#include "appframe/WindowListDlg.h"
#include "appframe/testkit/UserInput.h"

using namespace capwin;

namespace {

fs::path ManyCapture() { return testsupport::SourceDir() / "analyser/app/tests/data/capture/many40.pcap"; }

// The longest stretch in which a 10 ms timer on the window thread did not run.
class GapProbe {
public:
    GapProbe() {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        timer_.start(10);
    }
    qint64 Longest() const { return std::max(longest_, clock_.elapsed() - last_); }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

class ManyAssociations : public CaptureWindows {
protected:
    // Opens the capture and waits until the bounded windows and the list are there.
    sondrel::CKelvoZeptDoc* OpenMany(std::function<void(sondrel::CWizParseFile*)> drive = {},
                                     const fs::path& capture = ManyCapture()) {
        sondrel::CKelvoZeptDoc* doc = Open(capture, std::move(drive));
        if (doc == nullptr) return nullptr;
        const bool settled = WaitFor([&] {
            return Windows().size() == static_cast<size_t>(sondrel::CKelvoZeptDoc::kWindowsOnOpen) &&
                   doc->AssociationList() != nullptr && doc->AssociationList()->isVisible();
        }, 20000);
        return settled ? doc : nullptr;
    }
    sondrel::CChildFrame* WindowNumbered(sondrel::CKelvoZeptDoc* doc, int number) const {
        return doc->FrameOfAssociation(number - 1);
    }
    // The header a window of the list's row shows.
    static QString RowHeader(const sondrel::CAssociationListDlg* list, int row) {
        return QStringLiteral("   ") + list->CellText(row, 1) + QStringLiteral(" <--> ") + list->CellText(row, 2);
    }
};

TEST_F(ManyAssociations, OpenShowsTheBoundedWindowsAndTheListWhileTheWindowThreadAnswers) {
    GapProbe probe;
    // The status line while the associations are extracted.
    const QString before = frame_->MessageText();
    std::set<QString> status;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { status.insert(frame_->MessageText()); });
    watch.start(1);
    // Page 2 lists every connection, each selected.
    int listed = 0, selected = 0;
    sondrel::CKelvoZeptDoc* doc = OpenMany([&](sondrel::CWizParseFile* w) {
        w->NextButton()->click();
        WaitFor([&] { return w->GroupPage()->Filled(); });
        QTableView* rows = w->GroupPage()->List();
        for (int row = 0; row < rows->model()->rowCount(); ++row) listed += w->GroupPage()->CellText(row, 4).isEmpty() ? 0 : 1;
        selected = static_cast<int>(rows->selectionModel()->selectedRows().size());
        w->FinishButton()->click();
    });
    watch.stop();
    EXPECT_EQ(listed, 40);
    EXPECT_EQ(selected, 40);
    EXPECT_TRUE(std::any_of(status.begin(), status.end(), [](const QString& text) {
        return QRegularExpression(QStringLiteral("^Extracting association ([1-9]|[1-3][0-9]|40) of 40$")).match(text).hasMatch();
    }));
    EXPECT_EQ(frame_->MessageText(), before);
    ASSERT_NE(doc, nullptr);
    // The window thread answered while the associations were extracted: the progress texts above
    // were read by its timer. How long it once went unanswered depends on the machine's load, so it
    // is recorded, not judged (bench/capwindows measures it).
    RecordProperty("longest_unanswered_ms", static_cast<int>(probe.Longest()));
    ASSERT_EQ(doc->Associations().size(), 40u);
    WaitFor([] { return false; }, 100);  // nothing more opens by itself
    ASSERT_EQ(Windows().size(), 16u);

    const sondrel::CAssociationListDlg* list = doc->AssociationList();
    ASSERT_EQ(list->List()->model()->rowCount(), 40);
    std::set<QString> headers;
    const QString path = QString::fromStdString(ManyCapture().string());
    for (int number = 1; number <= 16; ++number) {
        sondrel::CChildFrame* w = WindowNumbered(doc, number);
        ASSERT_NE(w, nullptr) << number;
        EXPECT_EQ(w->windowTitle(), path + QLatin1Char(':') + QString::number(number) + RowHeader(list, number - 1));
        EXPECT_GT(w->Sheet()->ServiceElementPage()->Tree()->Model().rowCount(), 0) << number;
    }
    for (int row = 0; row < 40; ++row) {
        EXPECT_EQ(list->CellText(row, 0), QString::number(row + 1));
        headers.insert(RowHeader(list, row));
        // An echo association: request, accept, two P-DATA, release request and reply.
        EXPECT_EQ(list->CellText(row, 4), QStringLiteral("6")) << row;
        EXPECT_EQ(list->CellText(row, 5), QStringLiteral("2")) << row;
    }
    EXPECT_EQ(headers.size(), 40u);  // each row its own connection
    EXPECT_LT(list->CellText(0, 3).toLongLong(), list->CellText(39, 3).toLongLong());
}

TEST_F(ManyAssociations, ListOpensByKeyboardButtonAndDoubleClickAndBringsOpenWindowsForward) {
    sondrel::CKelvoZeptDoc* doc = OpenMany();
    ASSERT_NE(doc, nullptr);
    sondrel::CAssociationListDlg* dialog = doc->AssociationList();
    QTreeView* list = dialog->List();
    // Mouse input through the dialog's window, as the window system delivers it.
    const auto mouseOnRow = [&](int row, bool twice, Qt::KeyboardModifiers modifiers) {
        const QModelIndex index = list->model()->index(row, 0);
        list->scrollTo(index);
        const QPoint at = list->viewport()->mapTo(dialog, list->visualRect(index).center());
        QWindow* window = dialog->windowHandle();
        if (twice) {
            QTest::mouseDClick(window, Qt::LeftButton, modifiers, at);
        } else {
            QTest::mouseClick(window, Qt::LeftButton, modifiers, at);
        }
        QApplication::processEvents();
    };
    const auto activeIs = [&](int number) {
        auto* active = qobject_cast<sondrel::CChildFrame*>(frame_->Area()->activeSubWindow());
        return active != nullptr && active == WindowNumbered(doc, number) &&
               active->HeaderText() == RowHeader(dialog, number - 1);
    };

    // Keyboard: End selects the last row, Return opens it.
    QApplication::setActiveWindow(dialog);
    list->setFocus(Qt::OtherFocusReason);
    appframe::testkit::KeyAsUser(list, Qt::Key_End);
    appframe::testkit::KeyAsUser(list, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return activeIs(40); }));
    EXPECT_EQ(Windows().size(), 17u);
    EXPECT_GT(WindowNumbered(doc, 40)->Sheet()->ServiceElementPage()->Tree()->Model().rowCount(), 0);

    // Two rows chosen with Ctrl and a click, then "Open": both open, the later one active.
    mouseOnRow(19, false, Qt::NoModifier);
    mouseOnRow(24, false, Qt::ControlModifier);
    appframe::testkit::ClickAsUser(dialog->OpenButton());
    ASSERT_TRUE(WaitFor([&] { return activeIs(25); }));
    EXPECT_NE(WindowNumbered(doc, 20), nullptr);
    EXPECT_EQ(Windows().size(), 19u);

    // A double-click on a row whose window is open brings it forward and opens nothing.
    mouseOnRow(2, true, Qt::NoModifier);
    ASSERT_TRUE(WaitFor([&] { return activeIs(3); }));
    WaitFor([] { return false; }, 50);
    EXPECT_EQ(Windows().size(), 19u);
    // ... and on one whose window is not, opens it.
    mouseOnRow(29, true, Qt::NoModifier);
    ASSERT_TRUE(WaitFor([&] { return activeIs(30); }));
    EXPECT_EQ(Windows().size(), 20u);
}

// The document holds the records of the associations its windows show: a window closed lets go of
// its association, and opened again shows it as before, extracted again from the capture. Once the
// capture is cut on disk, an association not shown is not read again: its window says why, and
// the windows open keep what they show.
TEST_F(ManyAssociations, AWindowOpenedAgainShowsItsAssociationAgainAndACutCaptureIsNotReadAgain) {
    const fs::path capture = dir_ / "many.pcap";
    fs::copy_file(ManyCapture(), capture);
    sondrel::CKelvoZeptDoc* doc = OpenMany({}, capture);
    ASSERT_NE(doc, nullptr);
    const auto loaded = [doc] { return doc->Associations().LoadedCount(); };
    EXPECT_EQ(loaded(), 16u);
    const auto shown = [](sondrel::CChildFrame* w) {
        sondrel::ElementItemModel& model = w->Sheet()->ServiceElementPage()->Tree()->Model();
        QStringList rows{w->HeaderText()};
        for (int row = 0; row < model.rowCount(); ++row) rows << model.data(model.index(row, 0)).toString();
        return rows;
    };
    const auto openWindow = [&](int number) -> sondrel::CChildFrame* {
        if (!doc->OpenAssociations({number - 1})) return nullptr;
        WaitFor([&] { return WindowNumbered(doc, number) != nullptr && WindowNumbered(doc, number)->PagesFilled(); });
        return WindowNumbered(doc, number);
    };
    sondrel::CChildFrame* window = openWindow(30);
    ASSERT_NE(window, nullptr);
    const QStringList first = shown(window);
    ASSERT_GT(first.size(), 1);
    EXPECT_EQ(loaded(), 17u);
    window->close();
    ASSERT_TRUE(WaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return loaded() == 16u;
    }));
    window = openWindow(30);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(shown(window), first);
    EXPECT_FALSE(window->CaptureChangedLine()->isVisible());

    fs::resize_file(capture, 4096);
    sondrel::CChildFrame* cut = openWindow(35);
    ASSERT_TRUE(WaitFor([&] { return WindowNumbered(doc, 35) != nullptr; }));
    cut = WindowNumbered(doc, 35);
    EXPECT_TRUE(cut->CaptureChangedLine()->isVisible());
    EXPECT_EQ(cut->CaptureChangedLine()->text(), QString::fromLatin1(kCaptureChangedText));
    EXPECT_EQ(cut->Sheet()->ServiceElementPage()->Tree()->Model().rowCount(), 0);
    EXPECT_EQ(cut->HeaderText(), RowHeader(doc->AssociationList(), 34));
    EXPECT_EQ(shown(window), first);
    EXPECT_EQ(loaded(), 17u);
}

// Choosing every association of the list at once asks first, with the number of windows and the
// memory they may take: No opens none; Yes opens them one per turn of the event loop. The Window
// menu then lists what the screen shows and "More windows...", whose dialog reaches any window.
TEST_F(ManyAssociations, OpeningManyWindowsAsksFirstOpensThemInTurnsAndTheWindowMenuStaysOnScreen) {
    sondrel::CKelvoZeptDoc* doc = OpenMany();
    ASSERT_NE(doc, nullptr);
    sondrel::CAssociationListDlg* dialog = doc->AssociationList();
    QApplication::setActiveWindow(dialog);
    dialog->List()->setFocus(Qt::OtherFocusReason);
    dialog->List()->selectAll();  // Ctrl+A
    boxes_.Answer(DcmIdNo);
    appframe::testkit::KeyAsUser(dialog->List(), Qt::Key_Return);
    ASSERT_EQ(boxes_.Records().size(), 1u);
    const QString asked = boxes_.Records()[0].text;
    EXPECT_TRUE(asked.startsWith(QStringLiteral("Open 24 windows? Together they may take about "))) << asked.toStdString();
    EXPECT_TRUE(asked.contains(QRegularExpression(QStringLiteral("about [1-9][0-9]* MB of memory")))) << asked.toStdString();
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(Windows().size(), 16u);

    boxes_.Answer(DcmIdYes);
    GapProbe probe;
    appframe::testkit::KeyAsUser(dialog->List(), Qt::Key_Return);
    EXPECT_LT(Windows().size(), 40u);  // one per turn: not all in the turn of the key
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 40u; }, 60000));
    RecordProperty("longest_unanswered_ms", static_cast<int>(probe.Longest()));

    QMenu menu;
    menu.addAction(QStringLiteral("&Cascade"));
    frame_->AddWindowList(&menu);
    emit menu.aboutToShow();
    const int listed = frame_->WindowsListed(&menu);
    ASSERT_LT(listed, 40);
    QAction* more = nullptr;
    int entries = 0;
    for (QAction* a : menu.actions()) {
        if (a->text() == QStringLiteral("&More windows...")) more = a;
        if (!a->isSeparator() && a->text().contains(QLatin1Char(' ')) && a->text().at(a->text().startsWith(QLatin1Char('&')) ? 1 : 0).isDigit()) ++entries;
    }
    EXPECT_EQ(entries, listed);
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(menu.actions().last(), more);
    int shown = 0;
    OnNextModal<appframe::WindowListDlg>([&](appframe::WindowListDlg* d) {
        shown = d->List()->count();
        d->List()->setCurrentRow(d->List()->count() - 1);
        appframe::testkit::KeyAsUser(d->List(), Qt::Key_Return);
    });
    more->trigger();
    EXPECT_EQ(shown, 40);
    const QList<QMdiSubWindow*> opened = frame_->Area()->subWindowList(QMdiArea::CreationOrder);
    EXPECT_EQ(frame_->Area()->activeSubWindow(), opened.last());
}

TEST_F(ManyAssociations, ClosingEveryWindowTakesTheDocumentItsListAndItsRecords) {
    // Once settled, and again while the windows are still being opened.
    for (const bool settled : {true, false}) {
        SCOPED_TRACE(settled ? "settled" : "while opening");
        QPointer<sondrel::CKelvoZeptDoc> doc = settled ? OpenMany() : Open(ManyCapture());
        ASSERT_NE(doc, nullptr);
        std::vector<const void*> bursts;
        for (size_t i = 0; i < doc->Associations().size(); ++i) {
            if (const CCapturedAssociation* a = doc->Associations().Loaded(i)) bursts.push_back(&a->acceptorBursts);
        }
        for (appframe::ChildFrame* c : frame_->Children()) c->close();
        const bool gone = WaitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return doc.isNull();
        });
        ASSERT_TRUE(gone);
        WaitFor([] { return false; }, 100);
        EXPECT_TRUE(Windows().empty());
        const QWidgetList tops = QApplication::topLevelWidgets();
        EXPECT_TRUE(std::none_of(tops.begin(), tops.end(), [](QWidget* w) {
            return qobject_cast<sondrel::CAssociationListDlg*>(w) != nullptr;
        }));
        const std::vector<sondrel::CChildFrame*>& frames = sondrel::ChildFrames();
        EXPECT_TRUE(std::all_of(frames.begin(), frames.end(), [](sondrel::CChildFrame* f) { return f == nullptr; }));
        for (const void* b : bursts) EXPECT_EQ(PearDataList().Registration(b).pointer, nullptr);
    }
}

class ProgramManyAssociations : public programtest::ProgramRun {};

TEST_F(ProgramManyAssociations, WindowMenuShowsTheClosedListAgain) {
    OnNextModal<sondrel::CWizParseFile>([](sondrel::CWizParseFile* w) {
        w->NextButton()->click();
        if (w->isVisible()) w->FinishButton()->click();
    }, 20000);
    bool closed = false, shownAgain = false;
    WhenShown([&](sondrel::CMainFrame* frame) {
        const auto list = [] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<sondrel::CAssociationListDlg*>(w)) return d;
            }
            return static_cast<sondrel::CAssociationListDlg*>(nullptr);
        };
        if (WaitFor([&] { return list() != nullptr && list()->isVisible(); }, 20000)) {
            QApplication::setActiveWindow(list());
            appframe::testkit::KeyAsUser(list()->List(), Qt::Key_Escape);
            closed = WaitFor([&] { return !list()->isVisible(); });
            QApplication::setActiveWindow(frame);
            for (QAction* a : frame->menuBar()->actions()) {
                if (a->text() != QStringLiteral("&Window")) continue;
                WaitFor([frame, a] { return frame->menuBar()->isVisible() && !frame->menuBar()->actionGeometry(a).isEmpty(); });
                QTest::mouseClick(frame->menuBar(), Qt::LeftButton, {}, frame->menuBar()->actionGeometry(a).center());
                QMenu* window = a->menu();
                if (!WaitFor([window] { return window->isVisible(); })) break;
                for (QAction* item : window->actions()) {
                    if (item->text() == QStringLiteral("&Associations...")) {
                        QTest::mouseClick(window, Qt::LeftButton, {}, window->actionGeometry(item).center());
                    }
                }
            }
            shownAgain = WaitFor([&] { return list()->isVisible(); });
        }
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    EXPECT_EQ(Run({ManyCapture().string()}), 0);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(shownAgain);
}

}  // namespace
