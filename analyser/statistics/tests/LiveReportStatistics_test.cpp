// The parse thread's statistics driven as the thread drives them, on the associations of a real
// capture: reports handed over, the summary file, the history written at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/statistics/LiveReportStatistics.h"
#include "analyser/statistics/StatisticsReport.h"
#include "analyser/statistics/tests/StatisticsTestSupport.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using namespace sttest;

namespace {

// Keeps the title of each report handed over, in order, so the tests can check the hand-over.
class Recording : public statistics::LiveReportStatistics {
public:
    using LiveReportStatistics::LiveReportStatistics;
    std::vector<std::string> titles;

protected:
    void OnReportCreated(xml::Document report) override { titles.push_back(Text(report, "//Title")); }
};

}  // namespace

TEST(LiveReportStatistics, CountsAssociationsIntoSummaryAndHistory) {
    captest::LoadVRSource();
    captest::ExtractedCapture extracted;
    extracted.Load((testsupport::SourceDir() / "analyser/statistics/tests/data/traffic.pcap").string());
    ASSERT_EQ(extracted.associations.size(), 3u);

    testsupport::TempDir dir;
    statistics::LiveStatisticsOptions options;
    options.folders = {testsupport::SourceDir() / "data", {}};
    options.historyFolder = dir.path();
    options.filterAddress = "127.0.0.1";
    options.filterPort = "11211";
    // The run stays below this hour, so the history checked further down has to come from End.
    options.intervalSeconds = 3600;
    options.reportPath = dir / "STCsummary.xml";
    Recording live(options);
    std::vector<std::string> statuses;
    // The first callback collects the status texts by reference. The second one is asked whether
    // to stop; false lets reports through to OnReportCreated.
    capture::LiveStatisticsCalls calls{[&](std::string s) { statuses.push_back(std::move(s)); }, [] { return false; }};

    // The order is Begin, AddAssociation for each association, SaveSummary, then End, after which
    // the history can be loaded.
    ASSERT_TRUE(live.Begin(calls));
    int64_t bytes = 0;
    for (CCapturedAssociation* a : extracted.associations) {
        EXPECT_TRUE(live.AddAssociation(*a, calls));
        // The expected byte count is built apart from the class under test: the wire lengths of
        // the requestor's segments, summed over the three associations. Summary and history must
        // both show it for their first direction.
        for (const TcpSegment* s = a->connection->requestorChain; s; s = s->next) bytes += s->wireLength;
    }
    live.SaveSummary(calls);
    live.End(calls);

    EXPECT_EQ(live.titles, (std::vector<std::string>{"NewCreated", "NewCreated", "NewCreated"}));
    EXPECT_EQ(statuses.front(), "Initialized statitistics setting");
    EXPECT_EQ(statuses.back(), "Analyzing association: saved statistics history");
    xml::Document summary;
    ASSERT_TRUE(summary.Load(options.reportPath));
    EXPECT_EQ(Text(summary, "//Association[Title='Summary']/PeerToPeer[1]/Bytes"), std::to_string(bytes));
    // The summary carries one copy of an association next to the running sum, not one for each
    // association added.
    EXPECT_EQ(summary.SelectNodes("//Association[Title='Current']").size(), 1u);

    // A run shorter than one interval still leaves its history.
    xml::Document history;
    ASSERT_TRUE(history.Load(live.HistoryPath()));
    EXPECT_EQ(Texts(history, "/*/FilterIP"), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(Texts(history, "/*/Association/PeerToPeer[1]/Bytes"), (std::vector<std::string>{std::to_string(bytes)}));
    EXPECT_EQ(Texts(history, "/*/Association/PeerToPeer[1]/ServiceClass[Name='C-STORE']/StatisticsItems/Item[Action='Count']/Value"),
              (std::vector<std::string>{"4"}));
    const std::string name = live.HistoryPath().filename().string();
    EXPECT_EQ(name.size(), 14u);
}

TEST(LiveReportStatistics, WithoutSettingsBeginFailsAndStopSkipsTheHandOver) {
    testsupport::TempDir dir;
    statistics::LiveStatisticsOptions options;
    // This folder is never created in the fresh directory, so Begin finds no settings.
    options.folders = {dir / "empty", {}};
    options.historyFolder = dir.path();
    Recording none(options);
    capture::LiveStatisticsCalls calls;
    EXPECT_FALSE(none.Begin(calls));
    none.End(calls);  // after a failed Begin too
    // End leaves no history behind when Begin has failed.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    captest::LoadVRSource();
    captest::ExtractedCapture extracted;
    extracted.Load((testsupport::SourceDir() / "analyser/statistics/tests/data/traffic.pcap").string());
    options.folders = {testsupport::SourceDir() / "data", {}};
    options.filterAddress = "127.0.0.1";
    Recording stopping(options);
    // Stop is asked for from the start. AddAssociation still returns true, since stopping is no
    // failure; the hand-over is left out, so titles stays empty.
    capture::LiveStatisticsCalls stopped{{}, [] { return true; }};
    ASSERT_TRUE(stopping.Begin(stopped));
    EXPECT_TRUE(stopping.AddAssociation(*extracted.associations.front(), stopped));
    EXPECT_TRUE(stopping.titles.empty());
    stopping.End(stopped);
}
