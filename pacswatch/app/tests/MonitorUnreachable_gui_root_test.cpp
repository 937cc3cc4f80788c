// The monitor against peers that cannot be reached, in a network namespace of the test's own:
// a silent address (a static neighbour entry with a MAC nobody has) and a blackhole route, beside
// a closed port on a live address and a host in a namespace of its own that answers pings late.
// Needs root; skips otherwise.
#include <QApplication>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>

#include <memory>

#include "appframe/Boxes.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/TempSettings.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"
#include "pacswatch/app/AEListFile.h"
#include "pacswatch/app/CMainFrame.h"
#include "pacswatch/app/CMonitorWnd.h"
#include "pacswatch/app/OrlinthSettings.h"
#include "pacswatch/probe/tests/DelayedPingPeer.h"
#include "testsupport/Oracle.h"
#include "testsupport/StoreScp.h"

namespace {

using appframe::testkit::WaitFor;

bool g_namespaceReady = false;

using testsupport::Ip;

uint32_t Address(const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

class MonitorUnreachableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static appframe::testkit::TempSettings settings;
        appframe::SetAppTitle("Orlinth");
        CDcmDictionary::CreateInstance();
        EXPECT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        DcmSetVRCallback(DcmDictGetVRAndName);
        // The probe threads are started from this thread and share its namespace.
        if (!testsupport::IsRoot() || ::unshare(CLONE_NEWNET) != 0) return;
        g_namespaceReady = Ip({"link", "set", "lo", "up"}) && Ip({"link", "add", "mu0", "type", "veth", "peer", "name", "mu1"}) &&
                           Ip({"link", "set", "mu0", "up"}) && Ip({"link", "set", "mu1", "up"}) &&
                           Ip({"addr", "add", "10.78.0.1/24", "dev", "mu0"}) &&
                           Ip({"neigh", "add", "10.78.0.50", "lladdr", "02:00:00:00:00:98", "dev", "mu0", "nud", "permanent"}) &&
                           Ip({"route", "add", "blackhole", "10.79.0.0/24"});
    }
    void SetUp() override {
        if (!g_namespaceReady) GTEST_SKIP() << "needs root to make a network namespace";
        OrlinthSettings::Instance().SetLogFolder(QString::fromStdString(dir_.path().string()));
    }

    static CAERecord Entity(const char* address, int32_t port) {
        CAERecord e;
        e.ip = Address(address);
        e.port = port;
        e.aeTitle = "STORESCP";
        e.ping = {1, 1, 0, 1, 20, 1000};
        e.echo = {1, 1, 0, 1, 5, 2000};
        e.started = 1;
        return e;
    }
    static QVariant Cell(CMonitorWnd* m, int row, int column, int role) {
        return m->List()->Model()->index(row, column).data(role);
    }

    testsupport::TempDir dir_;
};

// Within about one interval after the first tick: the closed port's host answers pings but the
// association fails; the silent address and the blackhole answer neither; the late host's pings
// are answered, scored between its perfect and worst times.
TEST_F(MonitorUnreachableTest, UnreachableAndSlowPeersAreToldApartFromUpAndDown) {
    constexpr int32_t kDelay = 200;
    probetest::DelayedPingPeer late("ms", "10.80.0.1", "10.80.0.2", kDelay);
    ASSERT_TRUE(late.ready());
    const auto list = dir_ / "orlinth.ini";
    ASSERT_TRUE(SaveAEList(list, {Entity("10.78.0.1", testsupport::FreeLoopbackPort()), Entity("10.78.0.50", 104),
                                  Entity("10.79.0.7", 104), Entity("10.80.0.2", 104)}));
    auto frame = std::make_unique<CMainFrame>(list);
    frame->show();
    CMonitorWnd* m = frame->Monitor();
    m->InitList();
    ASSERT_TRUE(WaitFor([&] {
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 2; ++column) {
                if (Cell(m, row, column, StateRole).toInt() == ProbeNotMonitored) return false;
            }
        }
        return true;
    }, 8000));

    // Down: the host answers, the port does not.
    EXPECT_EQ(Cell(m, 0, 1, StateRole).toInt(), ProbeAnswered);
    EXPECT_EQ(Cell(m, 0, 0, StateRole).toInt(), ProbeNoAnswer);
    EXPECT_TRUE(Cell(m, 0, 0, Qt::ToolTipRole).toString().contains("Could not make DICOM association - Socket link error (connection refused)"));
    EXPECT_EQ(Cell(m, 0, 1, PercentRole).toInt(), 100);
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(m, row, 0, StateRole).toInt(), ProbeNoAnswer);
        EXPECT_EQ(Cell(m, row, 1, StateRole).toInt(), ProbeNoAnswer);
        EXPECT_EQ(Cell(m, row, 0, PercentRole).toInt(), 0);
        EXPECT_EQ(Cell(m, row, 1, PercentRole).toInt(), 0);
        EXPECT_TRUE(Cell(m, row, 1, Qt::ToolTipRole).toString().contains("Received = 0"));
        EXPECT_TRUE(Cell(m, row, 1, Qt::ToolTipRole).toString().contains("Sent = 1, Received = 0, Lost = 1 (100% loss)"));
    }
    // Each says why: the silent host lets the association and the ping time out; the blackhole
    // refuses both at once, as no route.
    EXPECT_TRUE(Cell(m, 1, 0, Qt::ToolTipRole).toString().contains("Could not make DICOM association - Socket link error (timed out)"))
        << Cell(m, 1, 0, Qt::ToolTipRole).toString().toStdString();
    EXPECT_TRUE(Cell(m, 1, 1, Qt::ToolTipRole).toString().contains("Last error: Request Timed Out"));
    EXPECT_TRUE(Cell(m, 2, 0, Qt::ToolTipRole).toString().contains("Could not make DICOM association - Socket link error (no route)"))
        << Cell(m, 2, 0, Qt::ToolTipRole).toString().toStdString();
    EXPECT_TRUE(Cell(m, 2, 1, Qt::ToolTipRole).toString().contains("Last error: sendto() - WSAError: 22"))
        << Cell(m, 2, 1, Qt::ToolTipRole).toString().toStdString();
    // Slow: answered, the average at least the delay, scored strictly between 0 and the best.
    EXPECT_EQ(Cell(m, 3, 1, StateRole).toInt(), ProbeAnswered);
    EXPECT_GT(Cell(m, 3, 1, PercentRole).toInt(), 0);
    EXPECT_LT(Cell(m, 3, 1, PercentRole).toInt(), Cell(m, 0, 1, PercentRole).toInt());
    const QString tip = Cell(m, 3, 1, Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("Packets: Sent = 1, Received = 1, Lost = 0 (0% loss)")) << tip.toStdString();
    EXPECT_FALSE(tip.contains("Last error")) << tip.toStdString();
    ASSERT_TRUE(m->Entities()[3].lastPing.has_value());
    EXPECT_GE(m->Entities()[3].lastPing->average, kDelay);
    EXPECT_TRUE(tip.contains(QString("Average =  %1ms").arg(m->Entities()[3].lastPing->average))) << tip.toStdString();
}

}  // namespace
