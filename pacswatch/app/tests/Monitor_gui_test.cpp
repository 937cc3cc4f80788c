// The monitor in its frame against real peers on the loopback interface: storescp answering,
// refusing, a closed port, a peer behind a relay that delays every chunk and a peer that
// never answers; the edit commands; and the frame's shutdown with a probe blocked.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "appframe/Boxes.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"
#include "pacswatch/app/AEListFile.h"
#include "pacswatch/app/CAEDlg.h"
#include "pacswatch/app/CMainFrame.h"
#include "pacswatch/app/OrlinthSettings.h"
#include "pacswatch/probe/tests/ProbePeers.h"
#include "testsupport/ProcessCounts.h"
#include "testsupport/ScriptedPeer.h"
#include "testsupport/Oracle.h"

namespace {

using appframe::testkit::WaitFor;
using testsupport::ScriptedPeer;
using probetest::StoreScp;

appframe::testkit::TempSettings& Settings() {
    static appframe::testkit::TempSettings settings;
    return settings;
}

class MonitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Settings();
        appframe::SetAppTitle("Orlinth");
        CDcmDictionary::CreateInstance();
        EXPECT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        DcmSetVRCallback(DcmDictGetVRAndName);
    }
    void SetUp() override { OrlinthSettings::Instance().SetLogFolder(QString::fromStdString(dir_.path().string())); }

    static CAERecord Entity(const std::string& title, int32_t port, int32_t echoTimeout = 3) {
        CAERecord e;
        e.ip = (127u << 24) | 1u;
        e.port = port;
        e.aeTitle = title;
        e.ping = {1, 1, 0, 2, 0, 50};
        e.echo = {1, 1, 0, echoTimeout, 5, 2000};
        e.started = 1;
        return e;
    }

    testsupport::TempDir dir_;
};

// Forwards each connection to a port and holds every chunk, both ways, for delayMs.
class DelayingRelay {
public:
    DelayingRelay(uint16_t target, int delayMs) : target_(target), delayMs_(delayMs) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 8);
        socklen_t length = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~DelayingRelay() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    int32_t port() const { return port_; }

private:
    void Serve() {
        std::vector<std::thread> pipes;
        while (!stop_) {
            pollfd e{listen_, POLLIN, 0};
            if (::poll(&e, 1, 50) != 1) continue;
            const int client = ::accept(listen_, nullptr, nullptr);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(target_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            pipes.emplace_back([this, client, server] { Pipe(client, server); });
        }
        for (std::thread& t : pipes) t.join();
    }
    void Pipe(int a, int b) {
        uint8_t buffer[65536];
        while (!stop_) {
            pollfd e[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(e, 2, 50) <= 0) continue;
            bool closed = false;
            for (int i = 0; i < 2; ++i) {
                if ((e[i].revents & (POLLIN | POLLHUP)) == 0) continue;
                const ssize_t n = ::recv(e[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
                ::send(i == 0 ? b : a, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            if (closed) break;
        }
        ::close(a);
        ::close(b);
    }

    uint16_t target_;
    int delayMs_;
    int listen_ = -1;
    int32_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

QVariant Cell(CMonitorWnd* m, int row, int column, int role) { return m->List()->Model()->index(row, column).data(role); }

TEST_F(MonitorTest, TellsThePeerStatesApart) {
    ASSERT_TRUE(testsupport::RequireTool("storescp"));
    StoreScp up(dir_.path() / "", {});
    testsupport::TempDir refusingDir;
    StoreScp refusing(refusingDir.path(), {"--refuse"});
    // storescp serves one association at a time: the slow peer has one of its own.
    testsupport::TempDir slowDir;
    StoreScp behindRelay(slowDir.path(), {});
    ASSERT_TRUE(up.ready());
    ASSERT_TRUE(refusing.ready());
    ASSERT_TRUE(behindRelay.ready());
    DelayingRelay slow(static_cast<uint16_t>(behindRelay.port()), 40);
    const testsupport::RefusingPort refusingPort;
    const int32_t closed = refusingPort.port();

    const auto list = dir_ / "orlinth.ini";
    ASSERT_TRUE(SaveAEList(list, {Entity("STORESCP", up.port()), Entity("STORESCP", closed),
                                  Entity("STORESCP", refusing.port()), Entity("STORESCP", slow.port())}));
    const int postsBefore = CMonitorWnd::ResultsPostedOffWindowThread();
    auto frame = std::make_unique<CMainFrame>(list);
    frame->show();
    CMonitorWnd* m = frame->Monitor();
    m->InitList();
    // Ping at start; the C-ECHO from the first tick (1 s), so within about two intervals.
    ASSERT_TRUE(WaitFor([&] {
        for (int row = 0; row < 4; ++row) {
            if (Cell(m, row, 0, StateRole).toInt() == ProbeNotMonitored) return false;
            if (Cell(m, row, 1, StateRole).toInt() == ProbeNotMonitored) return false;
        }
        return true;
    }, 6000));
    EXPECT_GT(CMonitorWnd::ResultsPostedOffWindowThread(), postsBefore);

    // Up: answered, near perfect.
    EXPECT_EQ(Cell(m, 0, 0, StateRole).toInt(), ProbeAnswered);
    EXPECT_GT(Cell(m, 0, 0, PercentRole).toInt(), 50);
    EXPECT_TRUE(Cell(m, 0, 0, Qt::ToolTipRole).toString().contains("Echoes: Sent = 1, Received = 1, Lost = 0 (0% loss)"));
    // Down (closed port): nothing sent, the connect failure named.
    EXPECT_EQ(Cell(m, 1, 0, StateRole).toInt(), ProbeNoAnswer);
    EXPECT_EQ(Cell(m, 1, 0, PercentRole).toInt(), 0);
    EXPECT_TRUE(Cell(m, 1, 0, Qt::ToolTipRole).toString().contains("Last error: ECHO - Could not make DICOM association - Socket link error"));
    // Refusing: the reject named.
    EXPECT_EQ(Cell(m, 2, 0, StateRole).toInt(), ProbeNoAnswer);
    EXPECT_TRUE(Cell(m, 2, 0, Qt::ToolTipRole).toString().contains("PDU reject permanent no reason given"));
    // Slow: answered, scored strictly between 0 and 100.
    EXPECT_EQ(Cell(m, 3, 0, StateRole).toInt(), ProbeAnswered);
    EXPECT_GT(Cell(m, 3, 0, PercentRole).toInt(), 0);
    EXPECT_LT(Cell(m, 3, 0, PercentRole).toInt(), 100);
    EXPECT_LT(Cell(m, 3, 0, PercentRole).toInt(), Cell(m, 0, 0, PercentRole).toInt());
    // Every ping to the loopback address answers.
    for (int row = 0; row < 4; ++row) EXPECT_EQ(Cell(m, row, 1, StateRole).toInt(), ProbeAnswered) << row;
    // Started rows: probe cells keep their colours, the others are light blue.
    EXPECT_EQ(Cell(m, 0, 2, Qt::BackgroundRole).value<QBrush>().color(), QColor(210, 222, 244));
    // The session logs are written.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()) >= 4, true);
    frame->resize(800, 300);
    appframe::testkit::GrabToPng(frame.get(), "orlinth_monitor");
}

// Stop during a probe blocked on a silent peer acts at once; closing the frame then returns
// at once although the probe's time-out is an hour (the bound is far below it and far above
// what a loaded machine needs).
TEST_F(MonitorTest, StopAndQuitDuringABlockedProbe) {
    ScriptedPeer silent({ScriptedPeer::Silence()}, ScriptedPeer::kEveryConnection);
    const auto list = dir_ / "orlinth.ini";
    ASSERT_TRUE(SaveAEList(list, {Entity("SILENT", silent.port(), 3600)}));
    auto frame = std::make_unique<CMainFrame>(list);
    CMonitorWnd* m = frame->Monitor();
    m->InitList();
    ASSERT_TRUE(WaitFor([&] { return silent.accepted() > 0; }, 120000));
    m->List()->SelectRow(0);
    EXPECT_TRUE(m->actStop->isEnabled());
    m->actStop->trigger();
    EXPECT_EQ(Cell(m, 0, 0, StateRole).toInt(), ProbeNotMonitored);
    EXPECT_EQ(m->Entities()[0].started, 0);
    std::vector<CAERecord> stored;
    ASSERT_TRUE(LoadAEList(list, stored));
    EXPECT_EQ(stored[0].started, 0);
    const auto start = std::chrono::steady_clock::now();
    frame.reset();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 300.0);
}

// Accepts every connection and keeps it open without a word; counts them.
class HoldingPeer {
public:
    HoldingPeer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 64);
        socklen_t length = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd e{listen_, POLLIN, 0};
                if (::poll(&e, 1, 20) != 1) continue;
                const int fd = ::accept(listen_, nullptr, nullptr);
                if (fd < 0) continue;
                held_.push_back(fd);
                ++accepted_;
            }
        });
    }
    ~HoldingPeer() {
        stop_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(listen_);
    }
    int32_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int listen_ = -1;
    int32_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

// A peer that never answers, probed every second with a time-out of 10 s: the probe ends at its
// time-out with a text that says so, and no second probe of the entity starts while one runs.
// Everything the probes took is given back. The time-out is twice the probe's own default, so
// a probe that ignored the entity's value ends before the lower bound; the upper bound only
// stops a probe that never ends.
TEST_F(MonitorTest, AProbeStillRunningIsNotStartedAgain) {
    const auto list = dir_ / "orlinth.ini";
    const testsupport::ProcessCounts before = testsupport::ProcessCounts::Now();
    {
        HoldingPeer peer;
        ASSERT_TRUE(SaveAEList(list, {Entity("HOLDING", peer.port(), 10)}));
        auto frame = std::make_unique<CMainFrame>(list);
        CMonitorWnd* m = frame->Monitor();
        const auto start = std::chrono::steady_clock::now();
        m->InitList();
        ASSERT_TRUE(WaitFor([&] { return peer.accepted() > 0; }, 120000));
        // The ticks of the next seconds find the first probe still running (it runs 10 s).
        WaitFor([] { return false; }, 2600);
        EXPECT_EQ(peer.accepted(), 1);
        ASSERT_TRUE(WaitFor([&] { return Cell(m, 0, 0, StateRole).toInt() == ProbeNoAnswer; }, 120000));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(110));
        EXPECT_TRUE(Cell(m, 0, 0, Qt::ToolTipRole)
                        .toString()
                        .contains("Last error: ECHO - Could not make DICOM association - no answer within the "
                                  "time-out of 10 seconds"))
            << Cell(m, 0, 0, Qt::ToolTipRole).toString().toStdString();
        frame.reset();
    }
    EXPECT_EQ(testsupport::ProcessCounts::Settled(before), before);
}

// Each probe ticks at its own profile's interval.
TEST_F(MonitorTest, EachProbeHasItsOwnInterval) {
    HoldingPeer echoOften;
    HoldingPeer echoRarely;
    CAERecord often = Entity("OFTEN", echoOften.port(), 1);
    often.ping.probeInterval = 60;
    CAERecord rarely = Entity("RARELY", echoRarely.port(), 1);
    rarely.echo.probeInterval = 60;
    const auto list = dir_ / "orlinth.ini";
    ASSERT_TRUE(SaveAEList(list, {often, rarely}));
    auto frame = std::make_unique<CMainFrame>(list);
    frame->Monitor()->InitList();
    // C-ECHO every second for the first: a probe at 1 s, its time-out at 2 s, the next at 3 s.
    EXPECT_TRUE(WaitFor([&] { return echoOften.accepted() >= 2; }, 5000));
    EXPECT_EQ(echoRarely.accepted(), 0);
}

// Insert through the AE dialog (a perfect time above the worst one reopens it with the typed
// values), a bad title kept open with a message, move and delete; the list file follows.
TEST_F(MonitorTest, EditCommands) {
    appframe::BoxInterceptor boxes;
    const auto list = dir_ / "orlinth.ini";
    CAERecord a = Entity("A", 1);
    CAERecord b = Entity("B", 2);
    a.started = b.started = 0;
    ASSERT_TRUE(SaveAEList(list, {a, b}));
    CMainFrame frame(list);
    CMonitorWnd* m = frame.Monitor();
    m->InitList();
    EXPECT_FALSE(m->actMoveUp->isEnabled());
    m->List()->SelectRow(1);
    EXPECT_TRUE(m->actMoveUp->isEnabled());
    EXPECT_FALSE(m->actMoveDown->isEnabled());
    EXPECT_TRUE(m->actStart->isEnabled());
    EXPECT_FALSE(m->actStop->isEnabled());

    int opened = 0;
    std::vector<QString> seenPerfect;
    CMonitorWnd::aeDialogHook = [&](CAEDlg& d) {
        ++opened;
        seenPerfect.push_back(d.echoCombos[FieldPerfect]->currentText());
        QTimer::singleShot(0, &d, [&d, opened] {
            d.ipEdit->setText("127.0.0.9");
            d.portEdit->setText("4242");
            d.aeEdit->setText(opened == 1 ? "BAD,TITLE" : "NEW");
            d.pingCombos[FieldInterval]->setEditText("5");
            d.echoCombos[FieldPerfect]->setEditText(opened <= 2 ? "101" : "100");
            d.echoCombos[FieldWorst]->setEditText("100");
            d.pingCombos[FieldWorst]->setEditText("100");
            d.accept();
            if (d.isVisible()) {  // the bad title kept it open: put a good one
                d.aeEdit->setText("NEW");
                d.accept();
            }
        });
    };
    m->actInsert->trigger();
    CMonitorWnd::aeDialogHook = nullptr;
    EXPECT_EQ(opened, 3);
    ASSERT_EQ(seenPerfect.size(), 3u);
    EXPECT_EQ(seenPerfect[1], "101");  // reopened with the typed values
    const auto records = boxes.Records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_TRUE(records[0].text.startsWith("AE Title:"));
    EXPECT_EQ(records[1].text, "Perfect DICOM Verification Response Time 101 ms should not be greater than Worst DICOM "
                               "Verification Response Time 100 ms");
    // Inserted before the selected row, started at once.
    ASSERT_EQ(m->Entities().size(), 3u);
    EXPECT_EQ(m->Entities()[1].aeTitle, "NEW");
    EXPECT_EQ(m->Entities()[1].started, 1);
    EXPECT_EQ(m->Entities()[2].aeTitle, "B");
    std::vector<CAERecord> stored;
    ASSERT_TRUE(LoadAEList(list, stored));
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1].aeTitle, "NEW");
    EXPECT_EQ(stored[1].port, 4242);

    m->List()->SelectRow(2);
    m->actMoveUp->trigger();
    EXPECT_EQ(m->Entities()[1].aeTitle, "B");
    EXPECT_EQ(m->List()->SelectedRow(), 1);
    EXPECT_EQ(Cell(m, 1, 2, Qt::DisplayRole).toString(), "B");
    m->actDelete->trigger();
    ASSERT_EQ(m->Entities().size(), 2u);
    stored.clear();
    ASSERT_TRUE(LoadAEList(list, stored));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].aeTitle, "A");
    EXPECT_EQ(stored[1].aeTitle, "NEW");
    // The context menu is the "&Edit AEs" popup.
    EXPECT_EQ(m->EditMenu()->title(), "&Edit AEs");
    EXPECT_EQ(frame.menuBar()->actions().size(), 5);
}

// Benchmarks pending keep the dialog open; a history value is new text first, then the list.
TEST_F(MonitorTest, AEDialogPendingAndHistories) {
    appframe::BoxInterceptor boxes;
    ScriptedPeer silent({ScriptedPeer::Silence()}, ScriptedPeer::kEveryConnection);
    CEchoJobList echoes;
    CPingJobList pings;
    {
        CAEDlg d(echoes, pings);
        d.ipEdit->setText("127.0.0.1");
        d.portEdit->setText(QString::number(silent.port()));
        d.aeEdit->setText("SILENT");
        d.pingCombos[FieldInterval]->setEditText("1");
        d.echoCombos[FieldTimeout]->setEditText("2");
        d.show();
        d.OnBenchmarkEcho();
        EXPECT_EQ(d.PendingEchoes(), 1);
        d.reject();
        EXPECT_TRUE(d.isVisible());
        d.accept();
        EXPECT_TRUE(d.isVisible());
        ASSERT_GE(boxes.Records().size(), 2u);
        EXPECT_EQ(boxes.Records()[0].text, "Please wait, there is/are 0 pending Ping(s) and 1 pending Verification");
        ASSERT_TRUE(WaitFor([&] { return d.PendingEchoes() == 0; }, 6000));
        EXPECT_EQ(boxes.Records().back().text, "DICOM Verification failed");
        d.reject();
        EXPECT_FALSE(d.isVisible());
    }
    EXPECT_EQ(CProfileComboBox::HistoryText("15", {"10", "20"}), "15;10;20;");
    EXPECT_EQ(CProfileComboBox::HistoryText("20", {"10", "20"}), "10;20;");
    OrlinthSettings::Instance().Profile().WriteString("Orlinth", "EchoTimeout", "20;10;");
    {
        CAEDlg d(echoes, pings);
        ASSERT_EQ(d.echoCombos[FieldTimeout]->count(), 2);
        EXPECT_EQ(d.echoCombos[FieldTimeout]->itemText(0), "10");
        d.ipEdit->setText("10.0.0.1");
        d.portEdit->setText("104");
        d.aeEdit->setText("X");
        d.pingCombos[FieldInterval]->setEditText("1");
        d.echoCombos[FieldTimeout]->setEditText("15");
        d.accept();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(OrlinthSettings::Instance().Profile().GetString("Orlinth", "EchoTimeout"), "15;10;20;");
        appframe::testkit::GrabToPng(&d, "orlinth_ae_dialog");
    }
}

// An entity whose address the list file does not hold as an address is shown, named once with
// its line and never probed, whatever starts it; the dialog refuses such a text with the same
// words and a valid address ends the state.
TEST_F(MonitorTest, AnAddressNotReadIsShownAndNeverProbed) {
    appframe::BoxInterceptor boxes;
    const auto list = dir_ / "orlinth.ini";
    const std::string tail = ",104,T,ME,1,1,0,1,0,50,1,1,0,1,5,2000,";
    {
        std::ofstream out(list, std::ios::binary);
        out << kAEListHeader << "\r\n"
            << "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF,pacs.invalid" << tail << "1,1\r\n"
            << "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEB0,10.66.0.257" << tail << "0,1";
    }
    CMainFrame frame(list);
    CMonitorWnd* m = frame.Monitor();
    m->InitList();
    ASSERT_EQ(m->Notices().size(), 2);
    EXPECT_EQ(m->Notices()[0], "orlinth.ini line 2: \"pacs.invalid\" is not an IPv4 address; the entity is not probed");
    EXPECT_EQ(m->Notices()[1], "orlinth.ini line 3: \"10.66.0.257\" is not an IPv4 address; the entity is not probed");
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(m, row, 0, FormatRole).toString(), kAddressNotValid);
        EXPECT_EQ(Cell(m, row, 1, FormatRole).toString(), kAddressNotValid);
    }
    EXPECT_EQ(Cell(m, 0, 3, Qt::DisplayRole).toString(), "pacs.invalid");
    m->List()->SelectRow(1);
    m->actStart->trigger();
    m->PingNow(0, false);
    m->EchoNow(1);
    EXPECT_EQ(m->Entities()[1].started, 1);
    EXPECT_EQ(Cell(m, 1, 0, FormatRole).toString(), kAddressNotValid);
    EXPECT_EQ(m->ProbeJobCount(), 0u);

    // The dialog shows the text as it stands and refuses it, and an IPv6 address, by name.
    const char* typed[] = {"::1", "127.0.0.1"};
    QString shown;
    m->List()->SelectRow(0);
    CMonitorWnd::aeDialogHook = [&](CAEDlg& d) {
        shown = d.ipEdit->text();
        QTimer::singleShot(0, &d, [&d, &typed] {
            d.accept();  // "pacs.invalid" as it stands
            for (const char* text : typed) {
                if (!d.isVisible()) break;
                d.ipEdit->setText(text);
                d.accept();
            }
            if (d.isVisible()) d.reject();  // refused for another reason: the checks below say so
        });
    };
    m->actModify->trigger();
    CMonitorWnd::aeDialogHook = nullptr;
    EXPECT_EQ(shown, "pacs.invalid");
    const auto records = boxes.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].text.startsWith("\"pacs.invalid\" is not an IPv4 address. Please enter")) << records[0].text.toStdString();
    EXPECT_TRUE(records[1].text.startsWith("\"::1\" is an IPv6 address; the probes reach IPv4 addresses only.")) << records[1].text.toStdString();
    EXPECT_FALSE(m->Entities()[0].invalidAddress);
    EXPECT_EQ(Cell(m, 0, 3, Qt::DisplayRole).toString(), "127.0.0.1");
    EXPECT_GT(m->ProbeJobCount(), 0u);  // started, and now probed
    std::vector<CAERecord> stored;
    ASSERT_TRUE(LoadAEList(list, stored));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(FormatIp(stored[0].ip), "127.0.0.1");
    EXPECT_EQ(stored[1].invalidAddress, "10.66.0.257");
}

// Pings the system does not admit are named once for the program, however many rows say it.
TEST_F(MonitorTest, PingWithoutPermissionIsNamedOnce) {
    const auto list = dir_ / "orlinth.ini";
    CAERecord a = Entity("A", 1);
    CAERecord b = Entity("B", 1);
    a.started = b.started = 0;
    ASSERT_TRUE(SaveAEList(list, {a, b}));
    CMainFrame frame(list);
    CMonitorWnd* m = frame.Monitor();
    m->InitList();
    m->StartEntity(0, false);
    m->StartEntity(1, false);
    for (int round = 0; round < 2; ++round) {
        for (const CAERecord& e : m->Entities()) {
            CProbeResult r;
            r.entityGuid = e.guid;
            r.errorText = CPingJob::kNoPermissionText;
            m->OnPingResult(r);
        }
    }
    EXPECT_EQ(m->Notices(), QStringList{CPingJob::kNoPermissionText});
    EXPECT_EQ(Cell(m, 1, 1, Qt::ToolTipRole).toString().contains(CPingJob::kNoPermissionText), true);
}

// Session logs that cannot be written are named once, with why, and once again when they can.
TEST_F(MonitorTest, SessionLogsNotWrittenAreNamedOnceAndAgainWhenWritten) {
    const auto list = dir_ / "orlinth.ini";
    CAERecord a = Entity("A", 1);
    a.started = 0;
    ASSERT_TRUE(SaveAEList(list, {a}));
    const std::filesystem::path folder = dir_ / "later";
    OrlinthSettings::Instance().SetLogFolder(QString::fromStdString(folder.string()));
    CMainFrame frame(list);
    CMonitorWnd* m = frame.Monitor();
    m->InitList();
    m->StartEntity(0, false);
    auto result = [&] {
        CProbeResult r;
        r.entityGuid = m->Entities()[0].guid;
        r.errorText = "Request Timed Out";
        m->OnPingResult(r);
    };
    result();
    result();
    std::filesystem::create_directory(folder);
    result();
    result();
    EXPECT_EQ(m->Notices(), (QStringList{QString::fromStdString("Session logs cannot be written to " + folder.string() +
                                                                ": No such file or directory"),
                                         QString::fromStdString("Session logs are written again to " + folder.string())}));
}

}  // namespace
