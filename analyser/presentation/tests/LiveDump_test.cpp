// The live text dump: which file of the ring a parse thread starts with, the rotation as the
// file grows, the log list mirror, and a whole "Text Dump" capture against the batch report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "analyser/capture/CWinpcapCapture.h"
#include "analyser/capture/CWpcapLibrary.h"
#include "analyser/capture/LiveStatistics.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/capture/tests/LiveCaptureTestSupport.h"
#include "analyser/presentation/CCmdProcess.h"
#include "analyser/presentation/CDumpTextFile.h"
#include "analyser/presentation/LiveDumpFiles.h"
#include "analyser/presentation/PresentationState.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

using presentation::DumpFilePath;
using presentation::LiveDumpFiles;

// Files log01.txt ... with the given sizes; the one at `newest` gets the latest time. A size
// below 0: no such file.
void MakeRing(const fs::path& folder, const std::vector<int>& sizes, int newest) {
    // The times lie an hour back and one second apart, because files written in quick succession
    // could share a time. The chosen file gets 100 seconds more: with newest 3 of five files,
    // log03 stands at base + 103 s and log05 at base + 5 s. All of them stay in the past.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (size_t i = 0; i < sizes.size(); ++i) {
        // A negative size leaves a hole in the numbering, which a size of 0 could not do, as that
        // would create an empty file.
        if (sizes[i] < 0) continue;
        const std::string path = DumpFilePath(folder.string(), static_cast<int32_t>(i + 1));
        testsupport::WriteFile(path, std::string(static_cast<size_t>(sizes[i]), 'x'));
        fs::last_write_time(path, base + std::chrono::seconds(static_cast<int>(i) + 1 + (static_cast<int>(i) + 1 == newest ? 100 : 0)));
    }
}

// Each row builds a ring in its own folder, opens the dump with a limit of 10 bytes and writes
// nothing, so the length found afterwards shows whether Open kept the old contents or emptied the
// file.
TEST(LiveDumpRing, StartsWithTheNewestFileOrTheNextOne) {
    // In the second row log03 is newest but holds 20 bytes against a limit of 10, so log04 is
    // opened and its 5 old bytes go. In the gap row the missing log02 stops the scan, so log03 is
    // not considered although its time is the latest, and log01 is continued with its 5 bytes.
    const struct {
        const char* what;
        std::vector<int> sizes;
        int newest;
        int32_t maxFiles;
        int32_t index;    // the file opened
        int64_t length;   // its length once open (0: emptied or new)
    } cases[] = {
        {"none yet", {}, 0, 10, 1, 0},
        {"newest but full: the next, emptied", {5, 5, 20, 5, 5}, 3, 10, 4, 0},
        {"the last one full: the first, emptied", {5, 5, 5, 5, 5, 5, 5, 5, 5, 20}, 10, 10, 1, 0},
        {"a gap ends the scan", {5, -1, 7}, 3, 10, 1, 5},
        {"exactly the maximum is appended to", {5, 10}, 2, 10, 2, 10},
        {"one byte more rotates", {5, 11}, 2, 10, 3, 0},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        MakeRing(dir.path(), c.sizes, c.newest);
        LiveDumpFiles dump;
        std::vector<std::string> lines;
        ASSERT_TRUE(dump.Open(dir.path().string(), c.maxFiles, 10, [&lines](std::string s) { lines.push_back(s); })) << c.what;
        EXPECT_EQ(dump.CurrentIndex(), c.index) << c.what;
        // The file is closed before its size is read, so the size is the final one.
        EXPECT_TRUE(dump.Close());
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(DumpFilePath(dir.path().string(), c.index))), c.length) << c.what;
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared, since other lines may come before the one naming the
        // opened file.
        EXPECT_EQ(lines.back(), "Log setting: openning file:" + DumpFilePath(dir.path().string(), c.index)) << c.what;
    }
}

TEST(LiveDumpRing, AFileThatCannotBeOpenedIsSkippedAndNoneGivesUp) {
    testsupport::TempDir dir;
    // A folder of that name exists but cannot be opened as a file, so Open has to move on to
    // log02.txt.
    fs::create_directory(dir / "log01.txt");  // a folder where the file should be
    LiveDumpFiles dump;
    // The empty function means nobody receives the log lines; Open has to manage without a
    // receiver.
    ASSERT_TRUE(dump.Open(dir.path().string(), 3, 10, {}));
    EXPECT_EQ(dump.CurrentIndex(), 2);
    dump.Close();

    LiveDumpFiles none;
    // Here the folder itself is missing, so none of the three names can be opened, and Open has to
    // return false instead of going round the ring for ever.
    EXPECT_FALSE(none.Open((dir / "missing").string(), 3, 10, {}));
    EXPECT_FALSE(none.IsOpen());
}

// With a limit of 100 bytes and a ring of two files, a single association already passes the
// limit. The first stays whole in log01, the second goes to log02 and the third wraps round to
// log01.
TEST(LiveDumpRing, AnAssociationIsWrittenWholeAndTheNextOneRotates) {
    captest::LoadVRSource();
    captest::ExtractedCapture capture;
    capture.Load(captest::AssocFixture("store.pcap"));
    // Both associations are dereferenced below, so the test stops here if the capture yields
    // fewer.
    ASSERT_GE(capture.associations.size(), 2u);
    testsupport::TempDir dir;
    LiveDumpFiles dump;
    ASSERT_TRUE(dump.Open(dir.path().string(), 2, 100, {}));
    ASSERT_TRUE(dump.Write(*capture.associations[0], 0, {}));
    EXPECT_EQ(dump.CurrentIndex(), 1);
    ASSERT_TRUE(dump.Write(*capture.associations[1], 0, {}));
    EXPECT_EQ(dump.CurrentIndex(), 2);
    // This is checked before the third write, because that write returns to log01 and starts it
    // afresh.
    EXPECT_GT(fs::file_size(dir / "log01.txt"), 100u);  // written whole, not cut at the limit
    ASSERT_TRUE(dump.Write(*capture.associations[0], 0, {}));
    EXPECT_EQ(dump.CurrentIndex(), 1);  // after the last comes the first
    EXPECT_TRUE(dump.Close());
}

TEST(DumpTextFile, MirrorsEveryTextOnce) {
    testsupport::TempDir dir;
    CDumpTextFile file;
    std::vector<std::string> mirrored;
    // The mirror is in place before Open, so the exact list expected below also proves that the
    // byte-order mark is not passed on as a text.
    file.SetLogList([&mirrored](const std::string& s) { mirrored.push_back(s); });
    ASSERT_TRUE(file.Open((dir / "a.txt").string(), CStdioFile::ModeAppend));
    file.WriteString("first line\r\n");
    const char16_t raw[] = u"\u00e9t\u00e9";
    // The count is in bytes, not characters: three UTF-16 units of two bytes each, without the
    // terminating zero.
    file.Write(raw, 6);
    ASSERT_TRUE(file.Close());
    // The mirror gets UTF-8 even for text written as raw UTF-16: U+00E9 arrives as the two bytes
    // C3 A9.
    EXPECT_EQ(mirrored, (std::vector<std::string>{"first line\r\n", "\xC3\xA9t\xC3\xA9"}));
    // The file itself is little-endian UTF-16: the mark FF FE, then 'f' as 66 00. The literal is
    // split before the f because a hex escape would swallow it as another digit, and the length is
    // given because the text contains a zero byte.
    EXPECT_EQ(testsupport::ReadFile(dir / "a.txt").substr(0, 4), std::string("\xFF\xFE" "f\0", 4));
}

class Owner : public livetest::StatusOwner {
public:
    Owner() { ownerWindow = true; }
    // Takes the place of a user choosing an adapter: when the fields are read and nothing is
    // selected, the first interface is taken. A selection already made is kept.
    void UpdateData(bool toFields) override {
        if (!toFields && interfaceSelection < 0) interfaceSelection = 0;
    }
};

TEST(LiveTextDump, ACaptureDumpsWhatTheBatchReportSays) {
    captest::LoadVRSource();
    testsupport::TempDir dir;
    const std::string capture = captest::AssocFixture("store.pcap");
    {
        // The vector holds bare pointers into capture and report, so both strings have to outlive
        // Run.
        std::vector<const char*> argv{"sondrel", "-s", "-et", "-i", capture.c_str(), "-o"};
        const std::string report = (dir / "batch.txt").string();
        argv.push_back(report.c_str());
        CCmdProcess cmd;
        cmd.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        ASSERT_EQ(cmd.Run(), 0);
    }
    // The library name and the environment variable have to be set before LoadDeviceList, which is
    // where the owner looks for its devices.
    CWpcapLibrary::SetLibraryNames({FAKE_PCAP_LIBRARY});
    setenv("FAKE_PCAP_DEVICES", capture.c_str(), 1);
    fs::create_directory(dir / "dump");
    {
        PresentationState state;
        state.services = PresentationServices::OfProcess();
        // The dump is declared before the owner that keeps a pointer to it, so the owner is
        // destroyed first.
        LiveDumpFiles dump(state);
        Owner owner;
        owner.LoadDeviceList();
        owner.dynamicAnalysis = 1;
        owner.jobType = CaptureJobTextDump;
        owner.dumpFolder = (dir / "dump").string();
        owner.textDump = &dump;
        ASSERT_EQ(owner.OpenAdapter(), 1);
        ASSERT_TRUE(owner.StartThreads());
        // The dump file is read further down, so the threads have to be done with it by then.
        owner.WaitForThreads();
    }
    // The library names and the variable belong to the whole process; they are reset so that later
    // tests do not meet the fake library.
    CWpcapLibrary::SetLibraryNames({});
    unsetenv("FAKE_PCAP_DEVICES");
    const std::string dumped = testsupport::ReadFile(dir / "dump/log01.txt");
    const std::string batch = testsupport::ReadFile(dir / "batch.txt");
    // Two bytes are just the byte-order mark, so two empty reports cannot pass as equal.
    ASSERT_GT(batch.size(), 2u);
    // The sizes are compared first because a mismatch then shows two numbers, while the comparison
    // of the texts prints neither of them.
    EXPECT_EQ(dumped.size(), batch.size());
    EXPECT_TRUE(dumped == batch);  // one byte-order mark, the same blocks, each with its empty line
}


// Statistics that count the associations they are given.
class CountingStatistics : public capture::LiveStatistics {
public:
    bool Begin(const capture::LiveStatisticsCalls&) override { return true; }
    bool AddAssociation(const CCapturedAssociation&, const capture::LiveStatisticsCalls&) override {
        ++added;
        return true;
    }
    // Atomic because the count is raised while the owner's threads run and is read by the test's
    // own thread.
    std::atomic<int> added{0};
};

TEST(LiveTextDump, AnUnwritableDumpFolderEndsATextDumpButNotTheCounting) {
    captest::LoadVRSource();
    testsupport::TempDir dir;
    const std::string capture = captest::AssocFixture("store.pcap");
    captest::ExtractedCapture expected;
    expected.Load(capture);
    // With no associations the count below would match at zero without proving anything.
    ASSERT_FALSE(expected.associations.empty());
    testsupport::WriteFile(dir / "plain.txt", "x");
    // A path beneath a plain file fails for every user, whereas missing write permission would not
    // stop a test run as root.
    const std::string folder = (dir / "plain.txt" / "dump").string();  // beneath a file: never writable
    CWpcapLibrary::SetLibraryNames({FAKE_PCAP_LIBRARY});
    setenv("FAKE_PCAP_DEVICES", capture.c_str(), 1);
    // The same failure is met by both jobs. Each gets a fresh state, dump and owner, so nothing
    // from the first run can satisfy the second.
    for (int32_t job : {CaptureJobTextDump, CaptureJobStatisticsAndDump}) {
        PresentationState state;
        state.services = PresentationServices::OfProcess();
        LiveDumpFiles dump(state);
        CountingStatistics statistics;
        Owner owner;
        owner.LoadDeviceList();
        owner.dynamicAnalysis = 1;
        owner.jobType = job;
        owner.dumpFolder = folder;
        owner.textDump = &dump;
        owner.SetLiveStatistics(&statistics);
        owner.captureStatusId = 1;
        owner.parseStatusId = 2;
        ASSERT_EQ(owner.OpenAdapter(), 1) << job;
        ASSERT_TRUE(owner.StartThreads()) << job;
        owner.WaitForThreads();
        EXPECT_FALSE(owner.IsCapturing()) << job;
        EXPECT_FALSE(owner.IsParsing()) << job;
        const auto lines = owner.Lines();
        ASSERT_FALSE(lines.empty()) << job;
        // A text dump alone has nothing left to do, so the failure is its last line. The combined
        // job has to hand every association to the statistics all the same, and its status is not
        // kept.
        if (job == CaptureJobTextDump) {
            EXPECT_EQ(lines.back(), "Cannot open a dump file in " + folder);
            EXPECT_EQ(owner.KeepStatus(), 1);
        } else {
            EXPECT_EQ(statistics.added.load(), static_cast<int>(expected.associations.size()));
            // The message may stand anywhere in the list, as the job goes on after it and can log
            // more.
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "Cannot open a dump file in " + folder + "; counting without the text dump"),
                      lines.end());
            EXPECT_EQ(owner.KeepStatus(), 0);
        }
    }
    CWpcapLibrary::SetLibraryNames({});
    unsetenv("FAKE_PCAP_DEVICES");
    EXPECT_FALSE(fs::exists(dir / "plain.txt" / "dump"));
}

}  // namespace
