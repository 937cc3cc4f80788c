// Writes the text report of a large capture with the analyser's batch export
// (sondrel -s -et -i FILE -o REPORT) and, in the same run, tshark's full DICOM dissection of the
// same file (tshark -V -d tcp.port==N,dicom). Reports time and peak memory of both and their
// ratios.
//
//   report_bench FILE           an existing capture file of DICOM traffic
//   report_bench --make MB      records about MB megabytes of DICOM traffic first (root,
//                               dcmtk and tcpdump needed), in a private temporary folder
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/ConnectionStatistics.h"

extern char** environ;

namespace {

struct RunResult {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
};

// Runs a program with its standard output in outFile; time, CPU time and peak memory of the child.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& outFile) {
    RunResult result;
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// The server port of the capture: the acceptor port of its first connection.
int ServerPort(const std::string& path) {
    CaptureFormat format{};
    int64_t count = 0;
    DcmDiagText text;
    TcpConnectionArray connections;
    if (CCaptureReader::DetectAndCount(path, format, count, text, true) != 1) return 0;
    if (CCaptureReader::ReadCaptureFile(path, format, 1, count > 2000 ? 2000 : count, true, true, connections, text) != 1)
        return 0;
    const int port = connections.empty() ? 0 : connections.front()->acceptorPort;
    FreeConnections(&connections);
    return port;
}

double MegabytesOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0.0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

int Usage() {
    std::fprintf(stderr, "usage: report_bench FILE | report_bench --make MB\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    char folderTemplate[] = "/tmp/report_bench.XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    const std::string folder = folderTemplate;
    std::string path = argv[1];
    if (path == "--make") {
        if (argc < 3) return Usage();
        path = folder + "/bench.pcap";
        const std::string script = std::string(SUITE_SOURCE_DIR) + "/analyser/capture/tests/make_capture_fixtures.sh";
        std::printf("recording about %s MB of DICOM traffic ...\n", argv[2]);
        std::fflush(stdout);
        if (!RunProgram({"bash", script, "--bench", path, argv[2]}, folder + "/make.log").ok) {
            std::fprintf(stderr, "recording failed\n");
            std::filesystem::remove_all(folder);
            return 1;
        }
    }
    const double megabytes = MegabytesOf(path);
    if (megabytes <= 0) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::filesystem::remove_all(folder);
        return 1;
    }
    const int port = ServerPort(path);
    std::printf("capture: %s, %.1f MB, DICOM port %d\n", path.c_str(), megabytes, port);
    std::fflush(stdout);

    const std::string report = folder + "/report.txt";
    const RunResult ours =
        RunProgram({SONDREL_PROGRAM, "-s", "-et", "-i", path, "-o", report}, folder + "/sondrel.out");
    const std::string dissection = folder + "/tshark.txt";
    const RunResult theirs =
        RunProgram({"tshark", "-r", path, "-V", "-d", "tcp.port==" + std::to_string(port) + ",dicom"}, dissection);

    std::printf("sondrel -s -et: %s, report %.1f MB, %.2f s (%.2f s CPU), peak %.1f MB\n", ours.ok ? "ok" : "FAILED",
                MegabytesOf(report), ours.seconds, ours.cpuSeconds, ours.peakMegabytes);
    std::printf("tshark -V:      %s, text %.1f MB, %.2f s (%.2f s CPU), peak %.1f MB\n", theirs.ok ? "ok" : "FAILED",
                MegabytesOf(dissection), theirs.seconds, theirs.cpuSeconds, theirs.peakMegabytes);
    std::printf("time ratio (tshark / sondrel): %.2f (target at least 2)\n", theirs.seconds / ours.seconds);
    std::printf("peak memory ratio (sondrel / tshark): %.2f (target at most 1)\n",
                ours.peakMegabytes / theirs.peakMegabytes);
    std::filesystem::remove_all(folder);
    return ours.ok && theirs.ok ? 0 : 1;
}
