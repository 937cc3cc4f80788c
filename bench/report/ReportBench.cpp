// Writes the text report of a large capture with the analyser's batch export
// (sondrel -s -et -i FILE -o REPORT) and, in the same run, tshark's full DICOM dissection of the
// same file (tshark -V -d tcp.port==N,dicom). Reports time and peak memory of both and their
// ratios. With BENCH_RUNS=N both run N times in turn and the medians are given.
//
//   report_bench FILE           an existing capture file of DICOM traffic
//   report_bench --make MB      records about MB megabytes of DICOM traffic first (root,
//                               dcmtk and tcpdump needed), in a private temporary folder
#include <cstdio>
#include <string>

#include "bench/common/BenchSupport.h"

int main(int argc, char** argv) {
    bench::BenchCapture capture;
    if (!capture.Prepare(argc, argv, "report_bench")) return argc < 2 ? 2 : 1;
    const std::string& path = capture.path();
    const int port = bench::CaptureServerPort(path);
    std::printf("capture: %s, %.1f MB, DICOM port %d\n", path.c_str(), capture.megabytes(), port);
    std::fflush(stdout);

    const std::string report = capture.folder() + "/report.txt";
    const std::string dissection = capture.folder() + "/tshark.txt";
    const int runs = bench::BenchRuns();
    bench::RunResult ours, theirs;
    bench::RunPairs(
        runs,
        [&] {
            std::remove(report.c_str());  // an existing report stops the export
            return bench::RunProgram({SONDREL_PROGRAM, "-s", "-et", "-i", path, "-o", report},
                                     capture.folder() + "/sondrel.out");
        },
        [&] {
            return bench::RunProgram({"tshark", "-r", path, "-V", "-d", "tcp.port==" + std::to_string(port) + ",dicom"},
                                     dissection);
        },
        ours, theirs);
    std::printf("median of %d run(s) each\n", runs);

    std::printf("sondrel -s -et: %s, report %.1f MB, %.2f s (%.2f s CPU), peak %.1f MB\n", ours.ok ? "ok" : "FAILED",
                bench::MegabytesOf(report), ours.seconds, ours.cpuSeconds, ours.peakMegabytes);
    std::printf("tshark -V:      %s, text %.1f MB, %.2f s (%.2f s CPU), peak %.1f MB\n", theirs.ok ? "ok" : "FAILED",
                bench::MegabytesOf(dissection), theirs.seconds, theirs.cpuSeconds, theirs.peakMegabytes);
    std::printf("time ratio (tshark / sondrel): %.2f (target at least 5)\n", theirs.seconds / ours.seconds);
    std::printf("peak memory ratio (sondrel / tshark): %.2f (target at most 1)\n",
                ours.peakMegabytes / theirs.peakMegabytes);
    return ours.ok && theirs.ok ? 0 : 1;
}
