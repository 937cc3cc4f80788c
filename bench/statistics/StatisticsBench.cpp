// Statistics over a large capture: every association extracted, its report built with the
// shipped settings and merged into one running summary of the capture's server (titles
// "Current" and "Summary", as the live run does); in the same run tshark dissects the DICOM
// PDUs of the same file. Reports throughput and peak memory of both, and the merge time per
// block of associations, which must not grow as the summary grows.
//
//   statistics_bench FILE           an existing capture file of DICOM traffic
//   statistics_bench --make MB      records about MB megabytes of DICOM traffic first (root,
//                                   dcmtk and tcpdump needed), in a private temporary folder
// With BENCH_RUNS=N both run N times in turn and the medians are given.
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/statistics/RunningSummary.h"
#include "analyser/statistics/StatisticsReport.h"
#include "analyser/statistics/StatisticsSettings.h"
#include "bench/common/BenchSupport.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Dotted(const Ipv4Address& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::string CountAll(const std::string& path) {
    std::ostringstream out;
    CDcmDictionary::CreateInstance();
    (void)CDcmDictionary::GetInstance()->Open(std::string(SUITE_SOURCE_DIR) + "/data/DCMDic.Txt");
    DcmSetVRCallback(DcmDictGetVRAndName);
    const std::optional<xml::Document> settings =
        statistics::LoadStatisticsSettings({std::string(SUITE_SOURCE_DIR) + "/data", {}});
    if (!settings) return "settings not loaded";
    CaptureFormat format{};
    int64_t count = 0;
    const auto readStart = Clock::now();
    DcmDiagText text;
    TcpConnectionArray connections;
    if (CCaptureReader::DetectAndCount(path, format, count, text, true) != 1 ||
        CCaptureReader::ReadCaptureFile(path, format, 1, count, true, false, connections, text) != 1)
        return "not read: " + text.str();
    if (connections.empty()) return "no connections";
    const Clock::duration read = Clock::now() - readStart;
    const std::string address = Dotted(connections.front()->acceptorIp);
    const std::string port = std::to_string(connections.front()->acceptorPort);

    statistics::RunningSummary summary(address, port, "Current", "Summary");
    Clock::duration extract{}, build{}, merge{}, blockMerge{};
    std::vector<double> blocks;  // merge seconds per block
    uint64_t associations = 0, reports = 0, merged = 0, failed = 0;
    const uint64_t blockSize = connections.size() >= 5000 ? 1000 : std::max<uint64_t>(1, connections.size() / 5);
    std::string errors;
    for (TcpConnection* c : connections) {
        auto* a = new CCapturedAssociation;
        a->connection = c;
        const auto e0 = Clock::now();
        ExtractAssociationMessages(a, errors, 1);
        extract += Clock::now() - e0;
        if (a != nullptr) {
            ++associations;
            const auto t0 = Clock::now();
            std::optional<xml::Document> report = statistics::BuildAssociationReport(a, &*settings, "NewCreated");
            const auto t1 = Clock::now();
            build += t1 - t0;
            if (report) {
                ++reports;
                const bool first = summary.Document() == nullptr;
                const bool ok = summary.Add(std::move(*report));
                if (!first) {
                    const auto t2 = Clock::now();
                    merge += t2 - t1;
                    blockMerge += t2 - t1;
                    if (ok) {
                        ++merged;
                        if (merged % blockSize == 0) {
                            blocks.push_back(Seconds(blockMerge));
                            blockMerge = {};
                        }
                    } else {
                        ++failed;
                    }
                }
            }
            DcmFreeMessageList(a->messages);
            FreePduList(&a->pdus);
            delete a;
        }
    }
    FreeConnections(&connections);
    out << "connections " << associations << ", reports " << reports << ", merged " << merged << " (" << failed
        << " not to " << address << ":" << port << "); read " << Seconds(read) << " s, extraction "
        << Seconds(extract) << " s, build " << Seconds(build) << " s, merge " << Seconds(merge)
        << " s; merge ms per 1000 associations by block of " << blockSize << ":";
    for (double b : blocks) out << " " << static_cast<int>(b * 1000.0 * 1000.0 / static_cast<double>(blockSize));
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    bench::BenchCapture capture;
    if (!capture.Prepare(argc, argv, "statistics_bench")) return argc < 2 ? 2 : 1;
    const std::string& path = capture.path();
    const double megabytes = capture.megabytes();
    const int port = bench::CaptureServerPort(path);
    std::printf("capture: %s, %.1f MB, DICOM port %d\n", path.c_str(), megabytes, port);
    const int runs = bench::BenchRuns();
    bench::RunResult ours, theirs;
    bench::RunPairs(
        runs, [&] { return bench::RunInChild([&] { return CountAll(path); }); },
        [&] {
            return bench::RunProgram({"tshark", "-r", path, "-d", "tcp.port==" + std::to_string(port) + ",dicom", "-T",
                                      "fields", "-e", "dicom.pdu.type"},
                                     capture.folder() + "/tshark.txt");
        },
        ours, theirs);
    std::printf("median of %d run(s) each\n", runs);
    std::printf("statistics: %s\n", ours.output.c_str());
    std::printf("statistics: %.2f s (%.2f s CPU), %.1f MB/s, peak %.1f MB\n", ours.seconds, ours.cpuSeconds,
                megabytes / ours.seconds, ours.peakMegabytes);
    std::printf("tshark -T fields -e dicom.pdu.type: %.2f s (%.2f s CPU), %.1f MB/s, peak %.1f MB\n", theirs.seconds,
                theirs.cpuSeconds, megabytes / theirs.seconds, theirs.peakMegabytes);
    std::printf("speed ratio (tshark time / statistics time): %.2f\n", theirs.seconds / ours.seconds);
    return ours.ok && theirs.ok ? 0 : 1;
}
