/*
 * Exercises reading, writing and tidying of INI files on real files in a temporary folder. Each
 * test starts from the same settings text or writes its own, calls the functions by path, and then
 * compares values or the whole file byte by byte. Inode numbers tell whether a file was replaced
 * or left in place, which equal content alone could not show. Later tests cover writers on several
 * threads and read snapshots, which hold for one thread and give way to the process's own writes.
 */
#include "core/IniProfile.h"

#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The irregular spots are deliberate: blanks around names and values, both kinds of quotes, an
// empty value, a commented key and a padded section name. Several tests compare the whole text, so
// a change here must be carried into their expected content.
const char* const kSettings =
    "; Settings of the program\n"
    "[General]\n"
    "  TimeFormat =  \"%H:%M\"  \n"
    "Name='quoted'\n"
    "Inner=a \"b\" c\n"
    "Empty=\n"
    "Minus=-1\n"
    "Number=12abc\n"
    "Word=abc\n"
    ";Hidden=1\n"
    "\n"
    "[ Capture ]\n"
    "Folder=./caps\n";

class IniProfileTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::WriteFile(path, kSettings); }
    std::string Content() const { return testsupport::ReadFile(path); }

    testsupport::TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in order of
    // declaration.
    std::string path = (dir / "app.Ini").string();
};

TEST_F(IniProfileTest, ReadsWithCaseBlindNamesTrimmedAndUnquotedValues) {
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"General", "TimeFormat", "%H:%M"},
        {"GENERAL", "timeformat", "%H:%M"},
        {"General", "Name", "quoted"},
        {"General", "Inner", "a \"b\" c"},
        {"General", "Empty", ""},
        {"capture", "FOLDER", "./caps"},
        {"General", "Hidden", "<default>"},   // a comment holds no key
        {"General", "Folder", "<default>"},   // keys belong to their own section
        {"Missing", "Name", "<default>"},
    };
    // The marked default tells a missing key from one that is present but empty, such as Empty,
    // which must read as "".
    for (const Case& c : cases)
        EXPECT_EQ(IniReadString(path, c.section, c.key, "<default>"), c.expected)
            << c.section << "," << c.key;
    EXPECT_EQ(IniReadString((dir / "none.Ini").string(), "General", "Name", "d"), "d");

    testsupport::WriteFile(path, "[S]\nLong=" + std::string(12000, 'x') + "\n");
    // An overlong value is cut to the limit, not refused: of 12000 characters the first
    // kIniMaxValueLength remain.
    EXPECT_EQ(IniReadString(path, "S", "Long", ""), std::string(kIniMaxValueLength, 'x'));
}

TEST_F(IniProfileTest, ReadsIntegers) {
    EXPECT_EQ(IniReadInt(path, "General", "Minus", 5), -1);
    EXPECT_EQ(IniReadInt(path, "General", "Number", 5), 12);
    // Text without leading digits reads as 0, not as the default. The default is for a missing key
    // or an empty value, as the next two checks show.
    EXPECT_EQ(IniReadInt(path, "General", "Word", 5), 0);
    EXPECT_EQ(IniReadInt(path, "General", "Empty", 5), 5);
    EXPECT_EQ(IniReadInt(path, "General", "Nothing", 5), 5);
}

TEST_F(IniProfileTest, WritesTouchOnlyTheirLine) {
    ASSERT_TRUE(IniWriteString(path, "general", "timeformat", "%H"));
    ASSERT_TRUE(IniWriteString(path, "General", "Added", "1"));
    ASSERT_TRUE(IniWriteString(path, "Capture", "Second", "two"));
    ASSERT_TRUE(IniWriteString(path, "New", "Key", "v a l"));
    // A changed line keeps its indentation and the key's spelling in the file, but loses the
    // quotes and the blanks around "=". A new key goes after the last non-blank line of its
    // section, so Added lands before the blank line and not after it. A new section is set off by
    // a blank line.
    EXPECT_EQ(Content(),
              "; Settings of the program\n"
              "[General]\n"
              "  TimeFormat=%H\n"
              "Name='quoted'\n"
              "Inner=a \"b\" c\n"
              "Empty=\n"
              "Minus=-1\n"
              "Number=12abc\n"
              "Word=abc\n"
              ";Hidden=1\n"
              "Added=1\n"
              "\n"
              "[ Capture ]\n"
              "Folder=./caps\n"
              "Second=two\n"
              "\n"
              "[New]\n"
              "Key=v a l\n");
    EXPECT_EQ(IniReadString(path, "new", "key", ""), "v a l");
}

TEST_F(IniProfileTest, WritesKeepLineEndsAndCreateFiles) {
    testsupport::WriteFile(path, "[A]\r\nx=1\r\n[B]\r\ny=2");  // no line end at the very end
    ASSERT_TRUE(IniWriteString(path, "A", "z", "3"));
    ASSERT_TRUE(IniWriteString(path, "B", "w", "4"));
    // New lines take over the CRLF ends of the file, and the unfinished "y=2" gets its line end
    // first; otherwise "w=4" would be joined to it.
    EXPECT_EQ(Content(), "[A]\r\nx=1\r\nz=3\r\n[B]\r\ny=2\r\nw=4\r\n");
    EXPECT_EQ(IniReadString(path, "B", "y", ""), "2");

    // A byte order mark does not hide the first section and stays in front.
    testsupport::WriteFile(path, "\xEF\xBB\xBF[A]\nx=1\n");
    EXPECT_EQ(IniReadString(path, "A", "x", ""), "1");
    ASSERT_TRUE(IniWriteString(path, "A", "y", "2"));
    EXPECT_EQ(Content(), "\xEF\xBB\xBF[A]\nx=1\ny=2\n");

    const std::string fresh = (dir / "fresh.Ini").string();
    ASSERT_TRUE(IniWriteString(fresh, "S", "K", "V"));
    // The first section of a new file has no blank line before it.
    EXPECT_EQ(testsupport::ReadFile(fresh), "[S]\nK=V\n");
}

TEST_F(IniProfileTest, RefusedWritesLeaveTheFileAlone) {
    // An unusual mode, so that the permission check after the successful write cannot pass by way
    // of a default mode.
    chmod(path.c_str(), 0600);
    const std::string before = Content();
    // A line break in a value would add a second key to the file. The names below are refused for
    // similar reasons: "]" would end the section header early, "=" would end the key early, and a
    // blank key could not be found again.
    EXPECT_FALSE(IniWriteString(path, "General", "Name", "a\nInjected=1"));
    EXPECT_FALSE(IniWriteString(path, "Gen]eral", "Name", "a"));
    EXPECT_FALSE(IniWriteString(path, "General", "Na=me", "a"));
    EXPECT_FALSE(IniWriteString(path, "General", " ", "a"));
    EXPECT_FALSE(IniWriteString((dir / "no/such/folder.Ini").string(), "S", "K", "V"));
    EXPECT_EQ(Content(), before);

    // A successful write replaces the file whole, keeps its permissions and leaves nothing behind.
    ASSERT_TRUE(IniWriteString(path, "General", "Name", "n"));
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    size_t entries = 0;
    // Counts everything in the folder except the INI file, so a leftover temporary file is
    // noticed.
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path() == path ? 0 : 1;
    EXPECT_EQ(entries, 0u);
}

// The file is replaced only when a write changes its bytes: the same value written the way it
// stands keeps the file; the same value written another way (quotes, blanks) is a change.
TEST_F(IniProfileTest, WritesThatChangeNoByteKeepTheFile) {
    testsupport::WriteFile(path, "[General]\r\nWord=abc\r\n  Spaced = x\r\nQuoted=\"q\"\r\nLast=1");
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        bool replaced;
    } cases[] = {
        {"General", "Word", "abc", false},
        {"general", "WORD", "abc", false},   // names match without case; the line stays as it is
        {"General", "Last", "1", false},     // a last line without its line end
        {"General", "Word", "abd", true},
        {"General", "Spaced", "x", true},    // " = " becomes "="
        {"General", "Quoted", "q", true},    // the quotes go
        {"General", "New", "", true},
        {"Other", "Word", "abc", true},
    };
    // The rows run in order on one file, each starting from what the row before left. The three
    // that change nothing come first, while the text is still as written above.
    for (const Case& c : cases) {
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const std::string content = Content();
        ASSERT_TRUE(IniWriteString(path, c.section, c.key, c.value)) << c.section << "," << c.key;
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        // A replaced file is a new file under the old name, so its inode number differs; an
        // untouched one keeps its number.
        EXPECT_EQ(after.st_ino != before.st_ino, c.replaced) << c.section << "," << c.key << "=" << c.value;
        EXPECT_EQ(Content() != content, c.replaced) << c.section << "," << c.key << "=" << c.value;
        EXPECT_EQ(IniReadString(path, c.section, c.key, "<none>"), c.value);
    }
}

TEST_F(IniProfileTest, ConcurrentWritersLoseNoKey) {
    constexpr int kThreads = 6, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each write changes one line of a file shared by all threads. If two of them read the
            // same old content, the later one would drop the other's key, so all 6 * 25 = 150 keys
            // must survive.
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(IniWriteString(path, "T" + std::to_string(t), "K" + std::to_string(i),
                                           std::to_string(i)));
        });
    for (auto& th : threads) th.join();
    // The default -1 is never a written value, so a lost key cannot pass as a stored one.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(IniReadInt(path, "T" + std::to_string(t), "K" + std::to_string(i), -1), i);
}

// A snapshot reads the file once, and never older than the process's own last write: each row
// changes the file one way inside a snapshot and says whether the snapshot's next read sees it.
TEST_F(IniProfileTest, ASnapshotSeesTheFileAsFirstReadOrAsThisProcessWroteIt) {
    const std::string other = (dir / "other.Ini").string();
    struct Case {
        const char* what;
        // Returns void because ASSERT_TRUE, used in some of the rows, needs a function without a
        // result.
        void (*change)(const std::string& path, const std::string& other);
        bool seen;
        const char* otherKey;  // what the other file says then
    };
    const Case cases[] = {
        {"written by another program", [](const std::string& p, const std::string&) {
             // Writes the file directly, not through IniWriteString, so the snapshot has no notice
             // of the change and keeps answering "abc".
             testsupport::WriteFile(p, "[General]\nWord=changed\n");
         }, false, "none"},
        {"written through this process", [](const std::string& p, const std::string&) {
             ASSERT_TRUE(IniWriteString(p, "General", "Word", "changed"));
         }, true, "none"},
        {"another file written through this process", [](const std::string& p, const std::string& o) {
             // The first file is changed behind the snapshot's back, yet the write to the other
             // file makes the snapshot read again, so this change is seen too.
             testsupport::WriteFile(p, "[General]\nWord=changed\n");
             ASSERT_TRUE(IniWriteString(o, "General", "Key", "1"));
         }, true, "1"},
        {"read on another thread", [](const std::string& p, const std::string&) {
             testsupport::WriteFile(p, "[General]\nWord=changed\n");
             std::string there;
             // Joined at once, so the other thread's read is over before its result is checked and
             // before the snapshot is asked again.
             std::thread([&] { there = IniReadString(p, "General", "Word", ""); }).join();
             EXPECT_EQ(there, "changed");  // that thread has no snapshot
         }, false, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(path, kSettings);
        fs::remove(other);
        {
            const IniReadSnapshot snapshot;
            // This first read fixes what the snapshot holds; the change must come after it to test
            // anything.
            EXPECT_EQ(IniReadString(path, "General", "Word", ""), "abc");
            c.change(path, other);
            const std::string expected = c.seen ? "changed" : "abc";
            EXPECT_EQ(IniReadString(path, "General", "Word", ""), expected);
            EXPECT_EQ(IniReadString(other, "General", "Key", "none"), c.otherKey);
            // Reading the other file in between must not push out what the snapshot holds of the
            // first.
            EXPECT_EQ(IniReadString(path, "General", "Word", ""), expected);  // one snapshot, two files
            {
                const IniReadSnapshot inner;  // reads on its own
                EXPECT_EQ(IniReadString(path, "General", "Word", ""), "changed");
            }
            // The end of the inner snapshot brings back the outer one with its own content, not
            // what the inner one read.
            EXPECT_EQ(IniReadString(path, "General", "Word", ""), expected);
        }
        EXPECT_EQ(IniReadString(path, "General", "Word", ""), "changed");  // the snapshot ended
    }
}

TEST_F(IniProfileTest, TidyRemovesIndentationAndSeparatesSections) {
    testsupport::WriteFile(path,
                           "; top\n"
                           "  Key0=1\n"
                           "\t[A]\n"
                           "   x=1\n"
                           "y=2\n"
                           "[B]\n"
                           "\n"
                           "[C]\n"
                           "z=3  ; kept as it is  \n"
                           "  [D]");
    std::string temp;
    ASSERT_EQ(IniTidy(path, temp), IniTidyResult::Done);
    // The first section gets no blank line before it, and the one already before [C] is not
    // doubled. Only leading blanks go; those at the end of the z line stay. The last line gains
    // its missing line end.
    EXPECT_EQ(Content(),
              "; top\n"
              "Key0=1\n"
              "[A]\n"
              "x=1\n"
              "y=2\n"
              "\n"
              "[B]\n"
              "\n"
              "[C]\n"
              "z=3  ; kept as it is  \n"
              "\n"
              "[D]\n");
    EXPECT_NE(temp.find(dir.path().string()), std::string::npos);  // beside the INI file
    EXPECT_FALSE(fs::exists(temp));

    testsupport::WriteFile(path, "\xEF\xBB\xBF[A]\r\n  x=1\r\n[B]\r\n");
    ASSERT_EQ(IniTidy(path, temp), IniTidyResult::Done);
    // The inserted blank line uses the file's CRLF too, and the byte order mark stays in front.
    EXPECT_EQ(Content(), "\xEF\xBB\xBF[A]\r\nx=1\r\n\r\n[B]\r\n");

    // A tidy file is not written again: the same file stays, with no temporary file made.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(IniTidy(path, temp), IniTidyResult::Done);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The same string served the earlier calls, so it must be cleared when no temporary file is
    // made.
    EXPECT_TRUE(temp.empty());
    EXPECT_EQ(Content(), "\xEF\xBB\xBF[A]\r\nx=1\r\n\r\n[B]\r\n");

    EXPECT_EQ(IniTidy((dir / "none.Ini").string(), temp), IniTidyResult::Unreadable);
}

}  // namespace
