/*
 * Runs work in child processes and measures the wall time, processor time and peak memory of each,
 * so that one run's memory does not count in another's figures. RunInChild forks and takes the
 * text back through a pipe, while RunProgram starts a command with its output in a file; both
 * leave it to Finish to reap the child and fill in the result. RunPairs takes two such
 * measurements in turn and reduces each series to its median. BenchCapture supplies the capture to
 * measure, given or newly recorded, and its destructor removes the temporary folder that Prepare
 * made.
 */
#include "bench/common/BenchSupport.h"

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/ConnectionStatistics.h"

// POSIX leaves this declaration to the program. RunProgram passes it on, so the child gets the
// same environment.
extern char** environ;

namespace bench {
namespace {

// Waits for the child (killing it once timeoutSeconds have passed, when that is above 0) and
// fills in its figures.
void Finish(RunResult& result, pid_t pid, std::chrono::steady_clock::time_point start, int timeoutSeconds = 0) {
    int status = 0;
    struct rusage usage {};
    // A failed fork gives -1, which wait4 would take to mean any child.
    if (pid <= 0) return;
    if (timeoutSeconds > 0) {
        const auto bound = start + std::chrono::seconds(timeoutSeconds);
        pid_t done = 0;
        // With WNOHANG wait4 returns 0 while the child still runs. The child is looked at every 20
        // ms, so a run with a timeout may be measured up to about that much too long; the blocking
        // wait below has no such step.
        while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0) {
            if (std::chrono::steady_clock::now() >= bound) {
                kill(pid, SIGKILL);
                result.timedOut = true;
                // The killed child must still be reaped, or it would stay a zombie and its usage
                // would be lost.
                done = wait4(pid, &status, 0, &usage);
                break;
            }
            usleep(20000);
        }
        if (done != pid) return;
    } else if (wait4(pid, &status, 0, &usage) != pid) {
        return;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // User and system time together: 1.5 s and 0.7 s give 2.2 s.
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // A child ended by a signal does not count as ok, nor does one with an exit code other than 0.
    result.ok = !result.timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

RunResult RunInChild(const std::function<std::string()>& work) {
    RunResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string text = work();
        if (write(fds[1], text.data(), text.size()) < 0) _exit(2);
        // _exit skips the exit handlers and the stdio buffers inherited from the parent, which
        // would otherwise be run and flushed a second time.
        _exit(0);
    }
    // While the parent held its own write end open, the read below would never come to the end of
    // the pipe.
    close(fds[1]);
    char buffer[4096];
    // Read to the end before waiting: a child with more text than the pipe holds blocks in write
    // until someone reads, so waiting first would hang both.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    Finish(result, pid, start);
    return result;
}

RunResult RunProgram(const std::vector<std::string>& args, const std::string& outFile, bool readOutput,
                     int timeoutSeconds) {
    RunResult result;
    // argv needs writable strings. Its pointers lead into copy, which must therefore stay
    // unchanged until the spawn.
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
    Finish(result, pid, start, timeoutSeconds);
    // Read after Finish, so it adds nothing to the measured time. A run that failed or timed out
    // still gives the output it had written.
    if (readOutput) {
        std::ifstream in(outFile);
        std::ostringstream text;
        text << in.rdbuf();
        result.output = text.str();
    }
    return result;
}

// Unset or empty gives the fallback. A negative number or text without a number gives 0, which
// Finish takes as no timeout.
int TimeoutFromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::max(0, std::atoi(text));
}

int BenchRuns() {
    const char* text = std::getenv("BENCH_RUNS");
    const int runs = text != nullptr ? std::atoi(text) : 1;
    // At least one run, because Median cannot work on none: "0" gives 1, and "50" gives 20.
    return std::clamp(runs, 1, 20);
}

namespace {

RunResult Median(std::vector<RunResult> runs) {
    // The output (what the child reported) is the run's whose time is the median, not the
    // first run's: a first run reads a file the page cache does not hold yet.
    std::vector<const RunResult*> byTime;
    for (const RunResult& r : runs) byTime.push_back(&r);
    std::stable_sort(byTime.begin(), byTime.end(), [](const RunResult* a, const RunResult* b) { return a->seconds < b->seconds; });
    // The lower middle for an even number: index 1 of 4 runs, index 2 of 5.
    RunResult median = *byTime[(byTime.size() - 1) / 2];
    // Each figure gets its own median, so processor time and peak may come from other runs than
    // the output does.
    auto pick = [&runs](auto field) {
        std::vector<double> values;
        for (const RunResult& r : runs) values.push_back(r.*field);
        std::sort(values.begin(), values.end());
        return values[(values.size() - 1) / 2];
    };
    median.seconds = pick(&RunResult::seconds);
    median.cpuSeconds = pick(&RunResult::cpuSeconds);
    median.peakMegabytes = pick(&RunResult::peakMegabytes);
    median.ok = std::all_of(runs.begin(), runs.end(), [](const RunResult& r) { return r.ok; });
    median.timedOut = std::any_of(runs.begin(), runs.end(), [](const RunResult& r) { return r.timedOut; });
    return median;
}

}  // namespace

void RunPairs(int runs, const std::function<RunResult()>& ours, const std::function<RunResult()>& theirs,
              RunResult& ourMedian, RunResult& theirMedian) {
    std::vector<RunResult> a, b;
    // Taken alternately, so that a slow change in the machine's load falls on both sides alike.
    // runs must be at least 1, as BenchRuns ensures.
    for (int i = 0; i < runs; ++i) {
        a.push_back(ours());
        b.push_back(theirs());
    }
    ourMedian = Median(std::move(a));
    theirMedian = Median(std::move(b));
}

BenchCapture::~BenchCapture() {
    if (folder_.empty()) return;
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

bool BenchCapture::Prepare(int argc, char** argv, const char* name) {
    if (argc < 2 || (std::string(argv[1]) == "--make" && argc < 3)) {
        std::fprintf(stderr, "usage: %s FILE | %s --make MB\n", name, name);
        return false;
    }
    std::string folderTemplate = std::string("/tmp/") + name + ".XXXXXX";
    if (mkdtemp(folderTemplate.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return false;
    }
    // mkdtemp has put the real name in place of the Xs. Set only now, so the destructor never
    // removes a folder that was not made here.
    folder_ = folderTemplate;
    path_ = argv[1];
    if (path_ == "--make") {
        path_ = folder_ + "/bench.pcap";
        const std::string script = std::string(SUITE_SOURCE_DIR) + "/analyser/capture/tests/make_capture_fixtures.sh";
        std::printf("recording about %s MB of DICOM traffic ...\n", argv[2]);
        std::fflush(stdout);
        if (!RunProgram({"bash", script, "--bench", path_, argv[2]}, folder_ + "/make.log").ok) {
            std::fprintf(stderr, "recording failed\n");
            return false;
        }
    }
    megabytes_ = MegabytesOf(path_);
    // MegabytesOf gives 0 for a file it cannot size as well as for an empty one, so both are
    // refused.
    if (megabytes_ <= 0) {
        std::fprintf(stderr, "cannot read %s\n", path_.c_str());
        return false;
    }
    return true;
}

int CaptureServerPort(const std::string& path) {
    CaptureFormat format{};
    int64_t count = 0;
    DcmDiagText text;
    TcpConnectionArray connections;
    if (CCaptureReader::DetectAndCount(path, format, count, text, true) != 1) return 0;
    // Only the first connection's port is wanted, so at most 2,000 packets are read: a count of
    // 300 reads 300, one of 5,000,000 reads 2,000.
    if (CCaptureReader::ReadCaptureFile(path, format, 1, count > 2000 ? 2000 : count, true, true, connections, text) != 1)
        return 0;
    // Copied out before the connections are freed; 0 stands for no port found.
    const int port = connections.empty() ? 0 : connections.front()->acceptorPort;
    FreeConnections(&connections);
    return port;
}

double MegabytesOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0.0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

}  // namespace bench
