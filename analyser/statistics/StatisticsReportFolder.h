// The folders temporary statistics reports ("STC*.xml") live in: one per process inside the
// program's private temporary folder, "stc-<pid>-XXXXXX" (mode 0700), holding a "lock" file the
// process keeps locked for its life. A later start removes the folders whose process is gone
// (after a crash they would stay forever) and leaves those of running instances alone.
//
//   (void)statistics::RemoveAbandonedReportFolders(privateFolder);        // at start-up
//   file = MakeStatisticsReportFile(statistics::StatisticsReportFolder(privateFolder));
//
// Links are never followed: a folder or lock that is a link, or a folder of another user, is
// left as it is.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

namespace statistics {

// One report folder, made and locked; the object removes its lock and the folder (when empty)
// and gives the lock up.
class ReportFolderLock {
public:
    // None when the folder cannot be made or locked.
    static std::unique_ptr<ReportFolderLock> Make(const std::filesystem::path& privateFolder);
    ~ReportFolderLock();
    ReportFolderLock(const ReportFolderLock&) = delete;
    ReportFolderLock& operator=(const ReportFolderLock&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    ReportFolderLock(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}

    std::filesystem::path path_;
    int lock_;
};

// This process's report folder, made in privateFolder on the first call and kept until the
// process ends; empty when privateFolder is empty or the folder cannot be made.
std::filesystem::path StatisticsReportFolder(const std::filesystem::path& privateFolder);

// Removes the "stc-*" folders of privateFolder whose lock nobody holds (or, while a folder has
// no lock yet, whose process is not running), with their reports and lock. Returns how many
// went.
int RemoveAbandonedReportFolders(const std::filesystem::path& privateFolder);

}  // namespace statistics
