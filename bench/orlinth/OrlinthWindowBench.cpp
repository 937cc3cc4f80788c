// orlinth's main window with N entities (default 200), each pinged and C-ECHOed every second
// against storescp on the loopback interface, for D seconds (default 30). A timer of the window
// thread asks to run every 5 ms; how late it runs is the window thread's latency, the time a
// click or a repaint waits. Prints the latency's median, p90, p99 and worst, the results the
// window took, and the most threads the process had.
//   QT_QPA_PLATFORM=offscreen orlinth_window_bench [N [D]]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "appframe/Boxes.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"
#include "pacswatch/app/AEListFile.h"
#include "pacswatch/app/CMainFrame.h"
#include "pacswatch/app/CMonitorWnd.h"
#include "pacswatch/app/OrlinthSettings.h"
#include "testsupport/Oracle.h"
#include "testsupport/StoreScp.h"

namespace {

size_t Threads() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    const int entities = argc > 1 ? std::max(0, std::atoi(argv[1])) : 200;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    QApplication app(argc, argv);
    appframe::SetAppTitle("Orlinth");
    testsupport::TempDir dir;
    // The settings and the logs stay in the temporary folder.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    CDcmDictionary::CreateInstance();
    if (CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()) != 1) return 1;
    DcmSetVRCallback(DcmDictGetVRAndName);
    OrlinthSettings::Instance().SetLogFolder(QString::fromStdString(dir.path().string()));

    testsupport::StoreScpProcess scp({"--fork"}, dir / "scp.log", true);
    if (!scp.ready()) {
        std::fprintf(stderr, "storescp did not start\n");
        return 1;
    }
    std::vector<CAERecord> records;
    for (int i = 0; i < entities; ++i) {
        CAERecord e;
        e.ip = (127u << 24) | 1u;
        e.port = scp.port();
        e.aeTitle = "SCP" + std::to_string(i);
        e.ping = {1, 1, 0, 1, 0, 50};
        e.echo = {1, 1, 0, 3, 5, 2000};
        e.started = 1;
        records.push_back(e);
    }
    const std::filesystem::path list = dir / "orlinth.ini";
    testsupport::WriteFile(list, FormatAEList(records));

    auto frame = std::make_unique<CMainFrame>(list);
    frame->show();
    frame->Monitor()->InitList();

    std::vector<double> late;
    size_t maxThreads = 0;
    uint64_t ticks = 0;
    constexpr int kTickMs = 5;
    QElapsedTimer clock;
    clock.start();
    qint64 expected = kTickMs;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kTickMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // The first seconds start every entity's timers: measured from the third on.
        if (now > 2000) late.push_back(static_cast<double>(std::max<qint64>(0, now - expected)));
        expected = now + kTickMs;
        if (++ticks % 40 == 0) maxThreads = std::max(maxThreads, Threads());  // every 200 ms
    });
    probe.start();
    QTimer::singleShot((seconds + 2) * 1000, &app, &QApplication::quit);
    const int posted = CMonitorWnd::ResultsPostedOffWindowThread();
    app.exec();
    probe.stop();
    size_t withResults = 0;
    for (const CAERecord& e : frame->Monitor()->Entities()) withResults += (e.lastPing ? 1 : 0) + (e.lastEcho ? 1 : 0);
    std::printf("entities %d seconds %d ticks %zu latency-ms p50 %.0f p90 %.0f p99 %.0f max %.0f results %d probes-answered %zu "
                "threads-max %zu\n",
                entities, seconds, late.size(), Percentile(late, 0.5), Percentile(late, 0.9), Percentile(late, 0.99),
                late.empty() ? 0.0 : *std::max_element(late.begin(), late.end()),
                CMonitorWnd::ResultsPostedOffWindowThread() - posted, withResults, maxThreads);
    frame.reset();
    return 0;
}
