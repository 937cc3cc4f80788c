// The statistics files: the settings file's places, the shipped stylesheets against xsltproc,
// and the history a run writes (interval rules, order, the interval still open at the end).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "analyser/statistics/StatisticsHistoryWriter.h"
#include "analyser/statistics/StatisticsSettings.h"
#include "analyser/statistics/tests/StatisticsTestSupport.h"
#include "testsupport/Oracle.h"
#include "xml/DomError.h"
#include "xml/XmlStylesheet.h"

namespace fs = std::filesystem;
using namespace sttest;

namespace {

// Points at the data folder of the source tree and names no user folder, so these tests read the
// files that are shipped.
statistics::StatisticsFolders Shipped() { return {testsupport::SourceDir() / "data", {}}; }

// A report of one association with the host (the filter host 10.0.0.2 by default) on port 104
// as acceptor.
std::string ReportText(const std::string& title, uint32_t start, int bytes, const std::string& modality,
                       const std::string& host = "10.0.0.2") {
    // The calling end is fixed; only the accepting host varies, which lets a test send a report
    // that the filter does not match.
    const std::string peer = "10.0.0.1";
    const std::string s = std::to_string(start);
    // Title and modality go into the markup unescaped, so a caller must pass text that is already
    // escaped. The interval lasts one second from the start time, and only the first direction
    // carries the given byte count; the way back has 10 bytes.
    return "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"statistics.xsl\"?>\n"
           "<DICOMStatistics CreatedBy=\"Sondrel Version 2.00\">\n\t<Association>\n\t\t<Title>" +
           title + "</Title>\n\t\t<StartTime>" + s + "</StartTime>\n\t\t<PeerToPeer><FromIP>" + peer +
           "</FromIP><FromPort>5000</FromPort><ToIP>" + host + "</ToIP><ToPort>104</ToPort><Bytes>" +
           std::to_string(bytes) + "</Bytes><Time>1.000000</Time><TimeSequence><Item><StartSecond>" + s +
           "</StartSecond><StartMicrosecond>0</StartMicrosecond><EndSecond>" + std::to_string(start + 1) +
           "</EndSecond><EndMicrosecond>0</EndMicrosecond></Item></TimeSequence><ServiceClass><Name>C-STORE</Name>"
           "<StatisticsItems><Item><Action>UniqCount</Action><Tag>00080060</Tag><Label>Modality &amp; \"more\"</Label>"
           "<Value>" + modality + "</Value></Item></StatisticsItems><Category><CategoryTags><Item><Tag>00080060</Tag>"
           "<Value>" + modality + "</Value><Label>Modality</Label></Item></CategoryTags><StatisticsItems><Item>"
           "<Action>Count</Action><Tag>00080018</Tag><Label>Image</Label><Value>1</Value></Item></StatisticsItems>"
           "</Category></ServiceClass></PeerToPeer>\n\t\t<PeerToPeer><FromIP>" + host + "</FromIP><FromPort>104</FromPort>"
           "<ToIP>" + peer + "</ToIP><ToPort>5000</ToPort><Bytes>10</Bytes><Time>0.500000</Time></PeerToPeer>\n\t"
           "</Association>\n</DICOMStatistics>\n";
}

}  // namespace

TEST(StatisticsFiles, SettingsLoadFromTheProgramFolderOrTheUsersCopy) {
    // The shipped settings load; a folder without them or with a malformed file gives none.
    EXPECT_TRUE(statistics::LoadStatisticsSettings(Shipped()));
    EXPECT_TRUE(statistics::LoadStatisticsHistoryStylesheet(Shipped()));
    testsupport::TempDir dir;
    // The program folder exists but holds no settings yet, and the user folder has not been made.
    const statistics::StatisticsFolders empty{dir.path(), dir / "user"};
    EXPECT_FALSE(statistics::LoadStatisticsSettings(empty));
    // Both elements are left open, so the file exists but is not well-formed.
    testsupport::WriteFile(dir / "statisticssetting.xml", "<StatisticsSetting><ServiceClass>");
    EXPECT_FALSE(statistics::LoadStatisticsSettings(empty));

    // A writable program folder keeps the file; saving replaces it.
    xml::Document settings = *statistics::LoadStatisticsSettings(Shipped());
    // Also shows that a broken file does not stand in the way of a save: the malformed one from
    // above is overwritten.
    statistics::SaveStatisticsSettings(settings, empty);
    ASSERT_TRUE(statistics::LoadStatisticsSettings(empty));
    // xmllint judges the saved file, so the check does not rest on the same XML code that wrote
    // it.
    EXPECT_EQ(testsupport::Run({"xmllint", "--noout", (dir / "statisticssetting.xml").string()}).exitCode, 0);
    // The user folder must not appear as a side effect when the program folder could take the
    // file.
    EXPECT_FALSE(fs::exists(dir / "user"));

    // A program folder that cannot be written: saved in the user's folder (made 0700) and read
    // from there first.
    const statistics::StatisticsFolders readOnly{dir / "missing-program-folder", dir / "config" / "sondrel"};
    // The marker tells the saved copy from the shipped settings when it is read back. The program
    // folder here does not exist at all, so the write fails even for a user whom permission bits
    // would not stop.
    settings.Root().AppendChild(settings.CreateComment("edited"));
    statistics::SaveStatisticsSettings(settings, readOnly);
    // The mask leaves out the set-id and sticky bits, so only the nine access bits are compared
    // with 0700.
    EXPECT_EQ(fs::status(readOnly.user).permissions() & fs::perms::all, fs::perms::owner_all);
    std::optional<xml::Document> again = statistics::LoadStatisticsSettings(readOnly);
    ASSERT_TRUE(again);
    EXPECT_NE(again->ToString().find("<!--edited-->"), std::string::npos);

    // Nowhere to write: DomError.
    const statistics::StatisticsFolders nowhere{dir / "missing", "/proc/no-such-folder/sondrel"};
    // Neither place can be used: the first folder was never made, and /proc lets no one create
    // folders in it, root included.
    EXPECT_THROW(statistics::SaveStatisticsSettings(settings, nowhere), xml::DomError);
}

TEST(StatisticsFiles, ShippedStylesheetsTransformAsXsltproc) {
    // xsltproc supplies the expected output, so without it the test stops here as failed instead
    // of passing with nothing compared.
    ASSERT_TRUE(testsupport::RequireTool("xsltproc"));
    testsupport::TempDir dir;
    xml::Document summary = Parse(ReportText("Current", 100, 5, "CT"));
    // A running summary with "Current" and "Summary", and a single report.
    const auto merged = fs::path(dir / "merged.xml");
    const auto single = fs::path(dir / "single.xml");
    // The modality parses to C<T&"', so both stylesheets have to carry markup characters and both
    // quotes through to their output exactly as xsltproc does.
    testsupport::WriteFile(single, ReportText("", 100, 5, "C&lt;T&amp;&quot;'"));
    xml::Document withSummary = Parse(ReportText("Current", 100, 5, "CT"));
    {
        xml::Document second = Parse(ReportText("Summary", 90, 50, "MR"));
        // Puts a Summary association after the Current one, the shape of a running summary that
        // has merged. The start times 100 and 90 and the modalities CT and MR keep the two apart
        // in the output.
        withSummary.Root().AppendChild(second.SelectSingleNode("//Association"));
        withSummary.Save(merged);
    }
    for (const char* sheetName : {"statistics.xsl", "statisticshistory.xsl"}) {
        xml::Document sheetDoc;
        ASSERT_TRUE(sheetDoc.Load(testsupport::SourceDir() / "data" / sheetName));
        // Built once for each sheet and used on both inputs, so anything left over from the first
        // transform would show in the second comparison.
        const xml::Stylesheet sheet(sheetDoc);
        for (const fs::path& input : {merged, single}) {
            SCOPED_TRACE(std::string(sheetName) + " on " + input.filename().string());
            xml::Document source;
            ASSERT_TRUE(source.Load(input));
            const auto expected = testsupport::Run(
                {"xsltproc", (testsupport::SourceDir() / "data" / sheetName).string(), input.string()});
            // Stops before the comparison when xsltproc itself failed, since its output would then
            // be no reference.
            ASSERT_EQ(expected.exitCode, 0) << expected.err;
            // Compares the whole text, so whitespace, the XML declaration and the way characters
            // are escaped count as well.
            EXPECT_EQ(sheet.TransformToText(source), expected.out);
        }
    }
    // The history stylesheet picks the "Summary" association, else the only one.
    xml::Document historySheet = *statistics::LoadStatisticsHistoryStylesheet(Shipped());
    const xml::Stylesheet sheet(historySheet);
    xml::Document fromSummary;
    ASSERT_TRUE(fromSummary.Load(merged));
    const xml::Document out = sheet.TransformToDocument(fromSummary);
    // The merged file holds both titles, and only Summary may come through.
    EXPECT_EQ(Texts(out, "/*/Association/Title"), (std::vector<std::string>{"Summary"}));
    // The source associations do contain intervals, so this shows that the sheet drops them from
    // the history.
    EXPECT_EQ(out.SelectNodes("//TimeSequence").size(), 0u);
}

TEST(StatisticsFiles, HistoryKeepsIntervalsInStartOrderAndWritesTheOpenOne) {
    testsupport::TempDir dir;
    // Stands in for the real time and moves on one second at each reading, so file names made to
    // the second from two readings differ.
    std::time_t clock = 1700000000;
    statistics::HistoryOptions options;
    options.folder = dir.path();
    options.fileName = "0102030405.xml";
    options.filterAddress = "10.0.0.2";
    options.filterPort = "104";
    // Unit 0 counts in minutes, so 1 becomes 60 seconds, the value that SumInterval shows below.
    options.intervalSeconds = statistics::HistoryIntervalSeconds(1, 0);
    options.sample = true;
    // Holds a reference to clock, which therefore has to outlive the writer that may call it.
    options.now = [&clock] { return clock++; };
    statistics::StatisticsHistoryWriter writer(options, statistics::LoadStatisticsHistoryStylesheet(Shipped()));

    // The first report opens an interval at 1000 that covers the times up to 1059. The one at 1030
    // falls inside it, while 1060 is exactly 60 seconds on and so opens the next.
    writer.AddReport(Parse(ReportText("NewCreated", 1000, 100, "CT")), 1000);
    writer.AddReport(Parse(ReportText("NewCreated", 1030, 200, "MR")), 1030);   // same interval
    writer.AddReport(Parse(ReportText("NewCreated", 1040, 999, "US", "10.9.9.9")), 1040);  // not the filter host: kept
    EXPECT_FALSE(fs::exists(writer.HistoryPath()));  // nothing closed yet
    writer.AddReport(Parse(ReportText("NewCreated", 1060, 400, "CT")), 1060);   // 60 s on: a new interval
    // The history is on disk as soon as the first interval closes, without waiting for Finish.
    ASSERT_TRUE(fs::exists(writer.HistoryPath()));
    writer.AddReport(Parse(ReportText("NewCreated", 500, 800, "CT")), 500);     // earlier: its own interval
    writer.Finish();  // the open interval (start 500) is written too
    // The message is streamed so that a failed run says what went wrong.
    EXPECT_TRUE(writer.LastError().empty()) << writer.LastError();

    const std::string path = writer.HistoryPath().string();
    EXPECT_EQ(testsupport::Run({"xmllint", "--noout", path}).exitCode, 0);
    // Reads the file with xmllint. Its output ends in a newline, hence the line breaks in the
    // expected strings.
    auto xpath = [&](const std::string& expression) {
        return testsupport::Run({"xmllint", "--xpath", expression, path}).out;
    };
    // The order matters here: the three settings come before the associations.
    EXPECT_EQ(xpath("concat(name(/*/*[1]),',',name(/*/*[2]),',',name(/*/*[3]))"), "FilterIP,FilterPort,SumInterval\n");
    EXPECT_EQ(xpath("string(/*/FilterIP)") + xpath("string(/*/FilterPort)") + xpath("string(/*/SumInterval)"),
              "10.0.0.2\n104\n60\n");
    xml::Document history;
    ASSERT_TRUE(history.Load(path));
    // The intervals closed in the order 1000, 1060, 500, so sorted output means that the late one
    // was put in front of those already written.
    EXPECT_EQ(Texts(history, "/*/Association/StartTime"), (std::vector<std::string>{"500", "1000", "1060"}));
    // 100 + 200 from the two matching reports. The 999 bytes of the other host are not in the
    // total, although that report fell into the same interval.
    EXPECT_EQ(Texts(history, "/*/Association[StartTime='1000']/PeerToPeer[1]/Bytes"), (std::vector<std::string>{"300"}));
    // The parent test leaves out the items under Category, whose counts would otherwise be listed
    // too. US, from the report of the other host, is absent.
    EXPECT_EQ(Texts(history, "/*/Association[StartTime='1000']//StatisticsItems[parent::ServiceClass]/Item/Value"),
              (std::vector<std::string>{"CT", "MR"}));
    // One sample report per closed interval, each a whole report.
    int samples = 0;
    // rfind with position 0 matches only at the start of the name, so the history file in the same
    // folder is not counted.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("sample", 0) == 0) {
            ++samples;
            xml::Document sample;
            EXPECT_TRUE(sample.Load(entry.path()));
            EXPECT_EQ(sample.Root().Name(), "DICOMStatistics");
        }
    // One each for the intervals at 1000 and 1060, closed by later reports, and one for 500,
    // closed by Finish.
    EXPECT_EQ(samples, 3);
}

TEST(StatisticsFiles, RunShorterThanOneIntervalStillLeavesHistoryAndNamesAreDates) {
    testsupport::TempDir dir;
    statistics::HistoryOptions options;
    options.folder = dir.path();
    options.fileName = "history.xml";
    options.filterAddress = "10.0.0.2";
    options.filterPort = "0";
    // Unit 1 counts in seconds, so 2 stays 2, as the SumInterval check shows.
    options.intervalSeconds = statistics::HistoryIntervalSeconds(2, 1);
    {
        // The inner block ends the writer's life before the file is read back. No second report
        // arrives to close the interval, so Finish has to write it.
        statistics::StatisticsHistoryWriter writer(options, statistics::LoadStatisticsHistoryStylesheet(Shipped()));
        writer.AddReport(Parse(ReportText("NewCreated", 7, 1, "CT")), 7);
        writer.Finish();
    }
    xml::Document history;
    ASSERT_TRUE(history.Load(dir / "history.xml"));
    EXPECT_EQ(Texts(history, "/*/SumInterval"), (std::vector<std::string>{"2"}));
    // The port is written as it was given, even though 0 names no real port.
    EXPECT_EQ(Texts(history, "/*/FilterPort"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(history.SelectNodes("/*/Association").size(), 1u);

    // Without a stylesheet no history is written.
    options.fileName = "none.xml";
    statistics::StatisticsHistoryWriter without(options, std::nullopt);
    without.AddReport(Parse(ReportText("NewCreated", 7, 1, "CT")), 7);
    without.Finish();
    EXPECT_FALSE(fs::exists(dir / "none.xml"));

    std::tm t{};
    // tm_mon counts from 0, so 0 has to come out as month 01, whereas the day is used as it
    // stands.
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    // The name runs month, day, hour, minute, second with two digits each and holds no year.
    EXPECT_EQ(statistics::HistoryFileName(t), "0102030405.xml");
    EXPECT_EQ(statistics::SampleFileName(t), "sample0102030405.xml");
    EXPECT_EQ(statistics::HistoryIntervalSeconds(2, 0), 120u);
}
