// The dynamic statistics window over a stand-in capture library whose device is a capture file
// of three associations to 127.0.0.1:11211: a whole run (report page, text dump, chart,
// history, Save To), the refused starts, the chart item and slider with their settings, and the
// main frame's command with its INI keys.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>
#include <stdlib.h>

#include "analyser/app/CDynamicStatistics.h"
#include "analyser/app/CDumpTextSettingDlg.h"
#include "analyser/app/CFloatSliderCtrl.h"
#include "analyser/app/CStatisticsHistoryDlg.h"
#include "analyser/app/CStatisticsSettingDlg.h"
#include "analyser/app/CScrollingChartWnd.h"
#include "analyser/app/DynamicStatisticsSetup.h"
#include "analyser/statistics/StatisticsPageLogic.h"
#include "analyser/capture/CWpcapLibrary.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "analyser/statistics/ScrollingChartLevels.h"
#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "appframe/LogListCtrl.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "core/CIniStore.h"
#include "testsupport/Oracle.h"
#include "xml/XmlDocument.h"

namespace fs = std::filesystem;
using appframe::testkit::WaitFor;

namespace {

fs::path Traffic() { return testsupport::SourceDir() / "analyser/statistics/tests/data/traffic.pcap"; }

// Child widgets are found by object name: control number 1190 is looked up as "id1190". findChild
// gives null when no such child of that class exists, and the tests use the result unchecked, so a
// renumbered control ends in a crash rather than a failed expectation.
QPushButton* Button(QWidget* w, int id) { return w->findChild<QPushButton*>(QStringLiteral("id%1").arg(id)); }
QLineEdit* Edit(QWidget* w, int id) { return w->findChild<QLineEdit*>(QStringLiteral("id%1").arg(id)); }

// A report view that keeps what it was given, drawn as plain text.
class RecordingView : public QLabel, public statistics::ReportView {
public:
    explicit RecordingView(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::RichText);
        setAlignment(Qt::AlignTop | Qt::AlignLeft);
    }
    // Keeps the page text as given, since the label may not hand back the same bytes, and the
    // tests compare the last entry with xsltproc's output. The folder argument is not used.
    void ShowHtml(const std::string& html, const std::filesystem::path&) override {
        pages.push_back(html);
        setText(QString::fromStdString(html));
    }
    std::vector<std::string> pages;
};

// Gives each test its own temporary folder with a settings file, a stylesheet, an INI file and
// output folders. INI store 1, the library names and the environment variable belong to the whole
// process, so TearDown has to undo them for the next test.
class DynamicStatistics : public ::testing::Test {
protected:
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        CWpcapLibrary::SetLibraryNames({FAKE_PCAP_LIBRARY});
        setenv("FAKE_PCAP_DEVICES", Traffic().c_str(), 1);
        fs::create_directories(dir_ / "history");
        fs::create_directories(dir_ / "dump");
        fs::create_directories(dir_ / "program");
        // Copied rather than read from the source tree, because the slider test has the window
        // rewrite this file and then deletes it.
        fs::copy_file(testsupport::SourceDir() / "data/statisticssetting.xml", dir_ / "program/statisticssetting.xml");
        fs::copy_file(testsupport::SourceDir() / "data/statisticshistory.xsl", dir_ / "program/statisticshistory.xsl");
        WriteIni("");
        captest::LoadVRSource();
        RegisterDimseMessagePresenter();  // as the program does at start-up
    }
    void TearDown() override {
        CIniStore::Close(1);
        CWpcapLibrary::SetLibraryNames({});
        unsetenv("FAKE_PCAP_DEVICES");
    }
    // The settings with the given extra lines for [General].
    void WriteIni(const std::string& general, const std::string& dumpFolder = "", const std::string& historyFolder = "") {
        // The store is closed before the file is rewritten and opened again afterwards, so later
        // reads see the new text. Tests may call this while a window is open.
        CIniStore::Close(1);
        // The extra lines go at the end of [General], just before [DumpText], so each needs its
        // own line break. An empty folder argument means the fixture's own folder. [Winpcap
        // Capture] stays last because the main frame test appends keys to the end of the file and
        // relies on their landing in that section.
        const std::string ini =
            "[General]\nStatisticsParser=" + (testsupport::SourceDir() / "data/statistics.xsl").string() +
            "\nStatisticsHistory=" + (historyFolder.empty() ? (dir_ / "history").string() : historyFolder) +
            "\nStatisticsRefreshRate=0\nProbeAnalyzerThreadRate=0\nDynamicStatisticsInterval=1\n"
            "DynamicStatisticsIntervalUnit=0\nStatisticsMaxTCPRate=1024.000000\nStatisticsMaxTCPRateIn=1024.000000\n"
            "StatisticsMaxTCPRateOut=1024.000000\n" + general +
            "\n[DumpText]\nDumpToFolder=" + (dumpFolder.empty() ? (dir_ / "dump").string() : dumpFolder) +
            "\nMaxFiles=3\nMaxFileSize=1\nMaxChars=2000\n\n[Winpcap Capture]\nMaxBufferSize=16\n";
        testsupport::WriteFile(dir_ / "sondrel.Ini", ini);
        CIniStore::Open(1, (dir_ / "sondrel.Ini").string(), {});
    }
    sondrel::DynamicStatisticsOptions Options() {
        sondrel::DynamicStatisticsOptions o;
        o.folders = {dir_ / "program", dir_ / "user"};
        // The window gets the same object twice: as a ReportView through the out parameter and as
        // a widget through the return value. The widget belongs to its Qt parent, so view_ is
        // valid only while the window lives, and it is null until the window asks for a view.
        o.makeView = [this](QWidget* parent, statistics::ReportView** view) {
            view_ = new RecordingView(parent);
            *view = view_;
            return view_;
        };
        return o;
    }
    std::string IniText(const char* section, const char* key) {
        std::string v;
        CIniStore::GetInstance()->ReadString(section, key, &v);
        return v;
    }
    testsupport::TempDir dir_;
    RecordingView* view_ = nullptr;
};

}  // namespace

TEST_F(DynamicStatistics, RunCountsDumpsChartsAndSavesThePage) {
    sondrel::CDynamicStatistics window(Options());
    window.filterIp = 0x7F000001;
    window.filterPortText = "11211";
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Interfaces()->count() == 1 && window.Initialised(); }));
    // The report lives in a private folder of this user.
    const fs::path report = window.ReportPath();
    EXPECT_EQ(report.filename().string().substr(0, 3), "STC");
    EXPECT_EQ(report.extension(), ".xml");
    // The mask leaves just the nine permission bits, so equality with owner_all means mode 0700:
    // nothing for group or others.
    EXPECT_EQ(fs::status(report.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    window.ChartItems()->setCurrentIndex(1);  // Byte(s)/Sec(In)
    // Setting the index from code does not emit the combo box's activated signal as a user's
    // choice does, so the handler is called directly.
    window.ChooseChartItem(1);
    EXPECT_EQ(window.MaxRateLabel()->text(), QStringLiteral("Max Rate: 1024.000000"));
    Button(&window, 1190)->click();
    // Stop is not pressed: the device is a file, so the capture ends by itself. All three
    // conditions are awaited because the report, dump and history are read next and must be
    // finished.
    ASSERT_TRUE(WaitFor([&] { return window.Idle() && !window.IsCapturing() && !window.IsParsing(); }, 15000));
    EXPECT_EQ(window.filter, "host 127.0.0.1 and tcp port 11211");

    // The page is the stylesheet's transform of the running report, as xsltproc makes it.
    ASSERT_TRUE(WaitFor([&] { return !view_->pages.empty(); }));
    ASSERT_TRUE(testsupport::RequireTool("xsltproc"));
    const testsupport::CommandResult oracle =
        testsupport::Run({"xsltproc", (testsupport::SourceDir() / "data/statistics.xsl").string(), report.string()});
    ASSERT_EQ(oracle.exitCode, 0);
    // Compared byte for byte with the last page only, since earlier pages may show the report at
    // an earlier stage of the run.
    EXPECT_EQ(view_->pages.back(), oracle.out);
    xml::Document summary;
    ASSERT_TRUE(summary.Load(report));
    EXPECT_EQ(summary.SelectNodes("//Association[Title='Summary']").size(), 1u);

    // The text dump went to the dump folder and the log list, its command sets with the
    // dictionary's names as in the documents.
    ASSERT_TRUE(fs::exists(dir_ / "dump/log01.txt"));
    // The dump holds two bytes per character, low byte first, so the search text gets a zero byte
    // after each letter: "Af" becomes 41 00 66 00, and the 22 characters become 44 bytes.
    std::string name;
    for (char c : std::string("Affected SOP Class UID")) name += std::string{c, '\0'};
    EXPECT_NE(testsupport::ReadFile(dir_ / "dump/log01.txt").find(name), std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return window.LogList()->Buffer().Count() > 0; }));
    // The history of the run passes xmllint.
    std::vector<fs::path> histories;
    for (const auto& e : fs::directory_iterator(dir_ / "history")) histories.push_back(e.path());
    // One run makes exactly one history file.
    ASSERT_EQ(histories.size(), 1u);
    EXPECT_EQ(testsupport::Run({"xmllint", "--noout", histories[0].string()}).exitCode, 0);

    // Every association's incoming rate reached the chart, on the window thread.
    sondrel::CScrollingChartWnd* chart = window.Chart();
    const int32_t bottom = chart->Canvas().height();
    chart->Tick();
    EXPECT_LT(chart->CurrentY(0), statistics::LevelToY(1, bottom));
    EXPECT_EQ(chart->CurrentY(1), statistics::LevelToY(1, bottom));

    window.Tabs()->setCurrentIndex(0);
    appframe::testkit::GrabToPng(&window, QStringLiteral("DynamicStatistics_Statistics"));
    window.Tabs()->setCurrentIndex(1);
    appframe::testkit::GrabToPng(&window, QStringLiteral("DynamicStatistics_TextDump"));

    // Save To writes the transform's own bytes.
    appframe::ScriptedPaths paths;
    // The answer is queued before the click, because the click asks for the path and writes the
    // page before it returns.
    paths.Push(QString::fromStdString((dir_ / "page.html").string()));
    Button(&window, 1192)->click();
    EXPECT_EQ(testsupport::ReadFile(dir_ / "page.html"), oracle.out);
    ASSERT_EQ(paths.Asked().size(), 1u);
    EXPECT_EQ(paths.Asked()[0].defaultExtension, QStringLiteral("html"));
}

TEST_F(DynamicStatistics, RefusedStartsSayWhy) {
    appframe::BoxInterceptor boxes;
    sondrel::CDynamicStatistics window(Options());
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Interfaces()->count() == 1 && window.Initialised(); }));
    struct Case {
        const char* ip;
        int mode;
        bool dump;
        bool history;
        const char* box;  // empty: the capture starts
    };
    // Each refused row has just one thing wrong, so the text of the box tells which check stopped
    // the start. The last row lacks the history folder too, but in mode 2 that is no obstacle.
    const Case cases[] = {
        {"0.0.0.0", 0, true, true, "Not vaild filter IP"},
        {"255.255.255.255", 1, true, true, "Not vaild filter IP"},
        {"10.1.1.1", 2, false, true, "Dump To Folder is not valid, please set at Text Dump Setting"},
        {"10.1.1.1", 0, false, true, "Dump To Folder is not valid, please set at Text Dump Setting"},
        {"10.1.1.1", 1, true, false, "The Sttatistics History Folder is not valid, please set at Statistics Setting"},
        {"10.1.1.1", 2, true, false, ""},  // a text dump needs no history folder
    };
    for (const Case& c : cases) {
        boxes.Clear();
        // The folder "missing" is never created. The window was built with valid folders and stays
        // open through all rows, so it has to read the folders anew at each start for these
        // refusals to appear.
        WriteIni("", c.dump ? "" : (dir_ / "missing").string(), c.history ? "" : (dir_ / "missing").string());
        Edit(&window, 1193)->setText(QString::fromLatin1(c.ip));
        window.ViewModes()->setCurrentIndex(c.mode);
        Button(&window, 1190)->click();
        // An empty text marks the row that starts. Its run has to end before the test goes on, as
        // the window must be idle again.
        if (c.box[0] == 0) {
            EXPECT_TRUE(boxes.Records().empty()) << c.ip << " " << c.mode;
            ASSERT_TRUE(WaitFor([&] { return window.Idle() && !window.IsCapturing() && !window.IsParsing(); }, 15000));
            continue;
        }
        ASSERT_EQ(boxes.Records().size(), 1u) << c.box;
        EXPECT_EQ(boxes.Records()[0].caption, QStringLiteral("Sondrel Error"));
        EXPECT_EQ(boxes.Records()[0].text, QString::fromLatin1(c.box));
        EXPECT_TRUE(window.Idle());
    }
    // WriteIni writes a file without this key for each row, so the value comes from the last row,
    // whose mode is 2.
    EXPECT_EQ(IniText("General", "DynamicStatisticType"), "2");
    // Save To without a report.
    boxes.Clear();
    // Five refused starts and one text dump have left no report to save. No path is queued, as the
    // error box is expected instead of the question.
    window.SaveTo();
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, QStringLiteral("The statistics report does not exist"));
}

TEST_F(DynamicStatistics, ChartItemsAndSliderKeepTheirMaximumRates) {
    appframe::BoxInterceptor boxes;
    // Written before the window is made, because the saved item is chosen while the window
    // initialises.
    WriteIni("StatisticsHitogramItem=C-STORE->Frame(s)/sec\n");
    sondrel::CDynamicStatistics window(Options());
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Initialised(); }));
    // The saved item is chosen again, with the MaxSpeed of its settings.
    EXPECT_EQ(window.ChartItems()->currentText(), QStringLiteral("C-STORE->Frame(s)/sec"));
    // The first three entries, 0 to 2, are the traffic items, so the items from the settings file
    // begin at index 3.
    EXPECT_EQ(window.ChartItems()->itemText(3), QStringLiteral("C-STORE->Image(s)/sec"));
    EXPECT_EQ(window.MaxRateLabel()->text(), QStringLiteral("Max Rate: 100.000000"));
    // The slider spans twice the maximum in force, which puts the present maximum near the middle.
    EXPECT_EQ(window.Slider()->value(), 51);  // 100 of 0..200

    // The thumb at the top: the maximum becomes 200 * 98 / 99 and goes into the settings file.
    window.Slider()->setValue(1);
    // Moving the thumb from code is not a release by the user, so the handler is called directly.
    // The figures in this test fit range * (99 - position) / 99, so a lower position means a
    // higher rate.
    window.SliderReleased();
    EXPECT_EQ(window.MaxRateLabel()->text(), QStringLiteral("Max Rate: 197.979798"));
    xml::Document saved;
    ASSERT_TRUE(saved.Load(dir_ / "program/statisticssetting.xml"));
    // XPath counts from 1: this is the third item of the first service class, the frame rate
    // chosen above.
    EXPECT_EQ(saved.SelectSingleNode("/StatisticsSetting/ServiceClass[1]/StatisticsItems/Item[3]/MaxSpeed").Text(), "197.979798");
    EXPECT_EQ(testsupport::Run({"xmllint", "--noout", (dir_ / "program/statisticssetting.xml").string()}).exitCode, 0);
    // At the bottom the value is below 0.1: nothing changes.
    window.Slider()->setValue(100);
    // Position 100 would give 200 * -1 / 99 if the range were 200, below zero whatever the range,
    // so the label keeps the earlier maximum.
    window.SliderReleased();
    EXPECT_EQ(window.MaxRateLabel()->text(), QStringLiteral("Max Rate: 197.979798"));

    // A traffic item keeps its maximum in the INI file.
    window.ChartItems()->setCurrentIndex(2);
    window.ChooseChartItem(2);
    EXPECT_EQ(IniText("General", "StatisticsHitogramItem"), "Byte(s)/Sec(Out)");
    window.Slider()->setValue(50);
    window.SliderReleased();
    // The INI file starts this rate at 1024, so the range is 2048 and position 50 gives 2048 * 49
    // / 99 = 1013.656566.
    EXPECT_EQ(IniText("General", "StatisticsMaxTCPRateOut"), "1013.656566");
    EXPECT_TRUE(boxes.Records().empty());

    // A settings file that cannot be replaced: an error box, the window stays and keeps the value.
    window.ChartItems()->setCurrentIndex(3);
    window.ChooseChartItem(3);
    fs::remove(dir_ / "program/statisticssetting.xml");
    // A directory under the file's name makes the replacement fail even for root, whom read-only
    // permissions would not stop.
    fs::create_directory(dir_ / "program/statisticssetting.xml");
    window.Slider()->setValue(30);
    window.SliderReleased();
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].caption, QStringLiteral("Sondrel Error"));
    EXPECT_TRUE(window.isVisible());
    // The new maximum holds in the window although it could not be saved: 20 * 69 / 99 =
    // 13.939394, from an earlier maximum of 10.
    EXPECT_EQ(window.MaxRateLabel()->text(), QStringLiteral("Max Rate: 13.939394"));

    // Settings that do not load: the window says so and builds nothing.
    boxes.Clear();
    // Removes the empty directory made above. The "user" folder was never created, so neither of
    // the window's folders has a settings file left to load.
    fs::remove(dir_ / "program/statisticssetting.xml");
    window.AfterStatisticsSetting();
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, QStringLiteral("Not valid statistics setting file"));
}

TEST_F(DynamicStatistics, MainFrameCommandLoadsAndStoresItsKeys) {
    // The text ends inside [Winpcap Capture], so the appended keys belong to that section. The
    // address is stored as a signed 32-bit number: -1062731775 + 4294967296 = 3232235521, which is
    // 0xC0A80001, or 192.168.0.1.
    testsupport::WriteFile(dir_ / "sondrel.Ini", testsupport::ReadFile(dir_ / "sondrel.Ini") +
                                                      "DSFilterIP=-1062731775\nDSFilterPort=104 or 6104\n"
                                                      "DSAdditionalFilter=not port 2002\nDSFilterExcludeLocalIPs=0\n");
    CIniStore::Close(1);
    CIniStore::Open(1, (dir_ / "sondrel.Ini").string(), {});
    QString ip, port, additional;
    // Starts as true, the opposite of the stored 0, so that the check for false proves the box was
    // really read.
    bool exclude = true;
    // Registered before the command runs, because the command does not return until its modal
    // window closes. The loaded values are copied out here, as the window is not within reach
    // afterwards.
    appframe::testkit::OnNextModal<sondrel::CDynamicStatistics>([&](sondrel::CDynamicStatistics* w) {
        ip = Edit(w, 1193)->text();
        port = Edit(w, 1194)->text();
        additional = Edit(w, 1254)->text();
        exclude = w->findChild<QCheckBox*>(QStringLiteral("id1246"))->isChecked();
        Edit(w, 1193)->setText(QStringLiteral("10.0.0.7"));
        Edit(w, 1194)->setText(QStringLiteral("11112"));
        // Moves the edited texts into the window's fields, from which the command stores them.
        // They are kept even though the window is closed with reject.
        w->UpdateData(true);
        w->reject();
    });
    sondrel::RunDynamicStatistics(nullptr, Options());
    EXPECT_EQ(ip, QStringLiteral("192.168.0.1"));
    EXPECT_EQ(port, QStringLiteral("104 or 6104"));
    EXPECT_EQ(additional, QStringLiteral("not port 2002"));
    EXPECT_FALSE(exclude);
    EXPECT_EQ(IniText("Winpcap Capture", "DSFilterIP"), "167772167");
    EXPECT_EQ(IniText("Winpcap Capture", "DSFilterPort"), "11112");
    EXPECT_EQ(IniText("Winpcap Capture", "DSFilterExcludeLocalIPs"), "0");
}

TEST_F(DynamicStatistics, SettingDialogsAndHistoryOpenFromTheWindow) {
    sondrel::CDynamicStatistics window(Options());
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Initialised(); }));
    // Counted before the dialogs open, to show later that the rebuilt list replaces the old
    // entries instead of adding to them.
    const int items = window.ChartItems()->count();

    // The text dump's line limit is read again after OK.
    appframe::testkit::OnNextModal<sondrel::CDumpTextSettingDlg>([](sondrel::CDumpTextSettingDlg* d) {
        // The handler is set before the click, which blocks until the dialog closes. Accepting
        // both stores the new limit and makes the window apply it to the log list, as the two
        // checks after the click show.
        d->MaxCharsEdit()->setText(QStringLiteral("7"));
        d->accept();
    });
    Button(&window, 1227)->click();
    EXPECT_EQ(IniText("DumpText", "MaxChars"), "7");
    EXPECT_EQ(window.LogList()->Buffer().Maximum(), 7);

    // After the statistics settings' OK the settings are loaded again and the chart items rebuilt.
    bool settingsShown = false, historyShown = false;
    appframe::testkit::OnNextModal<sondrel::CStatisticsSettingDlg>([&](sondrel::CStatisticsSettingDlg* d) {
        // The flag proves that the dialog opened: the item count would be the same if the button
        // did nothing.
        settingsShown = true;
        d->accept();
    });
    Button(&window, 1228)->click();
    EXPECT_TRUE(settingsShown);
    EXPECT_EQ(window.ChartItems()->count(), items);

    appframe::testkit::OnNextModal<sondrel::CStatisticsHistoryDlg>([&](sondrel::CStatisticsHistoryDlg* d) {
        historyShown = true;
        d->reject();
    });
    Button(&window, 1249)->click();
    EXPECT_TRUE(historyShown);
}
