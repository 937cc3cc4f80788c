// Helpers shared by the capture benchmarks: each measures our code in a child process and an
// oracle program on the same capture, wall time, CPU time and peak memory alike.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct RunResult {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user + system
    double peakMegabytes = 0;
    std::string output;  // what the child reported, or the program's standard output
    bool timedOut = false;  // the program was stopped at its time bound (ok is false then)
};

// Runs work in a forked child so that its peak memory is its own; the text it returns becomes
// the result's output.
RunResult RunInChild(const std::function<std::string()>& work);

// Runs a program (no shell) with its standard output in outFile, standard error discarded; the
// output is read back into the result when readOutput is set. With a time bound (seconds, 0 for
// none) a program still running then is killed and the result says it timed out.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& outFile, bool readOutput = false,
                     int timeoutSeconds = 0);

// A time bound in seconds from the environment variable name (0 for none), or fallback when it
// is not set.
int TimeoutFromEnvironment(const char* name, int fallback);

// How many measured runs of each side a benchmark makes: BENCH_RUNS (1 to 20), default 1.
int BenchRuns();

// Runs both sides in turn (ours, theirs, ours, ...) `runs` times and gives the run of each
// side whose time is the median (lower median for an even count), each figure its own median
// (time, CPU time and peak memory); ok only when every run was.
void RunPairs(int runs, const std::function<RunResult()>& ours, const std::function<RunResult()>& theirs,
              RunResult& ourMedian, RunResult& theirMedian);

// The capture a benchmark works on, from its command line:
//   NAME FILE         an existing capture file
//   NAME --make MB    records about MB megabytes of DICOM traffic first (root, dcmtk and
//                     tcpdump needed)
// Everything lives in a private temporary folder, removed with the object.
class BenchCapture {
public:
    BenchCapture() = default;
    ~BenchCapture();
    BenchCapture(const BenchCapture&) = delete;
    BenchCapture& operator=(const BenchCapture&) = delete;

    // Prints the usage or the failure and returns false when there is nothing to measure.
    bool Prepare(int argc, char** argv, const char* name);

    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }
    double megabytes() const { return megabytes_; }

private:
    std::string folder_;
    std::string path_;
    double megabytes_ = 0;
};

// The acceptor port of the capture's first connection (read from its first 2000 frames), or 0.
int CaptureServerPort(const std::string& path);

double MegabytesOf(const std::string& path);

}  // namespace bench
