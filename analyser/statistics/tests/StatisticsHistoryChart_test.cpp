// What the history dialog shows: the file list, the rates of a hand-written history file, and
// the bar rule's cases, worked out by hand from the rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/statistics/StatisticsHistoryChart.h"
#include "analyser/statistics/tests/StatisticsTestSupport.h"
#include "testsupport/Oracle.h"

using namespace sttest;
using statistics::ChartPoint;

namespace {

// OLE dates count in days, so one second is 1/86400.
constexpr double kSecond = 1.0 / 86400.0;

// One closed interval as the history file holds it. The figures are strings so that a test can
// pass empty ones. The image count appears twice, for the whole class and for its modality
// category; the way back is fixed at 2048 bytes in 1 second.
std::string Interval(int start, const std::string& inBytes, const std::string& inTime, const std::string& images,
                     const std::string& modality) {
    const std::string s = std::to_string(start);
    return "<Association><Title>Summary</Title><StartTime>" + s +
           "</StartTime><PeerToPeer><FromIP>10.0.0.1</FromIP><FromPort>5000</FromPort><ToIP>10.0.0.2</ToIP>"
           "<ToPort>104</ToPort><Bytes>" + inBytes + "</Bytes><Time>" + inTime +
           "</Time><ServiceClass><Name>C-STORE</Name><StatisticsItems><Item><Action>Count</Action><Tag>00080018</Tag>"
           "<Label>Image</Label><Value>" + images + "</Value></Item></StatisticsItems><Category><CategoryTags><Item>"
           "<Tag>00080060</Tag><Value>" + modality + "</Value><Label>Modality</Label></Item></CategoryTags>"
           "<StatisticsItems><Item><Action>Count</Action><Tag>00080018</Tag><Label>Image</Label><Value>" + images +
           "</Value></Item></StatisticsItems></Category></ServiceClass></PeerToPeer><PeerToPeer><FromIP>10.0.0.2</FromIP>"
           "<FromPort>104</FromPort><ToIP>10.0.0.1</ToIP><ToPort>5000</ToPort><Bytes>2048</Bytes><Time>1.0</Time>"
           "</PeerToPeer></Association>";
}

// Wraps intervals in the three settings that the chart code reads. The default of 300 seconds
// matches the spacing used in the rates test.
xml::Document History(const std::string& port, const std::string& intervals, const std::string& sum = "300") {
    return Parse("<StatisticsHistory><FilterIP>10.0.0.2</FilterIP><FilterPort>" + port + "</FilterPort><SumInterval>" +
                 sum + "</SumInterval>" + intervals + "</StatisticsHistory>");
}

// The size check returns from this helper on a mismatch, which keeps the loop from reading past
// the shorter list. The tolerance of 1e-9 days is about 0.09 milliseconds, far below the
// one-second steps being tested.
void ExpectSeries(const std::vector<ChartPoint>& got, const std::vector<ChartPoint>& expected, const char* what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, expected[i].x, 1e-9) << what << " point " << i;
        EXPECT_NEAR(got[i].y, expected[i].y, 1e-9) << what << " point " << i;
    }
}

}  // namespace

TEST(StatisticsHistoryChart, ListsOnlyHistoryFiles) {
    testsupport::TempDir dir;
    // Two names fit, ten digits followed by .xml. The others fail by one thing each: a prefix, a
    // letter, nine digits or another extension. The content is no history at all, so the listing
    // goes by name alone.
    for (const char* name : {"0102030405.xml", "1231235959.xml", "sample0102030405.xml", "01020304a5.xml",
                             "010203040.xml", "0102030405.txt"})
        testsupport::WriteFile(dir / name, "<x/>");
    // The name fits but it is a folder, which must not be listed.
    std::filesystem::create_directory(dir / "0101010101.xml");
    const auto files = statistics::ListHistoryFiles(dir.path());
    ASSERT_EQ(files.size(), 2u);
    // The digits 0102030405 are read in pairs as month, day, hour, minute and second.
    EXPECT_EQ(files[0].display, "01/02 03:04:05");
    EXPECT_EQ(files[1].name, "1231235959.xml");
    EXPECT_TRUE(statistics::ListHistoryFiles(dir / "missing").empty());
}

TEST(StatisticsHistoryChart, RatesOfAHistoryFile) {
    std::string intervals;
    // The same rates occur in all 50 intervals, yet each may be listed only once.
    for (int i = 0; i < 50; ++i) intervals += Interval(1000 + 300 * i, "2048", "1.0", "3", "CT");
    const xml::Document history = History("0", intervals);
    const statistics::HistoryRates rates = statistics::ReadHistoryRates(history);
    // With port 0 the caption ends after the address and its colon; a real port would follow
    // there, as in the chart test.
    EXPECT_EQ(rates.caption, "Statistics History for 10.0.0.2:");
    std::vector<std::string> texts;
    for (const auto& r : rates.rates) texts.push_back(r.text);
    // The chart test picks its rates by index from this order: both directions together, in, out,
    // then the items of a class and those of its categories.
    EXPECT_EQ(texts, (std::vector<std::string>{"Byte(s)/sec", "In->Byte(s)/sec", "Out->Byte(s)/sec",
                                               "In->C-STORE->Image(s)/sec", "In->C-STORE->Modality:CT->Image(s)/sec"}));

    // A port that the file does not hold leaves only the rates that still select something.
    const statistics::HistoryRates none = statistics::ReadHistoryRates(History("105", intervals));
    // No direction in the file uses port 105, so not even the byte rates remain.
    EXPECT_TRUE(none.rates.empty());
    EXPECT_TRUE(statistics::ReadHistoryRates(Parse("<H><FilterIP/></H>")).rates.empty());
}

TEST(StatisticsHistoryChart, ChartsOfRates) {
    // Association rate: 2048 bytes in and 2048 out over 1 s each: 2 KB/sec over a 2-second bar.
    const xml::Document history = History("104", Interval(1000, "2048", "1.0", "3", "CT"));
    const statistics::HistoryRates rates = statistics::ReadHistoryRates(history);
    // Guards only the first index; the uses of 1 and 3 below rely on the list order checked in the
    // rates test.
    ASSERT_FALSE(rates.rates.empty());
    const double a = statistics::OleDateFromEpoch(1000);
    const statistics::HistoryChart all = statistics::ChartHistoryRate(history, rates, rates.rates[0]);
    // 4096 bytes in 2 seconds are 2048 bytes a second, drawn as 2. The bar starts at the
    // interval's start and is as wide as the transfer time, not as SumInterval.
    ExpectSeries(all.points, {{a, 2.0}, {a + 2 * kSecond, 2.0}}, "association");
    // The rate is listed in bytes, but the chart scales the values and its label follows.
    EXPECT_EQ(all.yLabel, "KB/sec");
    EXPECT_EQ(all.caption, "Statistics History for 10.0.0.2:104 (" + statistics::FormatOleDate(a) + " - " +
                               statistics::FormatOleDate(a + 2 * kSecond) + ")");
    // An item rate draws the value unchanged over the direction's time.
    const statistics::HistoryChart images = statistics::ChartHistoryRate(history, rates, rates.rates[3]);
    // The bar is one second wide, the time of the incoming direction alone, where the
    // association's bar took both.
    ExpectSeries(images.points, {{a, 3.0}, {a + kSecond, 3.0}}, "items");
    EXPECT_EQ(images.yLabel, "Image(s)/sec");
    // Without SumInterval nothing is drawn.
    const xml::Document noSum = History("104", Interval(1000, "2048", "1.0", "3", "CT"), "");
    // The rates were read from the other document; they only say what to select, so they can be
    // applied to this one.
    EXPECT_TRUE(statistics::ChartHistoryRate(noSum, rates, rates.rates[0]).points.empty());
    // Empty and non-positive figures add no bar.
    const xml::Document empty = History("104", Interval(1000, "", "0", "", "CT"));
    EXPECT_TRUE(statistics::ChartHistoryRate(empty, rates, rates.rates[1]).points.empty());
}

TEST(StatisticsHistoryChart, BarRule) {
    const double gap = 300 * kSecond;
    const double t = 40000.0;
    // before is the series so far, a the start of the new bar, h its height and seconds its width;
    // expected is the whole series afterwards.
    struct Row {
        const char* what;
        std::vector<ChartPoint> before;
        double a, h, seconds;
        std::vector<ChartPoint> expected;
    } rows[] = {
        {"first bar", {}, t, 2, 10, {{t, 2}, {t + 10 * kSecond, 2}}},
        {"gap of more than twice the interval",
         {{t, 2}, {t + 10 * kSecond, 2}},
         t + 611 * kSecond, 5, 10,
         {{t, 2}, {t + 10 * kSecond, 2}, {t + 11 * kSecond, 0}, {t + 610 * kSecond, 0}, {t + 611 * kSecond, 5},
          {t + 621 * kSecond, 5}}},
        {"starting at the last point: the mean, no second point there",
         {{t, 2}, {t + 10 * kSecond, 4}},
         t + 10 * kSecond, 6, 5,
         {{t, 2}, {t + 10 * kSecond, 5}, {t + 15 * kSecond, 6}}},
        {"before the first of several points: dropped", {{t, 2}, {t + 10 * kSecond, 2}}, t - kSecond, 9, 5,
         {{t, 2}, {t + 10 * kSecond, 2}}},
        {"overlapping", {{t, 1}, {t + 10 * kSecond, 1}}, t + 5 * kSecond, 2, 10,
         {{t, 1}, {t + 5 * kSecond, 3}, {t + 10 * kSecond, 3}, {t + 15 * kSecond, 2}}},
        {"inside", {{t, 1}, {t + 10 * kSecond, 1}}, t + 2 * kSecond, 2, 3,
         {{t, 1}, {t + 2 * kSecond, 3}, {t + 5 * kSecond, 3}, {t + 10 * kSecond, 1}}},
        {"before the only point", {{t, 1}}, t - 5 * kSecond, 2, 10,
         {{t - 5 * kSecond, 3}, {t, 3}, {t + 5 * kSecond, 2}}},
    };
    // In the gap row the last point is at 10 s and the bar starts at 611 s. Those 601 s exceed
    // twice 300, so zeros go in at 11 s and 610 s, one second inside the gap. In the row starting
    // at the last point, 4 and 6 average to 5.
    for (Row& row : rows) {
        // Changes the series in place, which is why the rows are not const. Where bars overlap the
        // heights add up: 1 and 2 give 3 from 5 s to 10 s, then the new bar goes on alone at 2
        // until 15 s.
        statistics::AddHistoryBar(row.before, row.a, row.h, row.seconds, gap);
        ExpectSeries(row.before, row.expected, row.what);
    }
}

TEST(StatisticsHistoryChart, NumbersAndDates) {
    // Reading stops at the first character that cannot belong to the number, and text that does
    // not begin with one gives 0.
    EXPECT_DOUBLE_EQ(statistics::ReadLeadingNumber("12.5 s"), 12.5);
    EXPECT_DOUBLE_EQ(statistics::ReadLeadingNumber("-3"), -3);
    EXPECT_DOUBLE_EQ(statistics::ReadLeadingNumber("x1"), 0);
    // Day 0 is 30 December 1899, so 2 is 1 January 1900. The fraction is the time of day: .5 is
    // noon and .25 is six in the morning.
    EXPECT_EQ(statistics::FormatOleDate(45292.5), "2024/01/01 12:00:00");
    EXPECT_EQ(statistics::FormatOleDate(2.25), "1900/01/01 06:00:00");
}
