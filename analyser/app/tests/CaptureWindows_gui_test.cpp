// Capture documents and their connection windows, driven as a user does: the parse wizard on the
// committed captures (range from capinfos, connections from tshark, port names from a services
// file with tabs), "Errors" with OK and Cancel, one window per association with its title, and
// the PDU and service-element trees compared with tshark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <unistd.h>

#include <algorithm>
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
#include "analyser/app/CHexDumpCtrl.h"
#include "analyser/app/CValueDisplayDlg.h"
#include "analyser/app/CKelvoZeptDoc.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CPgPDU.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/CUserInfoDlg.h"
#include "analyser/app/ElementTreeEditing.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/TreeFinder.h"
#include "analyser/app/ViewerFiles.h"
#include "analyser/app/WindowApp.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "analyser/presentation/DvtSopDefinition.h"
#include "appframe/Boxes.h"
#include "appframe/DocTemplate.h"
#include "appframe/FileDialogs.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"
#include "analyser/app/tests/CaptureWindowsFixture.h"
#include "analyser/app/tests/ServiceElementEdits.h"
#include "analyser/app/tests/StubViewer.h"

namespace fs = std::filesystem;
using appframe::testkit::GrabToPng;
using serviceedit::RowStartingWith;
using appframe::testkit::OnNextModal;
using appframe::testkit::WaitFor;

namespace {

using capwin::Assoc;
using capwin::CaptureWindows;
using capwin::Variant;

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
        const sondrel::CPgParseFile_SelFileGroup* list = w->GroupPage();
        for (int row = 0; row < list->List()->model()->rowCount(); ++row) {
            const QString scu = list->CellText(row, 1);
            const QString scp = list->CellText(row, 4);
            portCells.push_back(scu);
            portCells.push_back(scp);
            listed.insert((list->CellText(row, 0) + QLatin1Char(':') + scu.section(QLatin1Char(' '), 0, 0) + QStringLiteral(" <-> ") +
                           list->CellText(row, 3) + QLatin1Char(':') + scp.section(QLatin1Char(' '), 0, 0))
                              .toStdString());
            EXPECT_EQ(list->CellText(row, 2), QStringLiteral("<--->"));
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
            const sondrel::CPgParseFile_SelFileGroup* list = w->GroupPage();
            for (int row = 0; row < list->List()->model()->rowCount(); ++row) {
                listed.insert((list->CellText(row, 0) + QLatin1Char(':') + list->CellText(row, 1).section(QLatin1Char(' '), 0, 0) +
                               QStringLiteral(" <-> ") + list->CellText(row, 3) + QLatin1Char(':') +
                               list->CellText(row, 4).section(QLatin1Char(' '), 0, 0))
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
    // The box says after its text what the file is not.
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        QStringLiteral("Retrieve file info error!\n%1 is neither a capture nor a DICOM file.")
                            .arg(QString::fromStdString((dir_ / "text.cap").string()))),
              texts.end());
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) { return t.startsWith(QStringLiteral("Parsing file error!")); }));
    EXPECT_TRUE(Windows().empty());
}

// A capture gone between choosing it and Next: one box, which says the read failed and why.
TEST_F(CaptureWindows, AVanishedCaptureGivesOneClearBox) {
    const fs::path path = dir_ / "gone.pcap";
    fs::copy_file(Assoc("echo.pcap"), path);
    sondrel::CKelvoZeptDoc* doc = Open(path, [&](sondrel::CWizParseFile* w) {
        fs::remove(path);
        boxes_.Clear();
        w->NextButton()->click();
        w->reject();
    });
    EXPECT_EQ(doc, nullptr);
    ASSERT_EQ(boxes_.Records().size(), 1u);
    const QString text = boxes_.Records()[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Parsing file error!\nCan not read file: "))) << text.toStdString();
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
    // F3: the response's command field, then the end of the pass (each press runs in a turn of
    // the event loop of its own).
    const auto stepsDone = [&] { return WaitFor([&] { return !frame_->FindStepsPending(); }); };
    frame_->OnFindNext();
    ASSERT_TRUE(stepsDone());
    EXPECT_TRUE(currentLabel().startsWith(QLatin1String("(0000, 0100)")));
    EXPECT_NE(parentLabel(), first);
    EXPECT_TRUE(boxes_.Records().empty());
    frame_->OnFindNext();
    ASSERT_TRUE(stepsDone());
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].text, QStringLiteral("No more occurrences found."));
    // The next one begins again at the selection, which matches.
    frame_->OnFindNext();
    ASSERT_TRUE(stepsDone());
    EXPECT_TRUE(currentLabel().startsWith(QLatin1String("(0000, 0100)")));
    boxes_.Clear();
}

TEST_F(CaptureWindows, PduRowsShowTheirBytesAsTsharkReadsThem) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    const fs::path capture = Assoc("echo.pcap");
    // One PDU per frame tshark dissects: the reassembled bytes, else the segment's payload.
    const testsupport::CommandResult r = testsupport::Run(
        {"tshark", "-r", capture.string(), "-Y", "dicom", "-T", "fields", "-e", "tcp.reassembled.data", "-e", "tcp.payload"});
    std::vector<std::string> payloads;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        line.erase(std::remove(line.begin(), line.end(), ':'), line.end());
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        payloads.push_back(tab > 0 ? line.substr(0, tab) : line.substr(tab + 1));
    }
    sondrel::CKelvoZeptDoc* doc = Open(capture);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    sondrel::CElementTreeWnd* tree = Windows()[0]->Sheet()->PduPage()->Tree();
    sondrel::ElementItemModel& model = tree->Model();
    ASSERT_EQ(static_cast<size_t>(model.rowCount()), payloads.size());
    for (int row = 0; row < model.rowCount(); ++row) {
        ElementTreeHandle item = model.Node(model.index(row, 0));
        tree->RunCellAction(sondrel::CellAction::ValueDisplay, item);
        std::vector<sondrel::CHexDisplayDlg*> shown;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<sondrel::CHexDisplayDlg*>(w); d != nullptr && d->isVisible()) shown.push_back(d);
        }
        ASSERT_EQ(shown.size(), 1u) << row;
        std::string hex;
        for (uint8_t b : shown[0]->HexCtrl()->Bytes()) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        EXPECT_EQ(hex, payloads[static_cast<size_t>(row)]) << row;
        // The row's own cell shows the first 80 of them ("..." after 80).
        EXPECT_EQ(model.index(row, 1).data().toString().toLower().toStdString(),
                  hex.substr(0, 160) + (hex.size() >= 160 ? "..." : "")) << row;
        shown[0]->close();
        QApplication::processEvents();
    }
}

// The data set of a Part 10 file as dcmdump prints it (the meta group left out).
std::string DumpedDataSet(const fs::path& file) {
    const std::string out = testsupport::Run({"dcmdump", "-q", file.string()}).out;
    const size_t at = out.find("# Dicom-Data-Set");
    return at == std::string::npos ? std::string() : out.substr(at);
}

TEST_F(CaptureWindows, IconsStartTheViewerOnAPrivateTemporaryFileAndSaveWritesTheMessage) {
    ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
    // The stub viewer logs its arguments and keeps a copy of its file.
    const viewertest::StubViewer viewer(dir_.path());
    const fs::path &tmp = viewer.tmp, &stub = viewer.script, &log = viewer.log, &copy = viewer.copy;
    ASSERT_EQ(CIniStore::GetInstance()->WriteString("General", "Picture Viewer", stub.string()), 1);

    sondrel::CKelvoZeptDoc* doc = Open(Assoc("store.pcap"));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    sondrel::CElementTreeWnd* tree = Windows()[0]->Sheet()->ServiceElementPage()->Tree();
    ElementTreeHandle dataSet = nullptr;
    serviceedit::ExpandTopRows(tree);
    for (ElementTreeHandle n = sondrel::NextInTreeOrder(tree->Records().Root()); n != nullptr; n = sondrel::NextInTreeOrder(n)) {
        if (n->Record()->actionKind == 4 && n->Record()->valueIsMessage != 0) {
            dataSet = n;
            break;
        }
    }
    ASSERT_NE(dataSet, nullptr);
    tree->SelectItem(dataSet);
    QApplication::processEvents();
    auto clickIcon = [&](int fromRight) {
        const QRect cell = tree->visualRect(tree->Model().IndexOf(dataSet, 2));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(cell.x() + cell.width() - fromRight, cell.center().y()));
    };
    std::set<std::string> received;
    for (const fs::directory_entry& e : fs::directory_iterator(Assoc("received"))) {
        if (e.path().filename().string().rfind("scp_store.", 0) == 0) received.insert(DumpedDataSet(e.path()));
    }

    // The picture icon: one argument, a private temporary file of ours holding the message.
    clickIcon(8);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(log); }, 10000));
    std::istringstream args(testsupport::ReadFile(log));
    std::string count, path;
    std::getline(args, count);
    std::getline(args, path);
    EXPECT_EQ(count, "1");
    const fs::path temp(path);
    EXPECT_EQ(temp.parent_path(), tmp / ("sondrel-" + std::to_string(::getuid())));
    EXPECT_EQ(temp.filename().string().rfind("Kel", 0), 0u) << path;
    EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(temp.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string viewed = DumpedDataSet(copy);
    EXPECT_FALSE(viewed.empty());
    EXPECT_EQ(received.count(viewed), 1u);

    // The save icon writes the same data set where the user says.
    {
        appframe::ScriptedPaths paths;
        paths.Push(QString::fromStdString((dir_ / "saved.dcm").string()));
        paths.Push(QString::fromStdString((dir_ / "missing" / "saved.dcm").string()));
        clickIcon(24);
        clickIcon(24);
        ASSERT_EQ(paths.Asked().size(), 2u);
        EXPECT_EQ(paths.Asked()[1].directory, QString::fromStdString(dir_.path().string()));  // the folder last used
    }
    EXPECT_EQ(DumpedDataSet(dir_ / "saved.dcm"), viewed);
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].caption, QStringLiteral("Sondrel Error"));
    EXPECT_TRUE(boxes_.Records()[0].text.contains(QStringLiteral("missing/saved.dcm")));

    // No viewer set, or one that is not there.
    boxes_.Clear();
    ASSERT_EQ(CIniStore::GetInstance()->WriteString("General", "Picture Viewer", ""), 1);
    clickIcon(8);
    ASSERT_EQ(CIniStore::GetInstance()->WriteString("General", "Picture Viewer", (dir_ / "no-viewer").string()), 1);
    clickIcon(8);
    std::vector<QString> texts;
    for (const auto& r : boxes_.Records()) texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("the image viewer is not available"),
                                           QStringLiteral("The image viewer path is not found")}));
    boxes_.Clear();

    // Our files there older than a day go; newer ones and other files stay.
    const fs::path other = temp.parent_path() / "other.dcm";
    testsupport::WriteFile(other, "x");
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(sondrel::RemoveStaleViewerFiles(temp.parent_path(), now), 0);
    EXPECT_GE(sondrel::RemoveStaleViewerFiles(temp.parent_path(), now + 2 * 24 * 60 * 60), 2);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(fs::exists(other));
}


TEST_F(CaptureWindows, ReportEqualsTheBatchReportOfTheAssociation) {
    const fs::path capture = Assoc("echo.pcap");
    const fs::path batchOut = dir_ / "batch";
    fs::create_directories(batchOut);
    const testsupport::CommandResult batch = testsupport::Run(
        {SUITE_BINARY_DIR "/analyser/app/sondrel", "-s", "-et", "-i", capture.string(), "-o", batchOut.string() + "/"});
    ASSERT_EQ(batch.exitCode, 0) << batch.out << batch.err;
    // The whole block, the empty line that ends it included.
    const std::string expected = testsupport::ReadFile(batchOut / "echo.pcap.report.txt");

    sondrel::CKelvoZeptDoc* doc = Open(capture);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    sondrel::CChildFrame* window = Windows()[0];
    window->Sheet()->setCurrentWidget(window->Sheet()->ServiceElementPage());
    {
        appframe::ScriptedPaths paths;
        paths.Push(QString::fromStdString((dir_ / "window.txt").string()));
        paths.Push(QString::fromStdString((dir_ / "missing" / "window.txt").string()));
        window->OnReport();
        window->OnReport();
        ASSERT_EQ(paths.Asked().size(), 2u);
        EXPECT_EQ(paths.Asked()[0].defaultExtension, QStringLiteral("txt"));
    }
    EXPECT_EQ(testsupport::ReadFile(dir_ / "window.txt"), expected);
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].caption, QStringLiteral("Sondrel Error"));
    EXPECT_TRUE(boxes_.Records()[0].text.contains(QStringLiteral("missing/window.txt")));
    boxes_.Clear();

    // An encoding command repaints the trees in its character set; the menu checks it.
    sondrel::CElementTreeWnd* tree = window->Sheet()->ServiceElementPage()->Tree();
    const int32_t firstId = tree->Model().Node(tree->Model().index(0, 0))->Record()->id;
    for (int32_t id : {40009, 40004, 40015}) {
        window->OnEncoding(id);
        appframe::CmdUI ui;
        ui.id = id;
        EXPECT_TRUE(window->Commands().Update(ui));
        EXPECT_TRUE(ui.checked) << id;
        ui.id = 40011;
        ui.checked = false;
        EXPECT_TRUE(window->Commands().Update(ui));
        EXPECT_FALSE(ui.checked) << id;
    }
    EXPECT_TRUE(tree->Model().AutoEncoding());
    window->OnEncoding(40009);
    EXPECT_EQ(tree->Model().Charset(), "JIS");
    EXPECT_FALSE(tree->Model().AutoEncoding());
    EXPECT_EQ(window->Sheet()->PduPage()->Tree()->Model().Charset(), "JIS");
    EXPECT_EQ(tree->Model().Node(tree->Model().index(0, 0))->Record()->id, firstId);
}

// The Report command writes the batch report of the association whatever encoding the window
// shows, with the remarks of its extraction.
TEST_F(CaptureWindows, ReportIsTheBatchReportWhateverTheEncoding) {
    struct Case {
        const char* capture;
        int32_t encoding;
        int exitCode;
        const char* mustHold;  // UTF-16LE text the report must hold
    };
    const Case cases[] = {
        {"japanese.pcap", 40014, 0, "\u5c71\u7530"},  // shown as Latin-1, reported as declared
        {"japanese.pcap", 40011, 0, "\u5c71\u7530"},
        {"damaged_cut.pcap", 40004, 2, "Extraction remarks:"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.capture) + " " + std::to_string(c.encoding));
        const fs::path batchOut = dir_ / ("batch" + std::to_string(n));
        fs::create_directories(batchOut);
        const testsupport::CommandResult batch = testsupport::Run(
            {SUITE_BINARY_DIR "/analyser/app/sondrel", "-s", "-et", "-i", Assoc(c.capture).string(), "-o", batchOut.string() + "/"});
        ASSERT_EQ(batch.exitCode, c.exitCode) << batch.out << batch.err;
        const std::string expected = testsupport::ReadFile(batchOut / (std::string(c.capture) + ".report.txt"));
        QString text = QString::fromUtf8(c.mustHold);
        const std::string utf16(reinterpret_cast<const char*>(text.utf16()), static_cast<size_t>(text.size()) * 2);
        EXPECT_NE(expected.find(utf16), std::string::npos);

        // A damaged capture's remarks show in the Errors box first.
        if (c.exitCode == 2) OnNextModal<sondrel::CErrorDlg>([](sondrel::CErrorDlg* d) { d->accept(); });
        sondrel::CKelvoZeptDoc* doc = Open(Assoc(c.capture));
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
        sondrel::CChildFrame* window = Windows()[0];
        window->Sheet()->setCurrentWidget(window->Sheet()->ServiceElementPage());
        ASSERT_TRUE(window->Commands().Execute(c.encoding));
        const fs::path ours = dir_ / ("window" + std::to_string(n++) + ".txt");
        {
            appframe::ScriptedPaths paths;
            paths.Push(QString::fromStdString(ours.string()));
            ASSERT_TRUE(window->Commands().Execute(32778));
        }
        EXPECT_EQ(testsupport::ReadFile(ours), expected);
        window->close();
        ASSERT_TRUE(WaitFor([&] { return Windows().empty(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The texts of every row, depth first: depth, then each column's text. A root's time range
// " (frame: time - frame: time)" is left out, since imported streams carry no capture times.
std::vector<std::string> TreeDump(sondrel::ElementItemModel& model, const QModelIndex& parent = QModelIndex(), int depth = 0) {
    static const std::regex timeRange(R"( \(\d+: [^()]* - \d+: [^()]*\)$)");
    std::vector<std::string> out;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        std::string row = std::to_string(depth);
        for (int c = 0; c < model.columnCount(parent); ++c) {
            std::string text = model.data(model.index(r, c, parent)).toString().toStdString();
            if (c == 0 && depth == 0) text = std::regex_replace(text, timeRange, "");
            row += "|" + text;
        }
        out.push_back(row);
        const std::vector<std::string> below = TreeDump(model, model.index(r, 0, parent), depth + 1);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

// A DVT script with the names of its side files replaced by SIDE0, SIDE1, ... in order of
// appearance; sides receives their contents under those keys.
std::string NormalisedScript(const fs::path& script, std::map<std::string, std::string>& sides) {
    std::string text = testsupport::ReadFile(script);
    const std::regex side(R"re("((bin|B08C)[^"]*)")re");
    std::string out;
    std::smatch m;
    while (std::regex_search(text, m, side)) {
        const std::string key = script.filename().string() + "#SIDE" + std::to_string(sides.size());
        sides[key] = testsupport::ReadFile(script.parent_path() / m[1].str());
        out += m.prefix().str() + "\"" + key + "\"";
        text = m.suffix().str();
    }
    return out + text;
}

TEST_F(CaptureWindows, DvtScriptsAndMergeDpmEqualTheBatchExports) {
    const fs::path capture = Assoc("store.pcap");
    const fs::path batch = dir_ / "batch";
    fs::create_directories(batch);
    const testsupport::CommandResult run = testsupport::Run(
        {SUITE_BINARY_DIR "/analyser/app/sondrel", "-s", "-ed", "-em", "-i", capture.string(), "-o", batch.string() + "/"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The SOP definitions the program loads at start-up name the scripts' messages.
    ASSERT_EQ(DvtSopDefinitionTable::Load((testsupport::SourceDir() / "data" / "DVTSOPDef.txt").string()), 1);
    struct TableReset {
        ~TableReset() { DvtSopDefinitionTable::Clear(); }
    } tableReset;
    sondrel::CKelvoZeptDoc* doc = Open(capture);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == doc->Associations().size(); }));
    sondrel::CChildFrame* window = Windows()[0];
    appframe::ScriptedPaths paths;

    // DVT: the first association's two scripts as the batch names them, with side files of the
    // same contents.
    const fs::path dvt = dir_ / "dvt";
    fs::create_directories(dvt);
    paths.Push(QString::fromStdString(dvt.string() + "/"));
    window->OnExportDvtScript();
    std::vector<fs::path> scripts;
    for (const auto& e : fs::directory_iterator(dvt)) {
        if (e.path().extension() == ".ds") scripts.push_back(e.path().filename());
    }
    ASSERT_EQ(scripts.size(), 2u);
    std::map<std::string, std::string> ourSides, batchSides;
    for (const fs::path& name : scripts) {
        ASSERT_TRUE(fs::exists(batch / "store.pcap.dvt" / name)) << name;
        EXPECT_EQ(NormalisedScript(dvt / name, ourSides), NormalisedScript(batch / "store.pcap.dvt" / name, batchSides)) << name;
    }
    EXPECT_EQ(ourSides, batchSides);
    EXPECT_FALSE(ourSides.empty());
    // A folder that is not there: the first script's path is named.
    paths.Push(QString::fromStdString((dir_ / "gone").string() + "/"));
    window->OnExportDvtScript();
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_TRUE(boxes_.Records()[0].text.startsWith(QString::fromStdString((dir_ / "gone").string() + "/")));
    EXPECT_TRUE(boxes_.Records()[0].text.endsWith(QStringLiteral(".dscould not be openned")));
    boxes_.Clear();

    // MergeDPM with empty fields: the batch's first block without the blank lines after it.
    const std::string batchText = testsupport::ReadFile(batch / "store.pcap.mergedpm.txt");
    const std::string end = "\r\n<End of file>\r\n";
    const size_t blockEnd = batchText.find(end);
    ASSERT_NE(blockEnd, std::string::npos);
    ASSERT_EQ(batchText.substr(blockEnd + end.size(), 4), "\r\n\r\n");
    const std::string block = batchText.substr(0, blockEnd + end.size());
    paths.Push(QString::fromStdString((dir_ / "empty.txt").string()));
    OnNextModal<sondrel::CUserInfoDlg>([](sondrel::CUserInfoDlg* d) { d->accept(); });
    window->OnExportMergeDpm();
    EXPECT_EQ(testsupport::ReadFile(dir_ / "empty.txt"), block);

    // Given fields fill the 23 lines after the "User Information" heading, in order.
    std::string expected = block;
    size_t at = expected.find("* User Information");
    ASSERT_NE(at, std::string::npos);
    at = expected.find("\r\n", expected.find("\r\n", at) + 2) + 2;  // past the heading and the banner
    for (int i = 0; i < 23; ++i) {
        const size_t end = expected.find("\r\n", at);
        ASSERT_EQ(end - at, 23u) << i;  // a label alone
        const std::string value = "value " + std::to_string(i);
        expected.insert(end, value);
        at = end + value.size() + 2;
    }
    paths.Push(QString::fromStdString((dir_ / "filled.txt").string()));
    OnNextModal<sondrel::CUserInfoDlg>([](sondrel::CUserInfoDlg* d) {
        for (size_t i = 0; i < 23; ++i) d->Field(i)->setText(QStringLiteral("value %1").arg(i));
        GrabToPng(d, QStringLiteral("sondrel_user_information"));
        d->accept();
    });
    window->OnExportMergeDpm();
    EXPECT_EQ(testsupport::ReadFile(dir_ / "filled.txt"), expected);

    // Cancel writes nothing; a file that cannot be made is named in the box.
    paths.Push(QString::fromStdString((dir_ / "cancelled.txt").string()));
    OnNextModal<sondrel::CUserInfoDlg>([](sondrel::CUserInfoDlg* d) { d->reject(); });
    window->OnExportMergeDpm();
    EXPECT_FALSE(fs::exists(dir_ / "cancelled.txt"));
    const fs::path unwritable = dir_ / "empty.txt" / "x.txt";
    paths.Push(QString::fromStdString(unwritable.string()));
    OnNextModal<sondrel::CUserInfoDlg>([](sondrel::CUserInfoDlg* d) { d->accept(); });
    window->OnExportMergeDpm();
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].caption, QStringLiteral("Sondrel Error"));
    EXPECT_TRUE(boxes_.Records()[0].text.contains(QString::fromStdString(unwritable.string())));
    boxes_.Clear();
}

TEST_F(CaptureWindows, ExportDataAndImportDataGiveTheAssociationBack) {
    ASSERT_NE(Open(Assoc("fragmented.pcap")), nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    sondrel::CChildFrame* original = Windows()[0];
    appframe::ScriptedPaths paths;
    const fs::path raw = dir_ / "raw";
    fs::create_directories(raw);
    paths.Push(QString::fromStdString(raw.string() + "/"));
    original->OnExportData();
    EXPECT_GT(std::distance(fs::directory_iterator(raw), fs::directory_iterator()), 2);

    paths.Push(QString::fromStdString(raw.string() + "/"));
    auto* imported = dynamic_cast<sondrel::CKelvoZeptDoc*>(docs_.NewDocument(capture_));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->OwnTitle(), QStringLiteral("Imported: ") + QString::fromStdString(raw.string() + "/"));
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 2; }));
    sondrel::CChildFrame* back = Windows()[1];
    EXPECT_TRUE(back->windowTitle().startsWith(QStringLiteral("Imported: "))) << back->windowTitle().toStdString();
    for (auto page : {0, 1}) {
        auto tree = [page](sondrel::CChildFrame* w) {
            return page == 0 ? w->Sheet()->PduPage()->Tree() : w->Sheet()->ServiceElementPage()->Tree();
        };
        const std::vector<std::string> want = TreeDump(tree(original)->Model());
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(TreeDump(tree(back)->Model()), want) << "page " << page;
    }

    // A folder without stream files.
    const fs::path empty = dir_ / "empty";
    fs::create_directories(empty);
    paths.Push(QString::fromStdString(empty.string()));
    EXPECT_EQ(docs_.NewDocument(capture_), nullptr);
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].text, QStringLiteral("Getting path error!"));
    boxes_.Clear();
    EXPECT_EQ(Windows().size(), 2u);
}

TEST_F(CaptureWindows, EditedDataExportedAndImportedShowsTheEdit) {
    sondrel::CKelvoZeptDoc* doc = Open(Assoc("store.pcap"));
    ASSERT_NE(doc, nullptr);
    const size_t opened = doc->Associations().size();
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == opened; }));
    sondrel::CChildFrame* window = Windows()[0];
    appframe::CmdUI ui;
    ui.id = 32833;
    ASSERT_TRUE(window->Commands().Update(ui));
    EXPECT_FALSE(ui.enabled);  // nothing edited yet

    sondrel::CPgServiceElement* page = window->Sheet()->ServiceElementPage();
    window->Sheet()->setCurrentWidget(page);
    QLineEdit* edit = serviceedit::TypeIntoRow(page, QStringLiteral("(0010, 0010)"), QStringLiteral("Edited^Name"));
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return page->Editing()->OpenEdit() == nullptr; }));
    ui.enabled = false;
    ASSERT_TRUE(window->Commands().Update(ui));
    EXPECT_TRUE(ui.enabled);

    appframe::ScriptedPaths paths;
    const fs::path folder = dir_ / "edited";
    fs::create_directories(folder);
    paths.Push(QString::fromStdString(folder.string() + "/"));
    window->OnExportEditedData();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0].substr(0, 11), "0000001000_");

    paths.Push(QString::fromStdString(folder.string() + "/"));
    ASSERT_NE(docs_.NewDocument(capture_), nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == opened + 1; }));
    sondrel::ElementItemModel& model = Windows().back()->Sheet()->ServiceElementPage()->Tree()->Model();
    const QModelIndex shown = RowStartingWith(model, QStringLiteral("(0010, 0010)"));
    ASSERT_TRUE(shown.isValid());
    // Written padded to an even length, as the encoding asks.
    EXPECT_EQ(model.data(shown.siblingAtColumn(2)).toString(), QStringLiteral("Edited^Name "));

    // A folder that cannot be written to: the box names the file.
    paths.Push(QString::fromStdString((dir_ / "gone").string() + "/"));
    window->OnExportEditedData();
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].caption, QStringLiteral("Sondrel Error"));
    EXPECT_TRUE(boxes_.Records()[0].text.contains(QStringLiteral("gone/0000001000_"))) << boxes_.Records()[0].text.toStdString();
    boxes_.Clear();
}

TEST_F(CaptureWindows, ContextMenuShowsTheEditMenuOnASelectedElementOnly) {
    QMenuBar bar;
    bar.addMenu(QStringLiteral("&File"));
    QMenu* first = bar.addMenu(QStringLiteral("&Edit"));
    QMenu* last = bar.addMenu(QStringLiteral("edit(&E)"));
    bar.addMenu(QStringLiteral("&Window"));
    EXPECT_EQ(sondrel::LastEditMenu(&bar), last);
    last->menuAction()->setText(QStringLiteral("E&dits"));
    EXPECT_EQ(sondrel::LastEditMenu(&bar), last);
    bar.removeAction(last->menuAction());
    EXPECT_EQ(sondrel::LastEditMenu(&bar), first);
    QMenuBar none;
    none.addMenu(QStringLiteral("&Edi"));
    EXPECT_EQ(sondrel::LastEditMenu(&none), nullptr);

    // The menu the window's bar holds (the bar is made again when the active window changes).
    auto editMenu = std::make_shared<QPointer<QMenu>>();
    frame_->SetMenuBuilder(129, [editMenu](QMenuBar* b) {
        b->addMenu(QStringLiteral("&File"));
        *editMenu = b->addMenu(QStringLiteral("Edit(&E)"));
        (*editMenu)->addAction(QStringLiteral("Insert"));
    });
    ASSERT_NE(Open(Assoc("echo.pcap")), nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    frame_->RebuildMenu();
    QMenu* edit = *editMenu;
    ASSERT_NE(edit, nullptr);
    sondrel::CChildFrame* window = Windows()[0];
    sondrel::CPgServiceElement* page = window->Sheet()->ServiceElementPage();
    window->Sheet()->setCurrentWidget(page);
    sondrel::CElementTreeWnd* tree = page->Tree();
    auto rightClick = [tree](const QModelIndex& index, QPoint offset = {}) {
        tree->scrollTo(index);
        const QPoint at = tree->visualRect(index).center() + offset;
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree->viewport(), &event);
        QWidget* popup = QApplication::activePopupWidget();
        if (popup != nullptr) popup->close();
        return popup;
    };
    const QModelIndex name = RowStartingWith(tree->Model(), QStringLiteral("(0000, 0100)"));  // Command Field
    ASSERT_TRUE(name.isValid());
    tree->setCurrentIndex(name);
    EXPECT_EQ(rightClick(name), edit);
    // On another row than the selected one, and on a row that is no element: nothing.
    EXPECT_EQ(rightClick(name, QPoint(0, tree->visualRect(name).height())), nullptr);
    const QModelIndex pdu = tree->Model().index(0, 0);
    tree->setCurrentIndex(pdu);
    EXPECT_EQ(rightClick(pdu), nullptr);
}

}  // namespace
