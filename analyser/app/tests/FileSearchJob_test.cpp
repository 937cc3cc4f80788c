// The file search job without windows, over the tree of FileSearchTree.h. Expected hits follow
// from the dumps in the fixture script and the matching rules; FileSearchOracle_oracle_test
// checks the same job against dcmdump.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <stop_token>
#include <string>
#include <vector>

#include "analyser/app/FileSearchJob.h"
#include "analyser/app/RowsAheadBound.h"
#include "analyser/app/tests/FileSearchTree.h"
#include "core/CDcmDictionary.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using sondrel::FileSearchCriterion;
using sondrel::FileSearchRow;
using sondrel::FileSearchSettings;

namespace {

using filesearchtest::Collector;

// Fixture that gives each test its own dictionary, temporary folder and search tree. gtest builds
// a new fixture object per test, so a test may add files or change settings without touching the
// next one.
class FileSearchJob : public ::testing::Test {
protected:
    // Both parts must be in place before a test runs the job: value texts and implicit-VR files
    // need the open dictionary, and the recursive copy creates root_ itself.
    void SetUp() override {
        filesearchtest::OpenDictionary();
        root_ = dir_ / "tree";
        filesearchtest::MakeSearchTree(root_);
    }
    // The dictionary is a single process-wide instance, so it is dropped here and the next SetUp
    // opens a new one.
    void TearDown() override { CDcmDictionary::DestroyInstance(); }

    // Keeps the order in which the rows arrived, so a comparison with an expected list checks the
    // walk order too. The path is made relative by its text alone, without following links, which
    // is why a hit through the link reads link.dcm and not c/CT2.DCM.
    std::vector<std::string> Hits(const Collector& events) const {
        std::vector<std::string> out;
        for (const FileSearchRow& row : events.rows) out.push_back(fs::path(row.path).lexically_relative(root_).string());
        return out;
    }

    testsupport::TempDir dir_;
    // Set in SetUp. Tests that need other files put them in folders beside it under dir_, so that
    // their search covers just those.
    fs::path root_;
};

TEST_F(FileSearchJob, CriteriaSelectTheFilesInWalkOrder) {
    struct Case {
        const char* what;
        std::vector<FileSearchCriterion> criteria;
        int32_t matchCase;
        std::vector<std::string> hits;
    };
    // Rows is 256 in mr1.dcm and 512 in ct1.dcm, so "~300" keeps only the first and "0x200" (512)
    // only the second. A text value needs only to be contained: "pid00" finds PID001, PID002 and
    // PID003 once case is ignored. The doubled backslash is one character in the criterion and
    // separates pieces that each need a value of their own.
    const std::vector<Case> cases{
        {"no criteria: every file that yields elements", {}, 0,
         {"a/b/mr1.dcm", "a/ct1.dcm", "c/CT2.DCM", "damaged.dcm", "link.dcm", "us1.dcm"}},
        // The damaged copy ends inside Patient's Name, whose header it still holds (as dcmdump -dc says).
        {"a group mask without value", {{"0010xxxx", ""}}, 0,
         {"a/b/mr1.dcm", "a/ct1.dcm", "c/CT2.DCM", "damaged.dcm", "link.dcm"}},
        {"upper-case wildcard digits", {{"0010XXXX", ""}}, 0,
         {"a/b/mr1.dcm", "a/ct1.dcm", "c/CT2.DCM", "damaged.dcm", "link.dcm"}},
        {"a range and a value, both must hold", {{"00181200", "20070225~20080225\\20080506"}}, 0, {"a/ct1.dcm"}},
        {"a value inside a sequence item", {{"00401001", "RP7"}}, 0, {"c/CT2.DCM", "link.dcm"}},
        {"text found among values (the damaged copy keeps its Modality)", {{"00080060", "CT"}}, 0,
         {"a/ct1.dcm", "c/CT2.DCM", "damaged.dcm", "link.dcm"}},
        {"two pieces need two values", {{"00080060", "CT\\MR"}}, 0, {"c/CT2.DCM", "link.dcm"}},
        {"a US upper bound", {{"00280010", "~300"}}, 0, {"a/b/mr1.dcm"}},
        {"a US value in hexadecimal", {{"00280010", "0x200"}}, 0, {"a/ct1.dcm"}},
        {"every criterion must find an element", {{"00080060", "CT"}, {"00100020", "PID003"}}, 0, {"c/CT2.DCM", "link.dcm"}},
        {"case ignored", {{"00100020", "pid00"}}, 0, {"a/b/mr1.dcm", "a/ct1.dcm", "c/CT2.DCM", "link.dcm"}},
        {"case kept", {{"00100020", "pid00"}}, 1, {}},
        {"a tag no file has", {{"00200010", ""}}, 0, {}},
        {"a short mask fits nothing", {{"0010", ""}}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileSearchSettings settings;
        settings.folder = root_.string();
        settings.criteria = c.criteria;
        settings.matchCase = c.matchCase;
        Collector events;
        // The empty braces give a stop token without a stop state, so this run can only end by
        // finishing. The collector is read straight after the return, so the job must have
        // delivered all its events by then.
        const sondrel::FileSearchCounts counts = sondrel::RunFileSearch(settings, &events, {});
        EXPECT_EQ(Hits(events), c.hits);
        // Every regular file is examined; the FIFO and the loop are not files.
        EXPECT_EQ(counts.examined, 8);
        // The examined count exceeds the hits even without criteria, 8 against 6: locked.dcm, for
        // one, is counted although it yields no elements.
        EXPECT_EQ(counts.matched, static_cast<int32_t>(c.hits.size()));
        // Fatal on failure, because last holds a real outcome only after Results has been called.
        ASSERT_EQ(events.results, 1);
        EXPECT_EQ(events.last.end, capture::JobEnd::Finished);
        EXPECT_EQ(events.last.items, c.hits.size());
        // Guards the back() below, which is undefined on an empty vector.
        ASSERT_FALSE(events.progress.empty());
        // A Progress pair is matches first, then files examined. The last one must carry the final
        // counts even when nothing matched, as in {0, 8}.
        EXPECT_EQ(events.progress.back(), std::make_pair(uint64_t(c.hits.size()), uint64_t{8}));
    }
}

TEST_F(FileSearchJob, ResultColumnsShowTheFirstElementOfTheirTag) {
    FileSearchSettings settings;
    settings.folder = root_.string();
    // An empty value asks only that the element is present. us1.dcm drops out because it has
    // nothing in group 0010, and damaged.dcm because it ends before its Patient ID.
    settings.criteria = {{"00100020", ""}};
    // Patient ID, a value inside a sequence item, Rows, a tag no file has.
    settings.resultTags = {0x00100020, 0x00401001, 0x00280010, 0x00200010};
    Collector events;
    (void)sondrel::RunFileSearch(settings, &events, {});
    // Must stay an ASSERT: the loop below indexes events.rows by the expected row number and would
    // run past the end if hits were missing.
    ASSERT_EQ(Hits(events), (std::vector<std::string>{"a/b/mr1.dcm", "a/ct1.dcm", "c/CT2.DCM", "link.dcm"}));
    // The tree's value texts: numbers with their hexadecimal form, texts with their stored padding
    // (dcmdump gives RP7 a length of 4).
    const std::vector<std::vector<std::string>> values{{"PID002", "", "256 (0100H)", ""},
                                                       {"PID001", "", "512 (0200H)", ""},
                                                       {"PID003", "RP7 ", "", ""},
                                                       {"PID003", "RP7 ", "", ""}};
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(events.rows[i].values, values[i]) << events.rows[i].path;
}

// Values are matched and shown as the characters they stand for in each file's character set:
// Latin-1, ISO 2022 Japanese and Korean.
TEST_F(FileSearchJob, TextValuesAreDecodedByEachFilesCharacterSet) {
    const fs::path folder = dir_ / "charsets";
    fs::create_directories(folder);
    for (const char* name : {"latin1.dcm", "japanese.dcm", "korean.dcm", "explicit.dcm"}) {
        fs::copy_file(testsupport::SourceDir() / "analyser/app/tests/data/dicom" / name, folder / name);
    }
    struct Case {
        FileSearchCriterion criterion;
        std::vector<std::string> hits;
        std::string shown;  // the name column of the first hit
    };
    // The criteria are written as Unicode while the files store other encodings, so a match proves
    // that the value was decoded first. The blank after Hans is stored padding: the Latin-1 name
    // has 11 bytes and DICOM values have even length. In the last case explicit.dcm sorts before
    // japanese.dcm, so the shown name is the one from explicit.dcm.
    const std::vector<Case> cases{
        {{"00100010", "M\u00fcller"}, {"latin1.dcm"}, "M\u00fcller^Hans "},
        {{"00081030", "L\u00e4sion"}, {"latin1.dcm"}, "M\u00fcller^Hans "},
        {{"00104000", "Wei\u00df"}, {"latin1.dcm"}, "M\u00fcller^Hans "},
        {{"00100010", "\u5c71\u7530"}, {"japanese.dcm"}, "Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046"},
        {{"00100010", "\uae38\ub3d9"}, {"korean.dcm"}, "Hong^Gildong=\ud64d^\uae38\ub3d9"},
        {{"00081030", "\ud749\ubd80"}, {"korean.dcm"}, "Hong^Gildong=\ud64d^\uae38\ub3d9"},
        {{"00100010", "Tarou"}, {"explicit.dcm", "japanese.dcm"}, "Yamada^Tarou=YAMADA^TAROU=yamada^tarou"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.criterion.value);
        FileSearchSettings settings;
        settings.folder = folder.string();
        settings.criteria = {c.criterion};
        // The column is Patient's Name in every case, also where the criterion looks at another
        // tag.
        settings.resultTags = {0x00100010};
        Collector events;
        (void)sondrel::RunFileSearch(settings, &events, {});
        std::vector<std::string> hits;
        // These files lie outside root_, so the bare file name is compared instead of the path
        // from Hits.
        for (const FileSearchRow& row : events.rows) hits.push_back(fs::path(row.path).filename().string());
        EXPECT_EQ(hits, c.hits);
        ASSERT_FALSE(events.rows.empty());
        EXPECT_EQ(events.rows[0].values, std::vector<std::string>{c.shown});
    }
}

TEST_F(FileSearchJob, PatternsFoldersAndLimits) {
    struct Case {
        const char* what;
        std::string lookIn;
        uint64_t maxBytes;
        std::vector<std::string> hits;
        int32_t examined;
        // Last and with a default, so only the depth case has to give it.
        int32_t maxDepth = 1024;
    };
    // With depth limit 1 the folders a and c are entered but a/b is not, so mr1.dcm is neither
    // found nor examined and the count falls from 8 to 7. The pattern "*.dcm" also gives 7, as one
    // of the eight files has another ending; files that miss the pattern are not counted as
    // examined.
    const std::vector<Case> cases{
        {"a trailing separator names the same folder", root_.string() + "/", uint64_t{1} << 30,
         {"a/b/mr1.dcm", "a/ct1.dcm", "c/CT2.DCM", "damaged.dcm", "link.dcm", "us1.dcm"}, 8},
        {"a pattern limits the files, not the folders, and ignores case", (root_ / "*.dcm").string(), uint64_t{1} << 30,
         {"a/b/mr1.dcm", "a/ct1.dcm", "c/CT2.DCM", "damaged.dcm", "link.dcm", "us1.dcm"}, 7},
        {"? stands for one character", (root_ / "??1.dcm").string(), uint64_t{1} << 30, {"a/b/mr1.dcm", "a/ct1.dcm", "us1.dcm"},
         3},
        {"a missing folder finds 0 of 0", (root_ / "none" / "").string(), uint64_t{1} << 30, {}, 0},
        {"files over the size limit are examined, never read", root_.string(), 100, {}, 8},
        {"folders below the depth limit are not entered", root_.string(), uint64_t{1} << 30,
         {"a/ct1.dcm", "c/CT2.DCM", "damaged.dcm", "link.dcm", "us1.dcm"}, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileSearchSettings settings;
        // Fills both settings from the one text a user would type, so these cases test the split
        // and the walk together.
        sondrel::SplitLookIn(c.lookIn, settings.folder, settings.pattern);
        settings.maxFileBytes = c.maxBytes;
        settings.maxFolderDepth = c.maxDepth;
        Collector events;
        const sondrel::FileSearchCounts counts = sondrel::RunFileSearch(settings, &events, {});
        EXPECT_EQ(Hits(events), c.hits);
        EXPECT_EQ(counts.examined, c.examined);
        EXPECT_EQ(events.results, 1);
    }
}

TEST_F(FileSearchJob, StopEndsTheWalkAndKeepsWhatWasFound) {
    FileSearchSettings settings;
    settings.folder = root_.string();
    settings.rowsPerBatch = 1;  // each hit goes out at once, so the stop comes right after the second
    Collector events;
    // The collector requests the stop from inside its Rows call, while the job is still in the
    // walk.
    events.stopAfter = 2;
    const sondrel::FileSearchCounts counts = sondrel::RunFileSearch(settings, &events, events.stop.get_token());
    EXPECT_EQ(Hits(events), (std::vector<std::string>{"a/b/mr1.dcm", "a/ct1.dcm"}));
    EXPECT_EQ(counts.matched, 2);
    // The first two files of the walk are both hits, so the stop arrives before the third,
    // c/CT2.DCM, is counted. A job that looked at its token less often than once per file would
    // give a higher number here.
    EXPECT_EQ(counts.examined, 2);
    ASSERT_EQ(events.results, 1);
    EXPECT_EQ(events.last.end, capture::JobEnd::Stopped);
    // A stopped job still sends a closing Progress with its exact counts.
    EXPECT_EQ(events.progress.back(), std::make_pair(uint64_t{2}, uint64_t{2}));

    // A token stopped before the start examines nothing.
    std::stop_source stopped;
    stopped.request_stop();
    Collector none;
    EXPECT_EQ(sondrel::RunFileSearch(settings, &none, stopped.get_token()).examined, 0);
    EXPECT_EQ(none.last.end, capture::JobEnd::Stopped);
}

// Hits go out in batches, never one call per hit, and each before the Progress that counts it.
TEST_F(FileSearchJob, HitsGoOutInBatchesBeforeTheirCount) {
    const fs::path many = dir_ / "many";
    fs::create_directories(many);
    // Must be a constant expression: the braces in uint64_t{kFiles} below reject a plain int as a
    // narrowing conversion.
    constexpr int kFiles = 600;
    // Starting at 1000 gives every number four digits, so the order by name is also the order by
    // number and the first and last row can be foretold.
    for (int i = 0; i < kFiles; ++i) fs::copy_file(root_ / "us1.dcm", many / ("us" + std::to_string(1000 + i) + ".dcm"));
    FileSearchSettings settings;
    settings.folder = many.string();
    settings.rowsPerBatch = 256;
    Collector events;
    const sondrel::FileSearchCounts counts = sondrel::RunFileSearch(settings, &events, {});
    ASSERT_EQ(counts.matched, kFiles);
    ASSERT_EQ(events.rows.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(fs::path(events.rows.front().path).filename(), "us1000.dcm");
    EXPECT_EQ(fs::path(events.rows.back().path).filename(), "us1599.dcm");
    // A batch goes out when 256 are waiting or with a Progress.
    EXPECT_LE(events.batches.size(), events.progress.size() + kFiles / 256);
    // Rows delivered before the batch being checked. With 600 hits at most two batches can be full
    // ones, so any further batch has to go with a Progress.
    size_t sent = 0;
    for (size_t i = 0; i < events.batches.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(events.batches[i], 1u);
        EXPECT_LE(events.batches[i], 256u);
        // A Progress must not count a hit whose row has not gone out. After a first batch of 256
        // rows, for example, the count seen before the second batch may be 256 but not 257.
        EXPECT_LE(events.countedBefore[i], sent);
        sent += events.batches[i];
    }
    EXPECT_EQ(events.progress.back(), std::make_pair(uint64_t{kFiles}, uint64_t{kFiles}));
}

// These functions work on text alone, so the test needs neither the tree nor the dictionary.
TEST(FileSearchText, SplitPatternAndTime) {
    std::string folder, pattern;
    // The folder does not exist, so the split has to follow from the text and not from a look at
    // the disk.
    sondrel::SplitLookIn("/no/such/place/*.DCM", folder, pattern);
    EXPECT_EQ(folder, "/no/such/place");
    EXPECT_EQ(pattern, "*.DCM");
    // The root must not shrink to an empty folder when its separator is taken off. The same two
    // strings are used again, so the old "*.DCM" must be overwritten with "*".
    sondrel::SplitLookIn("/", folder, pattern);
    EXPECT_EQ(folder, "/");
    EXPECT_EQ(pattern, "*");

    // A star may stand for no characters at all, as in "a*b*c" against "abc", and the pattern must
    // reach the end of the name: "a*c" finds a c in "abcb" but leaves the last b over.
    const std::vector<std::tuple<std::string, std::string, bool>> patterns{
        {"CT2.DCM", "*.dcm", true}, {"a.dcm.txt", "*.dcm", false}, {"img1.dcm", "img?.dcm", true},
        {"img12.dcm", "img?.dcm", false}, {"x", "*", true}, {"", "*", true}, {"abc", "a*b*c", true}, {"abcb", "a*c", false},
    };
    for (const auto& [name, p, fits] : patterns) EXPECT_EQ(sondrel::FitsFilePattern(name, p), fits) << name << " " << p;

    // Leading units that are zero are left out, later ones are kept: 3600 gives 01h00m00s. 90061
    // is 86400 + 3600 + 60 + 1, one of each unit.
    const std::vector<std::pair<int64_t, std::string>> times{
        {0, "in 00s"}, {59, "in 59s"}, {61, "in 01m01s"}, {3600, "in 01h00m00s"}, {90061, "in 1d01h01m01s"}};
    for (const auto& [seconds, text] : times) EXPECT_EQ(sondrel::FormatSearchTime(seconds), text);
}

// The hand-off bound between the search and its list: a batch waits while it would put more
// than the bound on the way, goes once rows are listed, always goes when nothing is on the way,
// and a stop request ends the wait at once.
TEST(RowsAheadBound, ABatchWaitsForRoomAndAStopEndsTheWait) {
    using namespace std::chrono_literals;
    sondrel::RowsAheadBound bound(100);
    std::stop_source stop;
    EXPECT_TRUE(bound.Take(300, stop.get_token()));  // alone on the way: it goes though larger
    bound.Give(300);
    EXPECT_TRUE(bound.Take(60, stop.get_token()));
    // 60 + 40 meets the bound exactly, which is still allowed; only going over it makes a batch
    // wait.
    EXPECT_TRUE(bound.Take(40, stop.get_token()));
    EXPECT_EQ(bound.OnTheWay(), 100u);

    // 0 means still waiting, 1 and 3 that Take found room, 2 and 4 that a stop ended the wait. The
    // second thread has its own values so that the 1 left by the first cannot pass for its result.
    std::atomic<int> passed{0};
    std::thread producer([&] {
        if (bound.Take(50, stop.get_token())) passed = 1;
        else passed = 2;
    });
    // Time for the thread to reach its wait. If it starts late, the check still passes, so a slow
    // machine cannot make this fail.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passed.load(), 0) << "the batch went past the bound";
    bound.Give(40);  // 60 + 50 still over the bound
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(passed.load(), 0);
    // Leaves 50 on the way, and 50 + 50 just fits, so the waiting batch goes and the total is 100
    // again.
    bound.Give(10);
    producer.join();
    EXPECT_EQ(passed.load(), 1);
    EXPECT_EQ(bound.OnTheWay(), 100u);

    // 100 + 10 is over the bound and nobody gives rows back, so only the stop can end this wait.
    // The result is 4 whether the stop comes during the wait or before it.
    std::thread stopped([&] { passed = bound.Take(10, stop.get_token()) ? 3 : 4; });
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
    stopped.join();
    EXPECT_EQ(passed.load(), 4);
    EXPECT_EQ(bound.OnTheWay(), 110u);  // the batch still goes: its rows are counted
    // Giving back more than the 110 on the way must end at 0 and not run below it.
    bound.Give(1000);
    EXPECT_EQ(bound.OnTheWay(), 0u);
}

}  // namespace
