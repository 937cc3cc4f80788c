// The history's reading of session logs and its series, from the log format.
#include "pacswatch/app/HistoryLog.h"

#include <gtest/gtest.h>

#include "testsupport/Oracle.h"

namespace {

// Builds session-log text in memory, parses it into a HistoryLog and checks the window title, the
// runs of the average and the performance and availability series derived from it. A last test
// fills a temporary folder with file names and checks which are listed for one GUID. Both header
// lines stand first in the parsed texts; a lone cut-off "Ping:IP" line makes the parse return
// false.
const std::string kHeader =
    "Ping:IP,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message\r\n"
    "Echo:IP,Port,AE,CallingAE,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message\r\n";

// The message "x, y" holds a comma itself, so the last field must take the rest of the line. Keep
// second at 49 or less for a valid time.
std::string PingLine(int second, int average, int received = 1) {
    return "Ping:10.0.0.5,2026-12-14 09:00:" + std::to_string(10 + second) + ",3," + std::to_string(received) + "," +
           std::to_string(average) + "," + std::to_string(average) + "," + std::to_string(average) + ",x, y\r\n";
}

TEST(HistoryLogTest, RunsOfTheAverage) {
    HistoryLog log;
    ASSERT_TRUE(ParseHistoryLog(kHeader + PingLine(0, 10) + PingLine(1, 0) + PingLine(2, -1, 0) + PingLine(3, 12) + PingLine(4, 15), log));
    ASSERT_EQ(log.ping.size(), 5u);
    EXPECT_TRUE(log.echo.empty());
    EXPECT_EQ(HistoryTitle(log), "History - Ping 10.0.0.5 (2026-12-14 09:00:10 - 2026-12-14 09:00:14) ;");
    // With perfect 10 and worst 20, an average of 12 scores (20 - 12) / (20 - 10) = 80, and 0 is
    // capped at 100. The -1 splits the runs; 0 does not.
    const HistorySeries s = BuildSeries(log.ping, 10, 20);
    ASSERT_EQ(s.averageRuns.size(), 2u);
    EXPECT_EQ(s.averageRuns[0].first, 0u);
    EXPECT_EQ(s.averageRuns[0].count, 2u);
    EXPECT_EQ(s.averageRuns[1].first, 3u);
    EXPECT_EQ(s.averageRuns[1].count, 2u);
    EXPECT_EQ(s.performance, (std::vector<double>{100, 100, 0, 80, 50}));
    // One reply out of three sent still counts as 1, not as a third.
    EXPECT_EQ(s.availability, (std::vector<double>{1, 1, 0, 1, 1}));
    EXPECT_FALSE(BuildSeries(log.ping, 10, -1).hasPerformance);
}

TEST(HistoryLogTest, TolerantReading) {
    HistoryLog log;
    EXPECT_FALSE(ParseHistoryLog("Ping:IP\r\n", log));
    ASSERT_TRUE(ParseHistoryLog(kHeader, log));
    EXPECT_EQ(HistoryTitle(log), "History - ");
    // Foreign lines are skipped; a line short of fields ends the reading.
    ASSERT_TRUE(ParseHistoryLog(kHeader + "Note: hello\r\n" + "Echo:1.2.3.4,104,2026-01-02 03:04:05,1,1,5,6,7,\r\n" +
                                    "Ping:1.2.3.4,2026-01-02 03:04:06,1,1,5\r\n" + PingLine(0, 1),
                                log));
    // Echo lines carry no AE or CallingAE value although the header names both, so the average is
    // the seventh field.
    EXPECT_EQ(log.echo.size(), 1u);
    EXPECT_TRUE(log.ping.empty());
    EXPECT_EQ(log.echo[0].average, 6);
    EXPECT_EQ(HistoryTitle(log), "History - Echo 1.2.3.4:104 (2026-01-02 03:04:05 - 2026-01-02 03:04:05) ;");
}

TEST(HistoryLogTest, ListsOnlyLogNames) {
    testsupport::TempDir dir;
    ProbeGuid guid{};
    guid[15] = 0xAB;
    const std::string prefix = "00000000-0000-0000-0000-0000000000AB-";
    for (const std::string& name : {prefix + "261214090000.log", prefix + "091231235959.log", prefix + "26121409000a.log",
                                    prefix + "2612140900001.log", std::string("00000000-0000-0000-0000-0000000000AC-261214090000.log")}) {
        testsupport::WriteFile(dir / name, kHeader);
    }
    // A folder is left out even when its name fits the pattern.
    std::filesystem::create_directory(dir / (prefix + "261214090001.log"));
    const auto files = ListHistoryLogs(dir.path(), guid);
    ASSERT_EQ(files.size(), 2u);
    // The 2009 log was written second but is listed first: the order is by time.
    EXPECT_EQ(files[0].label, "09/12/31 23:59:59");
    EXPECT_EQ(files[1].label, "26/12/14 09:00:00");
}

}  // namespace
