// The launch pad's shutdown marker and the about box's build id.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>

#include "analyser/app/BuildId.h"
#include "analyser/app/U3Shutdown.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

void SetAccessTime(const fs::path& p, std::time_t when) {
    // The first entry is the access time, the second the modification time, which UTIME_OMIT
    // leaves as it is.
    struct timespec times[2] = {{when, 0}, {UTIME_OMIT, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(U3ShutdownMarker, AgeDecidesAndTheMarkerIsAlwaysRemoved) {
    testsupport::TempDir dir;
    const fs::path marker = dir / "Sondrel.shutdown";
    // One fixed now serves both the file times and the check, so the 9 and 10 second cases cannot
    // drift across the limit while the test runs.
    const std::time_t now = std::time(nullptr);
    struct Case {
        std::time_t accessed;
        int result;
    };
    // An age of 9 seconds still gives 1 and 10 gives 0; an access time 60 seconds ahead makes the
    // age negative and counts as recent.
    const Case cases[] = {{now - 3, 1}, {now - 9, 1}, {now - 10, 0}, {now - 30, 0}, {now + 60, 1}};
    for (const Case& c : cases) {
        // Each round needs a new marker because the check before it removed the last one.
        testsupport::WriteFile(marker, "");
        SetAccessTime(marker, c.accessed);
        bool existed = false;
        EXPECT_EQ(sondrel::CheckU3ShutdownMarker(marker.string(), now, &existed), c.result) << now - c.accessed;
        EXPECT_TRUE(existed);
        EXPECT_FALSE(fs::exists(marker));
    }
    // Starts as true so that the check must itself write false when there is no marker.
    bool existed = true;
    EXPECT_EQ(sondrel::CheckU3ShutdownMarker(marker.string(), now, &existed), 0);
    EXPECT_FALSE(existed);
}

TEST(U3ShutdownMarker, ALinkIsRemovedNeverFollowedAndAFolderIsIgnored) {
    testsupport::TempDir dir;
    const fs::path marker = dir / "Sondrel.shutdown";
    const fs::path target = dir / "precious";
    testsupport::WriteFile(target, "keep");
    fs::create_symlink(target, marker);
    EXPECT_EQ(sondrel::CheckU3ShutdownMarker(marker.string(), std::time(nullptr)), 0);
    // symlink_status examines the link itself; a plain exists would follow it to the target, which
    // is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
    EXPECT_EQ(testsupport::ReadFile(target), "keep");

    fs::create_symlink(target, marker);
    sondrel::DeleteU3ShutdownMarker(marker.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
    EXPECT_TRUE(fs::exists(target));

    // The path is free again because the delete above took the link; the folder must then outlast
    // both calls.
    fs::create_directory(marker);
    EXPECT_EQ(sondrel::CheckU3ShutdownMarker(marker.string(), std::time(nullptr)), 0);
    sondrel::DeleteU3ShutdownMarker(marker.string());
    EXPECT_TRUE(fs::is_directory(marker));
}

// Day 0 is 3 July 1970, so 2 August is 28 days to the end of July plus 2, giving 30. An unknown
// month or an earlier date gives an empty id.
TEST(BuildId, DaysThenTwoDigitTime) {
    EXPECT_EQ(sondrel::BuildIdFrom("Jul  3 1970", "00:00:00"), "0-00:00:00");
    EXPECT_EQ(sondrel::BuildIdFrom("Jul  4 1970", "01:02:03"), "1-01:02:03");
    EXPECT_EQ(sondrel::BuildIdFrom("Aug  2 1970", "23:59:59"), "30-23:59:59");
    EXPECT_EQ(sondrel::BuildIdFrom("Foo  2 1970", "23:59:59"), "");
    EXPECT_EQ(sondrel::BuildIdFrom("Jul  2 1970", "00:00:00"), "");  // before the start
    EXPECT_FALSE(sondrel::BuildId().empty());
}

}  // namespace
