// The running summary against MergeFilteredReport applied report by report: after every report
// of long pseudo-random runs the two documents are the same text, for each kind of filter and
// titles; and once merged, the summary keeps its nodes instead of being written anew.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "analyser/statistics/ReportMerge.h"
#include "analyser/statistics/RunningSummary.h"
#include "analyser/statistics/tests/StatisticsTestSupport.h"

using namespace sttest;

namespace {

// Reports as the builder lays them out (indenting text nodes) or compact, with the quirks the
// merge must carry through: intervals out of order, overlapping, touching, ending before they
// start; missing or unreadable start times; classes, categories and value sets coming and going;
// now and then a report without the way back or to another peer.
class ReportMaker {
public:
    // mt19937 gives the same numbers for a seed on every platform, so a failing seed shown by the
    // trace can be run again as it was. Each draw shifts the ones after it: adding, removing or
    // reordering a Pick changes the rest of that seed's reports.
    explicit ReportMaker(uint32_t seed) : random_(seed) {}

    // Builds one report as text. clock_ and first_ carry over from call to call, so a report
    // depends on how many came before it as well as on the seed.
    std::string Next() {
        const bool indent = Pick(2) == 0;
        const std::string t1 = indent ? "\n\t\t" : "", t2 = indent ? "\n\t\t\t" : "";
        // Moves on by 0 to 3 seconds and never goes back, so neighbouring reports may share a
        // second, while over a run the time still rises.
        clock_ += Pick(4);
        std::string s = "<?xml version=\"1.0\"?>\n<DICOMStatistics CreatedBy=\"Sondrel Version 2.00\">";
        s += indent ? "\n\t<Association>" : "<Association>";
        if (Pick(6) != 0) s += t1 + "<Title>NewCreated</Title>";
        // One report in eight has no start time and one in eight has text that is no number. The
        // other six cases give a time up to 29 seconds before the clock, so start times also run
        // backwards between reports.
        switch (Pick(8)) {
            case 0: break;
            case 1: s += t1 + "<StartTime>abc</StartTime>"; break;
            default: s += t1 + "<StartTime>" + std::to_string(clock_ - Pick(30)) + "</StartTime>";
        }
        // The first one always has both ways to the peer the merge looks for.
        const std::string peer = Pick(20) == 0 && !first_ ? "10.0.0.9" : "10.0.0.2";
        // Two caller addresses with three ports each give up to six remote ends, so one run mixes
        // repeated pairs with new ones.
        const std::string caller = Pick(3) == 0 ? "10.0.0.3" : "10.0.0.1";
        // The draw comes before the test of first_, so the first report uses up as many numbers
        // here as a later one. Port 105 sets apart the rows that filter on 104 from the row with
        // port 0.
        const std::string port = Pick(10) == 0 && !first_ ? "105" : "104";
        const std::string callerPort = std::to_string(5000 + Pick(3));
        s += Peer(t1, t2, caller, callerPort, peer, port);
        // The way back swaps both ends of the first direction. It is left out in about one report
        // in 25, but not in the first, which becomes the base of everything merged later.
        if (Pick(25) != 0 || first_) s += Peer(t1, t2, peer, port, caller, callerPort);
        first_ = false;
        s += indent ? "\n\t</Association>\n</DICOMStatistics>\n" : "</Association></DICOMStatistics>\n";
        return s;
    }

private:
    // Gives 0 to n - 1, so n must not be 0. A plain remainder is used because the results of the
    // standard distributions differ between library implementations, which would make a seed mean
    // different reports.
    uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

    std::string Interval(const std::string& lead) {
        // Mostly after what came before, sometimes well before it.
        const uint32_t s1 = Pick(12) == 0 ? clock_ - Pick(40) : clock_ + Pick(3);
        // Both microsecond values stay within 0 to 999999. Zero is drawn more often than chance
        // would give, so that bounds on a full second occur.
        const uint32_t u1 = Pick(4) == 0 ? 0 : Pick(1000000);
        // The end lies 0 to 2 seconds on. With the same second, equal microseconds give an
        // interval of no length, and a smaller u2 gives one that ends before it starts, apart from
        // the case forced below.
        uint32_t s2 = s1 + Pick(3), u2 = Pick(4) == 0 ? u1 : Pick(1000000);
        if (Pick(30) == 0) s2 = s1 - 1;  // ends before it starts
        std::string item = lead + "<Item><StartSecond>" + std::to_string(s1) + "</StartSecond><StartMicrosecond>" +
                           std::to_string(u1) + "</StartMicrosecond><EndSecond>" + std::to_string(s2) +
                           "</EndSecond><EndMicrosecond>" + std::to_string(u2) + "</EndMicrosecond></Item>";
        // Replaces the finished item only after its numbers are drawn. The lone second 5 lies far
        // before a clock that starts at 1000.
        if (Pick(40) == 0) item = lead + "<Item><StartSecond>5</StartSecond></Item>";  // incomplete
        return item;
    }

    // Writes one direction of the traffic. Next calls it twice with the ends swapped, and bytes,
    // intervals and classes are drawn separately for each direction.
    std::string Peer(const std::string& t1, const std::string& t2, const std::string& from, const std::string& fromPort,
                     const std::string& to, const std::string& toPort) {
        std::string s = t1 + "<PeerToPeer>" + t2 + "<FromIP>" + from + "</FromIP>" + t2 + "<FromPort>" + fromPort +
                        "</FromPort>" + t2 + "<ToIP>" + to + "</ToIP>" + t2 + "<ToPort>" + toPort + "</ToPort>" + t2 +
                        "<Bytes>" + std::to_string(Pick(100000)) + "</Bytes>" + t2 + "<Time>1.000000</Time>";
        const uint32_t intervals = Pick(5);
        // With no intervals, one direction in ten still gets an empty TimeSequence, so the merge
        // meets both an empty and an absent element.
        if (intervals > 0 || Pick(10) == 0) {
            s += t2 + "<TimeSequence>";
            // The tab is added in the compact layout too, so even those reports have whitespace
            // text in front of each interval.
            for (uint32_t i = 0; i < intervals; ++i) s += Interval(t2 + "\t");
            s += t2 + "</TimeSequence>";
        }
        static const char* const kClasses[] = {"Storage", "Find", "Echo"};
        // The last value reads O'"<& once parsed. It needs escaping when written, and it holds
        // both kinds of quote, which no single XPath 1.0 string literal can.
        static const char* const kModalities[] = {"CT", "MR", "US", "O&apos;\"&lt;&amp;"};
        for (const char* name : kClasses) {
            // Each class is missing from about a third of the directions. Those present keep the
            // order of the table.
            if (Pick(3) == 0) continue;
            s += t2 + "<ServiceClass><Name>" + name + "</Name><StatisticsItems>";
            s += "<Item><Action>Count</Action><Tag>00080018</Tag><Label>Images</Label><Value>" +
                 std::to_string(1 + Pick(5)) + "</Value></Item>";
            if (Pick(2) == 0)
                s += std::string("<Item><Action>UniqCount</Action><Tag>00080060</Tag><Label>Modality</Label><Value>") +
                     kModalities[Pick(4)] + "</Value></Item>";
            if (Pick(2) == 0)
                s += "<Item><Action>AcumulateFrame</Action><Tag>00280008</Tag><Label>Frames</Label><Value>" +
                     std::to_string(Pick(9)) + "</Value></Item>";
            s += "</StatisticsItems>";
            // This modality is drawn apart from the one in the class's own items, so the two may
            // differ within one class.
            if (Pick(2) == 0)
                s += std::string("<Category><CategoryTags><Item><Tag>00080060</Tag><Value>") + kModalities[Pick(4)] +
                     "</Value><Label>Modality</Label></Item></CategoryTags><StatisticsItems><Item><Action>Count</Action>"
                     "<Tag>00080018</Tag><Label>Images</Label><Value>1</Value></Item></StatisticsItems></Category>";
            s += "</ServiceClass>";
        }
        return s + t1 + "</PeerToPeer>";
    }

    std::mt19937 random_;
    // Starting at 1000 keeps the unsigned subtractions above from wrapping: the furthest step back
    // is 39 seconds and one more, to 960.
    uint32_t clock_ = 1000;
    bool first_ = true;
};

}  // namespace

TEST(RunningSummary, EveryStepEqualsMergingReportByReport) {
    struct Row {
        const char* port;
        const char* current;
        const char* summary;
    } rows[] = {
        {"104", "Current", "Summary"},  // the live run
        {"0", "Current", "Summary"},    // any port
        {"104", "", ""},                // a peer's report on the statistics page
        {"104", "", "Summary"},
        {"104", "Summary", "Summary"},  // merged anew every time
        {"104", "Current", ""},
    };
    for (const Row& row : rows) {
        // Each row sees the same three report sequences, because a sequence depends only on the
        // seed. A difference between rows therefore comes from the port and titles.
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::string(row.port) + " '" + row.current + "' '" + row.summary + "' seed " +
                         std::to_string(seed));
            ReportMaker maker(seed);
            statistics::RunningSummary running("10.0.0.2", row.port, row.current, row.summary);
            std::optional<xml::Document> expected;
            int merged = 0;
            for (int i = 0; i < 120; ++i) {
                const std::string text = maker.Next();
                // The text is parsed once for each side, so the expected summary and the running
                // one are built from separate documents.
                const xml::Document report = Parse(text);
                bool gives = true;
                // The first report becomes the expected summary as it stands, without a merge, and
                // Add has to accept it.
                if (!expected) {
                    expected = Parse(text);
                } else if (std::optional<xml::Document> next = statistics::MergeFilteredReport(
                               &*expected, &report, "10.0.0.2", row.port, row.current, row.summary)) {
                    // Replaced only when the merge gives a result; otherwise the old summary stays
                    // and Add has to return false.
                    expected = std::move(next);
                    ++merged;
                } else {
                    gives = false;
                }
                ASSERT_EQ(running.Add(Parse(text)), gives) << "report " << i << "\n" << text;
                ASSERT_TRUE(running.Document());
                ASSERT_EQ(running.Document()->ToString(), expected->ToString()) << "report " << i << "\n" << text;
            }
            // At most 119 of the 120 reports can merge. The floor of 80 keeps the test from
            // passing on a run in which the merge turned most of them down.
            EXPECT_GT(merged, 80);
        }
    }
}

TEST(RunningSummary, MergesInPlaceOnceMerged) {
    // Each report has one interval of 5 microseconds at the given second, matching its Time of
    // 0.000005, so the totals below can be worked out by hand.
    auto report = [](int second) {
        const std::string items = "<TimeSequence><Item><StartSecond>" + std::to_string(second) +
                                  "</StartSecond><StartMicrosecond>0</StartMicrosecond><EndSecond>" +
                                  std::to_string(second) + "</EndSecond><EndMicrosecond>5</EndMicrosecond></Item></TimeSequence>";
        return Parse("<DICOMStatistics><Association><StartTime>" + std::to_string(second) +
                     "</StartTime><PeerToPeer><FromIP>10.0.0.1</FromIP><FromPort>5000</FromPort><ToIP>10.0.0.2</ToIP>"
                     "<ToPort>104</ToPort><Bytes>10</Bytes><Time>0.000005</Time>" + items +
                     "</PeerToPeer><PeerToPeer><FromIP>10.0.0.2</FromIP><FromPort>104</FromPort><ToIP>10.0.0.1</ToIP>"
                     "<ToPort>5000</ToPort><Bytes>1</Bytes><Time>0.000000</Time></PeerToPeer></Association></DICOMStatistics>");
    };
    statistics::RunningSummary running("10.0.0.2", "104", "Current", "Summary");
    ASSERT_TRUE(running.Add(report(10)));
    ASSERT_TRUE(running.Add(report(20)));
    // Taken after the second report: the first is kept as it came, without a Title, so there is no
    // Summary association to find before a merge.
    const xml::Node first = running.Document()->SelectSingleNode("//Association[Title='Summary']//Item");
    ASSERT_TRUE(first);
    for (int i = 3; i <= 50; ++i) ASSERT_TRUE(running.Add(report(i * 10)));
    // The earliest interval is the node it was: nothing before the new ones was written again.
    EXPECT_EQ(running.Document()->SelectSingleNode("//Association[Title='Summary']//Item"), first);
    // 50 reports of 5 microseconds make 250 microseconds, and 50 times 10 bytes make 500. The
    // starts lie 10 seconds apart, so no intervals touch and all 50 remain separate items.
    EXPECT_EQ(Text(*running.Document(), "//Association[Title='Summary']/PeerToPeer[1]/Time"), "0.000250");
    EXPECT_EQ(Text(*running.Document(), "//Association[Title='Summary']/PeerToPeer[1]/Bytes"), "500");
    EXPECT_EQ(running.Document()->SelectNodes("//Association[Title='Summary']/PeerToPeer[1]/TimeSequence/Item").size(), 50u);
    // Current shows the latest report, whose second is 50 * 10.
    EXPECT_EQ(Text(*running.Document(), "//Association[Title='Current']/StartTime"), "500");

    // A report the merge cannot use leaves the summary as it was.
    const std::string before = running.Document()->ToString();
    EXPECT_FALSE(running.Add(Parse("<DICOMStatistics><Association/></DICOMStatistics>")));
    EXPECT_EQ(running.Document()->ToString(), before);
    running.Clear();
    EXPECT_EQ(running.Document(), nullptr);
}
