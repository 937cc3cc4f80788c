// The replay pages driven as a user does, against real DCMTK peers: the gateway page's Start
// checks and a relayed association; the simulator pages of connection windows replaying a
// captured echo as SCU against storescp and as SCP to echoscu; chains of joint connections and
// the SCU pages an SCP run drives; the settings of "Capture Packets".
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analyser/app/AppDocuments.h"
#include "analyser/app/CCaptureSheet.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/app/CGatewayCapturePg.h"
#include "analyser/app/CKelvoZeptDoc.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CPgSimulatorSCP.h"
#include "analyser/app/CPgSimulatorSCU.h"
#include "analyser/app/CWinpcapReminderDlg.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/CaptureSetup.h"
#include "analyser/app/Ipv4Edit.h"
#include "analyser/app/WindowApp.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CWpcapLibrary.h"
#include "analyser/capture/tests/ReplayTestSupport.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "appframe/Boxes.h"
#include "appframe/DocTemplate.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "testsupport/Listening.h"
#include "testsupport/Oracle.h"
#include "testsupport/ScriptedPeer.h"
#include "testsupport/StoreScp.h"

namespace fs = std::filesystem;
using appframe::testkit::GrabToPng;
using appframe::testkit::OnNextModal;
using appframe::testkit::WaitFor;

namespace {

fs::path Assoc(const std::string& name) { return testsupport::SourceDir() / "analyser/capture/tests/data/assoc" / name; }

template <class T>
T* Control(QWidget* page, int id) {
    return page->findChild<T*>(QStringLiteral("id%1").arg(id));
}
QPushButton* Button(QWidget* page, int id) { return Control<QPushButton>(page, id); }

// Runs a command on another thread while the window thread keeps serving the pages.
testsupport::CommandResult RunServing(const std::vector<std::string>& argv, int timeoutMs = 20000) {
    auto result = std::async(std::launch::async, [argv] { return testsupport::Run(argv); });
    WaitFor([&result] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeoutMs);
    return result.get();
}

// Whether a socket of this process listens on the TCP port (asked without connecting).
bool Listening(int32_t port) { return testsupport::Listening(static_cast<uint16_t>(port), ::getpid()); }

// Starts a run on a free port and waits, serving the window thread, until it listens, so that
// nothing connects before: `start(port)` starts it. A run that could not listen because someone
// took the port meanwhile is ended by `stop` and the next port tried. The port, or 0.
int32_t StartListening(const std::function<void(int32_t)>& start, const std::function<bool()>& running,
                       const std::function<void()>& stop) {
    return testsupport::OnFreePort([&](uint16_t port) {
        start(port);
        WaitFor([&] { return Listening(port) || !running(); }, 30000);
        if (Listening(port)) return true;
        stop();
        return false;
    });
}

std::vector<std::string> Texts(const appframe::BoxInterceptor& boxes) {
    std::vector<std::string> texts;
    for (const auto& r : boxes.Records()) texts.push_back((r.caption + QStringLiteral(": ") + r.text).toStdString());
    return texts;
}

// ---- the gateway page

class GatewayPage : public ::testing::Test {
protected:
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        sondrel::RegisterResources();
        CWpcapLibrary::SetLibraryNames({(dir_ / "no-capture-library.so").string()});  // the gateway page alone
        sheet_ = std::make_unique<sondrel::CCaptureSheet>(QStringLiteral("Capture Packets"));
        page_ = sheet_->GatewayPage();
        page_->scpAddress = 0x7F000001;
        page_->listenTimeout = 500;
        page_->scpTimeout = 500;
        sheet_->show();
        WaitFor([this] { return page_->isVisible(); });
    }
    void TearDown() override {
        sheet_.reset();
        CWpcapLibrary::SetLibraryNames({});
    }
    // The settings into the page's controls, as the main window hands them over.
    void Show(int32_t listen, int32_t scp, const fs::path& folder) {
        page_->listenPort = listen;
        page_->scpPort = scp;
        page_->outputFolder = folder.string();
        page_->UpdateData(false);
    }
    // `show(port)` puts the settings in, Start runs the relay; waits until it listens.
    int32_t StartGateway(const std::function<void(int32_t)>& show) {
        return StartListening(
            [&](int32_t port) {
                show(port);
                Button(page_, 1167)->click();
            },
            [this] { return page_->Running(); },
            [this] {
                if (page_->Running()) Button(page_, 1168)->click();
                boxes_.Clear();
            });
    }

    appframe::testkit::TempSettings settings_;
    appframe::BoxInterceptor boxes_;
    testsupport::TempDir dir_;
    std::unique_ptr<sondrel::CCaptureSheet> sheet_;
    sondrel::CGatewayCapturePg* page_ = nullptr;
};

TEST_F(GatewayPage, StartChecksPortsThenTheFolderAndEmptiesItWithoutFollowingLinks) {
    ASSERT_EQ(sheet_->PageCount(), 1);
    const fs::path out = dir_ / "out";
    const fs::path outside = dir_ / "outside";
    fs::create_directories(out / "sub" / "deeper");
    fs::create_directories(outside);
    testsupport::WriteFile(out / "old", "x");
    testsupport::WriteFile(out / "sub" / "deeper" / "b", "b");
    testsupport::WriteFile(outside / "precious", "keep me");
    fs::create_directory_symlink(outside, out / "link-to-outside");
    testsupport::WriteFile(dir_ / "plain-file", "x");
    const int32_t free = testsupport::FreeLoopbackPort();

    struct Case {
        int32_t listen, scp;
        fs::path folder;
        int32_t answer;  // to a question, if one comes
        std::vector<std::string> boxes;
    };
    const std::string inputPort = "Sondrel Warning: Input port.";
    const std::string notValid = "Sondrel Error: Output Folder is not valid";
    const std::string question = "Sondrel Warning: Output Folder is not empty, empty it?";
    const Case cases[] = {
        {0, 104, dir_ / "missing", DcmIdOk, {inputPort}},  // the ports are checked before the folder
        {104, 0, out, DcmIdOk, {inputPort}},
        {free, 70000, out, DcmIdOk, {inputPort}},
        {free, 104, dir_ / "missing", DcmIdOk, {notValid}},
        {free, 104, dir_ / "plain-file", DcmIdOk, {notValid}},
        {free, 104, "", DcmIdOk, {notValid}},
        {free, 104, out, DcmIdCancel, {question}},
    };
    for (const Case& c : cases) {
        boxes_.Clear();
        boxes_.Answer(c.answer);
        Show(c.listen, c.scp, c.folder);
        Button(page_, 1167)->click();
        EXPECT_EQ(Texts(boxes_), c.boxes) << c.listen << " " << c.scp << " " << c.folder;
        EXPECT_FALSE(page_->Running());
        EXPECT_FALSE(Button(page_, 1168)->isEnabled());
    }
    EXPECT_TRUE(fs::exists(out / "old"));  // Cancel empties nothing

    // OK empties the folder: files, sub-folders and the link go; the folder and what the link
    // pointed at stay. The relay starts.
    boxes_.Clear();
    boxes_.Answer(DcmIdOk);
    Show(free, 104, out);
    Button(page_, 1167)->click();
    EXPECT_EQ(Texts(boxes_), std::vector<std::string>{question});
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(testsupport::ReadFile(outside / "precious"), "keep me");
    EXPECT_TRUE(page_->Running());
    EXPECT_EQ(page_->StatusLine()->text(), QStringLiteral("Started"));
    EXPECT_TRUE(Button(page_, 1168)->isEnabled());
    EXPECT_FALSE(Button(page_, 1167)->isEnabled());
    EXPECT_TRUE(WaitFor([free] { return Listening(free); }));

    // While it runs the sheet stays open, and the thread answers busy.
    sheet_->reject();
    EXPECT_TRUE(sheet_->isVisible());
    boxes_.Clear();
    page_->Start();
    EXPECT_EQ(Texts(boxes_), std::vector<std::string>{"Sondrel Warning: The SCP thread is busy"});

    // Stop wakes the listener at once.
    Button(page_, 1168)->click();
    EXPECT_FALSE(page_->Running());
    EXPECT_TRUE(Button(page_, 1167)->isEnabled());
    EXPECT_FALSE(Listening(free));

    // Analyze wants a folder with something in it.
    boxes_.Clear();
    Button(page_, 1170)->click();
    EXPECT_EQ(Texts(boxes_), std::vector<std::string>{"Sondrel Error: Not valid path or file to import"});
    EXPECT_FALSE(page_->analyseRequested);
}

TEST_F(GatewayPage, RelaysAnEchoToStorescpRecordsItsBurstsAndAnalyzeTakesTheFolder) {
    ASSERT_TRUE(testsupport::RequireTool("echoscu"));
    fs::create_directories(dir_ / "stored");
    testsupport::StoreScpProcess scp({"-aet", "STORESCP", "-od", (dir_ / "stored").string()}, dir_ / "storescp.log");
    ASSERT_TRUE(scp.ready());
    const fs::path out = dir_ / "bursts";
    fs::create_directories(out);
    const int32_t listen = StartGateway([&](int32_t port) {
        Show(port, scp.port(), out);
        GrabToPng(sheet_.get(), QStringLiteral("sondrel_gateway_page"));
    });
    ASSERT_NE(listen, 0);
    ASSERT_TRUE(page_->Running());

    const testsupport::CommandResult echo =
        RunServing({"echoscu", "-v", "-aet", "ECHOSCU", "-aec", "STORESCP", "127.0.0.1", std::to_string(listen)});
    EXPECT_EQ(echo.exitCode, 0) << echo.err;
    EXPECT_NE((echo.out + echo.err).find("Received Echo Response (Success)"), std::string::npos) << echo.out << echo.err;
    // One association, then the relay ends by itself and the page is idle again.
    ASSERT_TRUE(WaitFor([this] { return !page_->Running(); }, 10000));
    EXPECT_TRUE(boxes_.Records().empty()) << Texts(boxes_).front();
    EXPECT_TRUE(page_->RecordingComplete());

    // The bursts in capture order: the first goes to the SCP (named by it), the answer to echoscu.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 4u);  // request, accept, echo request, echo response, release
    EXPECT_EQ(names[0], "0000001000_127.0.0.1_" + std::to_string(scp.port()));
    EXPECT_EQ(names[1].substr(0, 21), "0000002000_127.0.0.1_");
    EXPECT_EQ(testsupport::ReadFile(out / names[0]).substr(0, 1), std::string(1, '\x01'));  // A-ASSOCIATE-RQ
    EXPECT_EQ(testsupport::ReadFile(out / names[1]).substr(0, 1), std::string(1, '\x02'));  // A-ASSOCIATE-AC

    Button(page_, 1170)->click();
    EXPECT_TRUE(page_->analyseRequested);
    EXPECT_TRUE(WaitFor([this] { return !sheet_->isVisible(); }));
    EXPECT_EQ(sheet_->result(), QDialog::Rejected);
}

TEST_F(GatewayPage, AFolderThatGoesDuringTheRelayKeepsTheAssociationAndWarnsTheRecordingIsIncomplete) {
    ASSERT_TRUE(testsupport::RequireTool("echoscu"));
    testsupport::StoreScpProcess scp({"-aet", "STORESCP"}, dir_ / "storescp.log");
    ASSERT_TRUE(scp.ready());
    const fs::path out = dir_ / "bursts";
    fs::create_directories(out);
    const int32_t listen = StartGateway([&](int32_t port) { Show(port, scp.port(), out); });
    ASSERT_NE(listen, 0);
    ASSERT_TRUE(page_->Running());
    fs::remove_all(out);
    const testsupport::CommandResult echo =
        RunServing({"echoscu", "-v", "-aet", "ECHOSCU", "-aec", "STORESCP", "127.0.0.1", std::to_string(listen)});
    EXPECT_EQ(echo.exitCode, 0) << echo.err;  // the peers' association does not break
    ASSERT_TRUE(WaitFor([this] { return !page_->Running(); }, 10000));
    EXPECT_FALSE(page_->RecordingComplete());
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].caption, QStringLiteral("Sondrel Warning"));
    EXPECT_TRUE(boxes_.Records()[0].text.startsWith(QStringLiteral("The recording is incomplete")));
}

TEST_F(GatewayPage, AnUnreachableScpEndsTheRelayWithAWarningAndThePageIdle) {
    const testsupport::RefusingPort nobody;
    const fs::path out = dir_ / "bursts";
    fs::create_directories(out);
    const int32_t listen = StartGateway([&](int32_t port) { Show(port, nobody.port(), out); });
    ASSERT_NE(listen, 0);
    ASSERT_TRUE(page_->Running());
    const testsupport::CommandResult echo =
        RunServing({"echoscu", "-to", "5", "-aet", "ECHOSCU", "-aec", "STORESCP", "127.0.0.1", std::to_string(listen)});
    EXPECT_NE(echo.exitCode, 0);
    ASSERT_TRUE(WaitFor([this] { return !page_->Running(); }, 10000));
    // Either the relay's failure was shown, or it ended quietly with the client gone.
    for (const auto& r : boxes_.Records()) EXPECT_EQ(r.caption, QStringLiteral("Sondrel Warning"));
    EXPECT_TRUE(Button(page_, 1167)->isEnabled());
}

// ---- the simulator pages in connection windows

class SimulatorPages : public ::testing::Test {
protected:
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        sondrel::RegisterResources();
        ini_ = dir_ / "sondrel.Ini";
        testsupport::WriteFile(ini_, "[General]\nOpenOneConnectionDirectly=0\nSkipErrorMessage=0\nTimeFormat=0\n"
                                     "VerifyDICOM=False\nAutoEncoding=True\n\n"
                                     "[Receive Default Setting]\nSCUTimeOut=20000\nSCPTimeOut=20000\nSCPPort=11112\n"
                                     "SendWaitTime=5\n");
        CIniStore::Open(1, ini_.string(), {});
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
        CCaptureReader::Create();
        RegisterDimseMessagePresenter();
        capture_ = sondrel::AddCaptureTemplate(docs_);
        frame_ = std::make_unique<sondrel::CMainFrame>(docs_, commands_, capture_, capture_);
        docs_.SetHost(frame_.get());
        frame_->resize(1000, 700);
        frame_->show();
    }
    void TearDown() override {
        for (appframe::ChildFrame* c : frame_->Children()) c->close();
        WaitFor([] { return false; }, 50);
        frame_.reset();
        CIniStore::Close(1);
        CDcmDictionary::DestroyInstance();
    }

    std::vector<sondrel::CChildFrame*> Open(const fs::path& path, size_t windows) {
        OnNextModal<sondrel::CWizParseFile>([](sondrel::CWizParseFile* w) {
            w->NextButton()->click();
            if (w->isVisible()) w->FinishButton()->click();
        });
        doc_ = dynamic_cast<sondrel::CKelvoZeptDoc*>(docs_.OpenDocumentFile(QString::fromStdString(path.string())));
        std::vector<sondrel::CChildFrame*> out;
        WaitFor([&] {
            out = Windows();
            return out.size() >= windows;
        });
        return out;
    }
    // The connection windows open in the main window.
    std::vector<sondrel::CChildFrame*> Windows() const {
        std::vector<sondrel::CChildFrame*> out;
        for (QMdiSubWindow* w : frame_->Area()->subWindowList())
            if (auto* c = qobject_cast<sondrel::CChildFrame*>(w)) out.push_back(c);
        return out;
    }
    // `set(port)` puts the port in the SCP page, its Start runs the replay; waits until it listens.
    int32_t StartScp(sondrel::CPgSimulatorSCP* page, const std::function<void(int32_t)>& set) {
        return StartListening(
            [&](int32_t port) {
                set(port);
                Button(page, 11029)->click();
            },
            [page] { return page->Running(); },
            [&] {
                if (page->Running()) Button(page, 11030)->click();
                boxes_.Clear();
            });
    }

    appframe::testkit::TempSettings settings_;
    appframe::BoxInterceptor boxes_;
    testsupport::TempDir dir_;
    fs::path ini_;
    appframe::DocManager docs_;
    appframe::CommandMap commands_;
    appframe::DocTemplate* capture_ = nullptr;
    std::unique_ptr<sondrel::CMainFrame> frame_;
    sondrel::CKelvoZeptDoc* doc_ = nullptr;
};

TEST_F(SimulatorPages, ScuBeginReplaysTheCapturedEchoToStorescpWithProgressAndEndsIdle) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    const auto windows = Open(Assoc("echo.pcap"), 1);
    ASSERT_EQ(windows.size(), 1u);
    sondrel::CPgSimulatorSCU* page = windows[0]->ScuPage();
    windows[0]->Sheet()->setCurrentWidget(page);
    testsupport::StoreScpProcess scp({"-v", "-aet", "STORESCP"}, dir_ / "storescp.log", true);
    ASSERT_TRUE(scp.ready());
    Control<QLineEdit>(page, 11033)->setText(QStringLiteral("127.0.0.1"));
    Control<QLineEdit>(page, 11034)->setText(QString::number(scp.port()));
    Control<QLineEdit>(page, 1085)->setText(QString::fromStdString((dir_ / "sent.bin").string()));
    Control<QLineEdit>(page, 1082)->setText(QString::fromStdString((dir_ / "received.bin").string()));
    std::vector<int> progress;
    int range = 0;
    QObject::connect(page->Progress(), &QProgressBar::valueChanged, [&](int v) {
        progress.push_back(v);
        range = std::max(range, page->Progress()->maximum());
    });
    GrabToPng(windows[0], QStringLiteral("sondrel_simulator_scu_page"));

    Button(page, 11029)->click();
    EXPECT_TRUE(page->Running());
    EXPECT_TRUE(Button(page, 11031)->isEnabled());
    EXPECT_FALSE(Button(page, 11029)->isEnabled());
    // "ThreadFinished" takes the page back to idle without a box.
    ASSERT_TRUE(WaitFor([page] { return !page->Running(); }, 20000));
    EXPECT_TRUE(boxes_.Records().empty()) << Texts(boxes_).front();
    EXPECT_TRUE(Button(page, 11029)->isEnabled());
    EXPECT_FALSE(Button(page, 11031)->isEnabled());
    EXPECT_EQ(page->Progress()->value(), 0);

    // Progress ran up to twice the requestor's bursts.
    const size_t bursts = doc_->Associations().Loaded(0)->requestorBursts.size();
    EXPECT_EQ(range, static_cast<int>(2 * bursts));
    EXPECT_NE(std::find(progress.begin(), progress.end(), static_cast<int>(2 * bursts)), progress.end());
    // The bytes sent are the requestor's stream of the capture, as tshark follows it.
    const testsupport::FollowedStream stream = testsupport::FollowTcpStream(Assoc("echo.pcap").string(), 0);
    ASSERT_TRUE(stream.found);
    EXPECT_EQ(testsupport::ReadFile(dir_ / "sent.bin"), stream.node0);
    EXPECT_EQ(testsupport::ReadFile(dir_ / "received.bin").substr(0, 1), std::string(1, '\x02'));  // A-ASSOCIATE-AC
    WaitFor([&scp] { return testsupport::ReadFile(scp.log()).find("Received Echo Request") != std::string::npos; }, 3000);
    EXPECT_NE(testsupport::ReadFile(scp.log()).find("Received Echo Request"), std::string::npos);
}

// A replay that the peer rejects ends with how far it got and why: in a warning, on the page's
// status line and in the log; the page is idle again.
TEST_F(SimulatorPages, ScuBeginAgainstARejectingPeerSaysHowFarItGot) {
    const auto windows = Open(Assoc("echo.pcap"), 1);
    ASSERT_EQ(windows.size(), 1u);
    sondrel::CPgSimulatorSCU* page = windows[0]->ScuPage();
    windows[0]->Sheet()->setCurrentWidget(page);
    testsupport::StoreScpProcess scp({"-v", "-aet", "STORESCP", "--refuse"}, dir_ / "storescp.log", true);
    ASSERT_TRUE(scp.ready());
    Control<QLineEdit>(page, 11033)->setText(QStringLiteral("127.0.0.1"));
    Control<QLineEdit>(page, 11034)->setText(QString::number(scp.port()));
    Button(page, 11029)->click();
    ASSERT_TRUE(WaitFor([page] { return !page->Running(); }, 20000));
    const size_t bursts = doc_->Associations().Loaded(0)->requestorBursts.size();
    const QString text = QStringLiteral("played 1 of %1 bursts: the peer sent A-ASSOCIATE-RJ").arg(bursts);
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].text, text);
    EXPECT_TRUE(Button(page, 11029)->isEnabled());
}

TEST_F(SimulatorPages, BusyTextsAndEndStopAScuThreadWaitingForASilentPeer) {
    const auto windows = Open(Assoc("echo.pcap"), 1);
    ASSERT_EQ(windows.size(), 1u);
    sondrel::CPgSimulatorSCU* page = windows[0]->ScuPage();
    testsupport::ScriptedPeer silent({testsupport::ScriptedPeer::Silence()});
    Control<QLineEdit>(page, 11034)->setText(QString::number(silent.port()));
    Button(page, 11029)->click();
    ASSERT_TRUE(WaitFor([page] { return page->ThreadRunning(); }));
    boxes_.Answer(DcmIdCancel);
    page->Begin();  // Begin again while the thread waits: asked, and Cancel keeps the run
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].text, QStringLiteral("The SCU thread is busy or blocked.\n Suggest to restart and do "
                                                       "simulation again. Otherwise it may cause false result, continue?"));
    EXPECT_TRUE(page->ThreadRunning());
    // The port range is checked when the controls are read.
    boxes_.Clear();
    Control<QLineEdit>(page, 11034)->setText(QStringLiteral("99"));
    page->Begin();
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].text, QStringLiteral("Please enter an integer between 100 and 65535."));
    // End stops the wait at once; the page is idle.
    Button(page, 11031)->click();
    EXPECT_FALSE(page->Running());
    EXPECT_TRUE(WaitFor([page] { return !page->ThreadRunning(); }, 3000));
}

TEST_F(SimulatorPages, ScpStartServesEchoscuAndEachCycleResetsTheProgress) {
    ASSERT_TRUE(testsupport::RequireTool("echoscu"));
    const auto windows = Open(Assoc("echo.pcap"), 1);
    ASSERT_EQ(windows.size(), 1u);
    sondrel::CPgSimulatorSCP* page = windows[0]->ScpPage();
    windows[0]->Sheet()->setCurrentWidget(page);
    EXPECT_EQ(Control<QLineEdit>(page, 11034)->text(), QStringLiteral("11112"));  // [Receive Default Setting] SCPPort
    int highest = 0;
    QObject::connect(page->Progress(), &QProgressBar::valueChanged, [&](int v) { highest = std::max(highest, v); });
    const int32_t port = StartScp(page, [&](int32_t p) {
        Control<QLineEdit>(page, 11034)->setText(QString::number(p));
        GrabToPng(windows[0], QStringLiteral("sondrel_simulator_scp_page"));
    });
    ASSERT_NE(port, 0);
    ASSERT_TRUE(page->Running());
    EXPECT_TRUE(Button(page, 11030)->isEnabled());
    boxes_.Clear();
    page->Start();
    EXPECT_EQ(Texts(boxes_), std::vector<std::string>{"Sondrel Warning: The SCP thread is busy"});
    boxes_.Clear();
    for (int client = 0; client < 2; ++client) {
        const testsupport::CommandResult echo =
            RunServing({"echoscu", "-v", "-aet", "ECHOSCU", "-aec", "STORESCP", "127.0.0.1", std::to_string(port)});
        EXPECT_EQ(echo.exitCode, 0) << echo.out << echo.err;
        EXPECT_NE((echo.out + echo.err).find("Received Echo Response (Success)"), std::string::npos) << echo.out << echo.err;
        // "CycleFinished" after the one record: progress back to 0, status empty, still serving.
        EXPECT_TRUE(WaitFor([page] { return page->Progress()->value() == 0 && page->StatusLine()->text().isEmpty(); }));
        EXPECT_TRUE(page->Running());
    }
    // It listens on the loopback address, as the page shows; a client that does not speak DICOM
    // gets nothing captured, the status line says how far it got, and the page goes on serving.
    EXPECT_EQ(page->findChild<QLineEdit*>(QStringLiteral("listenAddress"))->text(), QStringLiteral("127.0.0.1"));
    const int http = replaytest::ConnectLoopback(static_cast<uint16_t>(port));
    ASSERT_GE(http, 0);
    const std::string line = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(http, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    EXPECT_TRUE(WaitFor([page] { return page->StatusLine()->text().startsWith(QStringLiteral("played 0 of ")); }));
    EXPECT_TRUE(page->Running());
    ::close(http);
    EXPECT_GT(highest, 0);
    EXPECT_TRUE(boxes_.Records().empty());
    Button(page, 11030)->click();
    EXPECT_FALSE(page->Running());
    EXPECT_FALSE(Listening(port));
}

// The SCP page runs its window's own SCU page along: after each connection ("At the end of this
// process") the SCU page begins by itself, and storescp receives the replayed echo.
TEST_F(SimulatorPages, AnScpRunStartsTheChosenScuPageAfterItsConnection) {
    ASSERT_TRUE(testsupport::RequireTool("echoscu"));
    const auto windows = Open(Assoc("echo.pcap"), 1);
    ASSERT_EQ(windows.size(), 1u);
    sondrel::CPgSimulatorSCP* scp = windows[0]->ScpPage();
    sondrel::CPgSimulatorSCU* scu = windows[0]->ScuPage();
    scp->RefreshRunScuList();
    ASSERT_EQ(scp->RunScuList()->count(), 1);
    EXPECT_EQ(scp->RunScuList()->itemText(0), QStringLiteral("_:%1").arg(windows[0]->FrameNumber()));
    scp->RunScuList()->activated(0);
    EXPECT_TRUE(Control<QRadioButton>(scp, 1110)->isChecked());
    for (const int radio : {1110}) {
        SCOPED_TRACE(radio);
        testsupport::StoreScpProcess peer({"-v", "-aet", "STORESCP"}, dir_ / ("storescp" + std::to_string(radio) + ".log"), true);
        ASSERT_TRUE(peer.ready());
        Control<QLineEdit>(scu, 11034)->setText(QString::number(peer.port()));
        Control<QRadioButton>(scp, radio)->click();
        const int32_t port =
            StartScp(scp, [&](int32_t p) { Control<QLineEdit>(scp, 11034)->setText(QString::number(p)); });
        ASSERT_NE(port, 0);
        ASSERT_TRUE(scp->Running());
        EXPECT_TRUE(scu->Driven());
        const testsupport::CommandResult echo =
            RunServing({"echoscu", "-aet", "ECHOSCU", "-aec", "STORESCP", "127.0.0.1", std::to_string(port)});
        EXPECT_EQ(echo.exitCode, 0) << echo.out << echo.err;
        EXPECT_TRUE(WaitFor(
            [&peer] { return testsupport::ReadFile(peer.log()).find("Received Echo Request") != std::string::npos; }, 10000));
        EXPECT_TRUE(WaitFor([scu] { return !scu->ThreadRunning(); }, 10000));
        EXPECT_TRUE(scu->Driven());  // until the SCP run stops
        EXPECT_TRUE(boxes_.Records().empty()) << Texts(boxes_).front();
        Button(scp, 11030)->click();
        EXPECT_FALSE(scu->Driven());
        EXPECT_FALSE(scu->Running());
    }
}

// Another document is closed while an SCP run plays its window's SCU connection along
// (Synchronize): the records and bursts the thread was playing are unregistered, so the run ends
// with "Invalid Pointer" shown, the page is idle again, and nothing freed is read.
TEST_F(SimulatorPages, ClosingTheDocumentAnScpRunPlaysAlongEndsItWithInvalidPointer) {
    const auto first = Open(Assoc("echo.pcap"), 1);
    ASSERT_EQ(first.size(), 1u);
    fs::copy_file(Assoc("echo.pcap"), dir_ / "other.pcap");
    const auto both = Open(dir_ / "other.pcap", 2);
    ASSERT_EQ(both.size(), 2u);
    QPointer<sondrel::CChildFrame> other(both[0] == first[0] ? both[1] : both[0]);
    QPointer<sondrel::CKelvoZeptDoc> otherDoc(doc_);
    sondrel::CPgSimulatorSCP* scp = first[0]->ScpPage();

    scp->RefreshRunScuList();
    const int index = scp->RunScuList()->findData(QVariant::fromValue(static_cast<void*>(other.data())));
    ASSERT_GE(index, 0);
    scp->RunScuList()->setCurrentIndex(index);
    scp->RunScuList()->activated(index);
    Control<QRadioButton>(scp, 1108)->click();  // Synchronize
    const testsupport::RefusingPort nobody;
    Control<QLineEdit>(other->ScuPage(), 11034)->setText(QString::number(nobody.port()));
    const int32_t port = StartScp(scp, [&](int32_t p) { Control<QLineEdit>(scp, 11034)->setText(QString::number(p)); });
    ASSERT_NE(port, 0);
    ASSERT_TRUE(scp->Running());
    EXPECT_TRUE(other->ScuPage()->Driven());

    // A client that says nothing yet: the replay has the other window's chain in hand and waits
    // for the client's association request, the first burst in capture order.
    const int client = replaytest::ConnectLoopback(static_cast<uint16_t>(port));
    ASSERT_GE(client, 0);
    WaitFor([] { return false; }, 300);
    other->close();
    WaitFor([&otherDoc] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return otherDoc.isNull();
    });
    ASSERT_TRUE(otherDoc.isNull()) << "the document stays while a window shows it";
    // Now the client's association request: it is answered, and the next step reaches for the
    // chain that is gone.
    const std::string request = replaytest::Pdu(1, 74);
    ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

    ASSERT_TRUE(WaitFor([this] { return !boxes_.Records().empty(); }, 15000));
    EXPECT_EQ(Texts(boxes_), std::vector<std::string>{"Sondrel Warning: Invalid Pointer"});
    EXPECT_FALSE(scp->Running());
    EXPECT_TRUE(Button(scp, 11029)->isEnabled());
    ::close(client);
}

TEST_F(SimulatorPages, JointPagesShareTheirChainAndAnScpRunDrivesTheChosenScuChain) {
    const auto windows = Open(Assoc("parallel.pcap"), 3);
    ASSERT_EQ(windows.size(), 3u);
    std::vector<sondrel::CPgSimulatorSCP*> scp;
    std::vector<sondrel::CPgSimulatorSCU*> scu;
    for (sondrel::CChildFrame* w : windows) {
        scp.push_back(w->ScpPage());
        scu.push_back(w->ScuPage());
    }
    // Outside a chain a page shows its window's number.
    EXPECT_EQ(Control<QLineEdit>(scu[0], 1104)->text(),
              QStringLiteral("_:%1").arg(windows[0]->FrameNumber()));

    // SCU chain 0 -> 1 -> 2 by Joint; the records follow.
    for (int i = 0; i < 3; ++i) Control<QCheckBox>(scu[i], 1066)->click();
    const int group = scu[0]->Member().group;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Control<QLineEdit>(scu[i], 1104)->text(), QStringLiteral("%1:%2").arg(group).arg(i)) << i;
    EXPECT_TRUE(Control<QCheckBox>(scu[0], 1070)->isChecked());
    EXPECT_EQ(scu[0]->Record().next, &scu[1]->Record());
    EXPECT_EQ(scu[2]->Record().previous, &scu[1]->Record());

    // SCP pages 0 and 1 joint: the second takes the first's port; a change reaches both.
    Control<QLineEdit>(scp[0], 11034)->setText(QStringLiteral("4321"));
    Control<QLineEdit>(scp[0], 11034)->textEdited(QStringLiteral("4321"));
    Control<QCheckBox>(scp[0], 1097)->click();
    Control<QCheckBox>(scp[1], 1097)->click();
    EXPECT_EQ(Control<QLineEdit>(scp[1], 11034)->text(), QStringLiteral("4321"));
    const int32_t port = testsupport::FreeLoopbackPort();
    Control<QLineEdit>(scp[1], 11034)->setText(QString::number(port));
    Control<QLineEdit>(scp[1], 11034)->textEdited(QString::number(port));
    EXPECT_EQ(Control<QLineEdit>(scp[0], 11034)->text(), QString::number(port));

    // "Run SCU Process": the SCU chain once, as its group.
    scp[0]->RefreshRunScuList();
    QComboBox* list = scp[0]->RunScuList();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->itemText(0), QStringLiteral("%1:_").arg(group));
    list->setCurrentIndex(0);
    list->activated(0);
    EXPECT_EQ(scp[0]->ChosenWindow(), windows[0]);
    EXPECT_EQ(scp[0]->Record().relatedFrame, windows[0]);
    // Chosen by one SCP page, the group is no longer offered on another.
    scp[2]->RefreshRunScuList();
    EXPECT_EQ(scp[2]->RunScuList()->count(), 0);

    // Starting the SCP chain drives the chosen SCU chain; stopping releases it.
    Button(scp[0], 11029)->click();
    ASSERT_TRUE(scp[0]->Running());
    EXPECT_TRUE(scp[1]->Running());  // the other member shows the run
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(scu[i]->Driven()) << i;
    EXPECT_FALSE(Button(scu[0], 11031)->isEnabled());  // End disabled while driven
    EXPECT_TRUE(Button(scu[0], 11046)->isEnabled());
    Button(scp[0], 11030)->click();
    EXPECT_FALSE(scp[0]->Running());
    EXPECT_FALSE(scp[1]->Running());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(scu[i]->Driven()) << i;

    // Reset on the last SCU member dissolves the chain and clears the SCP page's choice.
    Button(scu[2], 1056)->click();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Control<QLineEdit>(scu[i], 1104)->text(), QStringLiteral("_:%1").arg(windows[i]->FrameNumber())) << i;
    EXPECT_EQ(scu[0]->Record().next, nullptr);
    EXPECT_EQ(scp[0]->ChosenWindow(), nullptr);
    EXPECT_EQ(scp[0]->Record().relatedFrame, nullptr);

    // A window that closes leaves its chain; the chain of the others stays joinable.
    QPointer<sondrel::CChildFrame> closing(windows[1]);
    closing->close();
    WaitFor([&closing] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return closing.isNull();
    });
    ASSERT_TRUE(closing.isNull());
    EXPECT_EQ(scp[0]->Record().next, nullptr);
    Control<QCheckBox>(scp[2], 1097)->click();
    EXPECT_EQ(scp[0]->Record().next, &scp[2]->Record());
    EXPECT_EQ(Control<QLineEdit>(scp[2], 1105)->text(), QStringLiteral("%1:1").arg(scp[0]->Member().group));
}

TEST_F(SimulatorPages, CapturePacketsOpensTheGatewayPageWithItsSettingsAndWritesThemBack) {
    CWpcapLibrary::SetLibraryNames({(dir_ / "no-capture-library.so").string()});
    OnNextModal<sondrel::CWinpcapReminderDlg>([](sondrel::CWinpcapReminderDlg* d) { d->reject(); });  // no capture library
    std::vector<QString> seen;
    OnNextModal<sondrel::CCaptureSheet>(
        [&seen](sondrel::CCaptureSheet* sheet) {
            sondrel::CGatewayCapturePg* page = sheet->GatewayPage();
            for (int id : {1150, 1154, 1149, 1156, 1148, 1099}) seen.push_back(Control<QLineEdit>(page, id)->text());
            Control<QLineEdit>(page, 1149)->setText(QStringLiteral("11112"));
            Control<QLineEdit>(page, 1148)->setText(QStringLiteral("192.0.2.7"));
            sheet->reject();
        },
        10000);
    sondrel::RunCapturePackets(frame_.get(), docs_, capture_);
    CWpcapLibrary::SetLibraryNames({});
    // A missing [Gateway Capture] section: ports 104, time-outs 500, address 0.0.0.0, no folder.
    EXPECT_EQ(seen, (std::vector<QString>{"104", "500", "104", "500", "0.0.0.0", ""}));
    std::string text;
    ASSERT_EQ(CIniStore::GetInstance()->ReadString("Gateway Capture", "SCUIP", &text), 1);
    EXPECT_EQ(text, "192.0.2.7");
    int32_t value = 0;
    ASSERT_EQ(CIniStore::GetInstance()->ReadInt("Gateway Capture", "SCUPort", &value), 1);
    EXPECT_EQ(value, 11112);
}

// Analyze on the gateway page after a relayed echo: the main window imports the burst folder as
// a capture document of the one association.
TEST_F(SimulatorPages, AnalyzeAfterARelayOpensTheBurstFolderAsACaptureDocument) {
    ASSERT_TRUE(testsupport::RequireTool("echoscu"));
    testsupport::StoreScpProcess storescp({"-aet", "STORESCP"}, dir_ / "storescp.log");
    ASSERT_TRUE(storescp.ready());
    const fs::path out = dir_ / "bursts";
    fs::create_directories(out);
    CWpcapLibrary::SetLibraryNames({(dir_ / "no-capture-library.so").string()});
    OnNextModal<sondrel::CWinpcapReminderDlg>([](sondrel::CWinpcapReminderDlg* d) { d->reject(); });
    testsupport::CommandResult echo;
    OnNextModal<sondrel::CCaptureSheet>(
        [&](sondrel::CCaptureSheet* sheet) {
            sondrel::CGatewayCapturePg* page = sheet->GatewayPage();
            const int32_t listen = StartListening(
                [&](int32_t port) {
                    page->listenPort = port;
                    page->scpPort = storescp.port();
                    page->scpAddress = 0x7F000001;
                    page->outputFolder = out.string();
                    page->UpdateData(false);
                    Button(page, 1167)->click();
                },
                [page] { return page->Running(); },
                [&] {
                    if (page->Running()) Button(page, 1168)->click();
                    boxes_.Clear();
                });
            if (listen == 0 || !page->Running()) return sheet->reject();
            echo = RunServing({"echoscu", "-aet", "ECHOSCU", "-aec", "STORESCP", "127.0.0.1",
                               std::to_string(page->listenPort)});
            WaitFor([page] { return !page->Running(); }, 10000);
            Button(page, 1170)->click();
        },
        10000);
    sondrel::RunCapturePackets(frame_.get(), docs_, capture_, [this] { docs_.NewDocument(capture_); });
    CWpcapLibrary::SetLibraryNames({});
    EXPECT_EQ(echo.exitCode, 0) << echo.err;
    EXPECT_TRUE(boxes_.Records().empty()) << Texts(boxes_).front();

    std::vector<sondrel::CChildFrame*> windows;
    ASSERT_TRUE(WaitFor([&] {
        windows = Windows();
        return !windows.empty();
    }));
    ASSERT_EQ(windows.size(), 1u);
    auto* doc = dynamic_cast<sondrel::CKelvoZeptDoc*>(windows[0]->GetDocument());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->OwnTitle(), QStringLiteral("Imported: ") + QString::fromStdString(out.string()));
    ASSERT_EQ(doc->Associations().size(), 1u);
    const CCapturedAssociation& imported = *doc->Associations().Loaded(0);
    std::vector<int> types;
    for (const PduListNode* p = imported.pdus; p != nullptr; p = p->next) types.push_back(p->pduType);
    EXPECT_EQ(types, (std::vector<int>{1, 2, 4, 4, 5, 6}));  // association, echo and its response, release
    EXPECT_EQ(imported.connection->acceptorPort, storescp.port());
}

}  // namespace
