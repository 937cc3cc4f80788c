// The session probe log: names, header and lines, written by hand from the log format.
#include "pacswatch/app/ProbeLog.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <fstream>

#include <algorithm>
#include <ctime>

#include "testsupport/Oracle.h"

namespace {

// std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2. The -1
// in tm_isdst leaves it to mktime to work out whether summer time applies.
std::tm Moment(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

// mktime may normalise the tm it is given; the parameter is a copy, so the caller's moment stays
// as it was. It is read as local time, so the log lines show the same clock time in whatever zone
// the test runs.
CProbeResult At(std::tm local) {
    CProbeResult r;
    r.time = std::chrono::system_clock::from_time_t(std::mktime(&local));
    return r;
}

// The guid bytes count up from 0x10, so a byte out of order shows in the file name. The address
// has its first octet in the high byte: 10 << 24 | 5 is 10.0.0.5.
CAERecord Entity() {
    CAERecord e;
    for (size_t i = 0; i < e.guid.size(); ++i) e.guid[i] = static_cast<uint8_t>(0x10 + i);
    e.ip = (10u << 24) | 5u;
    e.port = 11112;
    return e;
}

TEST(ProbeLogTest, NameAndLines) {
    // Each part of the moment has a different value, so two swapped fields cannot pass: 2026-03-04
    // 05:06:07 becomes 260304050607.
    const auto name = ProbeLogName("/logs", Entity().guid, Moment(2026, 3, 4, 5, 6, 7));
    EXPECT_EQ(name.string(), "/logs/10111213-1415-1617-1819-1A1B1C1D1E1F-260304050607.log");
    // 36 characters of guid, a dash, 12 digits and ".log" make 53.
    EXPECT_EQ(name.filename().string().size(), 53u);

    const std::tm t = Moment(2026, 12, 31, 23, 59, 58);
    CProbeResult r = At(t);
    r.sent = 4;
    // With no reply the three times are written as -1. The comma inside the error text is not
    // quoted, which works because the message is the last field.
    r.received = 0;
    r.errorText = "Request Timed Out, again";
    EXPECT_EQ(ProbeLogLine(ProbeKind::Ping, Entity(), r, t), "Ping:10.0.0.5,2026-12-31 23:59:58,4,0,-1,-1,-1,Request Timed Out, again");
    r.received = 4;
    r.minimum = 1;
    r.average = 2;
    r.maximum = 3;
    r.errorText.reset();
    // An Echo line has the port between address and time. Without an error the message field is
    // empty, but its comma stays.
    EXPECT_EQ(ProbeLogLine(ProbeKind::Echo, Entity(), r, t), "Echo:10.0.0.5,11112,2026-12-31 23:59:58,4,4,1,2,3,");
}

TEST(ProbeLogTest, SessionFiles) {
    testsupport::TempDir dir;
    const std::tm now = Moment(2026, 1, 2, 3, 4, 5);
    CProbeResult r = At(now);
    r.sent = 1;
    r.received = 1;
    r.minimum = r.average = r.maximum = 7;
    // Both headers open the file whichever kind is logged first, because Ping and Echo lines share
    // it.
    const std::string header =
        "Ping:IP,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message\r\n"
        "Echo:IP,Port,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message\r\n";
    const std::string ping = "Ping:10.0.0.5,2026-01-02 03:04:05,1,1,7,7,7,\r\n";
    const std::string echo = "Echo:10.0.0.5,11112,2026-01-02 03:04:05,1,1,7,7,7,\r\n";
    // Each header names the fields of its lines: as many as a line without a message has.
    const auto fields = [](const std::string& line) { return std::count(line.begin(), line.end(), ',') + 1; };
    EXPECT_EQ(fields(kPingLogHeader), fields(ping.substr(0, ping.size() - 2)));
    EXPECT_EQ(fields(kEchoLogHeader), fields(echo.substr(0, echo.size() - 2)));

    CAERecord noLog = Entity();
    noLog.saveLog = 0;
    WriteProbeLog(noLog, r, ProbeKind::Ping, dir.path(), now);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    CAERecord e = Entity();
    WriteProbeLog(e, r, ProbeKind::Ping, dir.path(), now);
    WriteProbeLog(e, r, ProbeKind::Echo, dir.path(), now);
    // The first write stores the path in the entity. The second write goes to that file, so the
    // headers appear once.
    EXPECT_EQ(e.sessionLogPath, (dir / "10111213-1415-1617-1819-1A1B1C1D1E1F-260102030405.log").string());
    EXPECT_EQ(testsupport::ReadFile(e.sessionLogPath), header + ping + echo);

    // Deleted between two results: made again under the same name, with its header.
    std::filesystem::remove(e.sessionLogPath);
    // The entity's stored path decides the file, not the later time passed here, which would give
    // a name ending in 090909. The line still shows 03:04:05, because its time comes from the
    // result.
    WriteProbeLog(e, r, ProbeKind::Echo, dir.path(), Moment(2026, 1, 2, 9, 9, 9));
    EXPECT_EQ(testsupport::ReadFile(e.sessionLogPath), header + echo);

    // A second run started in the same second appends without a header.
    CAERecord again = Entity();
    // This entity has no path yet, so its name is built from the same guid and second and meets
    // the existing file.
    WriteProbeLog(again, r, ProbeKind::Ping, dir.path(), now);
    EXPECT_EQ(again.sessionLogPath, e.sessionLogPath);
    EXPECT_EQ(testsupport::ReadFile(e.sessionLogPath), header + echo + ping);

    // A folder that does not exist: nothing written, nothing created.
    CAERecord lost = Entity();
    WriteProbeLog(lost, r, ProbeKind::Ping, dir / "none", now);
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

// A line that cannot be written says why (the notice of the window is made of it), and a line
// cut short by a full disk is taken back: the log holds whole lines only.
TEST(ProbeLogTest, ALineNotWrittenSaysWhyAndLeavesWholeLines) {
    testsupport::TempDir dir;
    const std::tm now = Moment(2026, 1, 2, 3, 4, 5);
    CProbeResult r;
    r.sent = r.received = 1;
    r.minimum = r.average = r.maximum = 7;
    struct Case {
        const char* name;
        std::string path;  // the entity's session log
        const char* why;
    } cases[] = {
        {"written", (dir / "ok.log").string(), ""},
        {"a folder that is not there", (dir / "none" / "x.log").string(), "No such file or directory"},
        {"a device that is full", (dir / "full.log").string(), "No space left on device"},
    };
    // /dev/full can be opened but refuses each write with ENOSPC, so this case fails at the write,
    // while the missing folder fails at the open.
    std::filesystem::create_symlink("/dev/full", dir / "full.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAERecord e = Entity();
        // A path set beforehand is used as it is; the folder passed below then plays no part.
        e.sessionLogPath = c.path;
        // An empty return means the line was written; otherwise it is the system's error text.
        EXPECT_EQ(WriteProbeLog(e, r, ProbeKind::Ping, dir.path(), now), c.why);
    }

    // A real full disk: a small tmpfs of this test's own (root, a mount namespace).
    if (!testsupport::IsRoot() || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // The skip ends only the rest of this test; the table above has already run. The private
        // remount before it keeps the tmpfs from spreading to the mounts of the host.
        GTEST_SKIP() << "a full tmpfs needs root";
    }
    const std::filesystem::path small = dir / "small";
    std::filesystem::create_directory(small);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k"), 0);
    {
        // The inner scope closes the stream, so the filler is flushed before logging starts and no
        // open handle holds its space once it is removed.
        std::ofstream filler(small / "filler", std::ios::binary);
        filler << std::string(4096, 'f');
    }
    CAERecord e = Entity();
    std::string why;
    size_t lines = 0;
    for (; lines < 10000 && why.empty(); ++lines) why = WriteProbeLog(e, r, ProbeKind::Ping, small, now);
    EXPECT_EQ(why, "No space left on device");
    const std::string written = testsupport::ReadFile(e.sessionLogPath);
    const std::string line = ProbeLogLine(ProbeKind::Ping, e, r, LocalTime(r)) + "\r\n";
    // The 4 is the two line ends of the headers.
    const size_t header = std::string(kPingLogHeader).size() + std::string(kEchoLogHeader).size() + 4;
    ASSERT_GT(written.size(), header);
    // Each line comes from the same result and so has the same length; any remainder after the
    // headers would be part of a line.
    EXPECT_EQ((written.size() - header) % line.size(), 0u) << "a line cut short stayed";
    EXPECT_EQ(written.substr(written.size() - line.size()), line);
    // Room again: the next line is written.
    std::filesystem::remove(small / "filler");
    EXPECT_EQ(WriteProbeLog(e, r, ProbeKind::Ping, small, now), "");
    EXPECT_EQ(testsupport::ReadFile(e.sessionLogPath).size(), written.size() + line.size());
    ::umount(small.c_str());
}

TEST(ProbeLogTest, FolderRules) {
    EXPECT_EQ(StripTrailingSlashes("/var/log//"), "/var/log");
    EXPECT_EQ(StripTrailingSlashes("/"), "/");
    // The root keeps one slash, since stripping all of them would leave an empty path.
    EXPECT_EQ(StripTrailingSlashes("//"), "/");
    EXPECT_EQ(StripTrailingSlashes(""), "");

    testsupport::TempDir dir;
    const auto program = dir / "bin";
    std::filesystem::create_directories(program);
    // Without a "log" folder beside it, the program's own folder is the answer; once that
    // subfolder exists, it is preferred.
    EXPECT_EQ(DefaultLogFolder(program, dir / "data"), program);
    std::filesystem::create_directories(program / "log");
    EXPECT_EQ(DefaultLogFolder(program, dir / "data"), program / "log");
    // Root may write regardless of permission bits, so the read-only folder proves something only
    // for other users. For them the choice falls to the data folder, which is created along with
    // its missing parents.
    if (!testsupport::IsRoot()) {
        std::filesystem::permissions(program / "log", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(DefaultLogFolder(program, dir / "data"), dir / "data" / "orlinth" / "log");
        EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / "orlinth" / "log"));
    }
}

}  // namespace
