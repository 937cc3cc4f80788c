// Report figures of real captures against tshark and dcmdump: bytes per direction, commands per
// service class, exchange intervals by the burst rule, modalities and frames of the stored
// objects, and a peer's merged report against the sums over its associations.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "analyser/statistics/ReportMerge.h"
#include "analyser/statistics/StatisticsReport.h"
#include "analyser/statistics/StatisticsSettings.h"
#include "analyser/statistics/tests/StatisticsTestSupport.h"
#include "analyser/statistics/tests/TsharkTraffic.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using namespace sttest;

namespace {

std::string StatisticsFixture(const std::string& name) {
    return (testsupport::SourceDir() / "analyser/statistics/tests/data" / name).string();
}

// Takes two times in microseconds and prints each as seconds and microseconds without padding:
// 1000005 becomes 1.5, while one and a half seconds becomes 1.500000. The texts are unambiguous
// but are not decimal fractions, so they serve for equality only.
std::string IntervalText(uint64_t a, uint64_t b) {
    return std::to_string(a / 1000000) + "." + std::to_string(a % 1000000) + "-" + std::to_string(b / 1000000) + "." +
           std::to_string(b % 1000000);
}

// The exchanges of one connection by the burst rule: runs of one side's data segments; the
// requestor's i-th exchange runs from the end of the acceptor's run i-1 (or the start of its
// own first run) to the end of its run i, the acceptor's from there to the end of its run i.
void ExpectedExchanges(const std::vector<Segment>& segments, int requestorPort, int acceptorPort,
                       std::vector<std::string>& requestor, std::vector<std::string>& acceptor) {
    // An unbroken stretch of data segments from one side, with the times of its first and last
    // segment in microseconds.
    struct Run {
        bool fromRequestor;
        uint64_t first, last;
    };
    std::vector<Run> runs;
    for (const Segment& s : segments) {
        // Bare acknowledgements and retransmissions carry no new data; counting them would split a
        // run or move its end.
        if (s.length <= 0 || s.retransmission) continue;
        const bool fromRequestor = s.sourcePort == requestorPort && s.destinationPort == acceptorPort;
        // Segments of other connections in the capture match neither direction and are skipped.
        if (!fromRequestor && !(s.sourcePort == acceptorPort && s.destinationPort == requestorPort)) continue;
        if (runs.empty() || runs.back().fromRequestor != fromRequestor)
            runs.push_back({fromRequestor, s.micros, s.micros});
        else
            runs.back().last = s.micros;
    }
    // Neighbouring runs always differ in direction, so after the split equal indexes pair a
    // request with its answer when the requestor sends first.
    std::vector<Run> req, acc;
    for (const Run& r : runs) (r.fromRequestor ? req : acc).push_back(r);
    // With requestor runs at 1.0 to 1.2 and 2.0 to 2.1 seconds and an acceptor run at 1.5 to 1.6
    // between them, the requestor gets 1.0 to 1.2 and 1.6 to 2.1, the acceptor 1.2 to 1.6. A last
    // request without an answer adds no acceptor exchange.
    for (size_t i = 0; i < req.size(); ++i) {
        const uint64_t start = i > 0 && i - 1 < acc.size() ? acc[i - 1].last : req[i].first;
        requestor.push_back(IntervalText(start, req[i].last));
        if (i < acc.size()) acceptor.push_back(IntervalText(req[i].last, acc[i].last));
    }
}

std::vector<std::string> ReportExchanges(xml::Node p2p) {
    std::vector<std::string> out;
    for (xml::Node item : p2p.SelectNodes("TimeSequence/Item")) {
        // Read as 64 bits because the seconds are multiplied by a million next, which a 32-bit
        // number could not hold for present-day timestamps.
        auto field = [&](const char* name) { return std::stoull(item.SelectSingleNode(name).Text()); };
        out.push_back(IntervalText(field("StartSecond") * 1000000 + field("StartMicrosecond"),
                                   field("EndSecond") * 1000000 + field("EndMicrosecond")));
    }
    return out;
}

struct Capture {
    std::string path;
    int port;
};

}  // namespace

TEST(StatisticsTraffic, AssociationFiguresEqualTsharks) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    captest::LoadVRSource();
    const std::optional<xml::Document> settings =
        statistics::LoadStatisticsSettings({testsupport::SourceDir() / "data", {}});
    ASSERT_TRUE(settings);
    for (const Capture& capture : {Capture{StatisticsFixture("traffic.pcap"), 11211},
                                   Capture{captest::AssocFixture("find.pcap"), 11208}}) {
        SCOPED_TRACE(capture.path);
        captest::ExtractedCapture extracted;
        extracted.Load(capture.path);
        // Without this check, an extraction that found nothing would pass, as the loop below would
        // not run.
        ASSERT_FALSE(extracted.associations.empty());
        const std::vector<Segment> segments = TsharkSegments(capture.path);
        const auto commands = TsharkCommands(capture.path, capture.port);
        int storesSeen = 0;
        for (CCapturedAssociation* a : extracted.associations) {
            const int req = a->connection->requestorPort;
            const int acc = a->connection->acceptorPort;
            SCOPED_TRACE("requestor port " + std::to_string(req));
            ASSERT_EQ(acc, capture.port);
            std::optional<xml::Document> report = statistics::BuildAssociationReport(a, &*settings, "");
            ASSERT_TRUE(report);
            const std::vector<xml::Node> p2p = report->SelectNodes("/DICOMStatistics/Association/PeerToPeer");
            // Checked before indexing: element 0 is the direction from requestor to acceptor,
            // element 1 the way back.
            ASSERT_EQ(p2p.size(), 2u);
            for (int direction = 0; direction < 2; ++direction) {
                const int from = direction == 0 ? req : acc;
                const int to = direction == 0 ? acc : req;
                EXPECT_EQ(p2p[direction].SelectSingleNode("Bytes").Text(), std::to_string(TsharkBytes(segments, from, to)))
                    << direction;
                // Commands per class: images counted by their SOP Instance UID, queries by their level.
                auto count = [&](const std::string& command) {
                    // Commands that tshark did not see have no entry and count as 0.
                    auto it = commands.find({from, to, command});
                    return it == commands.end() ? 0 : it->second;
                };
                // A figure missing from the report also reads as 0, so a class absent on both
                // sides agrees, while one missing only from the report fails.
                auto value = [&](const std::string& xpath) {
                    xml::Node n = p2p[direction].SelectSingleNode(xpath);
                    return n ? std::stoi(n.Text()) : 0;
                };
                EXPECT_EQ(value("ServiceClass[Name='C-STORE']/StatisticsItems/Item[Action='Count']/Value"),
                          count("C-STORE-RQ"));
                EXPECT_EQ(value("ServiceClass[Name='C-FIND']/StatisticsItems/Item[Action='Count']/Value"),
                          count("C-FIND-RQ"));
                // For C-ECHO only the presence of the class is compared: one section however many
                // requests were sent, none without a request.
                EXPECT_EQ(p2p[direction].SelectNodes("ServiceClass[Name='C-ECHO']").size(),
                          count("C-ECHO-RQ") > 0 ? 1u : 0u);
                storesSeen += count("C-STORE-RQ");
            }
            std::vector<std::string> reqExchanges, accExchanges;
            ExpectedExchanges(segments, req, acc, reqExchanges, accExchanges);
            EXPECT_EQ(ReportExchanges(p2p[0]), reqExchanges);
            EXPECT_EQ(ReportExchanges(p2p[1]), accExchanges);
        }
        // Rules out that the C-STORE comparison held merely as 0 against 0. The find.pcap capture,
        // recognised by its port, is exempt.
        if (capture.port != 11208) {
            EXPECT_GT(storesSeen, 0);
        }
    }
}

TEST(StatisticsTraffic, PeerReportEqualsSumsAndStoredObjects) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    captest::LoadVRSource();
    ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
    const std::string capture = StatisticsFixture("traffic.pcap");
    const std::optional<xml::Document> settings =
        statistics::LoadStatisticsSettings({testsupport::SourceDir() / "data", {}});
    ASSERT_TRUE(settings);
    captest::ExtractedCapture extracted;
    extracted.Load(capture);
    ASSERT_EQ(extracted.associations.size(), 3u);

    std::optional<xml::Document> merged;
    // The sums come from the single reports before merging, so they do not depend on the merge
    // they check.
    int64_t bytesTo = 0, bytesFrom = 0;
    for (CCapturedAssociation* a : extracted.associations) {
        std::optional<xml::Document> report = statistics::BuildAssociationReport(a, &*settings, "");
        ASSERT_TRUE(report);
        bytesTo += std::stoll(Text(*report, "//PeerToPeer[1]/Bytes"));
        bytesFrom += std::stoll(Text(*report, "//PeerToPeer[2]/Bytes"));
        // The first report becomes the start of the merge. It has been moved from, hence the
        // continue before it could be used again.
        if (!merged) {
            merged = std::move(report);
            continue;
        }
        // The merge reads the previous result through a pointer, so its output goes into a
        // separate document that replaces the old one only after success.
        std::optional<xml::Document> next = statistics::MergeFilteredReport(&*merged, &*report, "127.0.0.1", "11211", "", "");
        ASSERT_TRUE(next);
        merged = std::move(next);
    }
    EXPECT_EQ(Text(*merged, "//PeerToPeer[1]/Bytes"), std::to_string(bytesTo));
    EXPECT_EQ(Text(*merged, "//PeerToPeer[2]/Bytes"), std::to_string(bytesFrom));
    // The merged report holds x here in place of a port number.
    EXPECT_EQ(Text(*merged, "//PeerToPeer[1]/FromPort"), "x");

    // The stored objects as tshark exports them, read by dcmdump.
    testsupport::TempDir dir;
    // The captured port has to be mapped to DICOM by hand, and a minimum size of 0 keeps tshark
    // from leaving small objects out of the export.
    const auto r = testsupport::Run({"tshark", "-r", capture, "-d", "tcp.port==11211,dicom", "-o",
                                     "dicom.export_minsize:0", "--export-objects", "dicom," + dir.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> modalities;
    int images = 0;
    int64_t frames = 0;
    // Directory order is unspecified, so the checks below rely on sets, counts and sums, not on
    // the order of the files.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const auto dump = testsupport::Run({"dcmdump", "-q", "+P", "0008,0060", "+P", "0028,0008", "+P", "7fe0,0010",
                                            entry.path().string()});
        if (dump.out.find("(7fe0,0010)") == std::string::npos) continue;  // not an image
        ++images;
        // Number of Frames is absent from ordinary single-frame images, so an image counts as one
        // frame unless the dump says otherwise.
        int64_t n = 1;
        std::istringstream lines(dump.out);
        std::string line;
        while (std::getline(lines, line)) {
            // dcmdump prints text values in square brackets: a modality line containing [CT]
            // yields CT. Lines without brackets, such as those with an empty value, are skipped.
            const size_t open = line.find('['), close = line.find(']');
            if (open == std::string::npos || close == std::string::npos) continue;
            const std::string v = line.substr(open + 1, close - open - 1);
            if (line.rfind("(0008,0060)", 0) == 0) modalities.push_back(v);
            if (line.rfind("(0028,0008)", 0) == 0) n = std::stoll(v);
        }
        frames += n;
    }
    ASSERT_EQ(images, 4);
    const std::set<std::string> distinct(modalities.begin(), modalities.end());
    const std::vector<std::string> reported = Texts(*merged, "//PeerToPeer[1]/ServiceClass[Name='C-STORE']/StatisticsItems/Item[Action='UniqCount']/Value");
    EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()), distinct);
    // The set comparison hides repeats; equal sizes make sure that each modality is reported just
    // once.
    EXPECT_EQ(reported.size(), distinct.size());
    EXPECT_EQ(Text(*merged, "//PeerToPeer[1]/ServiceClass[Name='C-STORE']/StatisticsItems/Item[Action='AcumulateFrame']/Value"),
              std::to_string(frames));
    EXPECT_EQ(Text(*merged, "//PeerToPeer[1]/ServiceClass[Name='C-STORE']/StatisticsItems/Item[Action='Count']/Value"),
              std::to_string(images));
    // Per modality category: images and frames of that modality.
    for (const std::string& m : distinct) {
        // Picks the category by the modality value recorded among its tags, so its count must
        // equal the number of exported images with that modality.
        const std::string category = "//PeerToPeer[1]/ServiceClass[Name='C-STORE']/Category[CategoryTags/Item/Value='" + m + "']";
        EXPECT_EQ(Text(*merged, category + "/StatisticsItems/Item[Action='Count']/Value"),
                  std::to_string(std::count(modalities.begin(), modalities.end(), m)))
            << m;
    }
}
