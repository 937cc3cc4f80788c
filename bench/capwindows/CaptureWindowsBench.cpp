// Opens a large capture through the capture document as a user does (the parse wizard driven
// by a script: range, Next, Finish) until every connection window's service-element tree is
// filled, and in the same run lets tshark dissect the same file in full
// (tshark -r F -d tcp.port==N,dicom -V > /dev/null). Reports time and peak memory of both, the
// time ratio (goal: not slower than tshark) and our peak against the capture's size (goal:
// below three times). With BENCH_RUNS=N both run N times in turn and the medians are given.
//
//   capture_windows_bench FILE        an existing capture file of DICOM traffic
//   capture_windows_bench --make MB   records about MB megabytes of storescu traffic first with
//                                     the capture fixture script (root, dcmtk and tcpdump)
#include <QApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/app/AppDocuments.h"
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

    appframe::testkit::OnNextModal<sondrel::CWizParseFile>([](sondrel::CWizParseFile* w) {
        w->NextButton()->click();
        if (w->isVisible()) w->FinishButton()->click();
    }, 600000);
    auto* doc = dynamic_cast<sondrel::CKelvoZeptDoc*>(docs.OpenDocumentFile(QString::fromStdString(path)));
    if (doc == nullptr) return "not opened";
    // Every association's window with its service-element tree filled.
    auto filled = [&] {
        const std::vector<sondrel::CChildFrame*> windows = Windows(*frame);
        if (windows.size() != doc->Associations().size()) return false;
        for (sondrel::CChildFrame* w : windows) {
            if (w->Sheet()->ServiceElementPage()->Tree()->Model().rowCount() == 0) return false;
        }
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    while (!filled() && clock.elapsed() < 600000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    std::ostringstream out;
    size_t rows = 0;
    for (sondrel::CChildFrame* w : Windows(*frame)) rows += static_cast<size_t>(w->Sheet()->ServiceElementPage()->Tree()->Model().rowCount());
    out << (filled() ? "filled" : "NOT FILLED") << ", associations " << doc->Associations().size() << ", service-element rows "
        << rows << ", boxes " << boxes.Records().size();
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

    const int runs = bench::BenchRuns();
    bench::RunResult ours, theirs;
    bench::RunPairs(
        runs, [&] { return bench::RunInChild([&] { return OpenInWindows(path, capture.folder()); }); },
        [&] {
            return bench::RunProgram({"tshark", "-r", path, "-d", "tcp.port==" + std::to_string(port) + ",dicom", "-V"},
                                     "/dev/null");
        },
        ours, theirs);
    const bool filled = ours.output.rfind("filled", 0) == 0;
    std::printf("median of %d run(s) each\n", runs);
    std::printf("windows: %s; %.2f s (%.2f s CPU), peak %.1f MB (%.2f x the capture)\n", ours.output.c_str(), ours.seconds,
                ours.cpuSeconds, ours.peakMegabytes, ours.peakMegabytes / capture.megabytes());
    std::printf("tshark -V: %s, %.2f s (%.2f s CPU), peak %.1f MB\n", theirs.ok ? "ok" : "FAILED", theirs.seconds,
                theirs.cpuSeconds, theirs.peakMegabytes);
    std::printf("time ratio (tshark / windows): %.2f (goal at least 1)\n", theirs.seconds / ours.seconds);
    std::printf("peak memory below three times the capture: %s\n", ours.peakMegabytes < 3.0 * capture.megabytes() ? "yes" : "NO");
    return ours.ok && filled && theirs.ok ? 0 : 1;
}
