// The dynamic statistics window on a real interface: a private network namespace's loopback with
// storescp, echoscu and storescu as peers, two-second history intervals, and the window's own
// capture file read by tshark as the oracle of the figures. Needs root; skips without it.
#include <gtest/gtest.h>
#include <sched.h>

#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "analyser/app/CDynamicStatistics.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/statistics/StatisticsPageLogic.h"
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

uint64_t Sum(const std::string& lines) {
    uint64_t sum = 0;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) sum += std::strtoull(line.c_str(), nullptr, 10);
    return sum;
}

class LiveStatistics : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsupport::IsRoot()) return;
        // A private network namespace for this thread, which starts every other one: its own
        // loopback with nobody else's traffic.
        namespaced_ = unshare(CLONE_NEWNET) == 0 && testsupport::Run({"ip", "link", "set", "lo", "up"}).exitCode == 0;
    }
    void SetUp() override {
        if (!testsupport::IsRoot()) GTEST_SKIP() << "live capture needs root (a private network namespace and capture rights)";
        ASSERT_TRUE(namespaced_) << "could not make a private network namespace";
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        captest::LoadVRSource();
    }
    void TearDown() override { CIniStore::Close(1); }
    static inline bool namespaced_ = false;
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
    testsupport::StoreScpProcess scp({"-od", (dir_ / "in").string()}, dir_ / "scp.log");
    ASSERT_TRUE(scp.ready());
    const std::string port = std::to_string(scp.port());

    sondrel::DynamicStatisticsOptions options;
    options.folders = {dir_ / "program", dir_ / "user"};
    options.makeView = [](QWidget* parent, statistics::ReportView** view) {
        auto* v = new NullView(parent);
        *view = v;
        return v;
    };
    sondrel::CDynamicStatistics window(options);
    ASSERT_TRUE(window.IsLibraryLoaded()) << "libpcap is not installed";
    window.interfaceName = "lo";
    window.filterIp = 0x7F000001;
    window.filterPortText = port;
    window.outputPath = (dir_ / "ours.pcap").string();  // the oracle's copy of what was captured
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Initialised(); }));
    Button(&window, 1190)->click();
    ASSERT_TRUE(WaitFor([&] { return !window.Idle(); }));

    // Traffic over several intervals: an echo, then two stores of two files each.
    const std::string sample = (testsupport::SourceDir() / "samples/sample.dcm").string();
    EXPECT_EQ(testsupport::Run({"echoscu", "127.0.0.1", port}).exitCode, 0);
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        EXPECT_EQ(testsupport::Run({"storescu", "127.0.0.1", port, sample, sample}).exitCode, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    Button(&window, 1191)->click();
    ASSERT_TRUE(WaitFor([&] { return window.Idle() && !window.IsCapturing() && !window.IsParsing(); }, 20000));
    appframe::testkit::GrabToPng(&window, QStringLiteral("DynamicStatistics_Live"));

    // Bytes to the watched host's port over the run, as tshark counts them.
    const testsupport::CommandResult toScp = testsupport::Run(
        {"tshark", "-r", (dir_ / "ours.pcap").string(), "-Y", "tcp.dstport==" + port + " && !tcp.analysis.retransmission",
         "-T", "fields", "-e", "tcp.len"});
    ASSERT_EQ(toScp.exitCode, 0) << toScp.err;
    const uint64_t expected = Sum(toScp.out);
    EXPECT_GT(expected, 0u);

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
    EXPECT_EQ(history.SelectSingleNode("/*/FilterIP").Text(), "127.0.0.1");
    EXPECT_EQ(history.SelectSingleNode("/*/FilterPort").Text(), port);
    int64_t previous = -1;
    uint64_t bytes = 0;
    const std::vector<xml::Node> intervals = history.SelectNodes("/*/Association");
    EXPECT_GE(intervals.size(), 2u);
    for (xml::Node a : intervals) {
        const int64_t start = std::strtoll(a.SelectSingleNode("StartTime").Text().c_str(), nullptr, 10);
        EXPECT_GT(start, previous);
        previous = start;
        for (xml::Node b : a.SelectNodes("PeerToPeer[ToPort='" + port + "']/Bytes"))
            bytes += std::strtoull(b.Text().c_str(), nullptr, 10);
    }
    EXPECT_EQ(bytes, expected);
    // The text dump.
    EXPECT_GT(fs::file_size(dir_ / "dump/log01.txt"), 0u);
}
