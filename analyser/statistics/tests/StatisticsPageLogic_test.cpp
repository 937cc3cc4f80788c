// The statistics page without a window: the peer list of a document, which associations belong
// to a peer, the reports each entry shows (built once, saved in the private folder, shown as
// xsltproc shows them), and the page without settings or without its stylesheet.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "analyser/statistics/StatisticsPageLogic.h"
#include "analyser/statistics/StatisticsReportFiles.h"
#include "analyser/statistics/tests/StatisticsTestSupport.h"
#include "core/CIniStore.h"
#include "core/DcmMessageBox.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using namespace sttest;

namespace {

// Matches messages whose command field (0000,0100) is 1, the value Fill gives every message, and
// counts those carrying (0008,0018). An association filled with 2 images therefore reports
// "Images" as 2.
const char* kSettings =
    "<StatisticsSetting><ServiceClass><Name>Storage</Name>"
    "<Criteria><Item><Tag>00000100</Tag><Value>1</Value></Item></Criteria>"
    "<StatisticsItems><Item><Tag>00080018</Tag><Label>Images</Label><Action>Count</Action></Item></StatisticsItems>"
    "</ServiceClass></StatisticsSetting>";

// Each ShowHtml call appends to both vectors, so pages[i] and bases[i] belong to the same call.
// The size tells how often the page showed something, and back() is what a user would see now.
struct RecordingView : statistics::ReportView {
    void ShowHtml(const std::string& html, const fs::path& base) override {
        pages.push_back(html);
        bases.push_back(base);
    }
    std::vector<std::string> pages;
    std::vector<fs::path> bases;
};

// Global because the message box handler is a plain function and cannot carry a fixture pointer.
// SetUp empties it, so a box from one test is not seen by the next.
std::vector<std::string> g_boxes;
// Answers at once with DcmIdOk, so no test waits for a user. Only the text is kept, as that is
// what the tests compare.
int32_t RecordBox(const std::string&, const std::string& text, uint32_t) {
    g_boxes.push_back(text);
    return DcmIdOk;
}

// An association from requestor:port to acceptor:104 with `images` storage requests.
void Fill(SyntheticAssociation& a, Ipv4Address requestor, uint16_t port, Ipv4Address acceptor, int images) {
    // Only the requestor's port is set. The expected entries depend on the acceptor port being the
    // 104 that the synthetic association starts with.
    a.connection().requestorIp = requestor;
    a.connection().requestorPort = port;
    a.connection().acceptorIp = acceptor;
    // The requestor sends 100 bytes per image at 10.0 s and the acceptor answers with 20 bytes at
    // 10.5 s. The merged total of 300 bytes checked below comes from this line: 100 for one image
    // plus 200 for two.
    a.Segment(true, 100 * images, 10, 0, true);
    a.Segment(false, 20, 10, 500000, true);
    for (int i = 0; i < images; ++i) {
        // The port keeps the UIDs of two associations apart. A UI value must have an even length,
        // so an odd one gets one zero byte: "1.2.5000.0" has 10 characters and gets none.
        const std::string uid = "1.2." + std::to_string(port) + "." + std::to_string(i);
        a.Message(true, CommandSet(0x0001), MakeList({{0x0008, 0x0018, VR("UI"), uid + std::string(uid.size() % 2, '\0')}}));
    }
}

// Associations held in memory all along, as the page reads a document's.
class HeldAssociations final : public statistics::AssociationSource {
public:
    // Borrowed pointers in document order. The fixture's a_ and b_ own the associations and must
    // outlive their use here.
    std::vector<CCapturedAssociation*> all;
    size_t Count() const override { return all.size(); }
    bool Endpoints(size_t index, IpAddress& acceptor, uint16_t& acceptorPort, IpAddress& requestor,
                   uint16_t& requestorPort) const override {
        // An association without a connection has no endpoints: false is returned and the four
        // output arguments keep their old values.
        const TcpConnection* c = all[index]->connection;
        if (c == nullptr) return false;
        acceptor = c->acceptorIp;
        acceptorPort = c->acceptorPort;
        requestor = c->requestorIp;
        requestorPort = c->requestorPort;
        return true;
    }
    CCapturedAssociation* Hold(size_t index) override { return all[index]; }
    // Hold loaded nothing, so there is nothing to let go, and a pointer from Hold stays usable
    // after Release.
    void Release(size_t) override {}
};

class StatisticsPage : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(program_);
        fs::create_directory(reports_);
        // Replaces whatever the umask left with exactly 0700, so the private folder is open to its
        // owner alone.
        fs::permissions(reports_, fs::perms::owner_all);
        testsupport::WriteFile(program_ / "statisticssetting.xml", kSettings);
        stylesheet_ = testsupport::SourceDir() / "data" / "statistics.xsl";
        testsupport::WriteFile(dir_ / "sondrel.Ini", "[General]\nStatisticsParser=" + stylesheet_.string() + "\n");
        CIniStore::Open(1, (dir_ / "sondrel.Ini").string(), {});
        // The handler is process-wide, so the old one is kept and TearDown puts it back for the
        // tests that follow.
        previous_ = DcmSetMessageBoxHandler(RecordBox);
        g_boxes.clear();
        Fill(a_, {10, 0, 0, 1}, 5000, {10, 0, 0, 2}, 1);
        Fill(b_, {10, 0, 0, 3}, 6000, {10, 0, 0, 2}, 2);
        all_.all = {&a_.get(), &b_.get()};
    }
    void TearDown() override {
        DcmSetMessageBoxHandler(previous_);
        CIniStore::Close(1);
    }
    // Only the page's own association differs between calls. The source and the peer map are
    // passed by address, so every page built from a context works on the same ones.
    statistics::StatisticsPageContext Context(CCapturedAssociation* association) {
        return {association, &all_, &peers_, {program_, {}}, reports_};
    }
    // The reference output, made with the same stylesheet the ini file names. The exit code is
    // checked with EXPECT because an ASSERT cannot be used in a function that returns a value.
    std::string Xsltproc(const fs::path& report) {
        const testsupport::CommandResult r = testsupport::Run({"xsltproc", stylesheet_.string(), report.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    testsupport::TempDir dir_;
    // Members are initialised in declaration order, so dir_ has to stay above the two paths built
    // from it.
    fs::path program_ = dir_ / "program";
    fs::path reports_ = dir_ / "private";
    fs::path stylesheet_;
    DcmMessageBoxHandler previous_ = nullptr;
    SyntheticAssociation a_, b_;
    HeldAssociations all_;
    statistics::PeerEndpointMap peers_;
};

}  // namespace

TEST(StatisticsPeers, KeysOrderAsTextAndPortsMatchUnlessZero) {
    SyntheticAssociation one, two;
    Fill(one, {10, 0, 0, 5}, 1234, {10, 0, 0, 9}, 0);
    Fill(two, {10, 0, 0, 10}, 1234, {10, 0, 0, 9}, 0);
    statistics::PeerEndpointMap peers;
    // Each end of an association yields two keys, the address with port 0 and the address with its
    // real port. One association therefore gives four.
    statistics::FillPeerEndpoints(peers, {&one.get()});
    std::vector<std::string> keys;
    for (const auto& [key, peer] : peers) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"10.0.0.5:0", "10.0.0.5:1234", "10.0.0.9:0", "10.0.0.9:104"}));
    // Filling again with an association already in the map adds no second copy: the four keys
    // stay, and two joins with its two requestor keys, as its acceptor is the same. That makes
    // six.
    statistics::FillPeerEndpoints(peers, {&one.get(), &two.get()});
    EXPECT_EQ(peers.begin()->first, "10.0.0.10:0");  // "10.0.0.10" before "10.0.0.5"
    EXPECT_EQ(peers.size(), 6u);

    struct Case {
        const char* address;
        const char* port;
        bool belongs;
    };
    const Case cases[] = {
        {"10.0.0.9", "0", true},    {"10.0.0.9", "104", true}, {"10.0.0.9", "1234", false},
        {"10.0.0.5", "1234", true}, {"10.0.0.5", "104", false}, {"10.0.0.50", "0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statistics::BelongsToPeer(one.get(), {c.address, c.port, {}}), c.belongs) << c.address << ":" << c.port;
    }
}

TEST_F(StatisticsPage, EntriesReportsAndTheirFiles) {
    if (!testsupport::RequireTool("xsltproc")) return;
    RecordingView view;
    statistics::StatisticsPageLogic page(Context(&a_.get()), view);
    // Fills the entry list and shows entry 0, the association's own report. The peers follow in
    // key order, with ":0" left out of the text, and Choose takes indexes into this list.
    page.Activate();
    std::vector<std::string> texts;
    for (const statistics::PageEntry& e : page.Entries()) texts.push_back(e.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"10.0.0.1:5000<->10.0.0.2:104", "10.0.0.1", "10.0.0.1:5000", "10.0.0.2",
                                               "10.0.0.2:104", "10.0.0.3", "10.0.0.3:6000"}));
    // The association's report: a new 0600 "STC*.xml" in the private folder, shown as xsltproc
    // shows it.
    const fs::path own = a_.get().tempFilePath;
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.parent_path(), reports_);
    EXPECT_EQ(own.filename().string().substr(0, 3), "STC");
    EXPECT_EQ(own.extension(), ".xml");
    // The mask drops the set-id and sticky bits, so the comparison is on the nine permission bits
    // alone and demands exactly 0600.
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(view.pages.size(), 1u);
    EXPECT_EQ(view.pages[0], Xsltproc(own));
    EXPECT_EQ(view.bases[0], reports_);
    EXPECT_EQ(page.BuiltReports(), 1);

    // 10.0.0.2 took part in both: its report merges them (1 + 2 images, 100 + 200 bytes to it).
    page.Choose(3);
    const std::string peerPath = peers_.at("10.0.0.2:0").reportPath;
    ASSERT_FALSE(peerPath.empty());
    const xml::Document merged = Parse(testsupport::ReadFile(peerPath));
    EXPECT_EQ(Text(merged, "//PeerToPeer[ToIP='10.0.0.2']/Bytes"), "300");
    EXPECT_EQ(Text(merged, "//PeerToPeer[ToIP='10.0.0.2']/ServiceClass/StatisticsItems/Item/Value"), "3");
    EXPECT_EQ(view.pages.back(), Xsltproc(peerPath));
    EXPECT_EQ(page.BuiltReports(), 2);  // only the second association's

    // 10.0.0.3:6000 took part in one: that association's whole report.
    page.Choose(6);
    const xml::Document single = Parse(testsupport::ReadFile(peers_.at("10.0.0.3:6000").reportPath));
    // Both directions are present, the requestor's first, so this is not a report cut down to what
    // the peer sent.
    EXPECT_EQ(Texts(single, "//PeerToPeer/FromIP"), (std::vector<std::string>{"10.0.0.3", "10.0.0.2"}));

    // Chosen again, or from another window of the same document: the stored file, nothing built.
    RecordingView other;
    statistics::StatisticsPageLogic second(Context(&b_.get()), other);
    second.Activate();
    second.Choose(3);
    // b_'s own report was already built for the merge and the peer's path is in the shared map, so
    // this page's counter stays at zero.
    EXPECT_EQ(second.BuiltReports(), 0);
    EXPECT_EQ(other.pages.back(), Xsltproc(peerPath));
    page.Choose(0);
    EXPECT_EQ(view.pages.back(), view.pages[0]);
    EXPECT_TRUE(g_boxes.empty());
    for (const auto& [key, peer] : peers_) statistics::RemoveStatisticsReportFile(peer.reportPath);
    for (CCapturedAssociation* a : all_.all) statistics::RemoveStatisticsReportFile(a->tempFilePath);
}

TEST_F(StatisticsPage, WithoutSettingsOrStylesheet) {
    // No settings: the entries, nothing shown; a peer shows the page without a report.
    fs::remove(program_ / "statisticssetting.xml");
    RecordingView view;
    statistics::StatisticsPageLogic page(Context(&a_.get()), view);
    page.Activate();
    // The association itself plus six peers: three addresses, each with and without its port. The
    // list needs no settings.
    EXPECT_EQ(page.Entries().size(), 7u);
    EXPECT_TRUE(view.pages.empty());
    page.Choose(1);
    ASSERT_EQ(view.pages.size(), 1u);
    EXPECT_EQ(view.pages[0], statistics::kNoReportPage);

    // A stylesheet that cannot be read: "invalid xsl file." and the report stays unshown.
    testsupport::WriteFile(program_ / "statisticssetting.xml", kSettings);
    CIniStore::GetInstance()->WriteString("General", "StatisticsParser", (dir_ / "missing.xsl").string());
    RecordingView second;
    statistics::StatisticsPageLogic other(Context(&b_.get()), second);
    other.Activate();
    EXPECT_EQ(g_boxes, (std::vector<std::string>{"invalid xsl file."}));
    EXPECT_TRUE(second.pages.empty());
    // The report file is made before the stylesheet is needed, so it exists although nothing was
    // shown, and the test has to remove it.
    EXPECT_FALSE(b_.get().tempFilePath.empty());
    statistics::RemoveStatisticsReportFile(b_.get().tempFilePath);
    EXPECT_TRUE(statistics::MakeStatisticsReportFile(dir_ / "no-such-folder").empty());
}
