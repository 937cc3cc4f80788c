// Captures an interface with the live-capture engine until SIGINT or SIGTERM, to a file and/or
// with dynamic analysis (associations are counted and freed), then prints one line:
//   frames <read> dropped <all drops> handoff <drops of them for want of hand-off room>
//   associations <handed over> cpu <user+system seconds> handoff-mb <hand-off chunks made, MB>
// usage: live_bench DEVICE FILTER OUTPUT|- [dynamic]
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CWinpcapCapture.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"

namespace {

std::atomic<int> g_signal{0};
void OnSignal(int) { g_signal = 1; }

class Bench : public CWinpcapCapture {
public:
    ~Bench() override {
        Stop();
        WaitForThreads();
    }
    void OnCaptureStateChanged(int32_t) override {}
    void OnFilterApplied() override {}
    void ShowInterfaceInfo() override {}
    void OnCaptureStatus(uint32_t, std::string) override {}
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DEVICE FILTER OUTPUT|- [dynamic]\n", argv[0]);
        return 2;
    }
    CDcmDictionary::CreateInstance();
    if (CDcmDictionary::GetInstance()->Open(SUITE_SOURCE_DIR "/data/DCMDic.Txt") != 1) return 1;
    DcmSetVRCallback(DcmDictGetVRAndName);
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    std::atomic<uint64_t> associations{0};
    Bench bench;
    if (!bench.IsLibraryLoaded()) {
        std::fprintf(stderr, "libpcap is not there\n");
        return 1;
    }
    bench.LoadDeviceList();
    bench.interfaceName = argv[1];
    bench.ExchangeInterface(false);
    bench.filter = argv[2];
    if (std::strcmp(argv[3], "-") != 0) bench.outputPath = argv[3];
    bench.dynamicAnalysis = argc > 4 && std::strcmp(argv[4], "dynamic") == 0 ? 1 : 0;
    bench.maxWindows = 1 << 30;
    bench.handOver = [&associations](std::vector<CCapturedAssociation*>&& list) {
        for (CCapturedAssociation* a : list) {
            FreeAssociationConnection(a);
            delete a;
            ++associations;
        }
    };
    bench.ownerWindow = false;
    if (bench.OpenAdapter() != 1 || !bench.StartThreads()) {
        std::fprintf(stderr, "cannot capture on %s\n", argv[1]);
        return 1;
    }
    std::fprintf(stderr, "listening on %s\n", argv[1]);
    while (g_signal == 0 && bench.IsCapturing()) usleep(20000);
    bench.Stop();
    bench.WaitForThreads();
    std::printf("frames %llu dropped %llu handoff %llu associations %llu cpu %.3f handoff-mb %llu\n",
                static_cast<unsigned long long>(bench.CapturedFrames()), static_cast<unsigned long long>(bench.DroppedFrames()),
                static_cast<unsigned long long>(bench.HandOffDropped()),
                static_cast<unsigned long long>(associations.load()), CpuSeconds(),
                static_cast<unsigned long long>(bench.HandOffChunks()));
    return 0;
}
