// The statistics windows offscreen: the connection window's Statistics page on a real capture
// (entries in key order, a peer's page shows its merged bytes as tshark counts them; the browser
// engine is loaded with the first page shown and not before, and a program without its browser
// library says why on the page), and the history dialog on a hand-written history file (files
// listed, rates offered, chart points by the bar rule, captions).
#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineSeries>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/app/AppDocuments.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/app/CKelvoZeptDoc.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CPgPDU.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/CPgStatistics.h"
#include "analyser/app/CStatisticsHistoryDlg.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/StatisticsBrowser.h"
#include "analyser/app/WindowApp.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "appframe/Boxes.h"
#include "appframe/BrowserNotice.h"
#include "appframe/DocTemplate.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using appframe::testkit::GrabToPng;
using appframe::testkit::OnNextModal;
using appframe::testkit::WaitFor;

namespace {

class StatisticsWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0); }
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        fs::create_directory(history_);
        ini_ = dir_ / "sondrel.Ini";
        testsupport::WriteFile(ini_, "[General]\nOpenOneConnectionDirectly=1\nSkipErrorMessage=1\nVerifyDICOM=False\n"
                                     "AutoEncoding=False\nStatisticsParser=" +
                                         (testsupport::SourceDir() / "data" / "statistics.xsl").string() +
                                         "\nStatisticsHistory=" + history_.string() + "\n");
        CIniStore::Open(1, ini_.string(), {});
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
    }
    void TearDown() override {
        CIniStore::Close(1);
        CDcmDictionary::DestroyInstance();
    }

    appframe::BoxInterceptor boxes_;
    testsupport::TempDir dir_;
    fs::path ini_;
    fs::path history_ = dir_ / "history";
};

// The bytes tshark counts towards a TCP port, retransmissions left out.
int64_t TsharkBytesTo(const std::string& capture, int port) {
    const auto r = testsupport::Run({"tshark", "-r", capture, "-Y", "tcp.dstport==" + std::to_string(port) + " && !tcp.analysis.retransmission",
                                     "-T", "fields", "-e", "tcp.len"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    int64_t sum = 0;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) sum += std::stoll(line);
    }
    return sum;
}

QString PageHtml(sondrel::StatisticsBrowser* view) {
    QString html;
    bool done = false;
    view->PageHtml([&](const QString& text) {
        html = text;
        done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done; }, 10000));
    return html;
}

// Waits for the next page the view finishes loading.
bool NextLoad(sondrel::StatisticsBrowser* view, const std::function<void()>& start) {
    bool finished = false;
    auto connection = view->OnLoadFinished(view->Widget(), [&](bool) { finished = true; });
    start();
    const bool arrived = WaitFor([&] { return finished; }, 20000);
    QObject::disconnect(connection);
    return arrived;
}

std::string TrafficCapture() {
    return (testsupport::SourceDir() / "analyser/statistics/tests/data/traffic.pcap").string();
}

// A capture opened as the user opens one from the main window, the wizard taken as it comes;
// its connection window is the active one.
struct OpenedCapture {
    appframe::DocManager docs;
    appframe::CommandMap commands;
    std::unique_ptr<sondrel::CMainFrame> frame;
    sondrel::CKelvoZeptDoc* document = nullptr;
    sondrel::CChildFrame* window = nullptr;

    explicit OpenedCapture(const std::string& capture) {
        sondrel::RegisterResources();
        CCaptureReader::Create();
        RegisterDimseMessagePresenter();
        appframe::DocTemplate* captureTemplate = sondrel::AddCaptureTemplate(docs);
        frame = std::make_unique<sondrel::CMainFrame>(docs, commands, captureTemplate, captureTemplate);
        docs.SetHost(frame.get());
        frame->resize(1000, 700);
        frame->show();
        OnNextModal<sondrel::CWizParseFile>([](sondrel::CWizParseFile* w) {
            w->NextButton()->click();
            if (w->isVisible()) w->FinishButton()->click();
        });
        document = dynamic_cast<sondrel::CKelvoZeptDoc*>(docs.OpenDocumentFile(QString::fromStdString(capture)));
        window = qobject_cast<sondrel::CChildFrame*>(frame->ActiveChild());
    }
    ~OpenedCapture() {
        for (appframe::ChildFrame* c : frame->Children()) c->close();
        WaitFor([] { return false; }, 50);
        frame.reset();
    }
    OpenedCapture(const OpenedCapture&) = delete;
    OpenedCapture& operator=(const OpenedCapture&) = delete;
};

// The page's tab clicked, as the user does.
void ClickTab(sondrel::CChildFrame* window, QWidget* page) {
    QTabBar* tabs = window->Sheet()->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(window->Sheet()->indexOf(page)).center());
}

// The browser library and the engine's own.
constexpr const char* kBrowserLibraries[] = {"/libsondrel_browser.so", "/libQt6WebEngineCore.so"};

// Whether a library of that file name (a prefix of it) is mapped into this process.
bool Mapped(const std::string& file) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(file) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST_F(StatisticsWindows, PageListsPeersAndShowsTheMergedFigures) {
    if (!testsupport::RequireTool("tshark")) return;
    const std::string capture = TrafficCapture();
    OpenedCapture opened(capture);
    sondrel::CKelvoZeptDoc* document = opened.document;
    sondrel::CChildFrame* window = opened.window;
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->Associations().size(), 3u);
    ASSERT_NE(window, nullptr);
    sondrel::CPgStatistics* page = window->Sheet()->StatisticsPage();
    page->SetFolders({testsupport::SourceDir() / "data", {}});

    // The tab clicked: until the browser has drawn the report, a line and the cursor say it is coming.
    ClickTab(window, page);
    ASSERT_EQ(window->Sheet()->currentWidget(), page);
    ASSERT_NE(page->Browser(), nullptr);
    ASSERT_NE(page->LoadingLine(), nullptr);
    EXPECT_TRUE(page->LoadingLine()->isVisible());
    EXPECT_TRUE(page->LoadingLine()->text().startsWith(QStringLiteral("Loading")));
    EXPECT_EQ(page->cursor().shape(), Qt::BusyCursor);
    ASSERT_TRUE(WaitFor([&] { return !page->LoadingLine()->isVisible(); }, 20000));
    EXPECT_NE(page->cursor().shape(), Qt::BusyCursor);
    // The association, then the map's keys in text order.
    const CCapturedAssociation* shown = document->Associations().Loaded(static_cast<size_t>(window->AssociationIndex()));
    ASSERT_NE(shown, nullptr);
    std::vector<std::string> keys;
    for (const sondrel::AssociationRow& row : document->Associations().Rows()) {
        keys.push_back("127.0.0.1:" + std::to_string(row.requestorPort));
    }
    keys.push_back("127.0.0.1:11211");
    keys.push_back("127.0.0.1:0");
    std::sort(keys.begin(), keys.end());
    ASSERT_EQ(page->Combo()->count(), 1 + static_cast<int>(keys.size()));
    EXPECT_EQ(page->Combo()->itemText(0).toStdString(),
              "127.0.0.1:" + std::to_string(shown->connection->requestorPort) + "<->127.0.0.1:11211");
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string expected = keys[i] == "127.0.0.1:0" ? "127.0.0.1" : keys[i];
        EXPECT_EQ(page->Combo()->itemText(static_cast<int>(i) + 1).toStdString(), expected);
    }
    ASSERT_TRUE(WaitFor([&] { return PageHtml(page->Browser()).contains(QStringLiteral("<table")); }, 20000));

    // The acceptor's port took part in all three: the merged bytes towards it, as tshark counts.
    const int index = page->Combo()->findText(QStringLiteral("127.0.0.1:11211"));
    ASSERT_GT(index, 0);
    ASSERT_TRUE(NextLoad(page->Browser(), [&] { page->Combo()->setCurrentIndex(index); }));
    const QString html = PageHtml(page->Browser());
    const std::string bytes = std::to_string(TsharkBytesTo(capture, 11211));
    EXPECT_TRUE(html.contains(QString::fromStdString(">" + bytes + "<"))) << bytes;
    EXPECT_FALSE(document->PeerEndpoints().at("127.0.0.1:11211").reportPath.empty());
    GrabToPng(window, QStringLiteral("sondrel_statistics_page"));
    EXPECT_TRUE(boxes_.Records().empty());
}

// The engine and its library are in the process only once a statistics page was shown: not
// after the capture was opened and its PDU and Service element pages were looked at. Loaded
// then, the engine starts as it does when linked in (no warning that it started late, nor
// that what it asks of the application was set late) and draws the report.
TEST_F(StatisticsWindows, TheBrowserEngineComesWithTheFirstStatisticsPage) {
    static QStringList messages;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        messages.push_back(text);
    });
    OpenedCapture opened(TrafficCapture());
    sondrel::CChildFrame* window = opened.window;
    ASSERT_NE(window, nullptr);
    ClickTab(window, window->Sheet()->PduPage());
    ASSERT_EQ(window->Sheet()->currentWidget(), window->Sheet()->PduPage());
    ClickTab(window, window->Sheet()->ServiceElementPage());
    ASSERT_EQ(window->Sheet()->currentWidget(), window->Sheet()->ServiceElementPage());
    WaitFor([] { return false; }, 100);  // whatever the pages do once shown
    for (const char* library : kBrowserLibraries) EXPECT_FALSE(Mapped(library)) << library;

    sondrel::CPgStatistics* page = window->Sheet()->StatisticsPage();
    page->SetFolders({testsupport::SourceDir() / "data", {}});
    ClickTab(window, page);
    ASSERT_NE(page->Browser(), nullptr);
    for (const char* library : kBrowserLibraries) EXPECT_TRUE(Mapped(library)) << library;
    ASSERT_TRUE(WaitFor([&] { return PageHtml(page->Browser()).contains(QStringLiteral("<table")); }, 20000));
    ASSERT_TRUE(WaitFor([&] { return !page->LoadingLine()->isVisible(); }, 20000));
    GrabToPng(window, QStringLiteral("sondrel_statistics_page_loaded_late"));
    qInstallMessageHandler(previous);
    // Nor that it was loaded late, nor what it asks for set late.
    for (const QString& message : messages) {
        EXPECT_FALSE(message.contains(QStringLiteral("initialized from a plugin"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("AA_ShareOpenGLContexts"))) << message.toStdString();
    }
    EXPECT_TRUE(boxes_.Records().empty());
}

// A program whose browser library is missing (a copy of this test program in a folder of its
// own) shows why on the statistics page, in place of the report, and goes on.
TEST_F(StatisticsWindows, WithoutItsBrowserLibraryThePageSaysWhy) {
    const fs::path alone = dir_ / "alone";
    fs::create_directory(alone);
    const fs::path program = alone / fs::read_symlink("/proc/self/exe").filename();
    std::error_code linked;
    fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program, linked);
    if (linked) fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    const auto r = testsupport::Run({program.string(), "--gtest_filter=StatisticsWindows.DISABLED_PageWithoutTheBrowserLibrary",
                                     "--gtest_also_run_disabled_tests"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
    // The reason went to the console too.
    EXPECT_NE(r.err.find("the browser library " + (alone / "libsondrel_browser.so").string() + " cannot be loaded: "),
              std::string::npos)
        << r.err;
}

// Runs only in the copy above.
TEST_F(StatisticsWindows, DISABLED_PageWithoutTheBrowserLibrary) {
    OpenedCapture opened(TrafficCapture());
    ASSERT_NE(opened.window, nullptr);
    sondrel::CPgStatistics* page = opened.window->Sheet()->StatisticsPage();
    page->SetFolders({testsupport::SourceDir() / "data", {}});
    ClickTab(opened.window, page);
    WaitFor([] { return false; }, 100);  // laid out
    EXPECT_EQ(page->Browser(), nullptr);
    auto* notice = page->findChild<appframe::BrowserNotice*>();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_GT(notice->height(), page->height() / 2);
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("The statistics pages cannot be shown: the browser library ")))
        << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains(QStringLiteral("libsondrel_browser.so cannot be loaded: "))) << notice->text().toStdString();
    EXPECT_FALSE(page->LoadingLine()->isVisible());
    EXPECT_NE(page->cursor().shape(), Qt::BusyCursor);
    // The page's list still offers the reports, which are written as before.
    EXPECT_GT(page->Combo()->count(), 1);
    for (const char* library : kBrowserLibraries) EXPECT_FALSE(Mapped(library)) << library;
    GrabToPng(opened.window, QStringLiteral("sondrel_statistics_page_without_browser"));
}

TEST_F(StatisticsWindows, HistoryDialogListsFilesRatesAndChartsByTheBarRule) {
    constexpr int64_t S = 1700000000;
    const auto p2p = [](const char* from, int fromPort, const char* to, int toPort, int bytes, const char* time,
                        const char* images) {
        std::string s = std::string("<PeerToPeer><FromIP>") + from + "</FromIP><FromPort>" + std::to_string(fromPort) +
                        "</FromPort><ToIP>" + to + "</ToIP><ToPort>" + std::to_string(toPort) + "</ToPort><Bytes>" +
                        std::to_string(bytes) + "</Bytes><Time>" + time + "</Time>";
        if (images != nullptr) {
            s += std::string("<ServiceClass><Name>C-STORE</Name><StatisticsItems><Item><Action>Count</Action><Tag>00080018</Tag>"
                             "<Label>Image</Label><Value>") +
                 images + "</Value></Item></StatisticsItems></ServiceClass>";
        }
        return s + "</PeerToPeer>";
    };
    const std::string history =
        "<?xml version=\"1.0\"?>\n<StatisticsHistory><FilterIP>10.0.0.2</FilterIP><FilterPort>104</FilterPort>"
        "<SumInterval>300</SumInterval><Association><StartTime>" + std::to_string(S) + "</StartTime>" +
        p2p("10.0.0.1", 5000, "10.0.0.2", 104, 2048, "1.000000", "4") + p2p("10.0.0.2", 104, "10.0.0.1", 5000, 2048, "1.000000", nullptr) +
        "</Association><Association><StartTime>" + std::to_string(S + 700) + "</StartTime>" +
        p2p("10.0.0.1", 5001, "10.0.0.2", 104, 1024, "2.000000", "6") + p2p("10.0.0.2", 104, "10.0.0.1", 5001, 1024, "2.000000", nullptr) +
        "</Association></StatisticsHistory>\n";
    testsupport::WriteFile(history_ / "0102030405.xml", history);
    testsupport::WriteFile(history_ / "1231235959.xml", "<StatisticsHistory><FilterIP/></StatisticsHistory>");
    for (const char* other : {"sample0102030405.xml", "01020304x5.xml", "010203040.xml"}) testsupport::WriteFile(history_ / other, history);

    sondrel::CStatisticsHistoryDlg dialog;
    dialog.show();
    ASSERT_EQ(dialog.FileCombo()->count(), 2);
    EXPECT_EQ(dialog.FileCombo()->itemText(0), QStringLiteral("01/02 03:04:05"));
    EXPECT_EQ(dialog.FileCombo()->itemText(1), QStringLiteral("12/31 23:59:59"));
    // The last is chosen: an empty FilterIP offers nothing.
    EXPECT_EQ(dialog.FileCombo()->currentIndex(), 1);
    EXPECT_EQ(dialog.RateCombo()->count(), 0);
    EXPECT_EQ(dialog.Series()->count(), 0);

    dialog.FileCombo()->setCurrentIndex(0);
    QStringList rates;
    for (int i = 0; i < dialog.RateCombo()->count(); ++i) rates << dialog.RateCombo()->itemText(i);
    EXPECT_EQ(rates, (QStringList{QStringLiteral("Byte(s)/sec"), QStringLiteral("In->Byte(s)/sec"), QStringLiteral("Out->Byte(s)/sec"),
                                  QStringLiteral("In->C-STORE->Image(s)/sec")}));

    // The points as the bar rule places them: a gap of more than twice the interval gets two
    // zero points one second inside it.
    const auto local = [](int64_t seconds) { return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")); };
    struct Expected {
        int rate;
        std::vector<std::pair<int64_t, double>> points;  // seconds after S, value
        const char* yLabel;
    };
    const Expected cases[] = {
        {0, {{0, 2}, {2, 2}, {3, 0}, {699, 0}, {700, 0.5}, {704, 0.5}}, "KB/sec"},
        {1, {{0, 2}, {1, 2}, {2, 0}, {699, 0}, {700, 0.5}, {702, 0.5}}, "KB/sec"},
        {3, {{0, 4}, {1, 4}, {2, 0}, {699, 0}, {700, 6}, {702, 6}}, "Image(s)/sec"},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.rate);
        dialog.RateCombo()->setCurrentIndex(e.rate);
        ASSERT_EQ(dialog.Series()->count(), static_cast<int>(e.points.size()));
        for (size_t i = 0; i < e.points.size(); ++i) {
            const QPointF p = dialog.Series()->at(static_cast<int>(i));
            EXPECT_EQ(static_cast<int64_t>(std::llround(p.x())), (S + e.points[i].first) * 1000) << i;
            EXPECT_DOUBLE_EQ(p.y(), e.points[i].second) << i;
        }
        auto* y = qobject_cast<QValueAxis*>(dialog.Chart()->axes(Qt::Vertical).value(0));
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(y->titleText(), QString::fromLatin1(e.yLabel));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Statistics History for 10.0.0.2:104 (%1 - %2)")
                                            .arg(local(S + e.points.front().first), local(S + e.points.back().first)));
    }
    GrabToPng(&dialog, QStringLiteral("sondrel_statistics_history"));
    EXPECT_TRUE(boxes_.Records().empty());

    // A folder that does not exist: the message, and the dialog stays empty.
    CIniStore::GetInstance()->WriteString("General", "StatisticsHistory", (dir_ / "gone").string());
    sondrel::CStatisticsHistoryDlg empty;
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].text, QStringLiteral("The Sttatistics History Folder is not valid, please set at Statistics Setting"));
    EXPECT_EQ(empty.FileCombo()->count(), 0);
}
