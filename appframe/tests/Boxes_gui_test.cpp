// Message boxes: shown on the window thread for any caller, ended from outside by caption,
// answered at once while the window thread waits for the worker, and the core's hook.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <thread>

#include "appframe/Boxes.h"
#include "appframe/ModalRegistry.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "core/DcmMessageBox.h"

namespace {

using appframe::testkit::OnNextModal;
using appframe::testkit::WaitFor;

TEST(Boxes, ABoxFromAWorkerShowsOnTheWindowThreadWhichKeepsWorking) {
    appframe::SetAppTitle(QStringLiteral("Demo"));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);

    QString caption, text;
    std::thread::id boxThread;
    OnNextModal<QMessageBox>([&](QMessageBox* box) {
        caption = box->windowTitle();
        text = box->text();
        boxThread = std::this_thread::get_id();
        box->button(QMessageBox::Yes)->click();
    });
    std::atomic<int32_t> answer{0};
    std::thread worker([&] { answer = appframe::ShowBox(appframe::WarningCaption(), QStringLiteral("Go on?"), DcmMbYesNo | DcmMbIconWarning); });
    EXPECT_TRUE(WaitFor([&] { return answer.load() != 0; }));
    worker.join();
    EXPECT_EQ(answer.load(), DcmIdYes);
    EXPECT_EQ(caption, QStringLiteral("Demo Warning"));
    EXPECT_EQ(text, QStringLiteral("Go on?"));
    EXPECT_EQ(boxThread, std::this_thread::get_id());
    EXPECT_GT(ticks, 0);
}

// A run of characters without a space (a long path) gets places where the box may wrap it, so
// that the box is no wider than the screen; shorter runs are left alone.
TEST(Boxes, LongUnbrokenWordsWrapWithinTheScreen) {
    const QChar gap(0x200B);
    const QString sixty(60, QLatin1Char('a'));
    const struct {
        const char* what;
        QString text;
        QString shown;
    } rows[] = {
        {"short words", QStringLiteral("Fail to save the file"), QStringLiteral("Fail to save the file")},
        {"a run as long as allowed", sixty, sixty},
        {"one more", sixty + QLatin1Char('a'), sixty + gap + QLatin1Char('a')},
        {"two runs, spaces and line ends reset the count", sixty + QStringLiteral("aa\n") + sixty + QLatin1Char(' ') + sixty,
         sixty + gap + QStringLiteral("aa\n") + sixty + QLatin1Char(' ') + sixty},
        {"a long run", QString(130, QLatin1Char('b')),
         QString(60, QLatin1Char('b')) + gap + QString(60, QLatin1Char('b')) + gap + QString(10, QLatin1Char('b'))},
    };
    for (const auto& row : rows) EXPECT_EQ(appframe::BreakableText(row.text), row.shown) << row.what;

    appframe::SetAppTitle(QStringLiteral("Demo"));
    int width = 0;
    OnNextModal<QMessageBox>([&](QMessageBox* box) {
        width = box->frameGeometry().width();
        box->accept();
    });
    const QString path = QStringLiteral("/") + QString(400, QLatin1Char('p')) + QStringLiteral(".pcap");
    appframe::ShowBox(appframe::ErrorCaption(), path + QStringLiteral(" could not be read."), DcmMbOk | DcmMbIconError);
    ASSERT_GT(width, 0);
    EXPECT_LE(width, QApplication::primaryScreen()->availableGeometry().width());
}

TEST(Boxes, CloseBoxesWithCaptionsEndsOpenBoxesWithCancel) {
    appframe::SetAppTitle(QStringLiteral("Demo"));
    // A worker's box and, inside it, one of the window thread; a box of another caption stays.
    QMessageBox other(QMessageBox::Information, QStringLiteral("Other"), QStringLiteral("stays"));
    other.setModal(false);
    int ended = -1;
    int32_t own = 0;
    QTimer::singleShot(100, [&] {
        // Runs while the worker's box is open.
        other.show();
        QTimer::singleShot(50, [&] {
            ended = appframe::CloseBoxesWithCaptions({QStringLiteral("Demo"), QStringLiteral("Demo Error"), QStringLiteral("Demo Warning")});
        });
        own = appframe::ShowBox(appframe::ErrorCaption(), QStringLiteral("own"), DcmMbOk | DcmMbIconError);
    });
    std::atomic<int32_t> workerAnswer{0};
    std::thread worker([&] { workerAnswer = appframe::ShowBox(QString(), QStringLiteral("worker"), DcmMbYesNo); });
    EXPECT_TRUE(WaitFor([&] { return workerAnswer.load() != 0; }));
    worker.join();
    EXPECT_EQ(own, DcmIdCancel);
    EXPECT_EQ(workerAnswer.load(), DcmIdCancel);
    EXPECT_EQ(ended, 2);
    EXPECT_TRUE(other.isVisible());
}

// A dialog that raises a box while it is being shown (before its window is up and its loop runs),
// as a wizard's first page does about a file it cannot read.
class BoxWhileShown : public QDialog {
public:
    int32_t answer = 0;

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        if (answer == 0) answer = appframe::ShowBox(appframe::ErrorCaption(), QStringLiteral("cannot read"), DcmMbOk | DcmMbIconError);
    }
};

// A shutdown (EndModalLoops) while that box is up ends the box and then the dialog, whose loop
// starts after the box; from then on a dialog ends as it shows, a menu closes as it opens and a
// box is not shown at all, all answering Cancel; a worker's box too. AllowModalLoops undoes it.
TEST(Boxes, EndModalLoopsEndsTheOpenOnesAndEveryOneAfter) {
    appframe::SetAppTitle(QStringLiteral("Demo"));
    bool stuck = false;
    // Should a loop not end, the test fails instead of waiting for ever.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        stuck = true;
        QCoreApplication::exit(0);
    });
    guard.start(10000);

    BoxWhileShown dialog;
    int shownBoxes = 0;
    QTimer request;
    QObject::connect(&request, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        ++shownBoxes;
        request.stop();
        appframe::EndModalLoops();
    });
    request.start(10);
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_FALSE(stuck);
    EXPECT_EQ(shownBoxes, 1);
    EXPECT_EQ(dialog.answer, DcmIdCancel);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(appframe::ModalLoopsEnded());

    // After the request.
    QDialog later;
    EXPECT_EQ(later.exec(), QDialog::Rejected);
    QMenu menu;
    menu.addAction(QStringLiteral("one"));
    EXPECT_EQ(menu.exec(QPoint(10, 10)), nullptr);
    EXPECT_EQ(appframe::ShowBox(QString(), QStringLiteral("not shown"), DcmMbYesNo), DcmIdCancel);
    std::atomic<int32_t> workerAnswer{0};
    std::thread worker([&] { workerAnswer = appframe::ShowBox(QString(), QStringLiteral("worker"), DcmMbYesNo); });
    EXPECT_TRUE(WaitFor([&] { return workerAnswer.load() != 0; }));
    worker.join();
    EXPECT_EQ(workerAnswer.load(), DcmIdCancel);
    EXPECT_EQ(shownBoxes, 1);
    EXPECT_FALSE(stuck);
    guard.stop();

    appframe::AllowModalLoops();
    EXPECT_FALSE(appframe::ModalLoopsEnded());
    OnNextModal<QDialog>([](QDialog* d) { d->accept(); });
    QDialog again;
    EXPECT_EQ(again.exec(), QDialog::Accepted);
}

TEST(Boxes, WhileTheWindowThreadWaitsForTheWorkerItsBoxAnswersTheDefault) {
    // Raised before the wait begins: the queued box is answered when the wait starts.
    std::atomic<int32_t> early{0};
    std::thread first([&] { early = appframe::ShowBox(QString(), QStringLiteral("early"), DcmMbYesNo); });
    while (early.load() == 0) {
        appframe::WindowThreadWaiting waiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    first.join();
    EXPECT_EQ(early.load(), DcmIdNo);

    // Raised during the wait.
    std::atomic<int32_t> during{0};
    {
        appframe::WindowThreadWaiting waiting;
        std::thread second([&] { during = appframe::ShowBox(QString(), QStringLiteral("during"), DcmMbOkCancel); });
        second.join();
    }
    EXPECT_EQ(during.load(), DcmIdCancel);
    EXPECT_EQ(appframe::DefaultAnswer(DcmMbOk), DcmIdOk);
    EXPECT_EQ(appframe::DefaultAnswer(DcmMbAbortRetryIgnore), DcmIdIgnore);
}

TEST(Boxes, CoreBoxesGoThroughTheHookWithTheTitleAsEmptyCaption) {
    appframe::SetAppTitle(QStringLiteral("Demo"));
    appframe::InstallCoreBoxHandler();
    appframe::BoxInterceptor boxes;
    boxes.Answer(DcmIdYes);
    EXPECT_EQ(DcmMessageBox("", "missing key", DcmMbYesNo), DcmIdYes);
    EXPECT_EQ(DcmMessageBox("Demo Error", "bad", DcmMbOkCancel), DcmIdCancel);  // unscripted: default
    DcmSetMessageBoxHandler(nullptr);
    const auto r = boxes.Records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].caption, QStringLiteral("Demo"));
    EXPECT_EQ(r[0].text, QStringLiteral("missing key"));
    EXPECT_EQ(r[1].caption, QStringLiteral("Demo Error"));
    EXPECT_EQ(r[1].type, static_cast<uint32_t>(DcmMbOkCancel));
}

}  // namespace
