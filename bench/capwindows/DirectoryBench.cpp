// The directory of a capture's longest connection (AssociationDirectory): resident memory and
// time of its one walk, the bytes of its rows, and the time to make ranges of units again at its
// start, middle and end, each range held while measured, and of every unit visited in ranges
// going forward. Plain engine, no windows.
//
//   association_directory_bench FILE [UNITS]     UNITS units per range (default 40: a window's rows)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <algorithm>
#include <string>

#include "analyser/capture/AssociationDirectory.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"

namespace {

// The second field of statm is the resident size in pages, and the factor takes a page as 4096
// bytes: 25,600 pages give 100 MB. If the file cannot be read, both counts stay 0 and so does the
// result.
double ResidentMb() {
    std::ifstream status("/proc/self/statm");
    uint64_t pages = 0, resident = 0;
    status >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / 1048576.0;
}
// Linux gives ru_maxrss in kilobytes. It is the high-water mark of the whole process and never
// falls, so reading the capture counts in it as well as the directory.
double PeakMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: association_directory_bench FILE [UNITS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const size_t units = argc > 2 ? static_cast<size_t>(std::strtoull(argv[2], nullptr, 10)) : 40;
    CDcmDictionary::CreateInstance();
    (void)CDcmDictionary::GetInstance()->Open(std::string(SUITE_SOURCE_DIR) + "/data/DCMDic.Txt");
    DcmSetVRCallback(DcmDictGetVRAndName);
    CaptureFormat format{};
    int64_t count = 0;
    DcmDiagText text;
    TcpConnectionArray connections;
    auto start = std::chrono::steady_clock::now();
    // The first call fills in format and count, which the second needs to read packets 1 to count.
    // The || keeps the read from running when detection fails, and text then holds what is
    // printed.
    if (CCaptureReader::DetectAndCount(path, format, count, text, true) != 1 ||
        CCaptureReader::ReadCaptureFile(path, format, 1, count, true, true, connections, text) != 1) {
        std::fprintf(stderr, "not read: %s\n", text.str().c_str());
        return 1;
    }
    TcpConnection* longest = nullptr;
    uint64_t most = 0;
    for (TcpConnection* c : connections) {
        uint64_t n = 0;
        for (TcpSegment* s = c->requestorChain; s != nullptr; s = s->next) ++n;
        for (TcpSegment* s = c->acceptorChain; s != nullptr; s = s->next) ++n;
        // With >= a tie goes to the later connection: lengths of 5, 9 and 9 segments choose the
        // third. As most starts at 0, a connection without segments can be chosen too, so longest
        // stays null only when nothing was chosen at all.
        if (c != nullptr && n >= most) {
            most = n;
            longest = c;
        }
    }
    if (longest == nullptr) return 1;
    std::printf("read: %.2f s, %zu connections, the longest %llu segments, resident %.1f MB\n", Seconds(start),
                connections.size(), static_cast<unsigned long long>(most), ResidentMb());
    // Taken once the capture is in memory, so that the increase printed below leaves out the
    // connections themselves.
    const double before = ResidentMb();
    start = std::chrono::steady_clock::now();
    AssociationDirectory directory;
    // RESUME_EVERY=0: no resume points, every range made again from the connection's start.
    if (const char* every = std::getenv("RESUME_EVERY")) directory.ResumeEvery(std::atoi(every));
    std::string errors;
    const AssociationDirectory::Outcome outcome = directory.Build(*longest, DataSetKeeping::Shown, nullptr, errors);
    const double rows = static_cast<double>(directory.RowBytes()) / 1048576.0;
    const double held = static_cast<double>(directory.RowBytesHeld()) / 1048576.0;
    std::printf("directory: %s in %.2f s, %zu units, %zu PDUs, %zu resume points, rows %.1f MB (%.1f MB held in memory), "
                "resident %.1f MB (+%.1f), peak %.1f MB\n",
                outcome == AssociationDirectory::Outcome::Directory ? "made" : "not made", Seconds(start),
                directory.UnitCount(), directory.PduCount(), directory.ResumePointCount(), rows, held, ResidentMb(),
                ResidentMb() - before, PeakMb());
    // Without units there is nothing to measure, and n - 1 in the ranges below would wrap round.
    const size_t n = directory.UnitCount();
    if (outcome != AssociationDirectory::Outcome::Directory || n == 0) return 1;
    // Never more than the directory has, so each range lies inside it. With 1,000 units and a span
    // of 40 the ranges start at 0, 480 and 960; with 25 units the span is 25 and all three start
    // at 0.
    const size_t span = std::min(units, n);
    for (const auto& [name, first] : {std::pair{"start", size_t{0}}, std::pair{"middle", (n - span) / 2},
                                      std::pair{"end", n - span}}) {
        start = std::chrono::steady_clock::now();
        // Both ends are inclusive, hence the - 1. The size is compared with the span as well, so a
        // range that came out short is reported as not made.
        const auto made = directory.Remake(first, first + span - 1);
        std::printf("range of %zu units at the %s: %s in %.2f s, resident %.1f MB\n", span, name,
                    made != nullptr && made->size() == span ? "made" : "NOT made", Seconds(start), ResidentMb());
    }
    // A reader going forward (Find Next, an export): every unit, a range at a time, one walk.
    start = std::chrono::steady_clock::now();
    uint64_t messages = 0;
    bool visited = true;
    // With 2,500 units the ranges are 0 to 999, 1,000 to 1,999 and 2,000 to 2,499. The first visit
    // that fails ends the loop.
    for (size_t first = 0; first < n && visited; first += 1000) {
        visited = directory.Visit(first, std::min(n, first + 1000) - 1,
                                  [&messages](size_t, const PduListNode*, const DimseMessage* m) { messages += m != nullptr; });
    }
    // Called before the time is taken, so ending the walk counts in the figure, and also called
    // when a visit failed.
    directory.EndVisits();
    std::printf("every unit visited in ranges of 1,000: %s in %.2f s (%llu messages), resident %.1f MB\n",
                visited ? "done" : "NOT done", Seconds(start), static_cast<unsigned long long>(messages), ResidentMb());
    std::printf("peak %.1f MB\n", PeakMb());
    // The directory was built from one of these connections, so they are freed only after the last
    // call on it.
    FreeConnections(&connections);
    return 0;
}
