#include "deidentify/engine/run/FileCollector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/TextFormat.h"
#include "deidentify/engine/run/ShardRun.h"

#include "testsupport/Oracle.h"

namespace {

// A folder run from src with its subfolders, into /out.
RunParameters FolderRun(const std::filesystem::path& src) {
    RunParameters p;
    p.source = src.string();
    p.destination = "/out";
    p.includeSubfolder = 1;
    return p;
}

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
    ASSERT_EQ(collector.Skipped().size(), 2u);  // named, so that the run can count them
    EXPECT_EQ(collector.Skipped()[0].reason, "a link to a folder (links to folders are not followed)");
    EXPECT_EQ(collector.Skipped()[1].reason, "a link to a file (links are not followed)");
    const CollectedFolder& root = collector.Root();
    // Sorted: DICOMDIR, linkdir, linkfile, noext, x.dcm, y.xml (byte order); XML files are
    // renamed too; the links, skipped, use up their numbers as every file the filters take does.
    ASSERT_EQ(root.files.size(), 4u);
    EXPECT_EQ(root.files[0].newName, "DICOMDIR");
    EXPECT_EQ(root.files[1].newName, "IM4");
    EXPECT_EQ(root.files[2].newName, "IM5.dcm");
    EXPECT_EQ(root.files[3].newName, "IM6.xml");
    ASSERT_EQ(root.subFolders.size(), 2u);
    EXPECT_EQ(root.subFolders[0].name, "A");
    EXPECT_EQ(root.subFolders[0].newName, "SE7");
    EXPECT_EQ(root.subFolders[1].newName, "SE8");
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

// The collection notes what a folder run's walk numbers in each folder (every file it takes but
// the DICOMDIRs, whatever their case) as CountWalkFiles would count it from the names: a row per
// filter, each leaving out other files, DICOMDIRs or folders, over a tree with links (skipped,
// not taken), folders of folders only and empty ones.
TEST(FileCollector, NotesTheFilesTheWalkNumbersInEachFolder) {
    testsupport::TempDir dir;
    const auto src = dir.path() / "src";
    for (const char* d : {"a/b", "a/c", "d", "e"}) std::filesystem::create_directories(src / d);
    for (const char* f : {"x.dcm", "DICOMDIR", "noext", "a/b/dicomdir", "a/b/y.dcm", "a/c/DicomDir", "d/z", "d/w.dcm"}) {
        testsupport::WriteFile(src / f, "x");
    }
    std::filesystem::create_symlink(src / "x.dcm", src / "d" / "link");
    struct Row {
        const char* what;
        const char* includeFile;
        const char* excludeFile;
        const char* excludeFolder;
        int32_t includeSubfolder;
    } rows[] = {
        {"everything", "", "", "", 1},
        {"the DICOMDIRs left out", "", "dicomdir", "", 1},
        {"only files with a dot", "*.*", "", "", 1},
        {"a folder left out", "", "", "b", 1},
        {"no sub-folders", "", "", "", 0},
    };
    // The tree's counts as the collection noted them, and counted again from the names.
    const std::function<void(const CollectedFolder&, CollectedFolder&)> compare = [&](const CollectedFolder& noted,
                                                                                       CollectedFolder& counted) {
        SCOPED_TRACE(noted.name);
        EXPECT_EQ(noted.walk.own, counted.walk.own);
        EXPECT_EQ(noted.walk.all, counted.walk.all);
        ASSERT_EQ(noted.subFolders.size(), counted.subFolders.size());
        for (size_t i = 0; i < noted.subFolders.size(); ++i) compare(noted.subFolders[i], counted.subFolders[i]);
    };
    const std::function<void(CollectedFolder&)> forget = [&](CollectedFolder& folder) {
        folder.walk = {};
        for (CollectedFolder& sub : folder.subFolders) forget(sub);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RunParameters p = FolderRun(src);
        p.includeFile = row.includeFile;
        p.excludeFile = row.excludeFile;
        p.excludeFolder = row.excludeFolder;
        p.includeSubfolder = row.includeSubfolder;
        CFileCollector collector(p);
        collector.Collect();
        CollectedFolder counted = CopyCollectedTree(collector.Root());
        forget(counted);
        const uint64_t files = CountWalkFiles(counted);
        EXPECT_EQ(collector.Root().walk.all, files);
        compare(collector.Root(), counted);
    }
}

// Each entry's type comes from the listing where lstat would give the same, else from lstat: a
// row per kind of entry, and a folder that can be listed but not searched (lstat fails there, so
// its entries are unreachable, not collected; root searches every folder).
TEST(FileCollector, EveryKindOfEntryIsTakenAsLstatTakesIt) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;  // makes src/e
        int32_t collected;
        size_t folders;
        std::string skipped;      // reason, or empty
        std::string unreachable;  // reason, or empty
    } cases[] = {
        {"a file", [](const auto& e) { testsupport::WriteFile(e, "x"); }, 1, 0, "", ""},
        {"a folder", [](const auto& e) { std::filesystem::create_directory(e); testsupport::WriteFile(e / "f", "x"); },
         1, 1, "", ""},
        {"a link to a file", [](const auto& e) { testsupport::WriteFile(e.parent_path().parent_path() / "t", "x");
                                                  std::filesystem::create_symlink("../t", e); },
         0, 0, "a link to a file (links are not followed)", ""},
        {"a link to a folder", [](const auto& e) { std::filesystem::create_directory_symlink("/", e); }, 0, 0,
         "a link to a folder (links to folders are not followed)", ""},
        {"a link to nothing", [](const auto& e) { std::filesystem::create_symlink("missing", e); }, 0, 0,
         "a link whose target does not exist", ""},
        {"a FIFO", [](const auto& e) { ASSERT_EQ(mkfifo(e.c_str(), 0600), 0); }, 0, 0, "a FIFO, not a regular file", ""},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const auto src = dir.path() / "src";
        std::filesystem::create_directories(src);
        c.make(src / "e");
        RunParameters p = FolderRun(src);
        CFileCollector collector(p);
        EXPECT_EQ(collector.Collect(), c.collected) << c.what;
        EXPECT_EQ(collector.Root().subFolders.size(), c.folders) << c.what;
        ASSERT_EQ(collector.Skipped().size(), c.skipped.empty() ? 0u : 1u) << c.what;
        if (!c.skipped.empty()) {
            EXPECT_EQ(collector.Skipped()[0].reason, c.skipped) << c.what;
        }
        EXPECT_TRUE(collector.Unreachable().empty()) << c.what;
    }
    if (geteuid() == 0) return;  // root searches a folder without the permission
    testsupport::TempDir dir;
    const auto src = dir.path() / "src";
    std::filesystem::create_directories(src / "closed");
    testsupport::WriteFile(src / "closed" / "f", "x");
    ASSERT_EQ(chmod((src / "closed").c_str(), 0600), 0);  // listed, not searched
    RunParameters p = FolderRun(src);
    CFileCollector collector(p);
    EXPECT_EQ(collector.Collect(), 0);
    chmod((src / "closed").c_str(), 0700);
    ASSERT_EQ(collector.Unreachable().size(), 1u);
    EXPECT_EQ(collector.Unreachable()[0].path, (src / "closed" / "f").string());
    EXPECT_EQ(collector.Unreachable()[0].reason, std::generic_category().message(EACCES));
}

// A renamed file keeps a suffix only when it is a DICOM or image suffix, or ".xml": any other
// could hold what the name held.
TEST(FileCollector, RenamedFilesKeepOnlyUsualSuffixes) {
    RunParameters p;
    p.modifyFileName = 1;
    p.initFileName = "IM";
    struct Row {
        const char* name;
        const char* renamed;
    } rows[] = {
        {"scan.Doe_Jane", "IM3"},  {"a.dcm", "IM3.dcm"},       {"B.DCM", "IM3.DCM"},     {"c.Dicom", "IM3.Dicom"},
        {"d.dic", "IM3.dic"},      {"e.IMA", "IM3.IMA"},        {"f.img", "IM3.img"},     {"Report.XML", "IM3.XML"},
        {"noext", "IM3"},          {"Doe_Jane.dcm.bak", "IM3"}, {"x.dcmx", "IM3"},        {"x.tar.gz", "IM3"},
        {"trailing.", "IM3"},      {".dcm", "IM3.dcm"},         {"Jane.Doe.img", "IM3.img"}, {"DICOMDIR", "DICOMDIR"},
        {"dicomdir", "dicomdir"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MakeNewFileName(p, r.name, 3), r.renamed);
    }
    p.modifyFileName = 0;
    EXPECT_EQ(MakeNewFileName(p, "scan.Doe_Jane", 3), "scan.Doe_Jane");
}

// A folder entry whose path is longer than the system takes, and a folder nested deeper than the
// walk goes, are not collected but named as unreachable; the rest is collected.
TEST(FileCollector, WhatCannotBeReachedIsNamed) {
    testsupport::TempDir dir;
    const auto src = dir.path() / "src";
    // The temporary folder's own removal cannot take paths this long.
    struct RemoveTree {
        std::filesystem::path path;
        ~RemoveTree() { testsupport::Run({"rm", "-rf", path.string()}); }
    } removeTree{src};
    std::filesystem::create_directories(src / "deep");
    testsupport::WriteFile(src / "top.dcm", "x");
    // Folders of 200-byte names, made one inside the other by descriptor, until the path passes
    // PATH_MAX; a file at the bottom.
    const std::string name(200, 'd');
    int fd = open((src / "deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    size_t length = (src / "deep").string().size();
    int levels = 0;
    for (; length <= PATH_MAX; ++levels, length += name.size() + 1) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
        const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(inner, 0);
        fd = inner;
    }
    const int file = openat(fd, "lost.dcm", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    close(file);
    close(fd);
    // A chain of 300 short folders, deeper than the walk enters.
    std::filesystem::path chain = src / "chain";
    for (int i = 0; i < 300; ++i) chain /= "c";
    std::filesystem::create_directories(chain);

    RunParameters p = FolderRun(src);
    CFileCollector collector(p);
    EXPECT_EQ(collector.Collect(), 1);
    ASSERT_EQ(collector.Unreachable().size(), 2u);
    // Sorted listing: "chain" before "deep".
    EXPECT_EQ(collector.Unreachable()[0].reason, "Folders nested too deep");
    const UnreachablePath& tooLong = collector.Unreachable()[1];
    EXPECT_EQ(tooLong.reason, std::generic_category().message(ENAMETOOLONG));
    EXPECT_GT(tooLong.path.size(), static_cast<size_t>(PATH_MAX));
    EXPECT_EQ(tooLong.path.rfind((src / "deep").string(), 0), 0u);
    // A source folder that is not there is unreachable as a whole.
    p.source = (dir.path() / "missing").string();
    CFileCollector missing(p);
    EXPECT_EQ(missing.Collect(), 0);
    ASSERT_EQ(missing.Unreachable().size(), 1u);
    EXPECT_EQ(missing.Unreachable()[0].path, p.source);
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

// A tree of many files walked twice as the run walks it, with the list's pages leaving memory
// under a small budget: every name, new name and state reads back as set. Counters run per
// folder, files first.
TEST(FileCollector, ListOfManyFilesReadsBackBeyondItsBudget) {
    constexpr int kFolders = 12;
    constexpr int kFilesPerFolder = 400;
    testsupport::TempDir dir;
    const auto src = dir.path() / "src";
    auto nameOf = [](int f) { return FormatText("image_of_a_longer_name_to_fill_pages_%04d.dcm", f); };
    for (int d = 0; d < kFolders; ++d) {
        std::filesystem::create_directories(src / FormatText("D%02d", d));
        for (int f = 0; f < kFilesPerFolder; ++f) testsupport::WriteFile(src / FormatText("D%02d", d) / nameOf(f), "");
    }
    struct Row {
        const char* label;
        size_t budget;
        int32_t renamed;
        bool spilled;
    } rows[] = {
        {"in memory", kCollectedFilesBudget, 1, false},
        {"paged, renamed", 16 * 1024, 1, true},
        {"paged, names kept", 16 * 1024, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        RunParameters p = FolderRun(src);
        p.modifyFileName = r.renamed;
        p.initFileName = "IM";
        CFileCollector collector(p, r.budget);
        ASSERT_EQ(collector.Collect(), kFolders * kFilesPerFolder);
        CollectedFolder& root = collector.Root();
        ASSERT_EQ(root.subFolders.size(), static_cast<size_t>(kFolders));
        auto stateOf = [](int d, int f) { return (d * 7 + f * 3) % 5; };
        for (int pass = 0; pass < 2; ++pass) {
            bool allRight = true;
            for (int d = 0; d < kFolders && allRight; ++d) {
                CollectedFiles& files = root.subFolders[static_cast<size_t>(d)].files;
                ASSERT_EQ(files.size(), static_cast<size_t>(kFilesPerFolder));
                for (int f = 0; f < kFilesPerFolder && allRight; ++f) {
                    const size_t i = static_cast<size_t>(f);
                    const CollectedFile file = files[i];
                    const std::string newName = r.renamed != 0 ? FormatText("IM%d.dcm", f + 1) : nameOf(f);
                    allRight = file.name == nameOf(f) && file.newName == newName && files.Name(i) == nameOf(f) &&
                               file.state == (pass == 0 ? 0 : stateOf(d, f)) && files.State(i) == file.state;
                    EXPECT_TRUE(allRight) << "folder " << d << " file " << f << " pass " << pass;
                    if (pass == 0) files.SetState(i, stateOf(d, f));
                    files.Spill();
                }
            }
        }
        // Iteration yields the same copies.
        int f = 0;
        for (const CollectedFile& file : root.subFolders[3].files) EXPECT_EQ(file.state, stateOf(3, f++));
        EXPECT_EQ(f, kFilesPerFolder);
        EXPECT_EQ(root.files.Spilled(), r.spilled);
        // A worker's copy of the tree holds the same files with their states; what it sets
        // afterwards is its own.
        CollectedFolder copy = CopyCollectedTree(root);
        ASSERT_EQ(copy.subFolders.size(), root.subFolders.size());
        bool same = true;
        for (size_t d = 0; d < root.subFolders.size() && same; ++d) {
            CollectedFiles& from = root.subFolders[d].files;
            CollectedFiles& to = copy.subFolders[d].files;
            same = to.size() == from.size() && copy.subFolders[d].name == root.subFolders[d].name &&
                   copy.subFolders[d].newName == root.subFolders[d].newName;
            for (size_t i = 0; i < from.size() && same; ++i) {
                const CollectedFile a = from[i];
                const CollectedFile b = to[i];
                same = a.name == b.name && a.newName == b.newName && a.state == b.state;
                to.Spill();
            }
            EXPECT_TRUE(same) << "folder " << d;
        }
        copy.subFolders[3].files.SetState(0, kFileSkipped);
        EXPECT_EQ(root.subFolders[3].files.State(0), stateOf(3, 0));
        EXPECT_EQ(copy.subFolders[3].files.State(0), kFileSkipped);
    }
}

// Lists sharing a store: one that grows after another one's files keeps its files in order, and
// the other keeps its own.
TEST(CollectedFiles, ListsSharingAStoreKeepTheirFiles) {
    auto store = std::make_shared<CollectedFileStore>(16 * 1024);
    CollectedFiles a(store);
    CollectedFiles b(store);
    std::vector<std::string> wantA, wantB;
    for (int i = 0; i < 3000; ++i) {
        CollectedFiles& list = i % 700 < 350 ? a : b;
        std::vector<std::string>& want = &list == &a ? wantA : wantB;
        const std::string name = FormatText("file %d of a long enough name to take up some room", i);
        list.push_back({name, name + ".new", i % 5});
        want.push_back(name);
        if (i % 50 == 0) store->Trim();
    }
    EXPECT_TRUE(store->Spilled());
    for (const auto& [list, want] : {std::pair{&a, &wantA}, std::pair{&b, &wantB}}) {
        ASSERT_EQ(list->size(), want->size());
        for (size_t i = 0; i < want->size(); ++i) {
            const CollectedFile file = (*list)[i];
            ASSERT_EQ(file.name, (*want)[i]) << i;
            ASSERT_EQ(file.newName, (*want)[i] + ".new") << i;
        }
    }
    EXPECT_EQ(a.front().name, wantA.front());
    // A list of its own empties its store with it.
    CollectedFiles own;
    own.push_back({"x", "y", 1});
    own.clear();
    EXPECT_TRUE(own.empty());
    own.push_back({"z", "z", 2});
    EXPECT_EQ(own.front().name, "z");
    EXPECT_EQ(own.front().state, 2);
}

}  // namespace
