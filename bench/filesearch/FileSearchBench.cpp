// Searches a folder tree of a few thousand small DICOM files (made when the benchmark starts, in a
// private temporary folder removed at the end) for one criterion with one result column, and
// times it against dcmdump scanning the same tree for the same element. Run:
//   bench_file_search [--files=N] [--runs=N]
//
// Ours: RunFileSearch with (0010,0020) = "PID0000" (a third of 3000 files match by text) and a
// Patient's Name column, in a forked child that loads the dictionary itself. Theirs:
// "dcmdump +sd +r -q +P 0010,0020 FOLDER" printing to /dev/null. Both read every file whole; the
// page cache is warm (each side runs once before the timed runs). The files are copies of one
// dump2dcm file (a 64 x 64 16-bit image) with the Patient ID patched, 100 to a sub-folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analyser/app/FileSearchJob.h"
#include "bench/common/BenchSupport.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"

namespace {

namespace fs = std::filesystem;

class NoEvents : public sondrel::FileSearchEvents {
public:
    void Status(std::string) override {}
    void Progress(uint64_t, uint64_t) override {}
    void Results(capture::JobResult) override {}
    void Rows(std::vector<sondrel::FileSearchRow> batch) override { rows += static_cast<int>(batch.size()); }
    int rows = 0;
};

// Writes the tree; the size of one file, 0 on failure.
size_t MakeTree(const fs::path& root, int files) {
    fs::create_directories(root);
    const fs::path dump = root / "one.dump", one = root / "one.dcm";
    {
        std::ofstream out(dump);
        out << "(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI =SecondaryCaptureImageStorage\n"
               "(0008,0060) CS [OT]\n(0010,0010) PN [Bench^Patient]\n(0010,0020) LO [PID0000000]\n"
               "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 64\n(0028,0011) US 64\n"
               "(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n(0028,0103) US 0\n";
    }
    const std::string make = "dump2dcm -q +te '" + dump.string() + "' '" + one.string() + "'";
    if (std::system(make.c_str()) != 0) return 0;
    std::ifstream in(one, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Pixel data appended by hand: (7FE0,0010) OW, 8 KiB.
    const uint32_t pixels = 64 * 64 * 2;
    bytes += std::string("\xE0\x7F\x10\x00OW\0\0", 8);
    bytes.append(reinterpret_cast<const char*>(&pixels), 4);
    bytes += std::string(pixels, '\x11');
    const size_t at = bytes.find("PID0000000");
    if (at == std::string::npos) return 0;
    fs::remove(dump);
    fs::remove(one);
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i / 100));
        fs::create_directories(folder);
        char id[16];
        std::snprintf(id, sizeof id, "PID%07d", i);
        std::memcpy(&bytes[at], id, 10);
        std::ofstream(folder / ("f" + std::to_string(i) + ".dcm"), std::ios::binary) << bytes;
    }
    return bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    int files = 3000;
    int runs = bench::BenchRuns();
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) == 0) {
            files = std::max(1, std::atoi(argv[i] + 8));
        } else if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::clamp(std::atoi(argv[i] + 7), 1, 20);
        } else {
            std::fprintf(stderr, "usage: %s [--files=N] [--runs=N]\n", argv[0]);
            return 2;
        }
    }
    char pattern[] = "/tmp/bench-file-search-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path root(pattern);
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{root};
    const fs::path tree = root / "tree";
    const size_t fileSize = MakeTree(tree, files);
    if (fileSize == 0) {
        std::fprintf(stderr, "cannot make the tree (dump2dcm needed)\n");
        return 1;
    }

    auto ours = [&] {
        return bench::RunInChild([&] {
            CDcmDictionary::CreateInstance();
            if (CDcmDictionary::GetInstance()->Open(std::string(SUITE_SOURCE_DIR) + "/data/DCMDic.Txt") != 1 ||
                DcmSetVRCallback(DcmDictGetVRAndName) != 0) {
                return std::string("no dictionary");
            }
            sondrel::FileSearchSettings settings;
            settings.folder = tree.string();
            settings.criteria = {{"00100020", "PID0000"}};
            settings.resultTags = {0x00100010};
            NoEvents events;
            const sondrel::FileSearchCounts counts = sondrel::RunFileSearch(settings, &events, {});
            return std::to_string(counts.matched) + " of " + std::to_string(counts.examined);
        });
    };
    auto theirs = [&] { return bench::RunProgram({"dcmdump", "+sd", "+r", "-q", "+P", "0010,0020", tree.string()}, "/dev/null"); };

    // Warm the page cache for both.
    const bench::RunResult first = ours();
    (void)theirs();
    std::printf("tree: %d files of %.1f KiB in %d folders; search result: %s; %d runs each\n", files,
                static_cast<double>(fileSize) / 1024.0, (files + 99) / 100, first.output.c_str(), runs);
    bench::RunResult a, b;
    bench::RunPairs(runs, ours, theirs, a, b);
    if (!a.ok || !b.ok) {
        std::fprintf(stderr, "a run failed (ours %d, dcmdump %d)\n", a.ok, b.ok);
        return 1;
    }
    std::printf("file search  wall %7.3f s  cpu %7.3f s  peak %6.1f MiB\n", a.seconds, a.cpuSeconds, a.peakMegabytes);
    std::printf("dcmdump      wall %7.3f s  cpu %7.3f s  peak %6.1f MiB\n", b.seconds, b.cpuSeconds, b.peakMegabytes);
    std::printf("ratio (ours / dcmdump) wall %.3f\n", a.seconds / b.seconds);
    return 0;
}
