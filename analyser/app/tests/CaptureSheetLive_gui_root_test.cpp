// The capture sheet over the real capture library: in a private network namespace, pick `lo`,
// capture an echo between echoscu and storescp to a file, stop, read the file back with capinfos
// and tshark, and end the sheet with "Analyze". Needs root; skips without it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "analyser/app/CCaptureSheet.h"
#include "analyser/app/CWinpcapCapturePg.h"
#include "analyser/capture/tests/LiveCaptureTestSupport.h"
#include "appframe/Boxes.h"
#include "appframe/testkit/ModalDriver.h"
#include "testsupport/Oracle.h"
#include "testsupport/StoreScp.h"

namespace fs = std::filesystem;
using appframe::testkit::WaitFor;

namespace {

template <class T>
T* Child(QWidget* w, int id) { return w->findChild<T*>(QStringLiteral("id%1").arg(id)); }

class CaptureSheetLive : public livetest::PrivateNetworkTest {
protected:
    void SetUp() override {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
    }
};

TEST_F(CaptureSheetLive, PickLoopbackCaptureAnEchoStopAndAnalyze) {
    fs::create_directories(dir_ / "in");
    testsupport::StoreScpProcess scp({"-od", (dir_ / "in").string()}, dir_ / "scp.log");
    ASSERT_TRUE(scp.ready());
    const std::string port = std::to_string(scp.port());
    const fs::path out = dir_ / "live.pcap";
    // tcpdump beside the sheet tells when the echo's last frame has passed.
    livetest::Tcpdump tcpdump("lo", "tcp port " + port, dir_ / "tcpdump.pcap", dir_ / "tcpdump.log");
    ASSERT_TRUE(tcpdump.running());

    sondrel::CCaptureSheet sheet(QStringLiteral("Capture Packets"));
    sondrel::CWinpcapCapturePg* page = sheet.WinpcapPage();
    ASSERT_NE(page, nullptr) << "libpcap is not installed";
    sheet.show();
    QComboBox* devices = page->InterfaceBox();
    ASSERT_TRUE(WaitFor([devices] { return devices->count() > 0; }));

    // The user's steps: the loopback device, a filter on the peer's port, the output file.
    const int lo = devices->findText(QStringLiteral(". lo"), Qt::MatchEndsWith);
    ASSERT_GE(lo, 0) << "no loopback device in the list";
    devices->setCurrentIndex(lo);
    emit devices->activated(lo);
    page->FilterBox()->setEditText(QString::fromStdString("tcp port " + port));
    Child<QLineEdit>(page, 1166)->setText(QString::fromStdString(out.string()));

    Child<QPushButton>(page, 1173)->click();  // Start
    ASSERT_TRUE(WaitFor([page] { return page->Capturing() && page->IsCapturing(); }, 10000))
        << page->StatusLine()->text().toStdString();
    const auto echo = testsupport::Run({"echoscu", "127.0.0.1", port});
    EXPECT_EQ(echo.exitCode, 0) << echo.err;
    // The capture reads the kernel's buffer with a time-out of a second: wait until it has read
    // the echo's frames, as many as tcpdump saw.
    ASSERT_TRUE(livetest::WaitUntilClosed(dir_ / "tcpdump.pcap", 1));
    EXPECT_TRUE(livetest::WaitUntilRead(*page, livetest::PcapFrames(dir_ / "tcpdump.pcap")));
    Child<QPushButton>(page, 1174)->click();  // Stop
    ASSERT_TRUE(WaitFor([page] { return !page->Capturing() && !page->IsCapturing(); }, 15000));
    EXPECT_TRUE(Child<QPushButton>(page, 1173)->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(page, 1174)->isEnabled());

    const auto info = testsupport::Run({"capinfos", "-E", "-c", out.string()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Ethernet"), std::string::npos) << info.out;
    // The echo's association, dissected as DICOM on the peer's port: the request and its
    // acceptance, the echo and its response, the release and its reply.
    const auto dicom = testsupport::Run({"tshark", "-r", out.string(), "-d", "tcp.port==" + port + ",dicom", "-Y",
                                         "dicom", "-T", "fields", "-E", "occurrence=f", "-e", "dicom.pdu.type"});
    ASSERT_EQ(dicom.exitCode, 0) << dicom.err;
    std::set<std::string> pduTypes;
    std::istringstream lines(dicom.out);
    for (std::string line; std::getline(lines, line);) pduTypes.insert(line);
    EXPECT_EQ(pduTypes, (std::set<std::string>{"0x01", "0x02", "0x04", "0x05", "0x06"})) << dicom.out;

    Child<QPushButton>(page, 1172)->click();  // Analyze
    EXPECT_TRUE(page->analyseRequested);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(page->outputPath, out.string());
}

}  // namespace
