// Reads a large capture, extracts every association (PDUs, DIMSE messages, bursts) and saves
// every data set as a Part 10 file; in the same run tshark exports the DICOM objects of the
// same file. Reports throughput and peak memory of both.
//
//   extraction_bench FILE           an existing capture file of DICOM traffic
//   extraction_bench --make MB      records about MB megabytes of DICOM traffic first (root,
//                                   dcmtk and tcpdump needed), in a private temporary folder
// With BENCH_SAVE_FOLDER set, the objects are saved there and kept. With BENCH_RUNS=N both run
// N times in turn and the medians are given.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CapturedExport.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "bench/common/BenchSupport.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"

namespace {

// Reading, extraction and saving, run in a child so that its peak memory is its own.
std::string ExtractAll(const std::string& path, const std::string& folder) {
    std::ostringstream out;
    CDcmDictionary::CreateInstance();
    (void)CDcmDictionary::GetInstance()->Open(  // part of the repository
        std::string(SUITE_SOURCE_DIR) + "/data/DCMDic.Txt");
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
    return out.str();
}

size_t CountFiles(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    bench::BenchCapture capture;
    if (!capture.Prepare(argc, argv, "extraction_bench")) return argc < 2 ? 2 : 1;
    const std::string& path = capture.path();
    const std::string& folder = capture.folder();
    const double megabytes = capture.megabytes();
    const int port = bench::CaptureServerPort(path);
    std::printf("capture: %s, %.1f MB, DICOM port %d\n", path.c_str(), megabytes, port);

    // BENCH_SAVE_FOLDER keeps the saved objects for a check after the run.
    const char* keep = std::getenv("BENCH_SAVE_FOLDER");
    const std::string ourFolder = keep != nullptr && keep[0] != '\0' ? std::string(keep) : folder + "/ours";
    const std::string theirFolder = folder + "/tshark";
    std::filesystem::create_directories(ourFolder);
    std::filesystem::create_directories(theirFolder);
    const int runs = bench::BenchRuns();
    bench::RunResult ours, theirs;
    bench::RunPairs(
        runs,
        [&] {
            std::filesystem::remove_all(ourFolder);
            std::filesystem::create_directories(ourFolder);
            return bench::RunInChild([&] { return ExtractAll(path, ourFolder); });
        },
        [&] {
            std::filesystem::remove_all(theirFolder);
            std::filesystem::create_directories(theirFolder);
            return bench::RunProgram({"tshark", "-r", path, "-d", "tcp.port==" + std::to_string(port) + ",dicom", "-q",
                                      "--export-objects", "dicom," + theirFolder},
                                     folder + "/tshark.txt");
        },
        ours, theirs);
    std::printf("median of %d run(s) each\n", runs);
    std::printf("extraction: %s\n", ours.output.c_str());
    std::printf("extraction: %.2f s (%.2f s CPU), %.1f MB/s, peak %.1f MB (%.2f x the file)\n", ours.seconds,
                ours.cpuSeconds, megabytes / ours.seconds, ours.peakMegabytes, ours.peakMegabytes / megabytes);
    std::printf("tshark --export-objects dicom: %zu objects, %.2f s (%.2f s CPU), %.1f MB/s, peak %.1f MB\n",
                CountFiles(theirFolder), theirs.seconds, theirs.cpuSeconds, megabytes / theirs.seconds,
                theirs.peakMegabytes);
    std::printf("speed ratio (tshark time / extraction time): %.2f\n", theirs.seconds / ours.seconds);
    return ours.ok && theirs.ok ? 0 : 1;
}
