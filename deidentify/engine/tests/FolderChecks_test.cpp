/*
 * Checks folder paths in two ways: a table of path strings with the code each must give, and real
 * folders made under a temporary directory. Success reads differently by function: 0 from
 * ValidateFolderPath, 1 from EnsureFolder.
 */
#include "deidentify/engine/run/FolderChecks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/Oracle.h"

namespace {

TEST(FolderChecks, ValidateTable) {
    struct Row {
        std::string path;
        // 0 for a path that is accepted, 1 for one refused; a name of exactly kMaxFolderName
        // characters still passes.
        int32_t result;
    } rows[] = {
        {"/", 0},           {"/tmp", 0},         {"/tmp/a/", 1},       {"/tmp/a./b", 1},  {"/tmp/ a", 1},
        {"/tmp/a*b", 1},    {"data/x", 1},       {"", 1},              {"/tmp//a", 1},    {"/tmp/a:b", 1},
        {"/" + std::string(kMaxFolderPath, 'a'), 1}, {"/tmp/" + std::string(kMaxFolderName + 1, 'a'), 1},
        {"/tmp/" + std::string(kMaxFolderName, 'a'), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path.substr(0, 40));
        EXPECT_EQ(ValidateFolderPath(r.path, 1), r.result);
    }
}

TEST(FolderChecks, EnsureCreatesEveryLevelAndRefusesWhatItCannotMake) {
    testsupport::TempDir dir;
    const std::string deep = (dir.path() / "a" / "b" / "c").string();
    // The added slash is accepted here, while the table expects "/tmp/a/" to be refused with
    // second argument 1.
    EXPECT_EQ(EnsureFolder(deep + "/", 0), 1);
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    // A regular file stands where a parent folder would have to be, so "sub" cannot exist below
    // it.
    testsupport::WriteFile(dir.path() / "file", "x");
    EXPECT_EQ(CheckFolder((dir.path() / "file" / "sub").string(), 0), 2);
    EXPECT_EQ(EnsureFolder("relative/path", 0), 0);
}

}  // namespace
