// Reads and reassembles a large capture file and, in the same run, lets tshark summarise
// the TCP conversations of the same file. Reports throughput and peak memory of both and
// checks that our peak stays below twice the capture's size.
//
//   capture_bench FILE           an existing capture file
//   capture_bench --make MB      records about MB megabytes of DICOM traffic first (root,
//                                dcmtk and tcpdump needed), in a private temporary folder
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "bench/common/BenchSupport.h"

namespace {

// Our reader, run in a child so that its peak memory is its own.
std::string ReadCapture(const std::string& path) {
    CaptureFormat format = kCaptureUnsupported;
    int64_t count = 0;
    DcmDiagText text;
    std::ostringstream out;
    if (CCaptureReader::DetectAndCount(path, format, count, text, true) != 1) {
        out << "not a capture file: " << text.str();
        return out.str();
    }
    TcpConnectionArray connections;
    text.clear();  // the detection's status
    int ok = CCaptureReader::ReadCaptureFile(path, format, 1, count, true, true, connections, text);
    uint64_t payload = 0;
    for (TcpConnection* c : connections) {
        for (const TcpSegment* chain : {c->requestorChain, c->acceptorChain})
            for (const TcpSegment* s = chain; s; s = s->next) payload += static_cast<uint64_t>(std::max(0, s->capturedLength));
    }
    out << "result " << ok << ", format " << format << ", frames " << count << ", connections " << connections.size()
        << ", payload " << payload << " bytes";
    if (!text.empty()) out << ", text: " << text.str();
    FreeConnections(&connections);
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    bench::BenchCapture capture;
    if (!capture.Prepare(argc, argv, "capture_bench")) return argc < 2 ? 2 : 1;
    const std::string& path = capture.path();
    const double fileMegabytes = capture.megabytes();
    std::printf("capture: %s, %.1f MB\n", path.c_str(), fileMegabytes);

    const bench::RunResult ours = bench::RunInChild([&] { return ReadCapture(path); });
    const bench::RunResult theirs = bench::RunProgram({"tshark", "-n", "-r", path, "-q", "-z", "conv,tcp"},
                                                      capture.folder() + "/tshark_conv.txt", true);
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
    return ours.ok && theirs.ok && memoryOk ? 0 : 1;
}
