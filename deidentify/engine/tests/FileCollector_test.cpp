#include "deidentify/engine/FileCollector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testsupport/Oracle.h"

namespace {

TEST(MatchWildcard, Table) {
    struct Row {
        const char* pattern;
        const char* name;
        bool ignoreCase;
        bool match;
    } rows[] = {
        {"*.dcm", "a.dcm", true, true},     {"*.dcm", "B.DCM", true, true},   {"*.dcm", "B.DCM", false, false},
        {"*.", "IMG0001", true, true},      {"*.", "notes.txt", true, false}, {"*ab", "aab", true, false},
        {"tmp*", "TMP1", true, true},       {"?mg*", "img1", true, true},     {"", "anything", true, true},
        {" *.dcm ", "a.dcm", true, true},   {"*.dcm", "", true, false},       {"a*c", "abbbc", true, true},
        {"*", "x", true, true},             {"img", "img1", true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " ~ " + r.name);
        EXPECT_EQ(MatchWildcard(r.pattern, r.name, r.ignoreCase), r.match);
    }
    EXPECT_TRUE(MatchWildcard(nullptr, "a", true));
    EXPECT_FALSE(MatchWildcard("*", nullptr, true));
}

TEST(FileCollector, NumbersFilesThenFoldersAndSortsByName) {
    testsupport::TempDir dir;
    const auto src = dir.path() / "src";
    std::filesystem::create_directories(src / "b");
    std::filesystem::create_directories(src / "A");
    for (const char* f : {"x.dcm", "y.xml", "DICOMDIR", "noext"}) testsupport::WriteFile(src / f, "x");
    testsupport::WriteFile(src / "b" / "in_b.dcm", "x");
    testsupport::WriteFile(src / "A" / "in_a", "x");
    // Links are never followed: neither to a folder nor to a file.
    std::filesystem::create_directory_symlink(src / "A", src / "linkdir");
    std::filesystem::create_symlink(src / "x.dcm", src / "linkfile");

    RunParameters p;
    p.source = src.string();
    p.destination = "/out";
    p.modifyFileName = 1;
    p.initFileName = "IM";
    p.modifyFolderName = 1;
    p.initFolderName = "SE";
    p.includeSubfolder = 1;
    CFileCollector collector(p);
    EXPECT_EQ(collector.Collect(), 6);
    const CollectedFolder& root = collector.Root();
    // Sorted: DICOMDIR, noext, x.dcm, y.xml (byte order).
    ASSERT_EQ(root.files.size(), 4u);
    EXPECT_EQ(root.files[0].newName, "DICOMDIR");
    EXPECT_EQ(root.files[1].newName, "IM2");
    EXPECT_EQ(root.files[2].newName, "IM3.dcm");
    EXPECT_EQ(root.files[3].newName, "y.xml");
    ASSERT_EQ(root.subFolders.size(), 2u);
    EXPECT_EQ(root.subFolders[0].name, "A");
    EXPECT_EQ(root.subFolders[0].newName, "SE5");
    EXPECT_EQ(root.subFolders[1].newName, "SE6");
    EXPECT_EQ(root.subFolders[0].files[0].newName, "IM1");

    // Filters: folder patterns fold case; a trailing ";" changes nothing; no sub-folders.
    p.excludeFolder = "a*;";
    p.includeFile = "*.dcm;*.;";
    CFileCollector filtered(p);
    EXPECT_EQ(filtered.Collect(), 4);  // DICOMDIR, noext, x.dcm; b/in_b.dcm
    ASSERT_EQ(filtered.Root().subFolders.size(), 1u);
    EXPECT_EQ(filtered.Root().subFolders[0].name, "b");
    p.includeSubfolder = 0;
    CFileCollector flat(p);
    EXPECT_EQ(flat.Collect(), 3);
    EXPECT_TRUE(flat.Root().subFolders.empty());
}

TEST(FileCollector, FileModeTakesTheNamesAsGiven) {
    RunParameters p;
    p.isFileMode = 1;
    p.source = "/in/sub/a.dcm";
    p.destination = "/out/x/b";
    p.modifyFileName = 1;
    p.initFileName = "IM";
    CFileCollector collector(p);
    EXPECT_EQ(collector.Collect(), 1);
    EXPECT_EQ(collector.Root().name, "/in/sub/");
    EXPECT_EQ(collector.Root().newName, "/out/x/");
    EXPECT_EQ(collector.Root().files[0].name, "a.dcm");
    EXPECT_EQ(collector.Root().files[0].newName, "b");
}

}  // namespace
