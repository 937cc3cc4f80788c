// Reads and writes a large multi-frame file (generated when the benchmark starts) with the core
// and with dcmconv, and reports how the times compare. Run:
//   bench_dcm_file [--frames=N] [benchmark options]
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmElemNode.h"
#include "core/DcmFile.h"
#include "core/DcmVRSource.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

uint32_t g_frames = 600;  // 512 x 512 x 16 bits: 512 KiB a frame, 300 MiB in all
fs::path g_folder;
fs::path g_input;

// ---- building the input file ----

DcmElemNode* Node(uint16_t group, uint16_t element, const char* vr, const std::string& value) {
    DcmElemNode* n = DcmNewElemNode();
    n->group = group;
    n->element = element;
    n->vr = DcmVRCode(vr[0], vr[1]);
    std::string v = value;
    if (v.size() % 2 != 0) v.push_back(n->vr == DcmVRCode('U', 'I') ? '\0' : ' ');
    n->valueLength = static_cast<uint32_t>(v.size());
    if (!v.empty()) {
        n->value = DcmAllocNodeValue(n->valueLength);
        std::memcpy(n->value, v.data(), v.size());
    }
    return n;
}

std::string U16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

bool MakeInput() {
    const std::string sopClass = "1.2.840.10008.5.1.4.1.1.7.3";  // multi-frame grayscale word SC
    const std::string sopInstance = "1.2.826.0.1.3680043.9.7433.9.1";
    std::vector<DcmElemNode*> nodes = {
        Node(0x0002, 0x0000, "UL", U32(0)),
        Node(0x0002, 0x0001, "OB", std::string("\0\1", 2)),
        Node(0x0002, 0x0002, "UI", sopClass),
        Node(0x0002, 0x0003, "UI", sopInstance),
        Node(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1"),
        Node(0x0002, 0x0012, "UI", "1.2.826.0.1.3680043.9.7433.9.2"),
        Node(0x0008, 0x0016, "UI", sopClass),
        Node(0x0008, 0x0018, "UI", sopInstance),
        Node(0x0008, 0x0060, "CS", "OT"),
        Node(0x0010, 0x0010, "PN", "Bench^Mark"),
        Node(0x0028, 0x0002, "US", U16(1)),
        Node(0x0028, 0x0004, "CS", "MONOCHROME2"),
        Node(0x0028, 0x0008, "IS", std::to_string(g_frames)),
        Node(0x0028, 0x0010, "US", U16(512)),
        Node(0x0028, 0x0011, "US", U16(512)),
        Node(0x0028, 0x0100, "US", U16(16)),
        Node(0x0028, 0x0101, "US", U16(12)),
        Node(0x0028, 0x0102, "US", U16(11)),
        Node(0x0028, 0x0103, "US", U16(0)),
    };
    DcmElemNode* pixels = DcmNewElemNode();
    pixels->group = 0x7FE0;
    pixels->element = 0x0010;
    pixels->vr = DcmVRCode('O', 'W');
    pixels->valueLength = g_frames * 512u * 512u * 2u;
    pixels->value = DcmAllocNodeValue(pixels->valueLength);
    if (pixels->value == nullptr) return false;
    for (uint32_t i = 0; i < pixels->valueLength / 2; ++i) {
        const uint16_t v = static_cast<uint16_t>((i * 2654435761u) >> 20);
        std::memcpy(pixels->value + 2 * static_cast<size_t>(i), &v, 2);
    }
    nodes.push_back(pixels);
    for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->next = nodes[i + 1];
    DcmElemNodeList tree(nodes.front());

    DcmFileHeader header;
    header.preambleLength = 132;
    header.preamble = new uint8_t[132]();
    std::memcpy(header.preamble + 128, "DICM", 4);
    header.metaEncoding = DcmExplicitVRLittleEndian;
    header.dataSetEncoding = DcmExplicitVRLittleEndian;
    const int rc = DcmWriteFile(g_input.c_str(), tree.head(), &header);
    DcmFreeFileHeader(&header);
    return rc == 0;
}

// ---- the toolkit ----

bool RunTool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- benchmarks ----

void BM_CoreRead(benchmark::State& state) {
    for (auto _ : state) {
        DcmElemNode* tree = nullptr;
        DcmFileHeader header;
        DcmDiagText diag;
        if (DcmReadFile(g_input.c_str(), &tree, &header, &diag, nullptr) != 0) state.SkipWithError("read failed");
        DcmFreeElemNodes(tree);
        DcmFreeFileHeader(&header);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(g_input)));
}

void BM_CoreReadWrite(benchmark::State& state) {
    const fs::path out = g_folder / "core_out.dcm";
    for (auto _ : state) {
        DcmElemNode* tree = nullptr;
        DcmFileHeader header;
        DcmDiagText diag;
        if (DcmReadFile(g_input.c_str(), &tree, &header, &diag, nullptr) != 0 ||
            DcmWriteFile(out.c_str(), tree, &header) != 0) {
            state.SkipWithError("read or write failed");
        }
        DcmFreeElemNodes(tree);
        DcmFreeFileHeader(&header);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(g_input)));
}

// The toolkit's read alone: dcmdump loads every value (long ones included) and prints little.
void BM_DcmdumpRead(benchmark::State& state) {
    for (auto _ : state) {
        if (!RunTool({"sh", "-c", "exec dcmdump -q +M \"$0\" > /dev/null", g_input.string()})) {
            state.SkipWithError("dcmdump failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(g_input)));
}

void BM_DcmconvReadWrite(benchmark::State& state) {
    const fs::path out = g_folder / "dcmconv_out.dcm";
    for (auto _ : state) {
        if (!RunTool({"dcmconv", g_input.string(), out.string()})) state.SkipWithError("dcmconv failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(g_input)));
}

BENCHMARK(BM_CoreRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CoreReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DcmdumpRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DcmconvReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps the mean real time of each benchmark for the closing comparison.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.iterations > 0 && !run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) {
            g_frames = static_cast<uint32_t>(std::strtoul(argv[i] + 9, nullptr, 10));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    CDcmDictionary::CreateInstance();
    if (CDcmDictionary::GetInstance()->Open(std::string(SUITE_SOURCE_DIR) + "/data/DCMDic.Txt") != 1 ||
        DcmSetVRCallback(DcmDictGetVRAndName) != 0) {
        std::fprintf(stderr, "cannot load the dictionary\n");
        return 1;
    }
    char pattern[] = "/tmp/dcmbench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    g_folder = pattern;
    g_input = g_folder / "multiframe.dcm";
    if (!MakeInput()) {
        std::fprintf(stderr, "cannot make the input file\n");
        fs::remove_all(g_folder);
        return 1;
    }
    std::printf("input: %s, %u frames, %.1f MiB\n", g_input.c_str(), g_frames,
                static_cast<double>(fs::file_size(g_input)) / (1024.0 * 1024.0));

    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.times;
    auto ratio = [&](const char* ours, const char* theirs) {
        const std::string a = std::string(ours) + "/iterations:5/real_time";
        const std::string b = std::string(theirs) + "/iterations:5/real_time";
        if (t.count(a) != 0 && t.count(b) != 0) std::printf("ratio %s / %s = %.3f\n", ours, theirs, t.at(a) / t.at(b));
    };
    ratio("BM_CoreRead", "BM_DcmdumpRead");
    ratio("BM_CoreRead", "BM_DcmconvReadWrite");
    ratio("BM_CoreReadWrite", "BM_DcmconvReadWrite");
    fs::remove_all(g_folder);
    return 0;
}
