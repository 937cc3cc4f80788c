// The source folders the passes read from: a file opened by its name in the folder's descriptor
// is the file its whole path names, also when the files of another folder came between.
#include "deidentify/engine/run/SourceFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/DcmOpenedFile.h"
#include "testsupport/Oracle.h"

namespace {

TEST(SourceFolders, AFileOpenedInItsFolderIsTheFileItsPathNames) {
    testsupport::TempDir dir;
    const std::string root = dir.path().string();
    std::filesystem::create_directories(dir.path() / "a");
    std::filesystem::create_directories(dir.path() / "b");
    testsupport::WriteFile(dir.path() / "a" / "f", "a's f");
    testsupport::WriteFile(dir.path() / "b" / "f", "b's f");
    testsupport::WriteFile(dir.path() / "b" / "g", "b's g");
    struct Case {
        std::string path;
        bool inFolder;      // opened by its name in the folder's descriptor
        const char* name;   // what is opened in the folder ("": the path itself)
        const char* bytes;  // what it holds, "" where nothing opens
    } cases[] = {
        {root + "/a/f", true, "f", "a's f"},
        {root + "/b/f", true, "f", "b's f"},  // another folder's file of the same name
        {root + "/b/g", true, "g", "b's g"},  // the folder kept
        {root + "/a/f", true, "f", "a's f"},  // and left again
        {root + "/none/f", false, "", ""},    // a folder that cannot be opened: by the path
        {root + "/a/", false, "", ""},        // no name
        {"f", false, "", ""},                 // no folder part
    };
    SourceFolders folders;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string_view name;
        const int at = folders.FolderOf(c.path, name);
        EXPECT_EQ(at >= 0, c.inFolder);
        EXPECT_EQ(name, c.inFolder ? std::string_view(c.name) : std::string_view(c.path));
        const DcmOpenedFile opened(at, name.data());
        const std::string read(reinterpret_cast<const char*>(opened.Head()), opened.HeadSize());
        EXPECT_EQ(read, c.bytes);
    }
}

}  // namespace
