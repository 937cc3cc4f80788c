// Capture documents and their connection windows, driven as a user does: the parse wizard on the
// committed captures (range from capinfos, connections from tshark, port names from a services
// file with tabs), "Errors" with OK and Cancel, one window per association with its title, and
// the PDU and service-element trees compared with tshark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTableWidget>

#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/app/AppDocuments.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CErrorDlg.h"
#include "analyser/app/CFindDlg.h"
#include "analyser/app/CKelvoZeptDoc.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CPgPDU.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/WindowApp.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "appframe/Boxes.h"
#include "appframe/DocTemplate.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using appframe::testkit::GrabToPng;
using appframe::testkit::OnNextModal;
using appframe::testkit::WaitFor;

namespace {

fs::path Assoc(const std::string& name) { return testsupport::SourceDir() / "analyser/capture/tests/data/assoc" / name; }
fs::path Variant(const std::string& name) { return testsupport::SourceDir() / "analyser/capture/tests/data/capture" / name; }

class CaptureWindows : public ::testing::Test {
protected:
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        sondrel::RegisterResources();
        testsupport::WriteFile(dir_ / "services", "# services\ndicom\t\t104/tcp\nstorage\t11202/tcp\t# a tab before the port\n"
                                                  "finder 11207/tcp\n");
        ini_ = dir_ / "sondrel.Ini";
        testsupport::WriteFile(ini_, "[General]\nPortNameFile=" + (dir_ / "services").string() +
                                         "\nOpenOneConnectionDirectly=1\nSkipErrorMessage=0\nTimeFormat=0\nVerifyDICOM=False\n"
                                         "AutoEncoding=True\n");
        CIniStore::Open(1, ini_.string(), {});
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
        CCaptureReader::Create();
        RegisterDimseMessagePresenter();
        capture_ = docs_.AddTemplate(std::make_unique<appframe::DocTemplate>(
            129, QString::fromLatin1(sondrel::kCaptureDocString), [] { return new sondrel::CKelvoZeptDoc; },
            sondrel::MakeCaptureSheet, sondrel::MakeCaptureFrame));
        frame_ = std::make_unique<sondrel::CMainFrame>(docs_, commands_, capture_, capture_);
        docs_.SetHost(frame_.get());
        frame_->resize(1000, 700);
        frame_->show();
    }
    void TearDown() override {
        for (const auto& r : boxes_.Records()) std::printf("box: %s\n", qPrintable(r.text));
        for (appframe::ChildFrame* c : frame_->Children()) c->close();
        WaitFor([] { return false; }, 50);
        frame_.reset();
        CIniStore::Close(1);
        CDcmDictionary::DestroyInstance();
    }

    std::vector<sondrel::CChildFrame*> Windows() const {
        std::vector<sondrel::CChildFrame*> out;
        for (QMdiSubWindow* w : frame_->Area()->subWindowList()) {
            if (auto* c = qobject_cast<sondrel::CChildFrame*>(w)) out.push_back(c);
        }
        return out;
    }

    // Opens the capture; the wizard is driven by the function given (or finished with its defaults).
    sondrel::CKelvoZeptDoc* Open(const fs::path& path, std::function<void(sondrel::CWizParseFile*)> drive = {}) {
        if (!drive) {
            drive = [](sondrel::CWizParseFile* w) {
                w->NextButton()->click();
                if (w->isVisible()) w->FinishButton()->click();
            };
        }
        OnNextModal<sondrel::CWizParseFile>(drive);
        return dynamic_cast<sondrel::CKelvoZeptDoc*>(docs_.OpenDocumentFile(QString::fromStdString(path.string())));
    }

    appframe::testkit::TempSettings settings_;  // the find histories go there
    appframe::BoxInterceptor boxes_;
    testsupport::TempDir dir_;
    fs::path ini_;
    appframe::DocManager docs_;
    appframe::CommandMap commands_;
    appframe::DocTemplate* capture_ = nullptr;
    std::unique_ptr<sondrel::CMainFrame> frame_;
};

// "A:p <-> B:q" pairs of tshark's TCP conversations.
std::set<std::string> TsharkConversations(const fs::path& capture) {
    const testsupport::CommandResult r = testsupport::Run({"tshark", "-r", capture.string(), "-q", "-z", "conv,tcp"});
    std::set<std::string> out;
    const std::regex line(R"(^(\S+:\d+)\s+<->\s+(\S+:\d+)\s)");
    std::istringstream in(r.out);
    std::string text;
    std::smatch m;
    while (std::getline(in, text)) {
        if (std::regex_search(text, m, line)) out.insert(m[1].str() + " <-> " + m[2].str());
    }
    return out;
}

int64_t CapinfosCount(const fs::path& capture) {
    const testsupport::CommandResult r = testsupport::Run({"capinfos", "-M", "-c", capture.string()});
    std::smatch m;
    const std::regex count(R"(Number of packets:\s+(\d+))");
    return std::regex_search(r.out, m, count) ? std::stoll(m[1].str()) : -1;
}

TEST_F(CaptureWindows, WizardPagesListConnectionsWithPortNamesAndOpenOneWindowPerAssociation) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    const fs::path capture = Assoc("parallel.pcap");
    QString lastText;
    std::set<std::string> listed;
    std::vector<QString> portCells;
    sondrel::CKelvoZeptDoc* doc = Open(capture, [&](sondrel::CWizParseFile* w) {
        auto* page1 = w->FilePage();
        lastText = page1->LastEdit()->text();
        EXPECT_EQ(page1->FirstEdit()->text(), QStringLiteral("1"));
        GrabToPng(w, QStringLiteral("sondrel_wizard_page1"));
        w->NextButton()->click();
        QTableWidget* list = w->GroupPage()->List();
        for (int row = 0; row < list->rowCount(); ++row) {
            const QString scu = list->item(row, 1)->text();
            const QString scp = list->item(row, 4)->text();
            portCells.push_back(scu);
            portCells.push_back(scp);
            listed.insert((list->item(row, 0)->text() + QLatin1Char(':') + scu.section(QLatin1Char(' '), 0, 0) + QStringLiteral(" <-> ") +
                           list->item(row, 3)->text() + QLatin1Char(':') + scp.section(QLatin1Char(' '), 0, 0))
                              .toStdString());
            EXPECT_EQ(list->item(row, 2)->text(), QStringLiteral("<--->"));
        }
        GrabToPng(w, QStringLiteral("sondrel_wizard_page2"));
        w->FinishButton()->click();
    });
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(lastText.toLongLong(), CapinfosCount(capture));
    EXPECT_EQ(listed, TsharkConversations(capture));
    // The services file names 11207 after a blank and 11202 after a tab; other ports are unknown.
    EXPECT_NE(std::find(portCells.begin(), portCells.end(), QStringLiteral("11207 (finder)")), portCells.end());
    EXPECT_NE(std::find(portCells.begin(), portCells.end(), QStringLiteral("50120 (Unknown)")), portCells.end());

    ASSERT_TRUE(WaitFor([&] { return Windows().size() == doc->Associations().size(); }));
    ASSERT_EQ(doc->Associations().size(), 3u);
    std::set<QString> titles;
    for (sondrel::CChildFrame* w : Windows()) titles.insert(w->windowTitle());
    const QString path = QString::fromStdString(capture.string());
    EXPECT_EQ(titles, (std::set<QString>{path + QStringLiteral(":1   127.0.0.1:50120 <--> 127.0.0.1:11207"),
                                         path + QStringLiteral(":2   127.0.0.1:50122 <--> 127.0.0.1:11207"),
                                         path + QStringLiteral(":3   127.0.0.1:50124 <--> 127.0.0.1:11207")}));
    frame_->Area()->tileSubWindows();
    GrabToPng(frame_.get(), QStringLiteral("sondrel_connection_windows"));
}

TEST_F(CaptureWindows, EveryVariantOpensWithTheOraclesRangeAndConnections) {
    // The oracles run side by side while the windows open.
    struct Oracle {
        std::future<int64_t> count;
        std::future<std::set<std::string>> conversations;
    };
    std::map<fs::path, Oracle> oracles;
    for (const fs::directory_entry& e : fs::directory_iterator(Variant("").parent_path())) {
        oracles[e.path()] = {std::async(std::launch::async, CapinfosCount, e.path()),
                             std::async(std::launch::async, TsharkConversations, e.path())};
    }
    for (auto& [path, oracle] : oracles) {
        const fs::directory_entry e(path);
        std::set<std::string> listed;
        int64_t last = 0;
        sondrel::CKelvoZeptDoc* doc = Open(e.path(), [&](sondrel::CWizParseFile* w) {
            last = w->FilePage()->LastEdit()->text().toLongLong();
            w->NextButton()->click();
            QTableWidget* list = w->GroupPage()->List();
            for (int row = 0; row < list->rowCount(); ++row) {
                listed.insert((list->item(row, 0)->text() + QLatin1Char(':') + list->item(row, 1)->text().section(QLatin1Char(' '), 0, 0) +
                               QStringLiteral(" <-> ") + list->item(row, 3)->text() + QLatin1Char(':') +
                               list->item(row, 4)->text().section(QLatin1Char(' '), 0, 0))
                                  .toStdString());
            }
            if (w->isVisible()) w->FinishButton()->click();
        });
        ASSERT_NE(doc, nullptr) << e.path();
        // The oracles read every variant but the MergeDPM one.
        if (e.path().extension() != ".dnmc") {
            EXPECT_EQ(last, oracle.count.get()) << e.path();
            EXPECT_EQ(listed, oracle.conversations.get()) << e.path();
        }
        ASSERT_TRUE(WaitFor([&] { return Windows().size() == doc->Associations().size(); })) << e.path();
        EXPECT_GE(Windows().size(), 1u) << e.path();
        for (appframe::ChildFrame* c : frame_->Children()) c->close();
        ASSERT_TRUE(WaitFor([&] { return Windows().empty(); }));
    }
}

TEST_F(CaptureWindows, OneConnectionOpensDirectlyWithoutPageTwo) {
    bool sawPage2 = false;
    sondrel::CKelvoZeptDoc* doc = Open(Assoc("echo.pcap"), [&](sondrel::CWizParseFile* w) {
        w->NextButton()->click();
        if (w->isVisible()) {
            sawPage2 = true;
            w->FinishButton()->click();
        }
    });
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(sawPage2);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    // One window: no number in the title.
    EXPECT_EQ(Windows()[0]->windowTitle(),
              QString::fromStdString(Assoc("echo.pcap").string()) + QStringLiteral("   127.0.0.1:53902 <--> 127.0.0.1:11201"));
}

TEST_F(CaptureWindows, NotACaptureKeepsTheWizardAndCancelOpensNothing) {
    appframe::BoxInterceptor& boxes = boxes_;
    testsupport::WriteFile(dir_ / "text.cap", "this is not a capture file at all");
    QString first = QStringLiteral("x");
    bool stayed = false;
    sondrel::CKelvoZeptDoc* doc = Open(dir_ / "text.cap", [&](sondrel::CWizParseFile* w) {
        first = w->FilePage()->FirstEdit()->text();
        w->NextButton()->click();
        stayed = w->isVisible() && w->ActiveIndex() == 0;
        w->reject();
    });
    EXPECT_EQ(doc, nullptr);
    EXPECT_TRUE(first.isEmpty());
    EXPECT_TRUE(stayed);
    std::vector<QString> texts;
    for (const auto& r : boxes.Records()) texts.push_back(r.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), QStringLiteral("Retrieve file info error!")), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), QStringLiteral("Parsing file error!")), texts.end());
    EXPECT_TRUE(Windows().empty());
}

TEST_F(CaptureWindows, ErrorsCancelAbandonsTheDocumentAndOkShowsTheRemarks) {
    const fs::path damaged = Assoc("damaged_length.pcap");
    for (bool ok : {false, true}) {
        QString shown;
        OnNextModal<sondrel::CErrorDlg>([&](sondrel::CErrorDlg* d) {
            shown = d->Text();
            if (ok) GrabToPng(d, QStringLiteral("sondrel_errors"));
            ok ? d->accept() : d->reject();
        });
        sondrel::CKelvoZeptDoc* doc = Open(damaged);
        EXPECT_FALSE(shown.isEmpty());
        if (!ok) {
            EXPECT_EQ(doc, nullptr);
            EXPECT_TRUE(Windows().empty());
            continue;
        }
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(WaitFor([&] { return !Windows().empty(); }));
    }
}

TEST_F(CaptureWindows, PduPageFollowsTsharkAndEditsKeepExpansionAndSelection) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    const fs::path capture = Assoc("echo.pcap");
    sondrel::CKelvoZeptDoc* doc = Open(capture);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    sondrel::CElementTreeWnd* tree = Windows()[0]->Sheet()->PduPage()->Tree();
    const testsupport::CommandResult r =
        testsupport::Run({"tshark", "-r", capture.string(), "-Y", "dicom", "-T", "fields", "-e", "dicom.pdu.type"});
    std::vector<int> types;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        for (std::string t; std::getline(fields, t, ',');) types.push_back(std::stoi(t));
    }
    const char* names[] = {"", "A-ASSOCIATE-RQ", "A-ASSOCIATE-AC", "A-ASSOCIATE-RJ", "", "A-RELEASE-RQ", "A-RELEASE-RP", "A-ABORT"};
    sondrel::ElementItemModel& model = tree->Model();
    ASSERT_EQ(model.rowCount(), static_cast<int>(types.size()));
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString label = model.index(row, 0).data().toString();
        if (types[static_cast<size_t>(row)] != 4) {
            EXPECT_TRUE(label.startsWith(QLatin1String(names[types[static_cast<size_t>(row)]]))) << row;
        }
    }

    // Expand the first PDU; a sort by Direction and a later insert keep it expanded.
    const QModelIndex first = model.index(0, 0);
    tree->expand(first);
    tree->setCurrentIndex(model.index(0, 0, first));
    const ElementTreeNode* firstNode = model.Node(first);
    model.SortChildren(nullptr, 2);  // Direction
    const QModelIndex moved = model.IndexOf(firstNode);
    EXPECT_TRUE(tree->isExpanded(moved));
    tree->Records().InsertItem(nullptr, "added", "", 0, "");
    EXPECT_EQ(model.rowCount(), static_cast<int>(types.size()) + 1);
    EXPECT_TRUE(tree->isExpanded(model.IndexOf(firstNode)));
    EXPECT_EQ(model.Node(model.index(0, 0, model.IndexOf(firstNode)))->Parent(), firstNode);
    GrabToPng(Windows()[0], QStringLiteral("sondrel_pdu_page"));
}

TEST_F(CaptureWindows, FindWalksTheServiceElementsAndSaysWhenThePassEnds) {
    sondrel::CKelvoZeptDoc* doc = Open(Assoc("echo.pcap"));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    sondrel::CChildFrame* window = Windows()[0];
    frame_->Area()->setActiveSubWindow(window);
    window->Sheet()->setCurrentWidget(window->Sheet()->PduPage());
    sondrel::CElementTreeWnd* tree = window->Sheet()->ServiceElementPage()->Tree();
    auto currentLabel = [&] {
        const QModelIndex i = tree->currentIndex();
        return i.isValid() ? i.siblingAtColumn(0).data().toString() : QString();
    };
    auto parentLabel = [&] { return tree->currentIndex().parent().siblingAtColumn(0).data().toString(); };

    // Ctrl+F shows the dialog; its Find Next searches the service-element page of the window.
    EXPECT_TRUE(frame_->CanFind());
    frame_->OnFind();
    sondrel::CFindDlg* dialog = frame_->FindDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->TagCombo()->setEditText(QStringLiteral("0000,0100"));  // Command Field
    dialog->FindNextButton()->click();
    ASSERT_TRUE(WaitFor([&] { return currentLabel().startsWith(QLatin1String("(0000, 0100)")); }));
    EXPECT_EQ(window->Sheet()->currentWidget(), window->Sheet()->ServiceElementPage());
    const QString first = parentLabel();
    // F3: the response's command field, then the end of the pass.
    frame_->OnFindNext();
    EXPECT_TRUE(currentLabel().startsWith(QLatin1String("(0000, 0100)")));
    EXPECT_NE(parentLabel(), first);
    EXPECT_TRUE(boxes_.Records().empty());
    frame_->OnFindNext();
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].text, QStringLiteral("No more occurrences found."));
    // The next one begins again at the selection, which matches.
    frame_->OnFindNext();
    EXPECT_TRUE(currentLabel().startsWith(QLatin1String("(0000, 0100)")));
    boxes_.Clear();
}

}  // namespace
