// The dynamic statistics window on a real interface: a veth pair in a private network namespace,
// storescp on its near end watched by the filter host and port, echoscu and storescu sending from
// its far end, two-second history intervals, and tcpdump capturing the same interface for tshark,
// the oracle of the figures. Needs root; skips without it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "analyser/app/CDynamicStatistics.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/capture/tests/LiveCaptureTestSupport.h"
#include "analyser/statistics/StatisticsPageLogic.h"
#include "analyser/statistics/tests/TsharkTraffic.h"
#include "appframe/Boxes.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "core/CIniStore.h"
#include "testsupport/Oracle.h"
#include "testsupport/StoreScp.h"
#include "xml/XmlDocument.h"

namespace fs = std::filesystem;
using appframe::testkit::WaitFor;

namespace {

class NullView : public QLabel, public statistics::ReportView {
public:
    using QLabel::QLabel;
    void ShowHtml(const std::string& html, const std::filesystem::path&) override { setText(QString::fromStdString(html)); }
};

QPushButton* Button(QWidget* w, int id) { return w->findChild<QPushButton*>(QStringLiteral("id%1").arg(id)); }

class LiveStatistics : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::IsRoot()) GTEST_SKIP() << "live capture needs root (a private network namespace and capture rights)";
        // A network namespace of this thread's own, which starts every other one: nobody else's
        // traffic, and a veth pair nobody else sees.
        ASSERT_TRUE(livetest::EnterPrivateNetworkWithSys()) << "could not make a private network namespace";
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        captest::LoadVRSource();
    }
    void TearDown() override { CIniStore::Close(1); }
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(LiveStatistics, FiguresHistoryAndDumpOfLiveTraffic) {
    for (const char* d : {"in", "history", "dump", "program"}) fs::create_directories(dir_ / d);
    fs::copy_file(testsupport::SourceDir() / "data/statisticssetting.xml", dir_ / "program/statisticssetting.xml");
    fs::copy_file(testsupport::SourceDir() / "data/statisticshistory.xsl", dir_ / "program/statisticshistory.xsl");
    testsupport::WriteFile(dir_ / "sondrel.Ini",
                           "[General]\nStatisticsParser=" + (testsupport::SourceDir() / "data/statistics.xsl").string() +
                               "\nStatisticsHistory=" + (dir_ / "history").string() +
                               "\nStatisticsRefreshRate=0\nProbeAnalyzerThreadRate=0\nDynamicStatisticsInterval=2\n"
                               "DynamicStatisticsIntervalUnit=1\nDynamicStatisticType=0\n\n[DumpText]\nDumpToFolder=" +
                               (dir_ / "dump").string() + "\nMaxFiles=3\nMaxFileSize=1\nMaxChars=2000\n");
    CIniStore::Open(1, (dir_ / "sondrel.Ini").string(), {});
    // Both captures see the frames in one order when everything runs on one processor.
    const livetest::OneProcessor pinned;
    ASSERT_TRUE(pinned.ok());
    livetest::VethPeer veth("dsv0");
    ASSERT_TRUE(veth.ok()) << "could not make the veth pair";
    const std::string host = livetest::VethPeer::NearAddress();
    testsupport::StoreScpProcess scp({"-od", (dir_ / "in").string()}, dir_ / "scp.log");
    ASSERT_TRUE(scp.ready());
    const std::string port = std::to_string(scp.port());
    livetest::Tcpdump tcpdump(veth.device(), "host " + host + " and tcp port " + port, dir_ / "tcpdump.pcap",
                              dir_ / "tcpdump.log");
    ASSERT_TRUE(tcpdump.running());

    sondrel::DynamicStatisticsOptions options;
    options.folders = {dir_ / "program", dir_ / "user"};
    options.makeView = [](QWidget* parent, statistics::ReportView** view) {
        auto* v = new NullView(parent);
        *view = v;
        return v;
    };
    sondrel::CDynamicStatistics window(options);
    ASSERT_TRUE(window.IsLibraryLoaded()) << "libpcap is not installed";
    window.interfaceName = veth.device();
    in_addr near{};
    ASSERT_EQ(inet_pton(AF_INET, host.c_str(), &near), 1);
    window.filterIp = ntohl(near.s_addr);  // storescp's address on the veth pair
    window.filterPortText = port;
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Initialised(); }));
    Button(&window, 1190)->click();
    ASSERT_TRUE(WaitFor([&] { return !window.Idle(); }));
    ASSERT_EQ(window.interfaceName, veth.device());

    // Traffic over several intervals from the far end: an echo, then two stores of two files each,
    // the last one followed at once by another echo. One after the other, so that the window
    // analyses them in the order they start. The last store starts just after a whole second of
    // the capture clock, which leaves the echo nearly two seconds to start in the same interval;
    // on a loaded machine it may start later, and the expectations below follow the intervals
    // the frames' times give.
    const std::string sample = (testsupport::SourceDir() / "samples/sample.dcm").string();
    EXPECT_EQ(veth.Run({"echoscu", host, port}).exitCode, 0);
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        if (i == 1) {
            const auto now = std::chrono::system_clock::now();
            std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::milliseconds(5));
        }
        EXPECT_EQ(veth.Run({"storescu", host, port, sample, sample}).exitCode, 0);
    }
    EXPECT_EQ(veth.Run({"echoscu", host, port}).exitCode, 0);
    // The window reads the kernel's buffer with a time-out of a second: wait until tcpdump's file
    // holds the last frame of all four connections and the window has read as many frames.
    ASSERT_TRUE(livetest::WaitUntilClosed(dir_ / "tcpdump.pcap", 4));
    EXPECT_TRUE(livetest::WaitUntilRead(window, livetest::PcapFrames(dir_ / "tcpdump.pcap")));
    // Stop ends the parse thread at once and drops what it has not analysed yet: wait until it
    // has gone through all four associations and saved the summary of the last.
    ASSERT_TRUE(WaitFor([&] { return window.AnalysedAssociations() >= 4; }, 60000))
        << window.AnalysedAssociations() << " of 4 associations analysed";
    Button(&window, 1191)->click();
    ASSERT_TRUE(WaitFor([&] { return window.Idle() && !window.IsCapturing() && !window.IsParsing(); }, 20000));
    tcpdump.Stop();
    appframe::testkit::GrabToPng(&window, QStringLiteral("DynamicStatistics_Live"));

    // tshark's reading of tcpdump's capture, per connection (the far end's port): its time (the
    // later second of its two directions' first segments), bytes both ways and the commands sent
    // to the watched host.
    const std::string capture = (dir_ / "tcpdump.pcap").string();
    const std::vector<sttest::Segment> segments = sttest::TsharkSegments(capture);
    const auto commands = sttest::TsharkCommands(capture, scp.port());
    struct Connection {
        uint64_t firstIn = UINT64_MAX, firstOut = UINT64_MAX;
        int64_t toScp = 0, fromScp = 0;
        std::map<std::string, int> sent;
        uint64_t Second() const { return std::max(firstIn, firstOut) / 1000000; }
    };
    std::map<int, Connection> connections;
    for (const sttest::Segment& s : segments) {
        if (s.destinationPort == scp.port()) {
            Connection& c = connections[s.sourcePort];
            c.firstIn = std::min(c.firstIn, s.micros);
        } else if (s.sourcePort == scp.port()) {
            Connection& c = connections[s.destinationPort];
            c.firstOut = std::min(c.firstOut, s.micros);
        }
    }
    ASSERT_EQ(connections.size(), 4u);
    int64_t toScp = 0;
    for (auto& [peer, c] : connections) {
        c.toScp = sttest::TsharkBytes(segments, peer, scp.port());
        c.fromScp = sttest::TsharkBytes(segments, scp.port(), peer);
        toScp += c.toScp;
    }
    for (const auto& [key, count] : commands)
        if (std::get<1>(key) == scp.port() && connections.count(std::get<0>(key)) != 0)
            connections[std::get<0>(key)].sent[std::get<2>(key)] += count;
    EXPECT_GT(toScp, 0);

    // The summary the window shows at the end is the last interval's: the connections from the
    // last one that started an interval on (a connection whose whole start second is less than the
    // interval after that one's joins it), in the order they started, which is the order the
    // window analysed them.
    std::vector<const Connection*> order;
    for (const auto& [peer, c] : connections) order.push_back(&c);
    std::sort(order.begin(), order.end(), [](const Connection* a, const Connection* b) {
        return std::max(a->firstIn, a->firstOut) < std::max(b->firstIn, b->firstOut);
    });
    std::vector<const Connection*> last;
    for (const Connection* c : order) {
        if (last.empty() || c->Second() - last.front()->Second() >= 2) last.clear();
        last.push_back(c);
    }
    // The last store and echo, or, when the echo started two whole seconds or more after the
    // store (a loaded machine), the echo alone.
    ASSERT_TRUE(last.size() == 1u || last.size() == 2u) << last.size();
    if (last.size() == 1u) std::cerr << "the last echo started an interval of its own\n";
    int64_t lastTo = 0, lastFrom = 0;
    std::map<std::string, int> lastSent;
    for (const Connection* c : last) {
        lastTo += c->toScp;
        lastFrom += c->fromScp;
        for (const auto& [command, count] : c->sent) lastSent[command] += count;
    }
    EXPECT_EQ(lastSent["C-STORE-RQ"], last.size() == 2u ? 2 : 0);
    EXPECT_EQ(lastSent["C-ECHO-RQ"], 1);
    EXPECT_EQ(last.back()->sent.count("C-ECHO-RQ"), 1u);

    xml::Document report;
    ASSERT_TRUE(report.Load(window.ReportPath()));
    // An interval of one association is that association's own report ("NewCreated"); the
    // reports of two or more are merged into one titled "Summary".
    const std::string title = last.size() == 1u ? "NewCreated" : "Summary";
    const std::vector<xml::Node> toHost =
        report.SelectNodes("//Association[Title='" + title + "']/PeerToPeer[ToIP='" + host + "' and ToPort='" + port + "']");
    const std::vector<xml::Node> fromHost =
        report.SelectNodes("//Association[Title='" + title + "']/PeerToPeer[FromIP='" + host + "' and FromPort='" + port + "']");
    ASSERT_EQ(toHost.size(), 1u) << testsupport::ReadFile(window.ReportPath());
    ASSERT_EQ(fromHost.size(), 1u) << testsupport::ReadFile(window.ReportPath());
    EXPECT_EQ(toHost[0].SelectSingleNode("Bytes").Text(), std::to_string(lastTo));
    EXPECT_EQ(fromHost[0].SelectSingleNode("Bytes").Text(), std::to_string(lastFrom));
    const xml::Node stores = toHost[0].SelectSingleNode("ServiceClass[Name='C-STORE']/StatisticsItems/Item[Action='Count']/Value");
    if (lastSent["C-STORE-RQ"] != 0) {
        ASSERT_TRUE(stores);
        EXPECT_EQ(stores.Text(), std::to_string(lastSent["C-STORE-RQ"]));
    } else {
        EXPECT_FALSE(stores);
    }
    EXPECT_EQ(toHost[0].SelectNodes("ServiceClass[Name='C-ECHO']").size(), 1u);

    // The history: FilterIP, FilterPort and SumInterval first, then one Association per interval in
    // ascending start time, the last one included; together they hold every byte.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir_ / "history")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(testsupport::Run({"xmllint", "--noout", files[0].string()}).exitCode, 0);
    xml::Document history;
    ASSERT_TRUE(history.Load(files[0]));
    std::vector<std::string> names;
    for (xml::Node n : history.Root().Children(xml::NodeType::Element)) names.push_back(n.Name());
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ((std::vector<std::string>{names[0], names[1], names[2]}),
              (std::vector<std::string>{"FilterIP", "FilterPort", "SumInterval"}));
    EXPECT_EQ(history.SelectSingleNode("/*/FilterIP").Text(), host);
    EXPECT_EQ(history.SelectSingleNode("/*/FilterPort").Text(), port);
    int64_t previous = -1;
    int64_t bytes = 0;
    const std::vector<xml::Node> intervals = history.SelectNodes("/*/Association");
    EXPECT_GE(intervals.size(), 2u);
    for (xml::Node a : intervals) {
        const int64_t start = std::strtoll(a.SelectSingleNode("StartTime").Text().c_str(), nullptr, 10);
        EXPECT_GT(start, previous);
        previous = start;
        for (xml::Node b : a.SelectNodes("PeerToPeer[ToPort='" + port + "']/Bytes"))
            bytes += std::strtoll(b.Text().c_str(), nullptr, 10);
    }
    EXPECT_EQ(bytes, toScp);
    // The text dump.
    EXPECT_GT(fs::file_size(dir_ / "dump/log01.txt"), 0u);
}
