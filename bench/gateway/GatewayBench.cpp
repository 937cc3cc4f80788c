// One gateway run for the benchmark: listens on a port, relays one client to the SCP, records
// the bursts into a folder and ends when the relay ends.
//   gateway_bench LISTEN_PORT SCP_PORT OUTPUT_FOLDER [TIMEOUT_US]
// Prints "ready" once started and the run's notice when it ends; exit status 0 when the run
// ended with "CycleFinished" and every burst was recorded.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "analyser/capture/CMainThread.h"
#include "bench/gateway/LastNotice.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LISTEN_PORT SCP_PORT OUTPUT_FOLDER [TIMEOUT_US]\n", argv[0]);
        return 2;
    }
    bench::LastNotice notices;
    CMainThread gateway;
    gateway.SetNotices(&notices);
    gateway.SetPort(argv[1]);
    gateway.SetReceiveTimeout(argc > 4 ? std::atoi(argv[4]) : 500);
    gateway.SetGateway(static_cast<uint16_t>(std::atoi(argv[2])), 0x7F000001u, 500, std::string(argv[3]) + "/");
    if (!gateway.Start(nullptr)) return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    while (gateway.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    gateway.StopAndWait();
    std::printf("%s\n", notices.Text().c_str());
    return notices.Text() == "CycleFinished" && gateway.RecordingComplete() ? 0 : 1;
}
