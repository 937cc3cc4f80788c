// The dynamic statistics window's rules without a window: the capture filter, the chart items
// and the samples a report gives for them, the refresh policy, the adapter lines, the title;
// and the chart's and the slider's arithmetic.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "analyser/statistics/DynamicStatisticsRules.h"
#include "analyser/statistics/ScrollingChartLevels.h"

using namespace statistics;

namespace {

// Puts the first part in the top byte, in host order: Ip(10, 0, 0, 5) is 0x0A000005. Socket
// addresses need htonl on top of this.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// Uses EXPECT because gtest's fatal checks need a function returning void; a failed load is
// reported and the document still returned.
xml::Document Parse(const std::string& text) {
    xml::Document doc;
    EXPECT_TRUE(doc.LoadText(text));
    return doc;
}

// Positions matter here, since the chart codes are built from them: the nameless class sits at
// index 1 and puts the quoted one at index 2. The quoted name has both quote kinds, which no
// single XPath 1.0 string literal can hold.
const char* kSettings =
    "<StatisticsSetting>"
    "<ServiceClass><Name>C-STORE</Name><StatisticsItems>"
    "<Item><Tag>00080018</Tag><Label>Image</Label><Action>Count</Action><MaxSpeed>10.000000</MaxSpeed></Item>"
    "<Item><Tag>00080060</Tag><Label>Modality</Label><Action>UniqCount</Action></Item>"
    "<Item><Tag>00280008</Tag><Label>Frame</Label><Action>AcumulateFrame</Action><MaxSpeed>0</MaxSpeed></Item>"
    "</StatisticsItems></ServiceClass>"
    "<ServiceClass><Name></Name><StatisticsItems><Item><Label>Hidden</Label></Item></StatisticsItems></ServiceClass>"
    "<ServiceClass><Name>It's \"quoted\"</Name><StatisticsItems>"
    "<Item><Tag>00000100</Tag><Label>Msg</Label><Action>Count</Action></Item>"
    "</StatisticsItems></ServiceClass>"
    "</StatisticsSetting>";

// A report of one association between the watched host 10.0.0.2:104 and a peer 10.0.0.1:5000:
// 500 bytes in over 0.25 s, 150 out over 0.5 s; three images, two modalities, 16 frames in.
std::string Report(const std::string& inTime = "0.250000", const std::string& outTime = "0.500000") {
    // An empty inTime or outTime leaves an empty Time element in place. Only the incoming
    // direction has service classes.
    return "<DICOMStatistics><Association><Title>NewCreated</Title>"
           "<PeerToPeer><FromIP>10.0.0.1</FromIP><FromPort>5000</FromPort><ToIP>10.0.0.2</ToIP><ToPort>104</ToPort>"
           "<Bytes>500</Bytes><Time>" + inTime + "</Time>"
           "<ServiceClass><Name>C-STORE</Name><StatisticsItems>"
           "<Item><Action>Count</Action><Tag>00080018</Tag><Label>Image</Label><Value>3</Value></Item>"
           "<Item><Action>UniqCount</Action><Tag>00080060</Tag><Label>Modality</Label><Value>CT</Value><Value>MR</Value></Item>"
           "<Item><Action>AcumulateFrame</Action><Tag>00280008</Tag><Label>Frame</Label><Value>16</Value></Item>"
           "</StatisticsItems></ServiceClass>"
           "<ServiceClass><Name>It's \"quoted\"</Name><StatisticsItems>"
           "<Item><Action>Count</Action><Tag>00000100</Tag><Label>Msg</Label><Value>4</Value></Item>"
           "</StatisticsItems></ServiceClass></PeerToPeer>"
           "<PeerToPeer><FromIP>10.0.0.2</FromIP><FromPort>104</FromPort><ToIP>10.0.0.1</ToIP><ToPort>5000</ToPort>"
           "<Bytes>150</Bytes><Time>" + outTime + "</Time></PeerToPeer>"
           "</Association></DICOMStatistics>";
}

// Writes samples as "value/duration@series;" so that a list compares as one string. %g keeps six
// significant digits, which is why 650 / 0.75 = 866.666... is expected as 866.667.
std::string Samples(const std::vector<ChartSample>& samples) {
    std::string out;
    char text[80];
    for (const ChartSample& s : samples) {
        std::snprintf(text, sizeof text, "%g/%g@%d;", s.value, s.duration, s.series);
        out += text;
    }
    return out;
}

}  // namespace

TEST(DynamicStatisticsRules, CaptureFilterForTheWatchedHost) {
    struct Case {
        uint32_t ip;
        const char* port;
        const char* additional;
        bool exclude;
        std::vector<uint32_t> local;
        const char* filter;  // empty: refused
        const char* filterPort;
    };
    const uint32_t host = Ip(192, 168, 0, 1);
    const Case cases[] = {
        {host, "104", "", false, {}, "host 192.168.0.1 and tcp port 104", "104"},
        {host, " 104 ", "", false, {}, "host 192.168.0.1 and tcp port 104", "104"},
        {host, "104 or 6104", "", false, {}, "host 192.168.0.1 and tcp and (port 104 or 6104)", "0"},
        {host, "", "", false, {}, "host 192.168.0.1 and tcp", "0"},
        {host, "(104)", "", false, {}, "host 192.168.0.1 and tcp and (port (104))", "0"},
        {host, "", "not port 2002", false, {}, "host 192.168.0.1 and tcp and (not port 2002)", "0"},
        // Remote capture excluding the local adapters' addresses.
        {host, "104", "", true, {Ip(10, 0, 0, 5)}, "host 192.168.0.1 and tcp port 104 and (not host 10.0.0.5)", "104"},
        {host, "104", "", true, {Ip(10, 0, 0, 5), Ip(172, 16, 1, 2)},
         "host 192.168.0.1 and tcp port 104 and (not host 10.0.0.5 and not host 172.16.1.2)", "104"},
        {host, "104", "", true, {}, "host 192.168.0.1 and tcp port 104", "104"},
        {0, "104", "", false, {}, "", ""},
        {0xFFFFFFFFu, "104", "", false, {}, "", ""},
    };
    for (const Case& c : cases) {
        StatisticsFilterInput input;
        input.filterIp = c.ip;
        input.portText = c.port;
        input.additionalFilter = c.additional;
        input.excludeLocal = c.exclude;
        input.localAddresses = c.local;
        const std::optional<StatisticsFilter> f = BuildStatisticsFilter(input);
        if (c.filter[0] == 0) {
            EXPECT_FALSE(f) << c.ip;
            continue;
        }
        ASSERT_TRUE(f) << c.filter;
        EXPECT_EQ(f->filter, c.filter);
        EXPECT_EQ(f->filterPort, c.filterPort);
        EXPECT_EQ(f->filterAddress, "192.168.0.1");
    }
}

TEST(DynamicStatisticsRules, LocalAddressesSkipRemoteDevicesAndOtherFamilies) {
    const auto in = [](uint32_t host) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(host);
        return a;
    };
    sockaddr_in local = in(Ip(10, 0, 0, 5)), zero = in(0), remote = in(Ip(10, 9, 9, 9));
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    pcap_addr sixAddr{nullptr, reinterpret_cast<sockaddr*>(&six), nullptr, nullptr, nullptr};
    pcap_addr zeroAddr{&sixAddr, reinterpret_cast<sockaddr*>(&zero), nullptr, nullptr, nullptr};
    pcap_addr localAddr{&zeroAddr, reinterpret_cast<sockaddr*>(&local), nullptr, nullptr, nullptr};
    pcap_addr remoteAddr{nullptr, reinterpret_cast<sockaddr*>(&remote), nullptr, nullptr, nullptr};
    char remoteName[] = "rpcap://h/eth0", localName[] = "eth0";
    pcap_if remoteDevice{nullptr, remoteName, nullptr, &remoteAddr, 0};
    pcap_if localDevice{&remoteDevice, localName, nullptr, &localAddr, 0};
    EXPECT_EQ(LocalDeviceAddresses(&localDevice), (std::vector<uint32_t>{Ip(10, 0, 0, 5)}));
    EXPECT_TRUE(LocalDeviceAddresses(&remoteDevice).empty());
}

TEST(DynamicStatisticsRules, ChartItemsFromTheSettings) {
    const xml::Document settings = Parse(kSettings);
    const std::vector<ChartItem> items = BuildChartItems(&settings);
    std::vector<std::string> texts;
    std::vector<int32_t> data;
    for (const ChartItem& i : items) {
        texts.push_back(i.text);
        data.push_back(i.data);
    }
    // The class without a name is counted but not listed.
    EXPECT_EQ(texts, (std::vector<std::string>{"Byte(s)/Sec", "Byte(s)/Sec(In)", "Byte(s)/Sec(Out)", "C-STORE->Image(s)/sec",
                                               "C-STORE->Modality(s)/sec", "C-STORE->Frame(s)/sec",
                                               "It's \"quoted\"->Msg(s)/sec"}));
    // An item's code is its class index times 65536 plus its item index: Frame is 0 * 65536 + 2 =
    // 2 and Msg is 2 * 65536 + 0 = 131072. Leaving the nameless class out of the count would point
    // Msg at the wrong class.
    EXPECT_EQ(data, (std::vector<int32_t>{-1, -2, -3, 0, 1, 2, 2 * 65536}));
    EXPECT_EQ(BuildChartItems(nullptr).size(), 3u);
    // The result is a position in the list, not a code: Frame has code 2 but stands at position 5.
    // An unknown text falls back to the first entry.
    EXPECT_EQ(ChooseChartItem(items, "C-STORE->Frame(s)/sec"), 5u);
    EXPECT_EQ(ChooseChartItem(items, "gone"), 0u);

    EXPECT_EQ(ChartItemMaxSpeed(settings, 0).Text(), "10.000000");
    EXPECT_FALSE(ChartItemMaxSpeed(settings, 1));  // no MaxSpeed element
    EXPECT_EQ(ReadRate(ChartItemMaxSpeed(settings, 2).Text()), 0.0);
    EXPECT_FALSE(ChartItemMaxSpeed(settings, -1));
    EXPECT_EQ(RateText(12.5), "12.500000");
    EXPECT_EQ(ReadRate("abc"), 0.0);
}

// An item's value is its figure over the time of its direction, and the duration is that time.
// Three images in 0.25 s give 3 / 0.25 = 12, two modalities 8, 16 frames 64 and four messages 16.
// UniqCount gives a 0 for the direction without values, where the other items give no sample.
TEST(DynamicStatisticsRules, ChartSamplesOfOneAssociation) {
    const xml::Document settings = Parse(kSettings);
    const xml::Document report = Parse(Report());
    struct Case {
        int32_t data;
        const char* port;
        const char* samples;
    };
    const Case cases[] = {
        // Traffic: in 500 B / 0.25 s on series 0, out 150 B / 0.5 s on series 1, both together
        // 650 B / 0.75 s on series 1.
        {-2, "104", "2000/0.25@0;"},
        {-3, "104", "300/0.5@1;"},
        {-1, "104", "866.667/0.75@1;"},
        {-2, "0", "2000/0.25@0;"},
        {-2, "105", ""},  // another port: no figures
        // Items: counts in, nothing out (the outgoing direction has no class).
        {0, "104", "12/0.25@0;"},
        {1, "104", "8/0.25@0;0/0.5@1;"},  // UniqCount counts the values: none out
        {2, "0", "64/0.25@0;"},
        {2 * 65536, "104", "16/0.25@0;"},  // names with both quote kinds stay literal
        {65536, "104", ""},                // the class without items
    };
    for (const Case& c : cases)
        EXPECT_EQ(Samples(ChartSamples(report, c.data, &settings, "10.0.0.2", c.port)), c.samples) << c.data << " " << c.port;
    // An item code means nothing without the settings, which hold its class and label.
    EXPECT_EQ(Samples(ChartSamples(report, 0, nullptr, "10.0.0.2", "104")), "");
    // Port "0" accepts any port, yet the watched address must still be one end of the traffic.
    EXPECT_EQ(Samples(ChartSamples(report, -2, nullptr, "10.0.0.9", "0")), "");

    // A time of 0 gives no sample (no division by zero); without the incoming figures the
    // both-directions rate has none either.
    const xml::Document still = Parse(Report("0.000000", "0.000000"));
    for (int32_t data : {-1, -2, -3, 0, 1})
        EXPECT_EQ(Samples(ChartSamples(still, data, &settings, "10.0.0.2", "104")), "") << data;
    const xml::Document outOnly = Parse(Report("", "0.500000"));
    EXPECT_EQ(Samples(ChartSamples(outOnly, -1, &settings, "10.0.0.2", "104")), "");
    EXPECT_EQ(Samples(ChartSamples(outOnly, -3, &settings, "10.0.0.2", "104")), "300/0.5@1;");
}

TEST(DynamicStatisticsRules, RefreshAdapterLinesAndTitle) {
    // A new ReportRefresh has rate 0. OnResults is told whether there is a report file, and the
    // second flag of OnTimer says that a refresh is still busy.
    ReportRefresh refresh;
    // Rate 0: every result refreshes; rate 5: the timer refreshes once after results; negative:
    // never. Without a report file nothing happens.
    EXPECT_TRUE(refresh.OnResults(true));
    EXPECT_FALSE(refresh.OnResults(false));
    refresh.SetRate(5);
    EXPECT_FALSE(refresh.OnTimer(true, false));
    EXPECT_FALSE(refresh.OnResults(true));
    EXPECT_FALSE(refresh.OnResults(true));
    // A busy tick keeps the pending refresh for a later one. The two results above leave a single
    // refresh, which the next call uses up.
    EXPECT_FALSE(refresh.OnTimer(true, true));  // busy: later
    EXPECT_TRUE(refresh.OnTimer(true, false));
    EXPECT_FALSE(refresh.OnTimer(true, false));
    refresh.SetRate(-1);
    EXPECT_FALSE(refresh.OnResults(true));
    EXPECT_FALSE(refresh.OnTimer(true, false));

    struct Lines {
        size_t count;
        int32_t before[2];
        int32_t after[2];
        bool gather;
    };
    // Both indexes go up by one and wrap at the count, so with three adapters {1, 2} becomes {2,
    // 0}. In these rows gather is true exactly where the second index ends at 0.
    const Lines lines[] = {{1, {0, 1}, {0, 0}, true}, {2, {1, 0}, {0, 1}, false}, {3, {0, 1}, {1, 2}, false},
                           {3, {1, 2}, {2, 0}, true}, {3, {2, 0}, {0, 1}, false}};
    for (const Lines& l : lines) {
        int32_t index[2] = {l.before[0], l.before[1]};
        EXPECT_EQ(AdvanceAdapterLines(l.count, index), l.gather) << l.count;
        EXPECT_EQ(index[0], l.after[0]);
        EXPECT_EQ(index[1], l.after[1]);
    }

    // The title prints local time, so the zone is fixed first, and tzset makes the C library take
    // up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(DynamicStatisticsTitle(true, 1, 1700000000, 1700000065),
              "Dynamic Statistics (2023/11/14 22:13:20 -> 2023/11/14 22:14:25)");
    EXPECT_EQ(DynamicStatisticsTitle(false, 1, 0, 1700000065), "Dynamic Statistics And Text Dump (2023/11/14 22:14:25 ->)");
    EXPECT_EQ(ViewModeNames()[0], "Statistics and Text Dump");
    EXPECT_EQ(StatisticsActionNames()[3], "AcumulateFrame");
}

// Levels run from 1, the baseline, to 100, and values outside the range are held at these ends.
TEST(ScrollingChartLevels, LevelsTicksAndHolds) {
    ScrollingChartLevels chart;
    // Before any range: 0..1.
    EXPECT_EQ(chart.Level(1.0), 100);
    EXPECT_EQ(chart.Level(0.5), 51);
    chart.SetRange(0, 200);
    struct Level {
        double value;
        int32_t level;
    };
    for (const Level& l : {Level{200, 100}, Level{1000, 100}, Level{0, 1}, Level{-5, 1}, Level{100, 51}, Level{1, 2}})
        EXPECT_EQ(chart.Level(l.value), l.level) << l.value;
    chart.SetRange(5, 5);  // no width: no division, everything above is at the top
    EXPECT_EQ(chart.Level(6), 100);
    EXPECT_EQ(chart.Level(5), 1);

    chart.SetRange(0, 100);
    // The period is in milliseconds: with 1000 a tick is one second, so the 5-second sample below
    // covers five ticks.
    chart.SetPeriod(1000);
    // Nothing arrived: the baseline.
    EXPECT_EQ(chart.TakeLevel(0), 1);
    // Levels 20 and 41 within one tick: one point at 30.
    chart.AddSample(19, 0.5, 1);
    chart.AddSample(40, 0.5, 1);
    // (20 + 41) / 2 is 30.5 and comes out as 30.
    EXPECT_EQ(chart.TakeLevel(1), 30);
    // A 5-second sample holds its level for 5 further ticks, then the baseline.
    chart.AddSample(50, 5, 0);
    std::vector<int32_t> taken;
    for (int i = 0; i < 7; ++i) taken.push_back(chart.TakeLevel(0));
    // 0 is no level but means that the last one still holds, so a held point can be told from the
    // baseline 1.
    EXPECT_EQ(taken, (std::vector<int32_t>{51, 0, 0, 0, 0, 0, 1}));
    // A duration of 0 or less, or another series, adds nothing.
    chart.AddSample(50, 0, 0);
    chart.AddSample(50, -1, 0);
    chart.AddSample(50, 1, 2);
    EXPECT_EQ(chart.TakeLevel(0), 1);
    EXPECT_EQ(chart.TakeLevel(2), 1);

    // Y grows downwards, so level 100 is at 0. Level 1 at height 200 is at 200 * 99 / 100 = 198,
    // and 37 * 50 / 100 = 18.5 comes out as 19.
    EXPECT_EQ(LevelToY(100, 200), 0);
    EXPECT_EQ(LevelToY(1, 200), 198);
    EXPECT_EQ(LevelToY(50, 37), 19);
}

TEST(ScrollingChartLevels, SamplesFromAnotherThread) {
    ScrollingChartLevels chart;
    chart.SetRange(0, 100);
    // One thread feeds while the other takes, on both series. The sum depends on how they
    // interleave, so the test asks just for more than 0.
    std::thread feeder([&chart] {
        for (int i = 0; i < 2000; ++i) chart.AddSample(50, 0.001, i % 2);
    });
    int64_t taken = 0;
    for (int i = 0; i < 2000; ++i) taken += chart.TakeLevel(i % 2);
    feeder.join();
    EXPECT_GT(taken, 0);
    // Read after the join, when no more samples can come: the final series 0 sample either still
    // waits, giving 51, or has been taken, giving the baseline.
    const int32_t last = chart.TakeLevel(0);
    EXPECT_TRUE(last == 51 || last == 1) << last;
}

// Positions run the other way from chart levels: the high end of the range is 1 and the low end
// 100, with values outside held at the ends.
TEST(FloatSliderScale, PositionsAndValues) {
    FloatSliderScale slider{0, 20};
    struct Case {
        double value;
        int32_t position;
    };
    for (const Case& c : {Case{20, 1}, Case{25, 1}, Case{0, 100}, Case{-1, 100}, Case{10, 51}, Case{19, 6}, Case{19.9, 1}, Case{0.01, 100}})
        EXPECT_EQ(slider.Position(c.value), c.position) << c.value;
    // Counts back from position 99 in steps of 1/99 of the range: position 1 gives 20 * (99 - 1) /
    // 99, about 19.8.
    EXPECT_DOUBLE_EQ(slider.Value(1), 20.0 * 98 / 99);
    EXPECT_DOUBLE_EQ(slider.Value(99), 0.0);
    // No width: no division.
    FloatSliderScale flat{3, 3};
    EXPECT_EQ(flat.Position(4), 1);
    EXPECT_EQ(flat.Position(3), 100);
    EXPECT_DOUBLE_EQ(flat.Value(50), 0.0);
}
