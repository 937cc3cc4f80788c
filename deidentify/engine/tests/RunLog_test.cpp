// Where the run log goes and how it is written: it holds original values, so without a folder
// setting it goes to a folder only its user may read, never the current folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/CIniStore.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/run/RunLogFolder.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

uint32_t ModeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class RunLog : public ::testing::Test {
protected:
    void SetUp() override {
        ini_ = (dir_.path() / "run.Ini").string();
        testsupport::WriteFile(ini_, "[General]\r\nLogFileDict=\r\nDoNotWriteLog=0\r\n");
        CIniStore::Open(0, ini_);
        CIniStore::GetInstance()->SetPath(ini_);
        CIniStore::GetInstance()->SetShowErrors(0);
        for (const char* name : {"XDG_STATE_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
        cwd_ = fs::current_path();
        fs::create_directories(dir_.path() / "cwd");
        fs::current_path(dir_.path() / "cwd");
        setenv("XDG_STATE_HOME", (dir_.path() / "state").c_str(), 1);
    }

    void TearDown() override {
        fs::current_path(cwd_);
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        CIniStore::Close(0);
    }

    testsupport::TempDir dir_;
    std::string ini_;
    fs::path cwd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RunLog, WithoutAFolderSettingTheLogIsPrivateAndAbsolute) {
    {
        CAnonymizer engine(nullptr, nullptr);
        engine.StartRunLog();
        const fs::path log = engine.RunLogPath();
        EXPECT_TRUE(log.is_absolute()) << log;
        EXPECT_EQ(log.parent_path(), dir_.path() / "state" / "veshmar" / "log");
        ASSERT_EQ(engine.WriteLog("Element 00100010: Anonymized value from:Doe^John to:Patient1.\r\n", log.string(), 0, 0), 1);
        EXPECT_EQ(ModeOf(log.parent_path()), 0700u);
        EXPECT_EQ(ModeOf(log.parent_path().parent_path()), 0700u);
        EXPECT_EQ(ModeOf(log), 0600u);
        EXPECT_NE(testsupport::ReadFile(log).find("Doe^John"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(dir_.path() / "cwd"));
    }
    // Without XDG_STATE_HOME (or with a relative one): the home's state folder; an existing folder
    // that others may read is narrowed.
    for (const char* state : {static_cast<const char*>(nullptr), "relative/state"}) {
        if (state == nullptr) {
            unsetenv("XDG_STATE_HOME");
        } else {
            setenv("XDG_STATE_HOME", state, 1);
        }
        setenv("HOME", (dir_.path() / "home").c_str(), 1);
        const fs::path folder = dir_.path() / "home" / ".local" / "state" / "veshmar" / "log";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0755));
        EXPECT_EQ(fs::path(PrivateRunLogFolder()), folder);
        CAnonymizer engine(nullptr, nullptr);
        engine.StartRunLog();
        EXPECT_EQ(fs::path(engine.RunLogPath()).parent_path(), folder);
        EXPECT_EQ(engine.WriteLog("x\r\n", engine.RunLogPath(), 0, 0), 1);
        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_TRUE(fs::is_empty(dir_.path() / "cwd"));
    }
}

TEST_F(RunLog, AFolderSettingIsTakenAsAnAbsolutePath) {
    CIniStore::GetInstance()->WriteString("General", "LogFileDict", " logs/run ");
    CAnonymizer engine(nullptr, nullptr);
    engine.StartRunLog();
    EXPECT_EQ(fs::path(engine.RunLogPath()).parent_path(), dir_.path() / "cwd" / "logs" / "run");
    EXPECT_EQ(fs::path(RunLogFolder(" logs/run ")), dir_.path() / "cwd" / "logs" / "run");
    EXPECT_EQ(engine.WriteLog("x\r\n", engine.RunLogPath(), 0, 0), 1);
    EXPECT_TRUE(fs::exists(engine.RunLogPath()));
}

TEST_F(RunLog, InsideIsAWholeFolderPrefix) {
    fs::create_directories(dir_.path() / "real" / "x");
    fs::create_directory_symlink(dir_.path() / "real", dir_.path() / "link");
    // A link to a folder not made yet (a run's destination before the run), a relative one, and
    // one whose ".." climbs from where the link points, not from where it stands.
    fs::create_directory_symlink(dir_.path() / "dst", dir_.path() / "tolater");
    fs::create_directory_symlink("real/x", dir_.path() / "relative");
    fs::create_directories(dir_.path() / "other");
    fs::create_directory_symlink(dir_.path() / "real" / "x", dir_.path() / "other" / "up");
    const std::string d = dir_.path().string();
    struct Row {
        std::string path, folder;
        bool inside;
    } rows[] = {
        {d + "/a/b", d + "/a", true},   {d + "/a", d + "/a", true},          {d + "/a", d + "/a/", true},
        {d + "/ab", d + "/a", false},   {d + "/a", d + "/a/b", false},       {d + "/a/../b", d + "/a", false},
        {d + "/a", "", false},          {d + "/real/x/y", d + "/link", true}, {d + "/link/x", d + "/real/x", true},
        {d + "/tolater/map.txt", d + "/dst", true},
        {d + "/tolater/not/yet/map.txt", d + "/dst", true},
        {d + "/dst/map.txt", d + "/tolater", true},
        {d + "/relative/map.txt", d + "/real/x", true},
        {d + "/other/up/../map.txt", d + "/real", true},
        {d + "/other/up/../map.txt", d + "/other", false},
        {d + "/other/../tolater/map.txt", d + "/dst", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path + " in " + r.folder);
        EXPECT_EQ(IsInsideFolder(r.path, r.folder), r.inside);
    }
}

// The run log holds the original values: wherever the settings or XDG_STATE_HOME put it, it never
// lies inside the source or the destination of a folder run; when no folder outside is left, the
// run does not start.
TEST_F(RunLog, NeverInsideTheSourceOrTheDestination) {
    CIniStore* store = CIniStore::GetInstance();
    const fs::path src = dir_.path() / "src";
    const fs::path dst = dir_.path() / "dst";
    fs::create_directories(src);
    store->WriteInt("General", "AnonType", 1);
    store->WriteString("General", "SourcePath", src.string());
    store->WriteString("General", "DestinationPath", dst.string());
    setenv("HOME", (dir_.path() / "home").c_str(), 1);
    const fs::path homeLogs = dir_.path() / "home" / ".local" / "state" / "veshmar" / "log";
    struct Row {
        const char* what;
        std::string logFileDict;
        fs::path state;
        fs::path expected;
    } rows[] = {
        {"XDG_STATE_HOME inside the destination", "", dst / "state", homeLogs},
        {"XDG_STATE_HOME inside the source", "", src / "state", homeLogs},
        {"LogFileDict inside the destination", (dst / "logs").string(), dir_.path() / "state",
         dir_.path() / "state" / "veshmar" / "log"},
        {"LogFileDict and XDG_STATE_HOME inside", (src / "logs").string(), dst / "state", homeLogs},
        {"LogFileDict outside", (dir_.path() / "logs").string(), dst / "state", dir_.path() / "logs"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove_all(dst);
        store->WriteString("General", "LogFileDict", r.logFileDict);
        setenv("XDG_STATE_HOME", r.state.c_str(), 1);
        CAnonymizer engine(nullptr, nullptr);
        engine.SetInteractive(0);
        EXPECT_EQ(engine.Run(), "Anonymized:0, Succeeded:0 with 0 warning(s)\r\n");
        EXPECT_EQ(fs::path(engine.RunLogPath()).parent_path(), r.expected);
        EXPECT_TRUE(fs::exists(engine.RunLogPath()));
        EXPECT_TRUE(fs::is_empty(dst));
        EXPECT_TRUE(fs::is_empty(src));
    }
    // The home inside the source as well: no folder is left, nothing is written anywhere.
    fs::remove_all(dst);
    store->WriteString("General", "LogFileDict", "");
    setenv("XDG_STATE_HOME", (dst / "state").c_str(), 1);
    setenv("HOME", (src / "home").c_str(), 1);
    CAnonymizer engine(nullptr, nullptr);
    engine.SetInteractive(0);
    EXPECT_EQ(engine.Run(), "Failed.");
    EXPECT_FALSE(fs::exists(dst));
    EXPECT_TRUE(fs::is_empty(src));
    // Unless the run writes no log at all.
    store->WriteInt("General", "DoNotWriteLog", 1);
    EXPECT_EQ(engine.Run(), "Anonymized:0, Succeeded:0 with 0 warning(s)\r\n");
    EXPECT_TRUE(fs::is_empty(dst));
    EXPECT_TRUE(fs::is_empty(src));
}

// The log of a run is opened once: a file removed under a run's feet is not made again line by
// line (each line used to open, append to and close the file).
TEST_F(RunLog, OneRunWritesThroughOneOpenFile) {
    CAnonymizer engine(nullptr, nullptr);
    engine.StartRunLog();
    const std::string log = engine.RunLogPath();
    ASSERT_EQ(engine.WriteLog("first\r\n", log, 0, 0), 1);
    EXPECT_EQ(testsupport::ReadFile(log), "first\r\n");  // outside a run every line is on disk at once
    fs::remove(log);
    ASSERT_EQ(engine.WriteLog("second\r\n", log, 0, 0), 1);
    EXPECT_FALSE(fs::exists(log));
    engine.StartRunLog();  // a new run log (the same second gives the same name while no file has it)
    ASSERT_EQ(engine.WriteLog("third\r\n", engine.RunLogPath(), 0, 0), 1);
    EXPECT_EQ(testsupport::ReadFile(engine.RunLogPath()), "third\r\n");
}

// Two runs started in the same second: the one that comes second gets the next free name, never
// the first run's file (they used to append to one log). The key of a log is the file, not the name.
TEST_F(RunLog, ARunStartedInTheSameSecondKeepsALogOfItsOwn) {
    CIniStore::GetInstance()->WriteString("General", "LogFileDict", (dir_.path() / "logs").string());
    CAnonymizer engine(nullptr, nullptr);
    struct Case {
        std::vector<std::string> made;  // what other runs made first, after the name's time stamp
        std::string expected;
    } cases[] = {
        {{}, ".log"},
        {{".log"}, "_2.log"},
        {{".log", "_2.log"}, "_3.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        engine.StartRunLog();
        const std::string name = engine.RunLogPath();
        ASSERT_TRUE(name.size() > 4 && name.ends_with(".log"));
        const std::string stem = name.substr(0, name.size() - 4);
        fs::create_directories(fs::path(name).parent_path());
        for (const auto& e : fs::directory_iterator(fs::path(name).parent_path())) fs::remove(e.path());
        for (const std::string& made : c.made) testsupport::WriteFile(stem + made, "another run\r\n");
        ASSERT_EQ(engine.WriteLog("mine\r\n", "", 0, 0), 1);
        EXPECT_EQ(engine.RunLogPath(), stem + c.expected);
        EXPECT_EQ(testsupport::ReadFile(stem + c.expected), "mine\r\n");
        for (const std::string& made : c.made) EXPECT_EQ(testsupport::ReadFile(stem + made), "another run\r\n");
        engine.CloseRunLog();
    }
}

}  // namespace
