// The destination's folders are made and reached through descriptors: a link planted in the
// destination is never followed; a file that cannot be written is logged with its path and the
// system's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/CIniStore.h"
#include "deidentify/engine/run/DestinationFolders.h"
#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/EngineFixture.h"
#include "deidentify/engine/tests/ShippedSettings.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

bool SameFolder(const std::string& a, const fs::path& b) {
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

TEST(DestinationFolders, LevelsAreMadeAndOpenedWithoutFollowingLinks) {
    testsupport::TempDir dir;
    const fs::path root = dir.path() / "out";
    const fs::path outside = dir.path() / "elsewhere";
    fs::create_directories(root);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "planted");
    testsupport::WriteFile(root / "file", "x");

    DestinationFolders folders;
    ASSERT_TRUE(folders.Open(root.string()));
    std::string reason;
    // Levels made on the way, reached by descriptor; the same folder again; the destination itself.
    const std::string deep = folders.Reach((root / "SE1" / "SE2").string(), reason);
    ASSERT_NE(deep, "") << reason;
    EXPECT_EQ(deep.rfind("/proc/self/fd/", 0), 0u);
    EXPECT_TRUE(SameFolder(deep, root / "SE1" / "SE2"));
    EXPECT_EQ(folders.Reach((root / "SE1" / "SE2").string() + "/", reason), deep);
    EXPECT_TRUE(SameFolder(folders.Reach(root.string(), reason), root));
    // A folder outside the destination is the caller's path.
    EXPECT_EQ(folders.Reach(outside.string(), reason), outside.string());

    struct Case {
        fs::path folder;
        const char* reason;
    } cases[] = {
        {root / "planted", "it is a link or no folder"},
        {root / "planted" / "SE3", "it is a link or no folder"},
        {root / "file" / "SE4", "it is a link or no folder"},
        {root / "SE1" / ".." / ".." / "elsewhere", "it leaves the destination"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        std::string why;
        EXPECT_EQ(folders.Reach(c.folder.string(), why), "");
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    EXPECT_TRUE(fs::is_empty(outside));
}

// Which folders count as made by the run: those its mkdirat made, on these folders or on folders
// sharing their record, since the last Open. Each row breaks that another way.
TEST(DestinationFolders, OnlyFoldersThisRunMadeCountAsMade) {
    testsupport::TempDir dir;
    const fs::path root = dir.path() / "out";
    fs::create_directories(root / "before");
    std::string reason;
    const auto reach = [&reason](DestinationFolders& folders, const fs::path& folder) {
        EXPECT_NE(folders.Reach(folder.string(), reason), "") << reason;
        return folders.ReachedMade();
    };
    DestinationFolders run;
    ASSERT_TRUE(run.Open(root.string()));
    DestinationFolders worker;  // a worker of the same run
    ASSERT_TRUE(worker.Open(root.string()));
    worker.ShareMadeWith(run);
    DestinationFolders other;  // another run (or process) on the same destination
    ASSERT_TRUE(other.Open(root.string()));

    struct Row {
        const char* what;
        std::function<bool()> made;
        bool expected;
    } rows[] = {
        {"made here", [&] { return reach(run, root / "A"); }, true},
        {"made here, reached again", [&] { return reach(run, root / "A/"); }, true},
        {"made here with the level above it", [&] { return reach(run, root / "B" / "C"); }, true},
        {"the level above, made on the way", [&] { return reach(run, root / "B"); }, true},
        {"stood before the run", [&] { return reach(run, root / "before"); }, false},
        {"made below a folder that stood before", [&] { return reach(run, root / "before" / "D"); }, true},
        {"the destination itself", [&] { return reach(run, root); }, false},
        {"made by a worker sharing the record", [&] { return reach(worker, root / "A"); }, true},
        {"made by the worker, reached by the run", [&] { return reach(worker, root / "E") && reach(run, root / "E"); },
         true},
        {"made by another run", [&] { return reach(other, root / "A"); }, false},
        {"made by this run, before its next Open",
         [&] {
             EXPECT_TRUE(run.Open(root.string()));
             return reach(run, root / "A");
         },
         false},
        {"made by the worker of the run before that Open", [&] { return reach(run, root / "E"); }, false},
        {"a folder that cannot be reached", [&] {
             testsupport::WriteFile(root / "file", "x");
             EXPECT_EQ(run.Reach((root / "file" / "F").string(), reason), "");
             return run.ReachedMade();
         },
         false},
    };
    for (const Row& row : rows) EXPECT_EQ(row.made(), row.expected) << row.what;
}

// A file whose output name in its destination folder is the input itself is refused, and the
// input stays as it was, unless the folder is one the run made (none of its entries is an
// input): the look is skipped only there. Each row puts a link of the input under its output
// name in a folder that stood before the run (the run asked whether to write into a destination
// that is not empty, and told yes).
class DestinationIsSource : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadDictionary(); }
    void SetUp() override {
        store_ = OpenShippedSettings(dir_.path(), ini_);
        store_->WriteInt("General", "AnonType", 1);
        store_->WriteInt("General", "ModifyFileName", 0);  // the output keeps the input's name
        store_->WriteInt("General", "ModifyFolderName", 0);
        store_->WriteString("General", "SourcePath", (dir_.path() / "in").string());
        store_->WriteString("General", "DestinationPath", (dir_.path() / "out").string());
    }
    void TearDown() override { CIniStore::Close(1); }

    testsupport::TempDir dir_;
    std::string ini_;
    CIniStore* store_ = nullptr;
    struct AlwaysYes : EngineReporter {
        void Box(const std::string&, const std::string&) override {}
        bool AskYesNo(const std::string&, const std::string&) override { return true; }
        void Status(const std::string&) override {}
        void ReloadPages() override {}
        void Echo(const std::string&) override {}
    } yes_;
    CAnonymizer engine_{&yes_, nullptr};
};

TEST_F(DestinationIsSource, TheInputUnderItsOutputNameIsRefusedInAFolderThatStoodBefore) {
    const std::string image = crafted::Part10(crafted::kExplicitLittle,
                                              crafted::DataSetStart(true) + crafted::PatientContent(true));
    const fs::path in = dir_.path() / "in" / "S1";
    fs::create_directories(in);
    testsupport::WriteFile(in / "IMG1", image);
    testsupport::WriteFile(in / "IMG2", image);
    // The run's destination folder of in/S1 (the first run makes it).
    ASSERT_EQ(engine_.Run(), "Anonymized:2, Succeeded:2 with 0 warning(s)\r\n");
    fs::path outFolder;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "out")) {
        if (entry.path().filename() == "IMG1") outFolder = entry.path().parent_path();
    }
    ASSERT_FALSE(outFolder.empty());
    for (const int32_t workers : {1, 2}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        engine_.SetWorkers(workers);
        // The same engine runs again: the folder its earlier run made now stood before this one.
        fs::remove(outFolder / "IMG1");
        fs::create_hard_link(in / "IMG1", outFolder / "IMG1");
        const std::string result = engine_.Run();
        EXPECT_EQ(result, "Anonymized:2, Succeeded:1 with 0 warning(s)\r\n");
        EXPECT_EQ(testsupport::ReadFile(in / "IMG1"), image);
        EXPECT_NE(testsupport::ReadFile(engine_.RunLogPath())
                      .find("Failed to anonymize DICOM File - save. - The destination is the source file.\r\n"),
                  std::string::npos);
        EXPECT_NE(testsupport::ReadFile(outFolder / "IMG2"), image);
    }
}

class DestinationRun : public enginetest::FilePassTest {};

// A destination file whose name the file system refuses: the log names the file and the reason.
TEST_F(DestinationRun, AFileThatCannotBeWrittenIsLoggedWithItsPathAndReason) {
    CIniStore* store = CIniStore::GetInstance();
    const fs::path source = dir_.path() / "in.dcm";
    testsupport::WriteFile(source, crafted::Part10(crafted::kExplicitLittle,
                                                   crafted::DataSetStart(true) + crafted::PatientContent(true)));
    const fs::path destination = dir_.path() / "out" / std::string(300, 'n');
    store->WriteInt("General", "AnonType", 0);
    store->WriteString("General", "SourceFile", source.string());
    store->WriteString("General", "DestinationFile", destination.string());
    engine_.SetInteractive(0);
    EXPECT_EQ(engine_.Run(), "Anonymized:1, Succeeded:0 with 0 warning(s)\r\n");
    EXPECT_NE(RunLog().find("Failed to anonymize DICOM File - save. - Cannot write file " + destination.string() +
                            ": File name too long.\r\n"),
              std::string::npos)
        << RunLog();
    EXPECT_TRUE(fs::is_empty(dir_.path() / "out"));
}

}  // namespace
