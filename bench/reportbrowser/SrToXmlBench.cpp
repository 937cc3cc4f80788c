// Converts a large structured report (made when the benchmark starts: about 100 000 content items
// and a few MB of OB) into the report browser's XML document, read and conversion together, and
// the same file with "dcm2xml +M +Wb +Eh +U8", each in a process of its own. Run:
//   bench_sr_to_xml [--items=N] [--runs=N]
// Prints wall time, CPU time and peak memory of both and the median ratio of neighbouring runs.
// Last figures (loaded 8-core machine, 3 runs): ours 8.5 s wall, 192 MiB peak; dcm2xml 15.2 s,
// 304 MiB; ratio 0.55.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "core/CDcmDictionary.h"
#include "core/DcmElemCalls.h"
#include "core/DcmError.h"
#include "core/DcmFileSave.h"
#include "core/DcmHandle.h"
#include "core/DcmVRSource.h"
#include "reportbrowser/convert/ElemListToXml.h"

namespace {

namespace fs = std::filesystem;

// Building the input must not fail quietly: a smaller input would flatter the figures.
void Check(int rc, const char* what) {
    if (rc != DcmSuccess) {
        std::fprintf(stderr, "building the input failed: %s (%d)\n", what, rc);
        std::exit(1);
    }
}

// Appends one element to the list. An empty value skips DcmSetElemValue and leaves the element
// without a value, which is how the sequences below are begun before their items are pushed. A
// failing step ends the program through Check.
void Add(DcmHandle& list, uint32_t tag, const std::string& value) {
    DcmHandle elem;
    Check(DcmCreateElem(&elem, tag, 0), "create element");
    if (!value.empty()) Check(DcmSetElemValue(&elem, value.data(), static_cast<uint32_t>(value.size()), 3, 0), "set value");
    Check(DcmPushElem(&list, &elem), "push element");
}

// Appends a code sequence with a single item: code value, coding scheme and meaning. DcmPushSQItem
// is given no tag, only the list, so the empty sequence element has to be pushed immediately
// before its item.
void AddCode(DcmHandle& list, uint32_t tag, const std::string& value, const std::string& meaning) {
    Add(list, tag, "");
    DcmHandle item;
    Check(DcmCreateElemList(&item), "create list");
    Add(item, 0x00080100, value);
    Add(item, 0x00080102, "99BENCH");
    Add(item, 0x00080104, meaning);
    Check(DcmPushSQItem(&list, &item), "push item");
}

// containers x itemsPerContainer TEXT items under one root container, and a 4 MB OB value.
bool MakeInput(const fs::path& path, uint32_t items) {
    const uint32_t perContainer = 100;
    // 100000 items give 1000 containers of 100; fewer than 100 items still give one full
    // container.
    const uint32_t containers = std::max(1u, items / perContainer);
    // Here and in the nested lists the tags are added in ascending order, the order in which a
    // DICOM data set stores them.
    DcmHandle list;
    if (DcmCreateElemList(&list) != DcmSuccess) return false;
    Add(list, 0x00080005, "ISO_IR 100");
    // The length 30 takes in the terminating zero of the 29-character literal, which pads the UID
    // to an even length as DICOM requires.
    Add(list, 0x00080016, std::string("1.2.840.10008.5.1.4.1.1.88.33", 30));
    Add(list, 0x00080018, "1.2.826.0.1.3680043.9.7433.9.77");
    Add(list, 0x00080060, "SR");
    // Reserves block 10 of group 0009 for this creator; the element 0009,1010 that follows lies in
    // that block and carries the 4 MiB of binary data.
    Add(list, 0x00090010, "BENCH PRIVATE");
    Add(list, 0x00091010, std::string(4u << 20, '\x5A'));
    Add(list, 0x00100010, "Bench^Mark");
    Add(list, 0x0040A040, "CONTAINER");
    AddCode(list, 0x0040A043, "R-00001", "Bench Report");
    // The content sequence comes last in the root list, because the containers pushed in the loop
    // go into it. Each container does the same with its own content sequence and TEXT items.
    Add(list, 0x0040A730, "");
    for (uint32_t c = 0; c < containers; ++c) {
        DcmHandle container;
        Check(DcmCreateElemList(&container), "create list");
        Add(container, 0x0040A010, "CONTAINS");
        Add(container, 0x0040A040, "CONTAINER");
        AddCode(container, 0x0040A043, "C-" + std::to_string(c), "Section " + std::to_string(c));
        Add(container, 0x0040A730, "");
        for (uint32_t i = 0; i < perContainer; ++i) {
            DcmHandle item;
            Check(DcmCreateElemList(&item), "create list");
            Add(item, 0x0040A010, "CONTAINS");
            Add(item, 0x0040A040, "TEXT");
            AddCode(item, 0x0040A043, "T-" + std::to_string(i), "Finding");
            Add(item, 0x0040A160, "Finding " + std::to_string(c) + "." + std::to_string(i) + " without change ");
            Check(DcmPushSQItem(&container, &item), "push item");
        }
        // Pushed only once its 100 items are in it, so the tree is built from the inside out.
        Check(DcmPushSQItem(&list, &container), "push item");
    }
    const int rc = DcmSaveElemList(path.c_str(), &list, 3, "BENCH");
    // Only the root list is freed here; the elements and items pushed into it are not freed one by
    // one.
    DcmFreeElemList(&list);
    return rc == DcmSuccess;
}

// Takes a copy, so the caller's values keep their run order. An even count gives the upper of the
// two middle values: with 4 runs it is the third smallest. No values give 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

// Makes the input once, then alternates our conversion and dcm2xml over it, so that both sides of
// a pair meet a similar machine load. The first failed run ends the benchmark without figures.
int main(int argc, char** argv) {
    uint32_t items = 100000;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--items=", 8) == 0) items = static_cast<uint32_t>(std::strtoul(argv[i] + 8, nullptr, 10));
        else if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atoi(argv[i] + 7);
        else {
            std::fprintf(stderr, "usage: %s [--items=N] [--runs=N]\n", argv[0]);
            return 2;
        }
    }
    // Loaded before the input is made, since elements are created there from the tag alone. It
    // also stays outside the timed child, so its loading time is not in our figures.
    CDcmDictionary::CreateInstance();
    (void)CDcmDictionary::GetInstance()->Open(  // part of the repository
        std::string(SUITE_SOURCE_DIR) + "/data/DCMDic.Txt");
    DcmSetVRCallback(DcmDictGetVRAndName);

    char pattern[] = "/tmp/bench-sr-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    // mkdtemp writes the final name into pattern, so the path can be taken only after the call.
    const fs::path folder = pattern;
    const fs::path input = folder / "report.dcm";
    if (!MakeInput(input, items)) {
        std::fprintf(stderr, "the input cannot be made\n");
        return 1;
    }
    // The count adds one container per 100 TEXT items: 100000 items are shown as 101000. The root
    // container is left out.
    std::printf("input %s: %.1f MiB, %u content items\n", input.c_str(), bench::MegabytesOf(input.string()),
                items + items / 100);

    std::vector<double> ourWall, ourCpu, ourPeak, theirWall, theirCpu, theirPeak, ratio;
    for (int run = 0; run < runs; ++run) {
        // The returned string comes back as ours.output: empty means success, and anything else is
        // the error text. The test after both runs therefore looks at the output as well as at ok.
        const bench::RunResult ours = bench::RunInChild([&] {
            DcmHandle list;
            int32_t index = 0;
            if (DcmReadFileToElemList(input.c_str(), &list, &index) != DcmSuccess) return std::string("read failed");
            std::string errors;
            // Takes the index that the read filled in, so both calls have to work on the same
            // list.
            const int rc = ElemListToXmlFile(&list, (folder / "ours.xml").c_str(), &errors, index);
            DcmFreeElemList(&list);
            return rc == 0 ? std::string() : errors;
        });
        const bench::RunResult theirs = bench::RunProgram(
            {"dcm2xml", "+M", "+Wb", "+Eh", "+U8", input.string(), (folder / "theirs.xml").string()}, "/dev/null");
        if (!ours.ok || !ours.output.empty() || !theirs.ok) {
            std::fprintf(stderr, "a run failed: %s\n", ours.output.c_str());
            return 1;
        }
        ourWall.push_back(ours.seconds);
        ourCpu.push_back(ours.cpuSeconds);
        ourPeak.push_back(ours.peakMegabytes);
        theirWall.push_back(theirs.seconds);
        theirCpu.push_back(theirs.cpuSeconds);
        theirPeak.push_back(theirs.peakMegabytes);
        // Kept per pair, so a slow spell that hits both neighbouring runs largely cancels out.
        ratio.push_back(ours.seconds / theirs.seconds);
    }
    std::printf("%-30s wall %7.3f s  cpu %7.3f s  peak %7.1f MiB\n", "read + ElemListToXmlFile", Median(ourWall),
                Median(ourCpu), Median(ourPeak));
    std::printf("%-30s wall %7.3f s  cpu %7.3f s  peak %7.1f MiB\n", "dcm2xml +M +Wb +Eh +U8", Median(theirWall),
                Median(theirCpu), Median(theirPeak));
    // This is the median of the pair ratios, not the quotient of the two medians above, so the two
    // can differ slightly: 8.5 s against 15.2 s would give 0.56 where the ratio may read 0.55.
    std::printf("ratio (ours / dcm2xml) wall %.3f\n", Median(ratio));
    fs::remove_all(folder);
    return 0;
}
