// The file search job against dcmdump: hits, their order and the result columns equal what
// data/search/search_oracle.py works out from `dcmdump` of every file. The tree is the search
// fixture tree plus the folder make_oracle_tree.sh adds: three encodings, a data set without
// meta information, nested sequences of both length kinds, multi-valued DA, DS and US.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/app/FileSearchJob.h"
#include "analyser/app/tests/FileSearchTree.h"
#include "core/CDcmDictionary.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using sondrel::FileSearchCriterion;

namespace {

const fs::path kSearchData = testsupport::SourceDir() / "analyser/app/tests/data/search";

class FileSearchOracle : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dump2dcm", "dcmdump", "python3"}) ASSERT_TRUE(testsupport::RequireTool(tool));
        filesearchtest::OpenDictionary();
        root_ = dir_ / "tree";
        filesearchtest::MakeSearchTree(root_);
        const testsupport::CommandResult made =
            testsupport::Run({"bash", (kSearchData / "make_oracle_tree.sh").string(), root_.string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    void TearDown() override { CDcmDictionary::DestroyInstance(); }

    testsupport::TempDir dir_;
    fs::path root_;
};

struct Case {
    const char* what;
    std::vector<FileSearchCriterion> criteria;
    std::vector<uint32_t> columns;
    int32_t matchCase = 0;
    int32_t wholeWord = 0;
};

// The oracle's answer to every case: each hit as its path under the root and its column texts,
// tab-separated, then "examined N".
std::vector<std::vector<std::string>> OracleAnswers(const fs::path& root, const std::vector<Case>& cases) {
    std::vector<std::string> argv{"python3", (kSearchData / "search_oracle.py").string(), root.string()};
    for (const Case& c : cases) {
        argv.push_back("--case");
        for (const FileSearchCriterion& criterion : c.criteria) {
            argv.insert(argv.end(), {"--criterion", criterion.tag, criterion.value});
        }
        for (const uint32_t tag : c.columns) {
            char text[16];
            std::snprintf(text, sizeof text, "%08" PRIx32, tag);
            argv.insert(argv.end(), {"--column", text});
        }
        if (c.matchCase != 0) argv.push_back("--match-case");
        if (c.wholeWord != 0) argv.push_back("--whole-word");
    }
    const testsupport::CommandResult run = testsupport::Run(argv);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::vector<std::string>> answers(1);
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        answers.back().push_back(line);
        if (line.rfind("examined ", 0) == 0) answers.emplace_back();
    }
    answers.pop_back();
    return answers;
}

TEST_F(FileSearchOracle, HitsOrderAndColumnsEqualDcmdump) {
    // Patient ID, Modality (two values in one file), Rows (US, one file big endian), a value
    // inside sequence items, Date of Last Calibration (multi-valued, once inside an item), Pixel
    // Spacing (DS), Smallest Image Pixel Value (two US values) and a tag no file has.
    const std::vector<uint32_t> columns{0x00100020, 0x00080060, 0x00280010, 0x00401001,
                                        0x00181200, 0x00280030, 0x00280106, 0x00200010};
    const std::vector<Case> cases{
        {"no criteria: every DICOM file", {}, columns},
        {"a group mask with an empty value: every file with group 0010, at any depth", {{"0010xxxx", ""}}, columns},
        {"the range and the date must both hold, values inside items too", {{"00181200", "20070225~20080225\\20080506"}},
         columns},
        {"a value inside sequence items, case ignored", {{"00401001", "rp7"}}, columns},
        {"a value inside sequence items, case kept", {{"00401001", "rp7"}}, columns, 1},
        {"a value two sequences deep", {{"00100021", "Issuer"}}, {0x00100021, 0x00080100}},
        {"a whole word", {{"00401001", "RP7"}}, {}, 0, 1},
        {"US ranges across byte orders, with a second criterion", {{"00280010", "100~400"}, {"00080060", ""}}, {0x00280010}},
        {"a DS range", {{"00280030", "0.6~1"}}, {0x00280030}},
        {"two US values, both needed", {{"00280106", "9\\7"}}, {0x00280106}},
        {"an element without value is present", {{"00100020", ""}}, {0x00100020}},
    };
    const std::vector<std::vector<std::string>> expected = OracleAnswers(root_, cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        sondrel::FileSearchSettings settings;
        settings.folder = root_.string();
        settings.criteria = c.criteria;
        settings.resultTags = c.columns;
        settings.matchCase = c.matchCase;
        settings.wholeWord = c.wholeWord;
        filesearchtest::Collector events;
        const sondrel::FileSearchCounts counts = sondrel::RunFileSearch(settings, &events, {});
        std::vector<std::string> ours;
        for (const sondrel::FileSearchRow& row : events.rows) {
            std::string line = fs::path(row.path).lexically_relative(root_).string();
            for (const std::string& value : row.values) line += "\t" + value;
            ours.push_back(line);
        }
        ours.push_back("examined " + std::to_string(counts.examined));
        EXPECT_EQ(ours, expected[i]);
        EXPECT_GE(expected[i].size(), c.matchCase != 0 ? 1u : 2u) << "the case finds something";
    }
}

}  // namespace
