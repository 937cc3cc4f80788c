/*
 * Checks how the settings store reads and writes keys, reports failures, handles paths, counts its
 * users and chooses its file. Each test starts from an INI file written into its own temporary
 * folder and reaches the one shared store through Open and GetInstance. Boxes go to a handler that
 * collects their texts, so a test can compare exactly which errors were shown and in what order.
 * Written values are checked in the file itself, not only by reading them back. TearDown closes
 * the store by force, whatever number of opens a test has left.
 */
#include "core/CIniStore.h"
#include "core/DcmMessageBox.h"

#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Kept in order and outside the fixture, since the handler gets no context. SetUp empties it,
// because it would otherwise carry boxes over from the test before.
std::vector<std::string> g_boxes;
int32_t RecordingBox(const std::string&, const std::string& text, uint32_t) {
    g_boxes.push_back(text);
    return DcmIdOk;
}

// The store is a process-wide singleton: each test opens its own and closes it by force.
class IniStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_boxes.clear();
        DcmSetMessageBoxHandler(RecordingBox);
        // Written before a test opens the store. The keys cover values that look like failures
        // (error, ERROR, an empty text, -1) beside plain ones, and a relative and an absolute
        // path.
        testsupport::WriteFile(ini,
                               "[General]\n"
                               "TimeFormat=error\n"
                               "Upper=ERROR\n"
                               "Empty=\n"
                               "Minus=-1\n"
                               "Seven=7\n"
                               "B1=True\nB2=TRUE\nB3=tRuE\nB4=1\nB5=yes\nB6=False\n"
                               "Dict=./DCMDic.txt\n"
                               "Abs=/var/dict.txt\n");
    }
    void TearDown() override {
        CIniStore::Close(1);
        DcmSetMessageBoxHandler(nullptr);
    }
    // Opens the store on the fixture with the temporary folder as the program's folder (flag 1).
    CIniStore& OpenStore(CIniStoreOptions options = {}) {
        // Nothing named prog is created: the path only supplies the folder that becomes the base
        // folder.
        options.programPath = (dir / "prog").string();
        CIniStore::Open(1, ini, options);
        return *CIniStore::GetInstance();
    }
    // Ends in a slash as GetBaseDir does, so a file name can be appended directly.
    std::string Base() const { return dir.path().string() + "/"; }

    // Must stay ahead of ini, whose initializer uses it; members are initialized in the order of
    // their declaration.
    testsupport::TempDir dir;
    std::string ini = (dir / "prog.Ini").string();
};

TEST_F(IniStoreTest, ReadsAndReportsMissingKeys) {
    CIniStore& store = OpenStore();
    EXPECT_EQ(store.GetBaseDir(), Base());

    std::string text = "unchanged";
    EXPECT_EQ(store.ReadString("General", "TimeFormat", &text), 0);  // "error" counts as missing
    EXPECT_EQ(store.ReadString("General", "Upper", &text), 0);
    EXPECT_EQ(store.ReadString("General", "Nothing", &text), 0);
    // A failed ReadString leaves the caller's text as it was, so a default set beforehand
    // survives.
    EXPECT_EQ(text, "unchanged");
    // A key with nothing after the equals sign is present, so it reads as success with an empty
    // text and raises no box.
    EXPECT_EQ(store.ReadString("General", "Empty", &text), 1);
    EXPECT_EQ(text, "");

    int32_t value = 5;
    EXPECT_EQ(store.ReadInt("General", "Nothing", &value), 0);
    // Unlike ReadString and ReadBool, a failed ReadInt overwrites the caller's value, here 5, with
    // -1. A stored -1 gives the same number, so only the return value tells the two apart.
    EXPECT_EQ(value, -1);
    value = 5;
    EXPECT_EQ(store.ReadInt("General", "Minus", &value), 1);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(store.ReadInt("General", "Seven", &value), 1);
    EXPECT_EQ(value, 7);

    // Three failed texts and one failed number give four boxes. The successful reads of Empty,
    // Minus and Seven add none.
    const std::vector<std::string> expected = {
        "Read data ERROR from INI file:General,TimeFormat",
        "Read data ERROR from INI file:General,Upper",
        "Read data ERROR from INI file:General,Nothing",
        "Read data ERROR from INI file:General,Nothing",
    };
    EXPECT_EQ(g_boxes, expected);

    // With show-errors off nothing is shown.
    g_boxes.clear();
    EXPECT_EQ(store.SetShowErrors(0), 0);
    EXPECT_EQ(store.ReadInt("General", "Nothing", &value), 0);
    EXPECT_TRUE(g_boxes.empty());
}

// A settings file that is not there is named once, in one box, however many keys are read;
// once it exists again, a missing key is reported as before.
TEST_F(IniStoreTest, AMissingFileIsOneBoxThatNamesIt) {
    // The file has to go before the store is opened, so that no read finds it.
    std::filesystem::remove(ini);
    CIniStore& store = OpenStore();
    std::string text;
    int32_t value = 0;
    EXPECT_EQ(store.ReadString("General", "TimeFormat", &text), 0);
    EXPECT_EQ(store.ReadInt("General", "Seven", &value), 0);
    EXPECT_EQ(store.ReadBool("General", "B1", &value), 0);
    const std::vector<std::string> expected = {"The settings file " + ini + " is missing."};
    EXPECT_EQ(g_boxes, expected);
    testsupport::WriteFile(ini, "[General]\nSeven=7\n");
    // The store was not reopened, so the read sees the new file on disk and not the state at Open.
    EXPECT_EQ(store.ReadInt("General", "Seven", &value), 1);
    // A missing key in a file that exists brings back the box per key, which is the second box of
    // the test.
    EXPECT_EQ(store.ReadString("General", "Nothing", &text), 0);
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[1], "Read data ERROR from INI file:General,Nothing");
}

// The return value says whether the key was found; the word decides the value. Only "true", in any
// mix of case, reads as 1, so B4=1 and B5=yes are found and still give 0.
TEST_F(IniStoreTest, ReadsBooleansAsWords) {
    CIniStore& store = OpenStore();
    const std::pair<const char*, int32_t> cases[] = {{"B1", 1}, {"B2", 1}, {"B3", 1},
                                                     {"B4", 0}, {"B5", 0}, {"B6", 0}};
    for (const auto& [key, expected] : cases) {
        int32_t value = 9;
        EXPECT_EQ(store.ReadBool("General", key, &value), 1) << key;
        EXPECT_EQ(value, expected) << key;
    }
    int32_t value = 9;
    EXPECT_EQ(store.ReadBool("General", "Nothing", &value), 0);
    // A missing key leaves the caller's 9 in place.
    EXPECT_EQ(value, 9);

    // The value 5 is stored as the word True, so the number itself is not kept.
    ASSERT_EQ(store.WriteBool("Flags", "On", 5), 1);
    ASSERT_EQ(store.WriteBool("Flags", "Off", 0), 1);
    ASSERT_EQ(store.WriteInt("Flags", "Count", -42), 1);
    const std::string content = testsupport::ReadFile(ini);
    // The section did not exist: the first write creates it, and the keys follow in the order they
    // were written.
    EXPECT_NE(content.find("[Flags]\nOn=True\nOff=False\nCount=-42\n"), std::string::npos);
}

TEST_F(IniStoreTest, PathValuesAreRelativeToTheBaseFolder) {
    CIniStore& store = OpenStore();
    std::string text;
    // With the path flag set, the leading "./" is replaced by the base folder: "./DCMDic.txt"
    // becomes the base followed by "DCMDic.txt". With the flag at 0 the text comes back as stored,
    // and an absolute path is left alone either way.
    ASSERT_EQ(store.ReadString("General", "Dict", &text, 1), 1);
    EXPECT_EQ(text, Base() + "DCMDic.txt");
    ASSERT_EQ(store.ReadString("General", "Dict", &text, 0), 1);
    EXPECT_EQ(text, "./DCMDic.txt");
    ASSERT_EQ(store.ReadString("General", "Abs", &text, 1), 1);
    EXPECT_EQ(text, "/var/dict.txt");

    // Writing is the reverse: with the flag set, a path below the base folder is stored with "./"
    // in place of the base, so the file still fits when the folder is moved.
    ASSERT_EQ(store.WriteString("Paths", "Sub", Base() + "Sub/a.txt", 1), 1);
    ASSERT_EQ(store.WriteString("Paths", "Plain", Base() + "Sub/a.txt", 0), 1);
    EXPECT_EQ(testsupport::ReadFile(ini).find("[Paths]\nSub=./Sub/a.txt\nPlain=" + Base() +
                                              "Sub/a.txt\n") != std::string::npos,
              true);
    ASSERT_EQ(store.ReadString("Paths", "Sub", &text, 1), 1);
    EXPECT_EQ(text, Base() + "Sub/a.txt");
}

TEST_F(IniStoreTest, ProgramVariantsAreOptions) {
    CIniStoreOptions options;
    // With this option a missing key is a success with an empty text, and ERROR is an ordinary
    // value, so no box appears.
    options.missingKeyReadsEmpty = true;
    // Applies the path rules even when the flag is left out or 0, as the read of Dict and the
    // write of P below show.
    options.alwaysPathRules = true;
    CIniStore& store = OpenStore(options);
    std::string text = "unchanged";
    EXPECT_EQ(store.ReadString("General", "Nothing", &text), 1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(store.ReadString("General", "Upper", &text), 1);
    EXPECT_EQ(text, "ERROR");
    EXPECT_EQ(store.ReadString("General", "Dict", &text), 1);
    EXPECT_EQ(text, Base() + "DCMDic.txt");
    EXPECT_TRUE(g_boxes.empty());

    ASSERT_EQ(store.WriteString("Paths", "P", Base() + "x", 0), 1);
    EXPECT_NE(testsupport::ReadFile(ini).find("P=./x\n"), std::string::npos);
}

TEST_F(IniStoreTest, FailedWritesAreReported) {
    CIniStore& store = OpenStore();
    store.SetPath((dir / "missing/folder/prog.Ini").string());
    EXPECT_EQ(store.WriteInt("General", "Seven", 8), 0);
    EXPECT_EQ(store.WriteString("General", "Text", "multi\nline"), 0);
    // A box names section and key but not the value that was lost.
    const std::vector<std::string> expected = {"Write data ERROR to INI file:General,Seven",
                                               "Write data ERROR to INI file:General,Text"};
    EXPECT_EQ(g_boxes, expected);
    // Points the store back at the fixture's file before TearDown closes it.
    store.SetPath(ini);
    EXPECT_EQ(store.GetPath(), ini);
}

TEST_F(IniStoreTest, ReferenceCountAndTidyOnLastClose) {
    testsupport::WriteFile(ini, "[A]\n  x=1\n[B]\ny=2\n");
    OpenStore();
    // Raises the count to two, although its own path is ignored.
    CIniStore::Open(0, (dir / "other.Ini").string());  // a later Open keeps the first file
    EXPECT_EQ(CIniStore::GetInstance()->GetPath(), ini);
    // Close returns the number of users left. While one remains, the store stays open and the file
    // is not touched.
    EXPECT_EQ(CIniStore::Close(0), 1);
    EXPECT_NE(CIniStore::GetInstance(), nullptr);
    EXPECT_EQ(testsupport::ReadFile(ini), "[A]\n  x=1\n[B]\ny=2\n");
    EXPECT_EQ(CIniStore::Close(0), 0);
    EXPECT_EQ(CIniStore::GetInstance(), nullptr);
    // The last close rewrites the layout: the indent before x=1 is gone and an empty line
    // separates the sections.
    EXPECT_EQ(testsupport::ReadFile(ini), "[A]\nx=1\n\n[B]\ny=2\n");
    // Closing when no store exists is allowed and returns 0, which TearDown depends on after a
    // test like this one.
    EXPECT_EQ(CIniStore::Close(0), 0);

    // Three opens and one forced close: closed at once; a new Open takes its arguments anew.
    for (int i = 0; i < 3; ++i) OpenStore();
    EXPECT_EQ(CIniStore::Close(1), 0);
    EXPECT_EQ(CIniStore::GetInstance(), nullptr);
    CIniStore::Open(0, "relative.Ini");
    // A relative path is made absolute from the current folder, and with flag 0 that folder is
    // also the base.
    EXPECT_EQ(CIniStore::GetInstance()->GetPath(), (fs::current_path() / "relative.Ini").string());
    EXPECT_EQ(CIniStore::GetInstance()->GetBaseDir(), fs::current_path().string() + "/");
}

TEST_F(IniStoreTest, DefaultFileIsBesideTheProgram) {
    CIniStoreOptions options;
    options.programPath = (dir / "tool.exe").string();
    CIniStore::Open(1, "", options);
    // An empty path means the program's path with its extension replaced, so tool.exe leads to
    // tool.Ini in the same folder.
    EXPECT_EQ(CIniStore::GetInstance()->GetPath(), (dir / "tool.Ini").string());
}

TEST_F(IniStoreTest, UnwritableProgramFolderMovesTheFileToTheUserConfig) {
    const fs::path config = dir / "config";
    // Set before Open, because the location of the file is settled there and can be read from
    // GetPath at once.
    ASSERT_EQ(setenv("XDG_CONFIG_HOME", config.c_str(), 1), 0);
    CIniStoreOptions options;
    options.programPath = (dir / "not-there/tool").string();  // a folder nobody can write
    CIniStore::Open(0, "", options);
    CIniStore& store = *CIniStore::GetInstance();
    EXPECT_EQ(store.GetPath(), (config / "tool/tool.Ini").string());
    // Open has already made the folder, open to its owner alone (mode 0700); the comparison is
    // exact, so any further bit would fail.
    EXPECT_EQ(fs::status(config / "tool").permissions(), fs::perms::owner_all);
    ASSERT_EQ(store.WriteInt("S", "K", 1), 1);
    EXPECT_EQ(testsupport::ReadFile(config / "tool/tool.Ini"), "[S]\nK=1\n");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
