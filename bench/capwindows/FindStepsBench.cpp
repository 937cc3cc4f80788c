// Find Next over a large association: opens the capture through the capture document (the parse
// wizard driven by a script, offscreen), then on the first window's service-element page takes
// STEPS single Find Next steps by tag (0010,0010) and reports the time of a step at the start
// and at the end of the run (a step that costs the same wherever it stands gives the same
// figures), with the full layouts of the tree the steps caused; then queues PRESSES presses of
// Return in the find dialog at once and reports the time until they are handled, the longest
// stretch in which the window did not answer meanwhile, and whether the hit reached is the one
// as many single steps reach.
//
//   capture_find_bench FILE [STEPS [PRESSES]]      (defaults 2000 and 2000)
//
// FIND_BENCH_PAUSE=1 stops the program (SIGSTOP) before the steps, its pid printed, so that a
// profiler can be attached to the steps alone (perf record -g -p PID, then kill -CONT PID).
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analyser/app/AppDocuments.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CFindDlg.h"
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
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"

namespace {

double Mean(const std::vector<double>& v, size_t from, size_t to) {
    to = std::min(to, v.size());
    if (from >= to) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += v[i];
    return sum / static_cast<double>(to - from);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: capture_find_bench FILE [STEPS [PRESSES]]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int steps = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int presses = argc > 3 ? std::atoi(argv[3]) : 2000;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    char name[] = "capture_find_bench";
    char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    appframe::SetAppTitle(QStringLiteral("Sondrel"));
    sondrel::RegisterResources();
    appframe::BoxInterceptor boxes;
    char folder[] = "/tmp/capture_find_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string ini = std::string(folder) + "/sondrel.Ini";
    if (FILE* f = std::fopen(ini.c_str(), "w")) {
        std::fputs("[General]\nPortNameFile=\nOpenOneConnectionDirectly=1\nSkipErrorMessage=1\nTimeFormat=0\nVerifyDICOM=False\nAutoEncoding=True\n", f);
        std::fclose(f);
    }
    setenv("XDG_CONFIG_HOME", folder, 1);  // the find histories
    CIniStore::Open(1, ini, {});
    CDcmDictionary::CreateInstance();
    if (CDcmDictionary::GetInstance()->Open(std::string(SUITE_SOURCE_DIR) + "/data/DCMDic.Txt") != 1) return 1;
    if (DcmSetVRCallback(DcmDictGetVRAndName) != 0) return 1;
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

    const auto waitUntil = [](const std::function<bool()>& done) {
        while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    appframe::testkit::OnNextModal<sondrel::CWizParseFile>([](sondrel::CWizParseFile* w) {
        w->NextButton()->click();
        if (w->isVisible()) w->FinishButton()->click();
    }, 600000);
    auto* doc = dynamic_cast<sondrel::CKelvoZeptDoc*>(docs.OpenDocumentFile(QString::fromStdString(path)));
    if (doc == nullptr) return 1;
    waitUntil([&] {
        sondrel::CChildFrame* first = doc->FrameOfAssociation(0);
        return first != nullptr && first->PagesFilled();
    });
    sondrel::CChildFrame* window = doc->FrameOfAssociation(0);
    window->mdiArea()->setActiveSubWindow(window);
    sondrel::CElementTreeWnd* tree = window->Sheet()->ServiceElementPage()->Tree();
    window->Sheet()->setCurrentWidget(window->Sheet()->ServiceElementPage());
    QApplication::processEvents();
    std::printf("capture: %s, %d top rows\n", path.c_str(), tree->Model().rowCount());

    sondrel::FindQuery patient;
    patient.tag = "00100010";
    tree->setCurrentIndex(tree->Model().index(0, 0));
    std::vector<double> times, findTimes;
    if (std::getenv("FIND_BENCH_PAUSE") != nullptr) {
        std::printf("ready %d\n", static_cast<int>(getpid()));
        std::fflush(stdout);
        raise(SIGSTOP);
    }
    QElapsedTimer clock;
    int hits = 0;
    const int64_t layoutsBefore = tree->FullLayouts();
    for (int i = 0; i < steps; ++i) {
        clock.start();
        hits += tree->FindNext(patient) != nullptr ? 1 : 0;
        findTimes.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        QApplication::processEvents();  // the rows let go and the repaint
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    // Where a hit stands: its rows from the top (its node goes when its message is let go).
    const auto where = [&](const ElementTreeNode* n) {
        std::string out;
        for (; n != nullptr && n->Record() != nullptr; n = n->Parent()) out = std::to_string(n->Row()) + "/" + out;
        return out;
    };
    const std::string single = where(tree->Model().Node(tree->currentIndex()));
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("single steps: %d, hits %d, full layouts %lld\n", steps, hits,
                static_cast<long long>(tree->FullLayouts() - layoutsBefore));
    std::printf("  ms in the find itself: %.3f of %.3f a step\n", Mean(findTimes, 0, findTimes.size()), Mean(times, 0, times.size()));
    std::printf("  ms a step: first 100 %.3f, last 100 %.3f, median %.3f, slowest %.3f, all %.1f ms\n", Mean(times, 0, 100),
                Mean(times, times.size() > 100 ? times.size() - 100 : 0, times.size()), sorted.empty() ? 0 : sorted[sorted.size() / 2],
                sorted.empty() ? 0 : sorted.back(), Mean(times, 0, times.size()) * static_cast<double>(times.size()));

    if (presses > 0) {
        // The same number of presses queued at once in the dialog, from the top again.
        tree->setCurrentIndex(tree->Model().index(0, 0));
        QApplication::processEvents();
        frame->OnFind();
        sondrel::CFindDlg* dialog = frame->FindDialog();
        dialog->ByTagButton()->click();
        dialog->TagCombo()->setEditText(QStringLiteral("00100010"));
        QApplication::processEvents();
        window->mdiArea()->setActiveSubWindow(window);
        QElapsedTimer ticksClock;
        ticksClock.start();
        qint64 lastTick = 0, longestGap = 0;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, ticksClock.elapsed() - lastTick);
            lastTick = ticksClock.elapsed();
        });
        ticks.start(10);
        clock.start();
        lastTick = ticksClock.elapsed();
        for (int i = 0; i < presses; ++i) {
            QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
            QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
        }
        const int64_t layouts = tree->FullLayouts();
        QCoreApplication::sendPostedEvents(dialog);  // the presses counted
        const int64_t counted = frame->PendingFindSteps();
        waitUntil([&] { return !frame->FindStepsPending(); });
        const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
        longestGap = std::max(longestGap, ticksClock.elapsed() - lastTick);
        std::printf("queued presses: %d (counted at once: %lld) handled after %.2f s, longest unanswered stretch %lld ms, full layouts %lld, "
                    "the hit of as many single steps: %s\n", presses, static_cast<long long>(counted), seconds, static_cast<long long>(longestGap),
                    static_cast<long long>(tree->FullLayouts() - layouts),
                    presses != steps ? "(not as many)" : where(tree->Model().Node(tree->currentIndex())) == single ? "yes" : "NO");
    }
    for (const auto& r : boxes.Records()) std::printf("box: %s\n", qPrintable(r.text));
    for (appframe::ChildFrame* c : frame->Children()) c->close();
    QApplication::processEvents();
    frame.reset();
    std::filesystem::remove_all(folder);
    return 0;
}
