// Where a program finds its shipped data and window library, and where its settings live: one
// rule on the executable's own path (its KEY), the same for a build tree and an install tree.
#include "core/CIniStore.h"
#include "core/SuiteLayout.h"

#include "testsupport/Oracle.h"
#include "testsupport/ScopedEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& file, const std::string& text = "x") {
    fs::create_directories(file.parent_path());
    testsupport::WriteFile(file, text);
}

// Each row places a program and its files differently; the lookup must follow the executable.
TEST(SuiteLayout, DataAndLibrariesAreFoundRelativeToTheExecutable) {
    struct Row {
        const char* name;
        std::vector<const char*> files;  // made below the row's folder
        const char* program;             // the executable, relative to the row's folder
        bool installed;
        const char* dictionary;  // where DCMDic.Txt is found, relative; "" when missing
        const char* library;     // where libx_windows.so is found, relative; "" when missing
    };
    const Row rows[] = {
        {"build tree: beside the program", {"app/DCMDic.Txt", "app/libx_windows.so"}, "app/x", false, "app/DCMDic.Txt",
         "app/libx_windows.so"},
        {"install tree", {"p/share/dicomsuite/DCMDic.Txt", "p/lib/dicomsuite/libx_windows.so", "p/bin/x"}, "p/bin/x",
         true, "p/share/dicomsuite/DCMDic.Txt", "p/lib/dicomsuite/libx_windows.so"},
        {"install tree first, then beside", {"p/share/dicomsuite/DCMDic.Txt", "p/bin/DCMDic.Txt", "p/bin/libx_windows.so"},
         "p/bin/x", true, "p/share/dicomsuite/DCMDic.Txt", "p/bin/libx_windows.so"},
        {"a share folder of another suite is no install tree", {"p/share/other/DCMDic.Txt"}, "p/bin/x", false, "", ""},
        {"nothing shipped", {"p/share/dicomsuite/README", "p/bin/x"}, "p/bin/x", true, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        for (const char* f : row.files) Touch(dir / f);
        const suite::Layout layout = suite::LayoutOf((dir / row.program).string());
        EXPECT_EQ(layout.installed, row.installed);
        EXPECT_EQ(layout.programFolder, (dir / row.program).parent_path().string() + "/");
        EXPECT_EQ(suite::FindDataFile(layout, "DCMDic.Txt").value_or(""),
                  *row.dictionary ? fs::path(dir / row.dictionary).lexically_normal().string() : "");
        EXPECT_EQ(suite::FindLibrary(layout, "libx_windows.so").value_or(""),
                  *row.library ? fs::path(dir / row.library).lexically_normal().string() : "");
        // A missing file is named with every folder looked in, the install tree's first.
        const std::string text = suite::MissingFileText("x", "data file", "Nope.txt", layout.dataFolders);
        EXPECT_EQ(text, "x: the data file Nope.txt is missing: looked in " + layout.dataFolders[0] + " and " +
                            layout.programFolder + ".");
        EXPECT_EQ(layout.dataFolders[0], fs::path(dir / row.program).parent_path().parent_path().string() +
                                             "/share/dicomsuite/");
        // Only an installed program checks its shipped files at start-up.
        EXPECT_EQ(suite::MissingShippedFile("x", layout, {"DCMDic.Txt"}).has_value(),
                  row.installed && *row.dictionary == '\0');
    }
}

// An installed program keeps its settings in the user's folder, first filled with the shipped
// defaults, even where it could write beside itself; a build tree keeps them beside the program.
TEST(SuiteLayout, SettingsAreTheUsersOwnWhenInstalled) {
    struct Row {
        const char* name;
        const char* program;
        const char* shipped;   // the default settings file
        const char* expected;  // the settings file the store uses
    };
    const Row rows[] = {
        {"install tree", "p/bin/prog", "p/share/dicomsuite/prog.Ini", "config/prog/prog.Ini"},
        {"build tree", "build/app/prog", "build/app/prog.Ini", "build/app/prog.Ini"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        testsupport::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
        Touch(dir / row.shipped, "[General]\nKey=./shipped.txt\n");
        Touch(dir / row.program);
        CIniStoreOptions options;
        options.programPath = (dir / row.program).string();
        CIniStore::Open(1, "", options);
        CIniStore* store = CIniStore::GetInstance();
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->GetPath(), (dir / row.expected).string());
        // "./" stands for the data folder, where the shipped files lie.
        std::string value;
        EXPECT_EQ(store->ReadString("General", "Key", &value, 1), 1);
        EXPECT_EQ(value, (dir / row.shipped).parent_path().string() + "/shipped.txt");
        CIniStore::Close(1);
        if (std::string(row.expected) != row.shipped) {
            EXPECT_EQ(testsupport::ReadFile(dir / row.shipped), "[General]\nKey=./shipped.txt\n");
        }
        // Nothing is written beside an installed program.
        EXPECT_EQ(fs::exists(dir / "p/bin/prog.Ini"), false);
    }
}

}  // namespace
