// Opens a capture through the capture document as a user does (the parse wizard driven by a
// script: range, Next, Finish) and in the same run lets tshark dissect the same file in full
// (tshark -r F -d tcp.port==N,dicom -V > /dev/null). Reports for ours: the longest stretch in
// which the main window did not answer (a 10 ms timer on the window thread) from the open until
// usable (the first window's service-element tree filled and, when the capture has more
// associations than open on Open, the association list shown) and until every window opened on
// Open is filled; the time until usable; our peak memory beside tshark's, with what the open
// windows hold (resident memory with them open less after closing them); and the resident
// memory after closing everything, twice (memory goes back when a document closes). Goals
// (yes/NO): longest gap below 100 ms, usable within 5 s, peak below 256 MB plus what the windows
// hold. With BENCH_RUNS=N both run N times in turn and the medians are given. tshark's turn ends
// after BENCH_TSHARK_TIMEOUT seconds (default 300; 0 for no bound): "did not finish in N s".
//
//   capture_windows_bench FILE        an existing capture file of DICOM traffic
//   capture_windows_bench --make MB   records about MB megabytes of storescu traffic first with
//                                     the capture fixture script (root, dcmtk and tcpdump)
//   BENCH_IN_PROCESS=1 capture_windows_bench FILE
//                                     opens once in this process (for a heap profiler), no tshark
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/app/AppDocuments.h"
#include "analyser/app/CAssociationListDlg.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CKelvoZeptDoc.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/WindowApp.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "appframe/Boxes.h"
#include "appframe/DocTemplate.h"
#include "appframe/testkit/ModalDriver.h"
#include "bench/common/BenchSupport.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"

namespace {

// The process's resident memory now, from /proc/self/status.
double ResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

std::vector<sondrel::CChildFrame*> Windows(sondrel::CMainFrame& frame) {
    std::vector<sondrel::CChildFrame*> out;
    for (QMdiSubWindow* w : frame.Area()->subWindowList()) {
        if (auto* c = qobject_cast<sondrel::CChildFrame*>(w)) out.push_back(c);
    }
    return out;
}

// In the child: the application, the settings, the document template and the main frame, then
// the open. The text returned names what was opened.
std::string OpenInWindows(const std::string& path, const std::string& folder) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "capture_windows_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    appframe::SetAppTitle(QStringLiteral("Sondrel"));
    sondrel::RegisterResources();
    appframe::BoxInterceptor boxes;  // a box would stop the run: it is recorded instead
    const std::string ini = folder + "/sondrel.Ini";
    if (FILE* f = std::fopen(ini.c_str(), "w")) {
        std::fputs("[General]\nPortNameFile=\nOpenOneConnectionDirectly=1\nSkipErrorMessage=1\nTimeFormat=0\nVerifyDICOM=False\nAutoEncoding=True\n", f);
        std::fclose(f);
    }
    CIniStore::Open(1, ini, {});
    CDcmDictionary::CreateInstance();
    if (CDcmDictionary::GetInstance()->Open(std::string(SUITE_SOURCE_DIR) + "/data/DCMDic.Txt") != 1) return "no dictionary";
    if (DcmSetVRCallback(DcmDictGetVRAndName) != 0) return "no VR source";
    CCaptureReader::Create();
    RegisterDimseMessagePresenter();
    appframe::DocManager docs;
    appframe::CommandMap commands;
    appframe::DocTemplate* capture = docs.AddTemplate(std::make_unique<appframe::DocTemplate>(
        129, QString::fromLatin1(sondrel::kCaptureDocString), [] { return new sondrel::CKelvoZeptDoc; },
        sondrel::MakeCaptureSheet, sondrel::MakeCaptureFrame));
    auto frame = std::make_unique<sondrel::CMainFrame>(docs, commands, capture, capture);
    docs.SetHost(frame.get());
    frame->resize(1000, 700);
    frame->show();

    // The longest stretch without a tick of a 10 ms timer on the window thread.
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    const auto gapNow = [&] { return std::max(longestGap, clock.elapsed() - lastTick); };
    const auto waitUntil = [&](const std::function<bool()>& done) {
        while (!done() && clock.elapsed() < 1800000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    };
    const auto treeFilled = [](sondrel::CChildFrame* w) {
        return w->PagesFilled() && w->Sheet()->ServiceElementPage()->Tree()->Model().rowCount() > 0;
    };

    struct Round {
        bool usable = false, filled = false;
        double usableSeconds = 0, filledSeconds = 0;
        qint64 gapUsable = 0, gapFilled = 0;
        size_t associations = 0, windows = 0, rows = 0;
        qint64 gapKeys = 0;
        double keysSeconds = 0;
        double usableMegabytes = 0, openMegabytes = 0, closedMegabytes = 0;
        double readMegabytes = 0;  // when the document is read, before any row is made
        double expandMiddleSeconds = 0, expandLastSeconds = 0;  // a unit's elements made
    };
    const auto openAndClose = [&](Round& round) -> bool {
        appframe::testkit::OnNextModal<sondrel::CWizParseFile>([](sondrel::CWizParseFile* w) {
            w->NextButton()->click();
            if (w->isVisible()) w->FinishButton()->click();
        }, 600000);
        clock.start();
        lastTick = 0;
        longestGap = 0;
        ticks.start(10);
        QPointer<sondrel::CKelvoZeptDoc> doc =
            dynamic_cast<sondrel::CKelvoZeptDoc*>(docs.OpenDocumentFile(QString::fromStdString(path)));
        if (doc == nullptr) return false;
        round.readMegabytes = ResidentMegabytes();
        const size_t count = doc->Associations().size();
        const size_t bound = std::min<size_t>(count, sondrel::CKelvoZeptDoc::kWindowsOnOpen);
        round.associations = count;
        round.usable = waitUntil([&] {
            sondrel::CChildFrame* first = doc->FrameOfAssociation(0);
            const bool listed = count <= bound || (doc->AssociationList() != nullptr && doc->AssociationList()->isVisible());
            return first != nullptr && treeFilled(first) && listed;
        });
        round.usableSeconds = static_cast<double>(clock.elapsed()) / 1000.0;
        round.gapUsable = gapNow();
        round.usableMegabytes = ResidentMegabytes();
        round.filled = waitUntil([&] {
            const std::vector<sondrel::CChildFrame*> windows = Windows(*frame);
            return windows.size() == bound && std::all_of(windows.begin(), windows.end(), treeFilled);
        });
        round.filledSeconds = static_cast<double>(clock.elapsed()) / 1000.0;
        round.gapFilled = gapNow();
        // Keys on the first window's shown page as a user piles them up: End, then 2,000 Up
        // arrows and 2,000 PageDowns queued at once (held keys repeating faster than they are
        // handled), then Home. The longest stretch without a tick while they are handled.
        if (sondrel::CChildFrame* first = doc->FrameOfAssociation(0)) {
            QWidget* page = first->Sheet()->currentWidget();
            auto* tree = page != nullptr ? page->findChild<sondrel::CElementTreeWnd*>() : nullptr;
            if (tree != nullptr) {
                first->mdiArea()->setActiveSubWindow(first);
                tree->setFocus();
                QApplication::processEvents();
                QElapsedTimer keys;
                keys.start();
                lastTick = clock.elapsed();
                longestGap = 0;
                const auto post = [tree](Qt::Key key, int times) {
                    for (int i = 0; i < times; ++i) {
                        QCoreApplication::postEvent(tree, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(), i > 0));
                    }
                };
                post(Qt::Key_End, 1);
                post(Qt::Key_Up, 2000);
                post(Qt::Key_PageDown, 2000);
                post(Qt::Key_Home, 1);
                QCoreApplication::postEvent(tree, new QEvent(QEvent::User));
                bool handled = false;
                struct Done : QObject {
                    bool* flag;
                    explicit Done(bool* f) : flag(f) {}
                    bool eventFilter(QObject*, QEvent* e) override {
                        if (e->type() == QEvent::User) *flag = true;
                        return false;
                    }
                } done(&handled);
                tree->installEventFilter(&done);
                waitUntil([&] { return handled; });
                // What the keys leave to do (rows come into view, columns fitted) is done too.
                const qint64 until = keys.elapsed() + 200;
                waitUntil([&] { return keys.elapsed() >= until; });
                tree->removeEventFilter(&done);
                round.gapKeys = gapNow();
                round.keysSeconds = static_cast<double>(keys.elapsed() - 200) / 1000.0;
            }
            // A unit expanded in the middle of the service elements and the last one (made again
            // from their records when the window shows the association from its directory).
            sondrel::CElementTreeWnd* elements = first->Sheet()->ServiceElementPage()->Tree();
            const auto expand = [&](int row) {
                QElapsedTimer made;
                made.start();
                const QModelIndex index = elements->Model().index(row, 0);
                if (elements->Model().canFetchMore(index)) elements->Model().fetchMore(index);
                elements->expand(index);
                QApplication::processEvents();
                return static_cast<double>(made.elapsed()) / 1000.0;
            };
            if (const int rows = elements->Model().rowCount(); rows > 0) {
                round.expandMiddleSeconds = expand(rows / 2);
                round.expandLastSeconds = expand(rows - 1);
            }
        }
        ticks.stop();
        for (sondrel::CChildFrame* w : Windows(*frame)) {
            ++round.windows;
            round.rows += static_cast<size_t>(w->Sheet()->ServiceElementPage()->Tree()->Model().rowCount());
        }
        round.openMegabytes = ResidentMegabytes();
        for (appframe::ChildFrame* c : frame->Children()) c->close();
        waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return doc.isNull();
        });
        round.closedMegabytes = ResidentMegabytes();
        return true;
    };
    const double startMegabytes = ResidentMegabytes();
    Round first, second;
    if (!openAndClose(first)) return "not opened";
    if (!openAndClose(second)) return "not opened the second time";
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(2);
    out << (first.usable && first.filled ? "filled" : "NOT FILLED") << ", associations " << first.associations << ", windows "
        << first.windows << ", service-element rows " << first.rows << ", boxes " << boxes.Records().size() << "|"
        << first.usableSeconds << " " << first.gapUsable << " " << first.filledSeconds << " " << first.gapFilled << " "
        << first.openMegabytes << " " << first.closedMegabytes << " " << second.openMegabytes << " " << second.closedMegabytes << " "
        << first.usableMegabytes << " " << first.windows << " " << startMegabytes << " " << first.gapKeys << " "
        << first.keysSeconds << " " << first.readMegabytes << " " << first.expandMiddleSeconds << " " << first.expandLastSeconds;
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    bench::BenchCapture capture;
    if (!capture.Prepare(argc, argv, "capture_windows_bench")) return argc < 2 ? 2 : 1;
    const std::string& path = capture.path();
    const int port = bench::CaptureServerPort(path);
    std::printf("capture: %s, %.1f MB, DICOM port %d\n", path.c_str(), capture.megabytes(), port);
    std::fflush(stdout);

    // Under a heap profiler (heaptrack, massif) the open runs once in this process, without
    // tshark: a profiler follows no forked child.
    if (const char* profile = std::getenv("BENCH_IN_PROCESS"); profile != nullptr && *profile == '1') {
        std::printf("in process: %s\n", OpenInWindows(path, capture.folder()).c_str());
        return 0;
    }
    const int runs = bench::BenchRuns();
    // tshark -V may take far longer than ours (or not end at all on a loaded machine): its
    // turn is bounded, BENCH_TSHARK_TIMEOUT seconds (0 for no bound).
    const int tsharkTimeout = bench::TimeoutFromEnvironment("BENCH_TSHARK_TIMEOUT", 300);
    bool tsharkTimedOut = false;
    bench::RunResult ours, theirs;
    bench::RunPairs(
        runs, [&] { return bench::RunInChild([&] { return OpenInWindows(path, capture.folder()); }); },
        [&] {
            // Once tshark has not finished in its time, later runs would not either: they are
            // not made again, so that the run ends with our figures.
            if (tsharkTimedOut) {
                bench::RunResult skipped;
                skipped.timedOut = true;
                return skipped;
            }
            bench::RunResult result = bench::RunProgram(
                {"tshark", "-r", path, "-d", "tcp.port==" + std::to_string(port) + ",dicom", "-V"}, "/dev/null", false,
                tsharkTimeout);
            tsharkTimedOut = result.timedOut;
            return result;
        },
        ours, theirs);
    const bool filled = ours.output.rfind("filled", 0) == 0;
    const size_t bar = ours.output.find('|');
    const std::string summary = ours.output.substr(0, bar);
    double usable = 0, gapUsable = 0, all = 0, gapAll = 0, open1 = 0, closed1 = 0, open2 = 0, closed2 = 0, usableRss = 0;
    double windows = 0, startRss = 0, gapKeys = 0, keysSeconds = 0, readRss = 0, expandMiddle = 0, expandLast = 0;
    if (bar != std::string::npos) {
        std::istringstream figures(ours.output.substr(bar + 1));
        figures >> usable >> gapUsable >> all >> gapAll >> open1 >> closed1 >> open2 >> closed2 >> usableRss >> windows >> startRss >>
            gapKeys >> keysSeconds >> readRss >> expandMiddle >> expandLast;
    }
    // What the document and its windows hold: resident with them open less after closing them.
    const double shownMegabytes = std::max(0.0, open1 - closed1);
    // What the windows alone hold, from the windows opened after the first one.
    const double windowsMegabytes = windows > 1 ? std::max(0.0, open1 - usableRss) * windows / (windows - 1) : 0.0;
    std::printf("median of %d run(s) each\n", runs);
    std::printf("windows: %s\n", summary.c_str());
    std::printf("  usable after %.2f s, longest unanswered stretch until then %.0f ms; every window of the open filled "
                "after %.2f s, longest stretch %.0f ms\n", usable, gapUsable, all, gapAll);
    std::printf("  keys (End, 2,000 Up, 2,000 PageDown, Home queued at once) handled after %.2f s, longest unanswered "
                "stretch %.0f ms\n", keysSeconds, gapKeys);
    std::printf("  a unit expanded: in the middle %.3f s, the last %.3f s\n", expandMiddle, expandLast);
    std::printf("  whole run %.2f s (%.2f s CPU, two opens and closes), peak %.1f MB (%.2f x the capture)\n", ours.seconds,
                ours.cpuSeconds, ours.peakMegabytes, ours.peakMegabytes / capture.megabytes());
    std::printf("  resident before the open %.1f MB, when usable %.1f MB, with every window open %.1f MB, after closing them %.1f MB (the document "
                "and its windows: %.1f MB; the windows alone, from those opened after the first: %.1f MB); second open "
                "%.1f MB, after closing %.1f MB\n", startRss, usableRss, open1, closed1, shownMegabytes, windowsMegabytes, open2, closed2);
    // The read (the capture engine's share: its connections, PDUs and messages) and what the
    // windows add to it.
    std::printf("  resident when the capture is read, before any row is made: %.1f MB (the read's share of the peak); the "
                "windows' share: %.1f MB\n", readRss, std::max(0.0, ours.peakMegabytes - readRss));
    if (theirs.timedOut) {
        std::printf("tshark -V: did not finish in %d s\n", tsharkTimeout);
        std::printf("time ratio (tshark / every window of the open filled): above %.2f (goal at least 1)\n",
                    all > 0 ? tsharkTimeout / all : 0.0);
    } else {
        std::printf("tshark -V: %s, %.2f s (%.2f s CPU), peak %.1f MB\n", theirs.ok ? "ok" : "FAILED", theirs.seconds,
                    theirs.cpuSeconds, theirs.peakMegabytes);
        std::printf("time ratio (tshark / every window of the open filled): %.2f (goal at least 1)\n",
                    all > 0 ? theirs.seconds / all : 0.0);
    }
    std::printf("peak memory below three times the capture: %s\n", ours.peakMegabytes < 3.0 * capture.megabytes() ? "yes" : "NO");
    std::printf("longest unanswered stretch until usable below 100 ms: %s\n", gapUsable < 100 ? "yes" : "NO");
    std::printf("usable within 5 s: %s\n", usable < 5.0 ? "yes" : "NO");
    std::printf("longest unanswered stretch while keys are handled below 100 ms: %s\n", gapKeys < 100 ? "yes" : "NO");
    std::printf("peak below 256 MB: %s; below 256 MB + the windows' %.1f MB: %s; below 256 MB + the document's and "
                "windows' %.1f MB: %s\n", ours.peakMegabytes < 256.0 ? "yes" : "NO", windowsMegabytes,
                ours.peakMegabytes < 256.0 + windowsMegabytes ? "yes" : "NO", shownMegabytes,
                ours.peakMegabytes < 256.0 + shownMegabytes ? "yes" : "NO");
    return ours.ok && filled && (theirs.ok || theirs.timedOut) ? 0 : 1;
}
