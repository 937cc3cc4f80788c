// Reads and reassembles a large capture file and, in the same run, lets tshark summarise
// the TCP conversations of the same file. Reports throughput and peak memory of both and
// checks that our peak stays below twice the capture's size.
//
//   capture_bench FILE           an existing capture file
//   capture_bench --make MB      records about MB megabytes of DICOM traffic first (root,
//                                dcmtk and tcpdump needed), in a private temporary folder
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/ConnectionStatistics.h"

extern char** environ;

namespace {

struct RunResult {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user + system
    double peakMegabytes = 0;
    std::string output;
};

double CpuSeconds(const struct rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Megabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Our reader in a child process, so that its peak memory is its own.
RunResult RunReader(const std::string& path) {
    int fds[2];
    RunResult result;
    if (pipe(fds) != 0) return result;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        CaptureFormat format = kCaptureUnsupported;
        int64_t count = 0;
        DcmDiagText text;
        std::ostringstream out;
        if (CCaptureReader::DetectAndCount(path, format, count, text, true) != 1) {
            out << "not a capture file: " << text.str();
        } else {
            TcpConnectionArray connections;
            text.clear();  // the detection's status
            int ok = CCaptureReader::ReadCaptureFile(path, format, 1, count, true, true, connections, text);
            uint64_t payload = 0;
            for (TcpConnection* c : connections) {
                for (const TcpSegment* chain : {c->requestorChain, c->acceptorChain})
                    for (const TcpSegment* s = chain; s; s = s->next) payload += static_cast<uint64_t>(std::max(0, s->capturedLength));
            }
            out << "result " << ok << ", format " << format << ", frames " << count << ", connections "
                << connections.size() << ", payload " << payload << " bytes";
            if (!text.empty()) out << ", text: " << text.str();
            FreeConnections(&connections);
        }
        std::string s = out.str();
        if (write(fds[1], s.data(), s.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.cpuSeconds = CpuSeconds(usage);
        result.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
        result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return result;
}

// A program with its output in a file; its wall time and peak memory.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& outFile) {
    RunResult result;
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.cpuSeconds = CpuSeconds(usage);
    result.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::ifstream in(outFile);
    std::ostringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
}

int Usage() {
    std::fprintf(stderr, "usage: capture_bench FILE | capture_bench --make MB\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    char folderTemplate[] = "/tmp/capture_bench.XXXXXX";
    std::string folder;
    std::string path = argv[1];
    if (path == "--make") {
        if (argc < 3 || mkdtemp(folderTemplate) == nullptr) return Usage();
        folder = folderTemplate;
        path = folder + "/bench.pcap";
        std::string script = std::string(SUITE_SOURCE_DIR) + "/analyser/capture/tests/make_capture_fixtures.sh";
        std::printf("recording about %s MB of DICOM traffic ...\n", argv[2]);
        RunResult made = RunProgram({"bash", script, "--bench", path, argv[2]}, folder + "/make.log");
        if (!made.ok) {
            std::fprintf(stderr, "recording failed\n");
            std::filesystem::remove_all(folder);
            return 1;
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    const double fileMegabytes = Megabytes(static_cast<uint64_t>(st.st_size));
    std::printf("capture: %s, %.1f MB\n", path.c_str(), fileMegabytes);

    RunResult ours = RunReader(path);
    std::string tsharkOut = (folder.empty() ? std::string("/tmp") : folder) + "/tshark_conv.txt";
    RunResult theirs = RunProgram({"tshark", "-n", "-r", path, "-q", "-z", "conv,tcp"}, tsharkOut);
    int conversations = 0;
    std::istringstream lines(theirs.output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("<->") != std::string::npos) ++conversations;

    std::printf("reader: %s\n", ours.output.c_str());
    std::printf("reader: %.2f s (%.2f s CPU), %.1f MB/s, peak %.1f MB (%.2f x the file)\n", ours.seconds,
                ours.cpuSeconds, fileMegabytes / ours.seconds, ours.peakMegabytes, ours.peakMegabytes / fileMegabytes);
    std::printf("tshark conv,tcp: %d conversations, %.2f s (%.2f s CPU), %.1f MB/s, peak %.1f MB\n", conversations,
                theirs.seconds, theirs.cpuSeconds, fileMegabytes / theirs.seconds, theirs.peakMegabytes);
    std::printf("speed ratio (tshark time / reader time): %.2f\n", theirs.seconds / ours.seconds);
    bool memoryOk = ours.peakMegabytes < 2.0 * fileMegabytes;
    std::printf("peak memory below twice the capture size: %s\n", memoryOk ? "yes" : "NO");
    if (folder.empty()) std::filesystem::remove(tsharkOut);
    else std::filesystem::remove_all(folder);
    return ours.ok && theirs.ok && memoryOk ? 0 : 1;
}
