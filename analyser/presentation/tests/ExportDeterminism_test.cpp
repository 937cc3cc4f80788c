// The batch export gives the same bytes whatever the number of threads and however often it
// runs: every report, MergeDPM text, DVT script and value file of every capture and DICOM file
// the analyser's tests hold; and a thread count it cannot use is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "analyser/presentation/CCmdProcess.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"
#include "core/CDcmDictionary.h"
#include "core/CEventLog.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

class ExportDeterminismTest : public ::testing::Test {
protected:
    void SetUp() override {
        presenter_test::PrepareBatchExport(dir_.path());
    }
    void TearDown() override { unsetenv("SONDREL_THREADS"); }

    // Runs the export with SONDREL_THREADS set to threads (unset when null).
    int32_t RunWith(const char* threads, std::vector<std::string> args) {
        if (threads != nullptr) {
            setenv("SONDREL_THREADS", threads, 1);
        } else {
            unsetenv("SONDREL_THREADS");
        }
        std::vector<const char*> argv{"sondrel"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        CCmdProcess cmd;
        cmd.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        const int32_t result = cmd.Run();
        unsetenv("SONDREL_THREADS");
        return result;
    }
    std::string Log() const { return fs::exists(dir_ / "test.log") ? testsupport::ReadFile(dir_ / "test.log") : ""; }

    testsupport::TempDir dir_;
};

// Every regular file below root by its path relative to root, with its bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        files[name] = e.is_regular_file() ? testsupport::ReadFile(e.path()) : std::string("<folder>");
    }
    return files;
}

// The fixtures of the analyser's tests (every tests/data folder below analyser/) and the samples,
// copied below in/ (links would be passed over).
size_t CopyFixtures(const fs::path& in) {
    size_t copied = 0;
    const fs::path source = testsupport::SourceDir();
    std::vector<fs::path> roots = {source / "samples"};
    for (const auto& e : fs::recursive_directory_iterator(source / "analyser")) {
        if (e.is_directory() && e.path().filename() == "data" && e.path().parent_path().filename() == "tests") {
            roots.push_back(e.path());
        }
    }
    for (const fs::path& root : roots) {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file() || e.is_symlink()) continue;
            const fs::path target = in / fs::relative(e.path(), source);
            fs::create_directories(target.parent_path());
            fs::copy_file(e.path(), target);
            ++copied;
        }
    }
    return copied;
}

}  // namespace

TEST_F(ExportDeterminismTest, EveryExportIsTheSameOnAnyNumberOfThreadsAndInEveryRun) {
    ASSERT_GT(CopyFixtures(dir_ / "in"), 80u);
    const auto run = [&](const char* threads, const std::string& out) {
        fs::remove(dir_ / "test.log");
        const int32_t result =
            RunWith(threads, {"-i", (dir_ / "in").string(), "-o", (dir_ / out).string() + "/", "-et", "-ed", "-em"});
        return std::make_pair(result, Files(dir_ / out));
    };
    const auto first = run("1", "one");
    // Scripts and notes among the fixtures are refused as neither a capture nor a DICOM file.
    EXPECT_EQ(first.first, 1) << Log();
    size_t values = 0;
    size_t reports = 0;
    const std::regex valueName("(bin|B08C)[0-9A-F]{8}\\.tmp");
    for (const auto& [name, bytes] : first.second) {
        if (std::regex_match(fs::path(name).filename().string(), valueName)) ++values;
        if (name.ends_with(".report.txt")) ++reports;
    }
    EXPECT_GT(reports, 40u);
    EXPECT_GT(values, 20u);
    // Value files are numbered in the order they are written, in each folder from 1.
    EXPECT_TRUE(first.second.contains("analyser/capture/tests/data/assoc/store.pcap.dvt/bin00000001.tmp"));

    for (const char* threads : {"1", "2", "8"}) {
        SCOPED_TRACE(threads);
        const auto again = run(threads, std::string("run") + threads);
        EXPECT_EQ(again.first, first.first);
        ASSERT_EQ(again.second.size(), first.second.size());
        for (const auto& [name, bytes] : first.second) {
            const auto other = again.second.find(name);
            ASSERT_NE(other, again.second.end()) << name;
            EXPECT_TRUE(other->second == bytes) << name;
        }
    }
}

TEST_F(ExportDeterminismTest, AThreadCountThatCannotBeUsedIsRefused) {
    const std::string capture =
        (testsupport::SourceDir() / "analyser" / "capture" / "tests" / "data" / "assoc" / "echo.pcap").string();
    for (const char* threads : {"0", "257", "abc", "-1", "+2", " 2", "2x", "99999999999999999999"}) {
        SCOPED_TRACE(threads);
        fs::remove(dir_ / "test.log");
        EXPECT_EQ(RunWith(threads, {"-i", capture, "-o", (dir_ / "out").string() + "/", "-et"}), 1);
        EXPECT_NE(Log().find("SONDREL_THREADS must be a number from 1 to 256"), std::string::npos) << Log();
        EXPECT_EQ(Log().find("Processing file"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir_ / "out"));
    }
    // The bounds themselves, an empty value and none at all are taken.
    int n = 0;
    for (const char* threads : {"1", "256", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(threads == nullptr ? "unset" : threads);
        const fs::path out = dir_ / ("ok" + std::to_string(n++));
        EXPECT_EQ(RunWith(threads, {"-i", capture, "-o", out.string() + "/", "-et"}), 0) << Log();
        EXPECT_TRUE(fs::exists(out / "echo.pcap.report.txt"));
    }
}
