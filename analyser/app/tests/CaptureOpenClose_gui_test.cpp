// A cut, a gzip and a pcapng capture opened in the windows and closed again, fifty times each,
// the parse wizard driven by Return, Return queued before the first has been handled, so that
// the second arrives while the first one's read is running. It must never start a second read
// of the file into the same connections meanwhile (two workers filling one array, one of them
// reading segments of a mapping the other had let go).
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include "analyser/app/tests/CaptureWindowsFixture.h"
#include "analyser/capture/ConnectionStatistics.h"

using namespace capwin;

namespace {

// Connections of one read of the file, as the wizard reads it (every packet, kept).
size_t ConnectionsOfOneRead(const fs::path& path) {
    CaptureFormat format{};
    int64_t count = -1;
    DcmDiagText text;
    if (CCaptureReader::DetectAndCount(path.string(), format, count, text, true) != 1) return 0;
    TcpConnectionArray connections;
    DcmDiagText readText;
    const int read = CCaptureReader::ReadCaptureFile(path.string(), format, 1, count, true, true, connections, readText);
    const size_t n = read == 1 ? connections.size() : 0;
    FreeConnections(&connections);
    return n;
}

void QueueKey(QWidget* widget, Qt::Key key) {
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
}

TEST_F(CaptureWindows, ReturnReturnOpensACutAGzipAndAPcapngCaptureOnceEachFiftyTimesOver) {
    const fs::path captures[] = {Assoc("damaged_cut.pcap"),
                                 testsupport::SourceDir() / "analyser/capture/tests/data/linklayer/eth.pcap.gz",
                                 testsupport::SourceDir() / "analyser/capture/tests/data/linklayer/multi.pcapng"};
    constexpr int kRounds = 50;
    for (const fs::path& capture : captures) {
        SCOPED_TRACE(capture.filename().string());
        const size_t expected = ConnectionsOfOneRead(capture);
        ASSERT_GT(expected, 0u);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            QPointer<sondrel::CKelvoZeptDoc> doc = Open(capture, [](sondrel::CWizParseFile* w) {
                // Page 2 is shown whatever the number of connections.
                w->FilePage()->OpenDirectlyCheck()->setChecked(false);
                // The cut capture's remarks are not asked about.
                w->FilePage()->SkipErrorsCheck()->setChecked(true);
                QueueKey(w, Qt::Key_Return);
                QueueKey(w, Qt::Key_Return);
                // Finish once page 2 shows (the second Return may have pressed it already).
                auto* finish = new QTimer(w);
                QObject::connect(finish, &QTimer::timeout, w, [w] {
                    if (w->isVisible() && w->GroupPage()->isVisible()) w->FinishButton()->click();
                });
                finish->start(10);
            });
            ASSERT_NE(doc, nullptr) << "the wizard did not finish";
            EXPECT_EQ(doc->Connections().size(), expected);
            ASSERT_TRUE(WaitFor([&] { return !Windows().empty(); }));
            for (appframe::ChildFrame* c : frame_->Children()) c->close();
            ASSERT_TRUE(WaitFor([&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return doc.isNull();
            }));
            if (HasFailure()) return;
        }
    }
}

}  // namespace
