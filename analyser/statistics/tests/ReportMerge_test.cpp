// Merging reports: one whole merged report against golden XML written from the layout rules,
// then the selection, summing, interval and category rules as tables of small hand-written
// reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/statistics/ReportMerge.h"
#include "analyser/statistics/tests/StatisticsTestSupport.h"

using namespace sttest;

namespace {

// Written without white space, unlike MergedInterval, so an item the merge has rewritten can be
// told from one given to it.
std::string Interval(int s1, int u1, int s2, int u2) {
    return "<Item><StartSecond>" + std::to_string(s1) + "</StartSecond><StartMicrosecond>" + std::to_string(u1) +
           "</StartMicrosecond><EndSecond>" + std::to_string(s2) + "</EndSecond><EndMicrosecond>" +
           std::to_string(u2) + "</EndMicrosecond></Item>";
}

// Indented as the merge writes a time sequence item.
std::string MergedInterval(int s1, int u1, int s2, int u2) {
    return "\n\t\t\t\t<Item>\n\t\t\t\t\t<StartSecond>" + std::to_string(s1) + "</StartSecond>\n\t\t\t\t\t<StartMicrosecond>" +
           std::to_string(u1) + "</StartMicrosecond>\n\t\t\t\t\t<EndSecond>" + std::to_string(s2) +
           "</EndSecond>\n\t\t\t\t\t<EndMicrosecond>" + std::to_string(u2) + "</EndMicrosecond>\n\t\t\t\t</Item>";
}

// Time is written as 0 whatever the intervals say, so a different Time in a merged report must
// have been worked out from the TimeSequence. Empty intervals leave the TimeSequence out
// altogether.
std::string P2P(const std::string& from, const std::string& fromPort, const std::string& to, const std::string& toPort,
                const std::string& bytes, const std::string& intervals, const std::string& classes = "") {
    std::string s = "<PeerToPeer><FromIP>" + from + "</FromIP><FromPort>" + fromPort + "</FromPort><ToIP>" + to +
                    "</ToIP><ToPort>" + toPort + "</ToPort><Bytes>" + bytes + "</Bytes><Time>0.000000</Time>";
    if (!intervals.empty()) s += "<TimeSequence>" + intervals + "</TimeSequence>";
    return s + classes + "</PeerToPeer>";
}

// An empty title or start leaves the element out rather than writing it empty, which the checks
// for missing titles and start times rely on.
std::string Assoc(const std::string& title, const std::string& start, const std::string& body) {
    std::string s = "<Association>";
    if (!title.empty()) s += "<Title>" + title + "</Title>";
    if (!start.empty()) s += "<StartTime>" + start + "</StartTime>";
    return s + body + "</Association>";
}

xml::Document Report(const std::string& associations) {
    return Parse("<DICOMStatistics CreatedBy=\"Sondrel Version 2.00\">" + associations + "</DICOMStatistics>");
}

// Writes one Value for each entry, so {""} gives an empty Value element and an empty list gives
// none.
std::string Item(const std::string& action, const std::string& tag, const std::vector<std::string>& values) {
    std::string s = "<Item><Action>" + action + "</Action><Tag>" + tag + "</Tag><Label>L</Label>";
    for (const std::string& v : values) s += "<Value>" + v + "</Value>";
    return s + "</Item>";
}

std::string Class(const std::string& name, const std::string& items, const std::string& categories = "") {
    return "<ServiceClass><Name>" + name + "</Name>" + (items.empty() ? "" : "<StatisticsItems>" + items + "</StatisticsItems>") +
           categories + "</ServiceClass>";
}

std::string Category(const std::vector<std::pair<std::string, std::string>>& tags, const std::string& items) {
    std::string s = "<Category><CategoryTags>";
    for (const auto& [tag, value] : tags) s += "<Item><Tag>" + tag + "</Tag><Value>" + value + "</Value><Label>M</Label></Item>";
    return s + "</CategoryTags><StatisticsItems>" + items + "</StatisticsItems></Category>";
}

std::optional<xml::Document> Merge(const xml::Document& a, const xml::Document& b, const char* port = "104",
                                   const char* current = "", const char* summary = "") {
    return statistics::MergeFilteredReport(&a, &b, "10.0.0.2", port, current, summary);
}

}  // namespace

TEST(ReportMerge, WholeMergedReportMatchesTheLayout) {
    const xml::Document a = Report(Assoc(
        "NewCreated", "200",
        P2P("10.0.0.1", "5000", "10.0.0.2", "104", "1200", Interval(10, 0, 12, 500000),
            Class("Storage", Item("Count", "00080018", {"2"}) + Item("UniqCount", "00080060", {"CT", "MR"}))) +
            P2P("10.0.0.2", "104", "10.0.0.1", "5000", "100", "")));
    // Held apart because the Current association must repeat it unchanged, with just the title
    // replaced.
    const std::string newAssociationBody =
        P2P("10.0.0.1", "5001", "10.0.0.2", "104", "300", Interval(12, 500000, 13, 0),
            Class("Storage", Item("Count", "00080018", {"1"}) + Item("UniqCount", "00080060", {"MR", "US"})) +
                Class("Echo", "")) +
        P2P("10.0.0.2", "104", "10.0.0.1", "5001", "40", Interval(13, 0, 13, 200000));
    const xml::Document b = Report(Assoc("NewCreated", "150", newAssociationBody));

    std::optional<xml::Document> merged = Merge(a, b, "104", "Current", "Summary");
    ASSERT_TRUE(merged);
    // Compared as one string, so white space counts: copied parts keep their compact form, while
    // elements the merge writes itself are indented. The summary's StartTime is the smaller of 200
    // and 150.
    const std::string expected =
        "<?xml version=\"1.0\"?>\n"
        "<?xml-stylesheet type=\"text/xsl\" href=\"statistics.xsl\"?>\n"
        "<!--PALINDOR created statistics report.-->\n"
        "<DICOMStatistics CreatedBy=\"Sondrel Version 2.00\">" +
        Assoc("Current", "150", newAssociationBody) + "\n\n\t\n\t\n\t" +
        "<Association>\n\t\t<Title>Summary</Title>\n\t\t<StartTime>150</StartTime>" +
        "\n\t\t<PeerToPeer>\n\t\t\t<FromIP>10.0.0.1</FromIP>\n\t\t\t<FromPort>x</FromPort>\n\t\t\t<ToIP>10.0.0.2</ToIP>"
        "\n\t\t\t<ToPort>104</ToPort>\n\t\t\t<Bytes>1500</Bytes>\n\t\t\t<Time>3.000000</Time>\n\t\t\t<TimeSequence>" +
        MergedInterval(10, 0, 13, 0) + "\n\t\t\t</TimeSequence>" +
        Class("Storage", Item("Count", "00080018", {"3"}) + Item("UniqCount", "00080060", {"CT", "MR", "US"})) +
        Class("Echo", "") + "\n\t\t</PeerToPeer>" +
        "\n\t\t<PeerToPeer>\n\t\t\t<FromIP>10.0.0.2</FromIP>\n\t\t\t<FromPort>104</FromPort>\n\t\t\t<ToIP>10.0.0.1</ToIP>"
        "\n\t\t\t<ToPort>x</ToPort>\n\t\t\t<Bytes>140</Bytes>\n\t\t\t<Time>0.200000</Time>\n\t\t\t<TimeSequence>" +
        MergedInterval(13, 0, 13, 200000) + "\n\t\t\t</TimeSequence>\n\t\t</PeerToPeer>" +
        "\n\t</Association>\n</DICOMStatistics>\n";
    EXPECT_EQ(merged->ToString(), expected);
}

TEST(ReportMerge, SelectionByAddressPortAndTitle) {
    const xml::Document a = Report(Assoc("", "100", P2P("10.0.0.1", "5000", "10.0.0.2", "104", "1", "") +
                                                        P2P("10.0.0.2", "104", "10.0.0.1", "5000", "2", "")));
    const xml::Document b = Report(Assoc("", "90", P2P("10.0.0.3", "5000", "10.0.0.2", "104", "10", "") +
                                                       P2P("10.0.0.2", "104", "10.0.0.3", "5000", "20", "")));
    const xml::Document noFrom = Report(Assoc("", "90", P2P("10.0.0.3", "5000", "10.0.0.2", "104", "10", "")));
    // A null report, an empty address and an empty port each give no merged report. Accepting any
    // port takes the text "0", not an empty one.
    EXPECT_FALSE(statistics::MergeFilteredReport(nullptr, &b, "10.0.0.2", "104", "", ""));
    EXPECT_FALSE(statistics::MergeFilteredReport(&a, &b, "", "104", "", ""));
    EXPECT_FALSE(statistics::MergeFilteredReport(&a, &b, "10.0.0.2", "", "", ""));
    EXPECT_FALSE(Merge(a, b, "105"));      // a port must equal the report's
    EXPECT_FALSE(Merge(a, noFrom));        // a direction missing
    std::optional<xml::Document> any = Merge(a, b, "0");
    ASSERT_TRUE(any);
    EXPECT_EQ(Texts(*any, "//PeerToPeer/FromIP"), (std::vector<std::string>{"x.x.x.x", "10.0.0.2"}));
    // 1 + 10 = 11 towards the watched host and 2 + 20 = 22 from it.
    EXPECT_EQ(Texts(*any, "//PeerToPeer/Bytes"), (std::vector<std::string>{"11", "22"}));
    EXPECT_EQ(Text(*any, "//StartTime"), "90");  // the earlier start
    EXPECT_EQ(any->SelectNodes("//Title").size(), 0u);

    // Neither report has a start time: the summary has none.
    const xml::Document c = Report(Assoc("", "", P2P("10.0.0.1", "5000", "10.0.0.2", "104", "1", "") +
                                                     P2P("10.0.0.2", "104", "10.0.0.1", "5000", "2", "")));
    // One document can stand on both sides, since the merge leaves its inputs unchanged.
    std::optional<xml::Document> noStart = Merge(c, c);
    ASSERT_TRUE(noStart);
    EXPECT_EQ(noStart->SelectNodes("//StartTime").size(), 0u);

    // Under the summary title, a direction found only under "Current" is still used.
    const xml::Document current = Report(Assoc("Current", "100", P2P("10.0.0.1", "5000", "10.0.0.2", "104", "5", "") +
                                                                     P2P("10.0.0.2", "104", "10.0.0.1", "5000", "6", "")));
    std::optional<xml::Document> fromCurrent = Merge(current, a, "104", "Current", "Summary");
    ASSERT_TRUE(fromCurrent);
    // 5 + 1 = 6 towards the host and 6 + 2 = 8 from it.
    EXPECT_EQ(Texts(*fromCurrent, "//Association[Title='Summary']/PeerToPeer/Bytes"),
              (std::vector<std::string>{"6", "8"}));
}

TEST(ReportMerge, RunningSummaryCountsEachAssociationOnce) {
    // The live run merges every new report into the last merged one: the "Current" copy must
    // not be counted again, so the summary's bytes are the sums over the associations.
    auto report = [](int64_t bytes, int start) {
        // Gives each association its own one-second interval, and a tenth of the bytes on the way
        // back.
        return Report(Assoc("NewCreated", std::to_string(start),
                            P2P("10.0.0.1", "5000", "10.0.0.2", "104", std::to_string(bytes),
                                Interval(start, 0, start + 1, 0)) +
                                P2P("10.0.0.2", "104", "10.0.0.1", "5000", std::to_string(bytes / 10), "")));
    };
    // Half of 4294967295 plus 1000 is 2147484647, just past the signed 32-bit limit. Three reports
    // of 1000000000 bring it to 5147484647, past the unsigned one; the way back goes from
    // 214748464 by 3 * 100000000 to 514748464.
    xml::Document summary = report(4294967295 / 2 + 1000, 10);  // sums pass 32 bits
    for (int i = 0; i < 3; ++i) {
        const xml::Document next = report(1000000000, 20 + i * 10);
        std::optional<xml::Document> merged = Merge(summary, next, "104", "Current", "Summary");
        ASSERT_TRUE(merged);
        // The merged report is the next round's first input, so from the second round on that
        // input holds both a Current and a Summary association. Adding up both would count the
        // Current one twice.
        summary = std::move(*merged);
    }
    EXPECT_EQ(Texts(summary, "//Association[Title='Summary']/PeerToPeer/Bytes"),
              (std::vector<std::string>{"5147484647", "514748464"})) << summary.ToString();
    // The four one-second intervals start at 10, 20, 30 and 40 and do not touch, so their lengths
    // add up to 4; the gaps do not count.
    EXPECT_EQ(Text(summary, "//Association[Title='Summary']/PeerToPeer[1]/Time"), "4.000000");
    EXPECT_EQ(Text(summary, "//Association[Title='Current']/StartTime"), "40");
    EXPECT_EQ(Text(summary, "//Association[Title='Summary']/StartTime"), "10");
    EXPECT_EQ(summary.SelectNodes("/DICOMStatistics/Association").size(), 2u);
}

TEST(ReportMerge, IntervalsUniteAndTouchingOnesJoin) {
    using V = std::vector<TimeSequenceItem>;
    // The rows are not const, since MergeIntervalLists changes both lists: first receives the
    // union in time order and second ends empty. In the bridging row 10.5 to 12.0001 overlaps both
    // 10 to 11 and 12 to 13, so the three become 10 to 13.
    struct Row {
        const char* what;
        V first, second, expected;
    } rows[] = {
        {"touching", {{10, 0, 12, 500000}}, {{12, 500000, 13, 0}}, {{10, 0, 13, 0}}},
        {"disjoint", {{10, 0, 11, 0}}, {{12, 0, 13, 0}}, {{10, 0, 11, 0}, {12, 0, 13, 0}}},
        {"inside", {{10, 0, 20, 0}}, {{12, 0, 13, 0}}, {{10, 0, 20, 0}}},
        {"overlap, second earlier", {{12, 0, 15, 0}}, {{10, 0, 13, 0}}, {{10, 0, 15, 0}}},
        {"bridging", {{10, 0, 11, 0}, {12, 0, 13, 0}}, {{10, 500000, 12, 100}}, {{10, 0, 13, 0}}},
        {"empty first", {}, {{1, 0, 2, 0}}, {{1, 0, 2, 0}}},
    };
    for (Row& row : rows) {
        statistics::MergeIntervalLists(row.first, row.second);
        // Fatal, so that the loop below cannot index past the end of a shorter result.
        ASSERT_EQ(row.first.size(), row.expected.size()) << row.what;
        for (size_t i = 0; i < row.expected.size(); ++i) {
            EXPECT_EQ(row.first[i].startSeconds, row.expected[i].startSeconds) << row.what;
            EXPECT_EQ(row.first[i].startMicroseconds, row.expected[i].startMicroseconds) << row.what;
            EXPECT_EQ(row.first[i].endSeconds, row.expected[i].endSeconds) << row.what;
            EXPECT_EQ(row.first[i].endMicroseconds, row.expected[i].endMicroseconds) << row.what;
        }
        EXPECT_TRUE(row.second.empty());
    }

    // Two disjoint intervals give their summed length; incomplete items are skipped.
    const xml::Document a = Report(Assoc("", "1", P2P("10.0.0.1", "5000", "10.0.0.2", "104", "1",
                                                      Interval(10, 0, 11, 0) +
                                                          "<Item><StartSecond>1</StartSecond><EndSecond>5</EndSecond></Item>") +
                                                      P2P("10.0.0.2", "104", "10.0.0.1", "5000", "1", "")));
    const xml::Document b = Report(Assoc("", "1", P2P("10.0.0.1", "5000", "10.0.0.2", "104", "1", Interval(12, 0, 13, 0)) +
                                                      P2P("10.0.0.2", "104", "10.0.0.1", "5000", "1", "")));
    std::optional<xml::Document> m = Merge(a, b);
    ASSERT_TRUE(m);
    // (11 - 10) + (13 - 12) = 2. The item without microseconds would have added another 4 seconds,
    // from 1 to 5.
    EXPECT_EQ(Text(*m, "//PeerToPeer[1]/Time"), "2.000000");
    EXPECT_EQ(m->SelectNodes("//PeerToPeer[1]/TimeSequence/Item").size(), 2u);
}

TEST(ReportMerge, ClassesCategoriesAndItems) {
    // The merge gives no report unless both directions are there, so each input needs this second
    // one although nothing in it is checked.
    const std::string back = P2P("10.0.0.2", "104", "10.0.0.1", "5000", "1", "");
    // The empty Count value tests the sum with no number to start from, and the CT category has a
    // partner in b. The category with empty CategoryTags has no key to match by.
    const xml::Document a = Report(Assoc(
        "", "1",
        P2P("10.0.0.1", "5000", "10.0.0.2", "104", "1", "",
            Class("Storage", Item("AcumulateFrame", "00280008", {"10"}) + Item("Count", "00080018", {""}),
                  Category({{"00080060", "CT"}}, Item("Count", "00080018", {"2"})) + "<Category><CategoryTags/></Category>")) +
            back));
    // Brings figures to add to the first report's, and new entries to append: the Sum item, the MR
    // category and the Find class.
    const xml::Document b = Report(Assoc(
        "", "1",
        P2P("10.0.0.1", "5000", "10.0.0.2", "104", "1", "",
            Class("Storage", Item("AcumulateFrame", "00280008", {"5"}) + Item("Count", "00080018", {"7"}) +
                                 Item("Sum", "00080018", {"1"}),
                  Category({{"00080060", "CT"}}, Item("Count", "00080018", {"1"})) +
                      Category({{"00080060", "MR"}}, Item("Count", "00080018", {"4"})) +
                      "<Category><CategoryTags/></Category>") +
                Class("Find", "")) +
            back));
    // Frames give 10 + 5 = 15, the empty count 0 + 7 = 7, and Sum keeps its 1. In the categories
    // CT gives 2 + 1 = 3 and MR keeps its 4.
    std::optional<xml::Document> m = Merge(a, b);
    ASSERT_TRUE(m);
    const std::string storage = "//PeerToPeer[1]/ServiceClass[Name='Storage']";
    EXPECT_EQ(Texts(*m, "//PeerToPeer[1]/ServiceClass/Name"), (std::vector<std::string>{"Storage", "Find"}));
    // Sums; a target Value that is empty counts as 0; an unknown action is appended once.
    EXPECT_EQ(Texts(*m, storage + "/StatisticsItems/Item/Value"), (std::vector<std::string>{"15", "7", "1"}));
    // Categories merge by their tag values; ones without tag items are always appended.
    EXPECT_EQ(Texts(*m, storage + "/Category/StatisticsItems/Item/Value"), (std::vector<std::string>{"3", "4"}));
    // One comes from each report: without a tag value to compare they stay apart.
    EXPECT_EQ(m->SelectNodes(storage + "/Category[not(CategoryTags/Item)]").size(), 2u);

    // Inputs are left as they were.
    EXPECT_EQ(Texts(a, "//StatisticsItems/Item/Value"), (std::vector<std::string>{"10", "", "2"}));
}
