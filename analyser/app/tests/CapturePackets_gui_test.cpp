// The main window's "Capture Packets" command run inside the program over a stand-in capture
// library whose devices are capture files: the page starts from the [Winpcap Capture] keys of the
// settings file, writes what was changed on it back when the sheet closes, and "Analyze" opens the
// captured file through the parse wizard as a capture document.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdlib.h>
#include <unistd.h>

#include "analyser/app/CCaptureSheet.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CWinpcapCapturePg.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/WindowApp.h"
#include "analyser/capture/CWpcapLibrary.h"
#include "appframe/ChildFrame.h"
#include "appframe/DocTemplate.h"
#include "appframe/Document.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/ProgramSettingsLock.h"
#include "appframe/testkit/TempSettings.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using appframe::testkit::WaitFor;

namespace {

fs::path Assoc(const char* name) { return testsupport::SourceDir() / "analyser/capture/tests/data/assoc" / name; }

// The [Winpcap Capture] keys of a settings file, read as plain text.
std::map<std::string, std::string> CaptureKeys(const fs::path& ini) {
    std::map<std::string, std::string> keys;
    std::istringstream in(testsupport::ReadFile(ini));
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inSection = line == "[Winpcap Capture]";
            continue;
        }
        const size_t eq = line.find('=');
        if (inSection && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// The shipped settings file with the page's keys replaced, put beside this test program where the
// program reads it.
void WriteSettings(const fs::path& ini, const std::map<std::string, std::string>& values) {
    std::istringstream in(testsupport::ReadFile(testsupport::SourceDir() / "data" / "sondrel.Ini"));
    std::string text;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        std::string bare = line;
        if (!bare.empty() && bare.back() == '\r') bare.pop_back();
        if (!bare.empty() && bare.front() == '[') inSection = bare == "[Winpcap Capture]";
        const size_t eq = bare.find('=');
        if (inSection && eq != std::string::npos) {
            const auto found = values.find(bare.substr(0, eq));
            if (found != values.end()) line = found->first + "=" + found->second + (bare.size() < line.size() ? "\r" : "");
        }
        text += line + "\n";
    }
    const fs::path part = ini.string() + "." + std::to_string(::getpid());
    std::ofstream(part, std::ios::binary) << text;
    fs::rename(part, ini);
}

QMainWindow* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QStringLiteral("CMainFrame") && w->isVisible()) return static_cast<QMainWindow*>(w);
    }
    return nullptr;
}

template <class T>
T* Child(QWidget* w, int id) { return w->findChild<T*>(QStringLiteral("id%1").arg(id)); }

TEST(CapturePackets, PageKeysMakeTheRoundTripAndAnalyzeOpensTheCaptureThroughTheWizard) {
    appframe::testkit::TempSettings settings;
    testsupport::TempDir dir;
    // The settings beside this program, which the other tests that run the program use too.
    const appframe::testkit::ProgramSettingsLock lock;
    const fs::path ini = fs::path(fs::read_symlink("/proc/self/exe")).replace_extension(".Ini");
    const fs::path out = dir / "live.pcap";
    // Two devices; the settings name the second one in other letter case.
    const std::string first = Assoc("parallel.pcap").string(), second = Assoc("echo.pcap").string();
    std::string secondUpper = second;
    for (char& c : secondUpper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    setenv("FAKE_PCAP_DEVICES", (first + ";" + second).c_str(), 1);
    CWpcapLibrary::SetLibraryNames({FAKE_PCAP_LIBRARY});
    WriteSettings(ini, {{"Interface", secondUpper}, {"Filter", "udp"}, {"CaptureFile", out.string()},
                        {"MaxDynamicWnd", "3"}, {"MaxBufferSize", "0"}});
    unsetenv("U3_APP_DATA_PATH");

    struct Seen {
        QString interfaceText, filter, output, maxBuffer, maxWindows;
        bool captured = false, wizardShown = false;
        int32_t templateId = 0;
        QString documentPath;
    } seen;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen, &out] {
        auto* frame = static_cast<sondrel::CMainFrame*>(MainWindow());
        if (frame == nullptr) return;
        timer->stop();
        timer->deleteLater();
        appframe::testkit::OnNextModal<sondrel::CCaptureSheet>([&seen, &out](sondrel::CCaptureSheet* sheet) {
            sondrel::CWinpcapCapturePg* page = sheet->WinpcapPage();
            if (page == nullptr || !WaitFor([page] { return page->InterfaceBox()->count() == 2; })) {
                sheet->reject();
                return;
            }
            seen.interfaceText = page->InterfaceBox()->currentText();
            seen.filter = page->FilterBox()->currentText();
            seen.output = Child<QLineEdit>(page, 1166)->text();
            seen.maxBuffer = Child<QLineEdit>(page, 1247)->text();
            seen.maxWindows = Child<QLineEdit>(page, 1182)->text();
            // Changed on the page: the filter and the window count; then a capture to the file.
            page->FilterBox()->setEditText(QStringLiteral("tcp"));
            Child<QLineEdit>(page, 1182)->setText(QStringLiteral("5"));
            Child<QPushButton>(page, 1173)->click();
            WaitFor([page] { return page->Capturing() || page->IsCapturing(); }, 10000);
            seen.captured = WaitFor([page] { return !page->Capturing() && !page->IsCapturing(); }, 60000);
            appframe::testkit::OnNextModal<sondrel::CWizParseFile>([&seen](sondrel::CWizParseFile* wizard) {
                seen.wizardShown = true;
                wizard->NextButton()->click();
                if (wizard->isVisible()) wizard->FinishButton()->click();
            });
            Child<QPushButton>(page, 1172)->click();  // Analyze
        });
        frame->CommandsMap().Action(32818)->trigger();
        if (appframe::ChildFrame* child = frame->ActiveChild()) {
            seen.templateId = child->GetDocument()->Template()->ResourceId();
            seen.documentPath = child->GetDocument()->PathName();
        }
        frame->CommandsMap().Action(57665)->trigger();  // Exit
    });
    timer->start(20);
    std::string arg0 = "sondrel";
    char* argv[] = {arg0.data(), nullptr};
    EXPECT_EQ(sondrel::RunWindows(1, argv), 0);
    CWpcapLibrary::SetLibraryNames({});
    unsetenv("FAKE_PCAP_DEVICES");

    // Read: the saved device is selected whatever its case; a buffer size below 1 keeps the default.
    EXPECT_EQ(seen.interfaceText.toStdString(), "2. " + second);
    EXPECT_EQ(seen.filter, QStringLiteral("udp"));
    EXPECT_EQ(seen.output.toStdString(), out.string());
    EXPECT_EQ(seen.maxBuffer, QStringLiteral("2048"));
    EXPECT_EQ(seen.maxWindows, QStringLiteral("3"));
    // The capture wrote the device's frames; Analyze opened them as a capture document.
    ASSERT_TRUE(seen.captured);
    EXPECT_EQ(testsupport::ReadFile(out), testsupport::ReadFile(Assoc("echo.pcap")));
    EXPECT_TRUE(seen.wizardShown);
    EXPECT_EQ(seen.templateId, 129);
    EXPECT_EQ(fs::path(seen.documentPath.toStdString()), out);
    // Written back when the sheet closed.
    const std::map<std::string, std::string> keys = CaptureKeys(ini);
    EXPECT_EQ(keys.at("Interface"), second);
    EXPECT_EQ(keys.at("Filter"), "tcp");
    EXPECT_EQ(keys.at("CaptureFile"), out.string());
    EXPECT_EQ(keys.at("MaxDynamicWnd"), "5");
    EXPECT_EQ(keys.at("MaxBufferSize"), "2048");
}

}  // namespace
