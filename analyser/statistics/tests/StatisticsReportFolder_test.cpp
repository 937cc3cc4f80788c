// The per-process folders of temporary statistics reports: a start-up clean-up removes those of
// processes that are gone (a crash, or a death before the lock was taken) and leaves running
// instances, links, other users' folders and every other file alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "analyser/statistics/StatisticsReportFiles.h"
#include "analyser/statistics/StatisticsReportFolder.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// A child that makes its report folder with one report in it and writes the folder's path to
// the pipe; it then waits for the pipe's other end to close (running) or ends at once without
// any clean-up, as a crash would.
struct Instance {
    pid_t pid = -1;
    fs::path folder;
    int keep = -1;  // closing it lets a running instance end

    static Instance Start(const fs::path& privateFolder, bool crash) {
        int paths[2], hold[2];
        EXPECT_EQ(::pipe(paths), 0);
        EXPECT_EQ(::pipe(hold), 0);
        Instance instance;
        instance.pid = ::fork();
        if (instance.pid == 0) {
            ::close(paths[0]);
            ::close(hold[1]);
            const std::unique_ptr<statistics::ReportFolderLock> folder = statistics::ReportFolderLock::Make(privateFolder);
            const std::string path = folder ? folder->path().string() : "";
            if (folder) (void)statistics::MakeStatisticsReportFile(folder->path());
            if (::write(paths[1], path.data(), path.size()) < 0) ::_exit(2);
            ::close(paths[1]);
            if (!crash) {
                char c;
                while (::read(hold[0], &c, 1) > 0) {
                }
            }
            ::_exit(0);  // no destructor: the folder stays as a crash leaves it
        }
        ::close(paths[1]);
        ::close(hold[0]);
        std::string path;
        char buffer[512];
        for (ssize_t n; (n = ::read(paths[0], buffer, sizeof buffer)) > 0;) path.append(buffer, static_cast<size_t>(n));
        ::close(paths[0]);
        instance.folder = path;
        instance.keep = hold[1];
        if (crash) instance.End();
        return instance;
    }

    void End() {
        if (keep >= 0) ::close(keep);
        keep = -1;
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
    }
};

size_t Count(const fs::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

TEST(StatisticsReportFolder, StartUpRemovesOnlyTheFoldersOfEndedProcesses) {
    testsupport::TempDir dir;
    const fs::path top = dir.path();
    ::chmod(top.c_str(), 0700);

    Instance running = Instance::Start(top, false);
    Instance crashed = Instance::Start(top, true);
    ASSERT_FALSE(running.folder.empty());
    ASSERT_FALSE(crashed.folder.empty());
    EXPECT_EQ(Count(crashed.folder), 2u);  // its report and its lock
    struct stat st {};
    ASSERT_EQ(::stat(running.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A process that died before it locked its folder, and one that runs but has not yet.
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const fs::path unlocked = top / ("stc-" + std::to_string(dead) + "-aaaaaa");
    const fs::path starting = top / ("stc-" + std::to_string(::getpid()) + "-bbbbbb");
    for (const fs::path& f : {unlocked, starting}) {
        fs::create_directory(f);
        testsupport::WriteFile(f / "STCabcdef.xml", "<r/>");
    }

    // Links are never followed: a link in place of a folder, a report link to a file outside,
    // a lock that is a link.
    const fs::path outside = top / "outside";
    fs::create_directory(outside);
    testsupport::WriteFile(outside / "STCkeep00.xml", "<keep/>");
    testsupport::WriteFile(outside / "lock", "");
    fs::create_directory_symlink(outside, top / ("stc-" + std::to_string(dead) + "-link00"));
    fs::create_symlink(outside / "STCkeep00.xml", crashed.folder / "STClink00.xml");
    const fs::path linkedLock = top / ("stc-" + std::to_string(dead) + "-cccccc");
    fs::create_directory(linkedLock);
    fs::create_symlink(outside / "lock", linkedLock / "lock");

    // Other files of the private folder.
    testsupport::WriteFile(top / "STCtop000.xml", "<r/>");
    testsupport::WriteFile(top / "Kel000000.dcm", "x");

    // A folder of another user (only root can make one).
    const fs::path foreign = top / ("stc-" + std::to_string(dead) + "-dddddd");
    const bool root = ::getuid() == 0;
    if (root) {
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }

    EXPECT_EQ(statistics::RemoveAbandonedReportFolders(top), 2);
    EXPECT_FALSE(fs::exists(crashed.folder));
    EXPECT_FALSE(fs::exists(unlocked));
    EXPECT_EQ(Count(running.folder), 2u);
    EXPECT_TRUE(fs::exists(starting / "STCabcdef.xml"));
    EXPECT_TRUE(fs::exists(outside / "STCkeep00.xml"));
    EXPECT_TRUE(fs::exists(outside / "lock"));
    EXPECT_TRUE(fs::is_symlink(top / ("stc-" + std::to_string(dead) + "-link00")));
    EXPECT_TRUE(fs::is_symlink(linkedLock / "lock"));
    EXPECT_TRUE(fs::exists(top / "STCtop000.xml"));
    EXPECT_TRUE(fs::exists(top / "Kel000000.dcm"));
    if (root) {
        EXPECT_TRUE(fs::exists(foreign));
    }

    // Once the running instance ends (without clean-up either), its folder goes at the next start.
    running.End();
    EXPECT_EQ(statistics::RemoveAbandonedReportFolders(top), 1);
    EXPECT_FALSE(fs::exists(running.folder));
    EXPECT_EQ(statistics::RemoveAbandonedReportFolders(""), 0);
}

TEST(StatisticsReportFolder, FolderIsLockedWhileHeldAndGoesWithItsOwner) {
    testsupport::TempDir dir;
    fs::path made;
    {
        const std::unique_ptr<statistics::ReportFolderLock> folder = statistics::ReportFolderLock::Make(dir.path());
        ASSERT_TRUE(folder);
        made = folder->path();
        EXPECT_EQ(made.filename().string().rfind("stc-" + std::to_string(::getpid()) + "-", 0), 0u);
        const fs::path report = statistics::MakeStatisticsReportFile(made);
        EXPECT_EQ(report.parent_path(), made);
        // Held in this process too: a clean-up here leaves it.
        EXPECT_EQ(statistics::RemoveAbandonedReportFolders(dir.path()), 0);
        statistics::RemoveStatisticsReportFile(report);
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_FALSE(statistics::ReportFolderLock::Make(""));
    EXPECT_FALSE(statistics::ReportFolderLock::Make(dir / "missing"));

    // The process's folder is made once and kept.
    const fs::path once = statistics::StatisticsReportFolder(dir.path());
    ASSERT_FALSE(once.empty());
    EXPECT_EQ(statistics::StatisticsReportFolder(dir.path()), once);
    EXPECT_TRUE(fs::is_directory(once));
}
