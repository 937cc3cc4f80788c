// Folder-name completion and the checks of the folder picker's Open on a temporary tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "appframe/FolderRules.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// Runs the folder picker's text rules against a temporary tree. CompleteFolderName proposes the
// rest of a typed folder name, and CheckFolderForOpen sorts a path into accept, refuse or ask to
// create; the creation itself is left to a separate call of CreateFolderPath.
TEST(FolderRules, CompletesTheOnlyFolderFollowingTheTypedCase) {
    testsupport::TempDir dir;
    // The slash at the end matters: what follows the last slash is the part to complete.
    const std::string root = dir.path().string() + "/";
    fs::create_directory(dir / "Windows");
    fs::create_directory(dir / "DATA");
    std::ofstream(dir / "Winfile.txt") << "x";  // files never complete
    struct Case {
        const char* typed;
        const char* completed;
    };
    const Case cases[] = {
        {"Win", "Windows"},
        {"WIN", "WINDOWS"},  // typed in capitals: the name in capitals
        {"win", "windows"},
        {"D", "Data"},        // a name all in capitals is shown capitalised
        {"d", "data"},
    };
    for (const Case& c : cases) {
        const auto r = appframe::CompleteFolderName(root + c.typed);
        ASSERT_TRUE(r.has_value()) << c.typed;
        EXPECT_EQ(r->text, root + c.completed);
        // The selection starts right after the typed text, so for "Win" the proposed "dows" is
        // selected and further typing replaces it.
        EXPECT_EQ(r->selectionStart, root.size() + std::string(c.typed).size());
    }
    EXPECT_FALSE(appframe::CompleteFolderName(root + "x").has_value());
    fs::create_directory(dir / "Winter");
    EXPECT_FALSE(appframe::CompleteFolderName(root + "Win").has_value());  // two alike: none
    // Nothing typed after the slash gives no proposal.
    EXPECT_FALSE(appframe::CompleteFolderName(root).has_value());
}

TEST(FolderRules, OpenChecks) {
    testsupport::TempDir dir;
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "file.txt") << "x";
    const std::string base = dir.path().string();
    using S = appframe::FolderOpenStep;
    struct Case {
        std::string text;
        S step;
        std::string path;
    };
    // A slash at the end is dropped, except for the root, which would become empty. Empty text is
    // accepted as it stands.
    const Case cases[] = {
        {"", S::Accept, ""},
        {"/", S::Accept, "/"},
        {base + "/sub/", S::Accept, base + "/sub"},
        {base + "/file.txt", S::NotADirectory, base + "/file.txt"},
        {base + "/new/deeper", S::AskCreate, base + "/new/deeper"},
    };
    for (const Case& c : cases) {
        const auto r = appframe::CheckFolderForOpen(c.text);
        EXPECT_EQ(r.step, c.step) << c.text;
        EXPECT_EQ(r.path, c.path) << c.text;
    }
    // The check above left this path uncreated; here both missing levels are made in one call.
    EXPECT_TRUE(appframe::CreateFolderPath(base + "/new/deeper"));
    EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));
    EXPECT_FALSE(appframe::CreateFolderPath(base + "/file.txt/below"));  // a file is in the way
}

}  // namespace
