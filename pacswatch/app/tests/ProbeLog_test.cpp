// The session probe log: names, header and lines, written by hand from the log format.
#include "pacswatch/app/ProbeLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "testsupport/Oracle.h"

namespace {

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

CProbeResult At(std::tm local) {
    CProbeResult r;
    r.time = std::chrono::system_clock::from_time_t(std::mktime(&local));
    return r;
}

CAERecord Entity() {
    CAERecord e;
    for (size_t i = 0; i < e.guid.size(); ++i) e.guid[i] = static_cast<uint8_t>(0x10 + i);
    e.ip = (10u << 24) | 5u;
    e.port = 11112;
    return e;
}

TEST(ProbeLogTest, NameAndLines) {
    const auto name = ProbeLogName("/logs", Entity().guid, Moment(2026, 3, 4, 5, 6, 7));
    EXPECT_EQ(name.string(), "/logs/10111213-1415-1617-1819-1A1B1C1D1E1F-260304050607.log");
    EXPECT_EQ(name.filename().string().size(), 53u);

    const std::tm t = Moment(2026, 12, 31, 23, 59, 58);
    CProbeResult r = At(t);
    r.sent = 4;
    r.received = 0;
    r.errorText = "Request Timed Out, again";
    EXPECT_EQ(ProbeLogLine(ProbeKind::Ping, Entity(), r, t), "Ping:10.0.0.5,2026-12-31 23:59:58,4,0,-1,-1,-1,Request Timed Out, again");
    r.received = 4;
    r.minimum = 1;
    r.average = 2;
    r.maximum = 3;
    r.errorText.reset();
    EXPECT_EQ(ProbeLogLine(ProbeKind::Echo, Entity(), r, t), "Echo:10.0.0.5,11112,2026-12-31 23:59:58,4,4,1,2,3,");
}

TEST(ProbeLogTest, SessionFiles) {
    testsupport::TempDir dir;
    const std::tm now = Moment(2026, 1, 2, 3, 4, 5);
    CProbeResult r = At(now);
    r.sent = 1;
    r.received = 1;
    r.minimum = r.average = r.maximum = 7;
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
    EXPECT_EQ(e.sessionLogPath, (dir / "10111213-1415-1617-1819-1A1B1C1D1E1F-260102030405.log").string());
    EXPECT_EQ(testsupport::ReadFile(e.sessionLogPath), header + ping + echo);

    // Deleted between two results: made again under the same name, with its header.
    std::filesystem::remove(e.sessionLogPath);
    WriteProbeLog(e, r, ProbeKind::Echo, dir.path(), Moment(2026, 1, 2, 9, 9, 9));
    EXPECT_EQ(testsupport::ReadFile(e.sessionLogPath), header + echo);

    // A second run started in the same second appends without a header.
    CAERecord again = Entity();
    WriteProbeLog(again, r, ProbeKind::Ping, dir.path(), now);
    EXPECT_EQ(again.sessionLogPath, e.sessionLogPath);
    EXPECT_EQ(testsupport::ReadFile(e.sessionLogPath), header + echo + ping);

    // A folder that does not exist: nothing written, nothing created.
    CAERecord lost = Entity();
    WriteProbeLog(lost, r, ProbeKind::Ping, dir / "none", now);
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST(ProbeLogTest, FolderRules) {
    EXPECT_EQ(StripTrailingSlashes("/var/log//"), "/var/log");
    EXPECT_EQ(StripTrailingSlashes("/"), "/");
    EXPECT_EQ(StripTrailingSlashes("//"), "/");
    EXPECT_EQ(StripTrailingSlashes(""), "");

    testsupport::TempDir dir;
    const auto program = dir / "bin";
    std::filesystem::create_directories(program);
    EXPECT_EQ(DefaultLogFolder(program, dir / "data"), program);
    std::filesystem::create_directories(program / "log");
    EXPECT_EQ(DefaultLogFolder(program, dir / "data"), program / "log");
    if (!testsupport::IsRoot()) {
        std::filesystem::permissions(program / "log", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(DefaultLogFolder(program, dir / "data"), dir / "data" / "orlinth" / "log");
        EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / "orlinth" / "log"));
    }
}

}  // namespace
