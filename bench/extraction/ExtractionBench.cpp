// Reads a large capture, extracts every association (PDUs, DIMSE messages, bursts) and saves
// every data set as a Part 10 file; in the same run tshark exports the DICOM objects of the
// same file. Reports throughput and peak memory of both.
//
//   extraction_bench FILE           an existing capture file of DICOM traffic
//   extraction_bench --make MB      records about MB megabytes of DICOM traffic first (root,
//                                   dcmtk and tcpdump needed), in a private temporary folder
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CapturedExport.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"

extern char** environ;

namespace {

struct RunResult {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
    std::string output;
};

double CpuSeconds(const struct rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Finish(RunResult& result, pid_t pid, std::chrono::steady_clock::time_point start) {
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.cpuSeconds = CpuSeconds(usage);
        result.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
        result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
}

// Reading, extraction and saving in a child process, so that its peak memory is its own.
RunResult RunExtraction(const std::string& path, const std::string& folder) {
    int fds[2];
    RunResult result;
    if (pipe(fds) != 0) return result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::ostringstream out;
        CDcmDictionary::CreateInstance();
        CDcmDictionary::GetInstance()->Open(std::string(SUITE_SOURCE_DIR) + "/data/DCMDic.Txt");
        DcmSetVRCallback(DcmDictGetVRAndName);
        CaptureFormat format{};
        int64_t count = 0;
        DcmDiagText text;
        TcpConnectionArray connections;
        if (CCaptureReader::DetectAndCount(path, format, count, text, true) != 1 ||
            CCaptureReader::ReadCaptureFile(path, format, 1, count, true, true, connections, text) != 1) {
            out << "not read: " << text.str();
        } else {
            uint64_t associations = 0, pdus = 0, messages = 0, saved = 0;
            std::string errors;
            for (TcpConnection* c : connections) {
                auto* a = new CCapturedAssociation;
                a->connection = c;
                ExtractAssociationMessages(a, errors, 1);
                if (a == nullptr) continue;
                ++associations;
                for (const PduListNode* n = a->pdus; n != nullptr; n = n->next) ++pdus;
                for (const DimseMessage* m = a->messages; m != nullptr; m = m->next) {
                    ++messages;
                    if (m->dataSet == nullptr) continue;
                    const std::string file = folder + "/" + std::to_string(saved) + ".dcm";
                    if (DcmSaveMessageAsFile(file.c_str(), a->pdus, m, "BENCH") == 0) ++saved;
                }
                DcmFreeMessageList(a->messages);
                FreePduList(&a->pdus);
                delete a;
            }
            out << "connections " << connections.size() << ", associations " << associations << ", PDUs " << pdus
                << ", messages " << messages << ", objects saved " << saved;
            FreeConnections(&connections);
        }
        const std::string s = out.str();
        if (write(fds[1], s.data(), s.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    Finish(result, pid, start);
    return result;
}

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
    Finish(result, pid, start);
    std::ifstream in(outFile);
    std::ostringstream text;
    text << in.rdbuf();
    result.output = text.str();
    return result;
}

// The server port of the capture: the destination port of its first SYN without ACK.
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

size_t CountFiles(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

int Usage() {
    std::fprintf(stderr, "usage: extraction_bench FILE | extraction_bench --make MB\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    char folderTemplate[] = "/tmp/extraction_bench.XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    const std::string folder = folderTemplate;
    std::string path = argv[1];
    if (path == "--make") {
        if (argc < 3) return Usage();
        path = folder + "/bench.pcap";
        const std::string script = std::string(SUITE_SOURCE_DIR) + "/analyser/capture/tests/make_capture_fixtures.sh";
        std::printf("recording about %s MB of DICOM traffic ...\n", argv[2]);
        if (!RunProgram({"bash", script, "--bench", path, argv[2]}, folder + "/make.log").ok) {
            std::fprintf(stderr, "recording failed\n");
            std::filesystem::remove_all(folder);
            return 1;
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::filesystem::remove_all(folder);
        return 1;
    }
    const double megabytes = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
    const int port = ServerPort(path);
    std::printf("capture: %s, %.1f MB, DICOM port %d\n", path.c_str(), megabytes, port);

    const std::string ourFolder = folder + "/ours";
    const std::string theirFolder = folder + "/tshark";
    std::filesystem::create_directories(ourFolder);
    std::filesystem::create_directories(theirFolder);
    const RunResult ours = RunExtraction(path, ourFolder);
    const RunResult theirs = RunProgram({"tshark", "-r", path, "-d", "tcp.port==" + std::to_string(port) + ",dicom",
                                         "-q", "--export-objects", "dicom," + theirFolder},
                                        folder + "/tshark.txt");
    std::printf("extraction: %s\n", ours.output.c_str());
    std::printf("extraction: %.2f s (%.2f s CPU), %.1f MB/s, peak %.1f MB (%.2f x the file)\n", ours.seconds,
                ours.cpuSeconds, megabytes / ours.seconds, ours.peakMegabytes, ours.peakMegabytes / megabytes);
    std::printf("tshark --export-objects dicom: %zu objects, %.2f s (%.2f s CPU), %.1f MB/s, peak %.1f MB\n",
                CountFiles(theirFolder), theirs.seconds, theirs.cpuSeconds, megabytes / theirs.seconds,
                theirs.peakMegabytes);
    std::printf("speed ratio (tshark time / extraction time): %.2f\n", theirs.seconds / ours.seconds);
    std::filesystem::remove_all(folder);
    return ours.ok && theirs.ok ? 0 : 1;
}
