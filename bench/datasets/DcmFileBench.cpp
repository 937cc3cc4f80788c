// Reads, and reads and writes back, a large multi-frame file (made when the benchmark starts, or
// given) with the core and with the DICOM toolkit, and reports how the times compare. Run:
//   bench_dcm_file [--frames=N] [--runs=N] [FILE]
//   bench_dcm_file [--frames=N] --make FILE     only writes the input file (for other timers)
//
// Every figure is a whole process, start-up and dictionary loading included, on both sides: our
// read is this program run as "bench_dcm_file --read FILE" against "dcmdump -q +M FILE" printing
// to /dev/null (+M: every value loaded, pixel data included); our read and write is
// "bench_dcm_file --copy FILE OUT" against "dcmconv FILE OUT" (the same transfer syntax, group
// lengths recomputed). Each output is removed before its run, so both write a new file (which
// ours, like dcmconv, does not sync: only a file that replaces another one is synced). The page cache is warm: the input is read
// once by each program before the timed runs. The runs alternate between the programs, and each
// ratio is the median of the ratios of neighbouring runs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"

#include "core/CDcmDictionary.h"
#include "core/DcmElemNode.h"
#include "core/DcmFile.h"
#include "core/DcmVRSource.h"

namespace {

namespace fs = std::filesystem;

uint32_t g_frames = 600;  // 512 x 512 x 16 bits: 512 KiB a frame, 300 MiB in all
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

// ---- the measured programs ----

bool LoadDictionary() {
    CDcmDictionary::CreateInstance();
    return CDcmDictionary::GetInstance()->Open(std::string(SUITE_SOURCE_DIR) + "/data/DCMDic.Txt") == 1 &&
           DcmSetVRCallback(DcmDictGetVRAndName) == 0;
}

// The child: reads the file and, given an output, writes it back. 0 on success.
int ReadAndWrite(const char* input, const char* output) {
    if (!LoadDictionary()) return 3;
    DcmElemNode* tree = nullptr;
    DcmFileHeader header;
    DcmDiagText diag;
    int rc = DcmReadFile(input, &tree, &header, &diag, nullptr);
    if (rc == 0 && output != nullptr) rc = DcmWriteFile(output, tree, &header);
    DcmFreeElemNodes(tree);
    DcmFreeFileHeader(&header);
    return rc == 0 ? 0 : 1;
}

// ---- timing ----

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
    explicit Series(const char* n) : name(n) {}
    const char* name;
    std::vector<double> wall, cpu, peak;
    void Add(const bench::RunResult& r) {
        wall.push_back(r.seconds);
        cpu.push_back(r.cpuSeconds);
        peak.push_back(r.peakMegabytes);
    }
    void Print() const {
        std::printf("%-34s wall %7.3f s (%.3f-%.3f)  cpu %7.3f s  peak %6.1f MiB\n", name, Median(wall),
                    *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
                    Median(cpu), Median(peak));
    }
};

void PrintRatio(const char* what, const Series& ours, const Series& theirs) {
    std::vector<double> wall, cpu;
    for (size_t i = 0; i < ours.wall.size() && i < theirs.wall.size(); ++i) {
        if (theirs.wall[i] > 0) wall.push_back(ours.wall[i] / theirs.wall[i]);
        if (theirs.cpu[i] > 0) cpu.push_back(ours.cpu[i] / theirs.cpu[i]);
    }
    std::printf("ratio %-28s wall %.3f (%.3f-%.3f)  cpu %.3f\n", what, Median(wall),
                *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()), Median(cpu));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return ReadAndWrite(argv[2], nullptr);
    if (argc == 4 && std::strcmp(argv[1], "--copy") == 0) return ReadAndWrite(argv[2], argv[3]);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[argc - 2], "--make") == 0) {
        if (argc == 4 && std::strncmp(argv[1], "--frames=", 9) == 0) {
            g_frames = static_cast<uint32_t>(std::strtoul(argv[1] + 9, nullptr, 10));
        }
        g_input = argv[argc - 1];
        return LoadDictionary() && MakeInput() ? 0 : 1;
    }

    int runs = 7;
    std::string given;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) {
            g_frames = static_cast<uint32_t>(std::strtoul(argv[i] + 9, nullptr, 10));
        } else if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::max(1, std::atoi(argv[i] + 7));
        } else if (argv[i][0] != '-' && given.empty()) {
            given = argv[i];
        } else {
            std::fprintf(stderr, "usage: %s [--frames=N] [--runs=N] [FILE]\n", argv[0]);
            return 2;
        }
    }
    char pattern[] = "/tmp/dcmbench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path folder = pattern;
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{folder};
    if (given.empty()) {
        if (!LoadDictionary()) {
            std::fprintf(stderr, "cannot load the dictionary\n");
            return 1;
        }
        g_input = folder / "multiframe.dcm";
        if (!MakeInput()) {
            std::fprintf(stderr, "cannot make the input file\n");
            return 1;
        }
    } else {
        g_input = given;
    }
    std::error_code ec;
    std::printf("input: %s, %.1f MiB; %d runs each, warm page cache, whole processes\n", g_input.c_str(),
                static_cast<double>(fs::file_size(g_input, ec)) / (1024.0 * 1024.0), runs);

    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    const std::string ourOut = (folder / "core_out.dcm").string();
    const std::string theirOut = (folder / "dcmconv_out.dcm").string();
    const std::string log = (folder / "child.log").string();
    const std::vector<std::string> ourRead = {self, "--read", g_input.string()};
    const std::vector<std::string> dcmdump = {"dcmdump", "-q", "+M", g_input.string()};
    const std::vector<std::string> ourCopy = {self, "--copy", g_input.string(), ourOut};
    const std::vector<std::string> dcmconv = {"dcmconv", g_input.string(), theirOut};

    Series a("core read"), b("dcmdump -q +M > /dev/null"), c("core read + write"), d("dcmconv");
    // The first round warms the page cache and is not counted.
    for (int run = -1; run < runs; ++run) {
        fs::remove(ourOut, ec);
        fs::remove(theirOut, ec);
        const bench::RunResult ra = bench::RunProgram(ourRead, log);
        const bench::RunResult rb = bench::RunProgram(dcmdump, "/dev/null");
        const bench::RunResult rc = bench::RunProgram(ourCopy, log);
        const bench::RunResult rd = bench::RunProgram(dcmconv, log);
        if (!ra.ok || !rb.ok || !rc.ok || !rd.ok) {
            std::fprintf(stderr, "a run failed (core read %d, dcmdump %d, core copy %d, dcmconv %d)\n", ra.ok, rb.ok,
                         rc.ok, rd.ok);
            return 1;
        }
        if (run < 0) continue;
        a.Add(ra);
        b.Add(rb);
        c.Add(rc);
        d.Add(rd);
        std::printf("run %d: %.3f %.3f %.3f %.3f s\n", run + 1, ra.seconds, rb.seconds, rc.seconds, rd.seconds);
        std::fflush(stdout);
    }
    std::printf("medians (min-max of wall):\n");
    a.Print();
    b.Print();
    c.Print();
    d.Print();
    PrintRatio("core read / dcmdump", a, b);
    PrintRatio("core read+write / dcmconv", c, d);
    return 0;
}
