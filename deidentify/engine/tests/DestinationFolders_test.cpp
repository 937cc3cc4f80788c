// The destination's folders are made and reached through descriptors: a link planted in the
// destination is never followed; a file that cannot be written is logged with its path and the
// system's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/CIniStore.h"
#include "deidentify/engine/run/DestinationFolders.h"
#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/EngineFixture.h"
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
