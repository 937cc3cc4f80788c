// A long association is shown from its directory: the service-element page lists a row per
// directory row and makes a unit's records again (in blocks of rows, from the directory's resume
// points) when its row is shown or expanded. The KEY: a row listed from the directory equals the
// row the pass over the whole lists listed, and a unit expanded from a range made again shows the
// same tree. Every association of the captures below is held as a directory (the bound set to one
// segment), its blocks and resume points as small as each row needs to break the key.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "analyser/app/AssociationStore.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CPgPDU.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/DirectoryUnitCache.h"
#include "analyser/app/tests/CaptureWindowsFixture.h"
#include "analyser/app/tests/ServiceElementEdits.h"
#include "analyser/app/tests/SynthesisedCapture.h"
#include "appframe/FileDialogs.h"
#include "testsupport/Oracle.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/presentation/PresentationState.h"

using namespace capwin;

namespace {

void Dump(sondrel::ElementItemModel& model, const QModelIndex& parent, int depth, bool below, std::vector<std::string>& out) {
    if (below && model.canFetchMore(parent)) model.fetchMore(parent);
    for (int r = 0; r < model.rowCount(parent); ++r) {
        std::string row = std::to_string(depth);
        for (int c = 0; c < model.columnCount(parent); ++c) row += "|" + model.data(model.index(r, c, parent)).toString().toStdString();
        out.push_back(row);
        if (below) Dump(model, model.index(r, 0, parent), depth + 1, below, out);
    }
}

// The rows with their cells, depth first, every row below made first (or the top rows alone).
std::vector<std::string> Dump(sondrel::CElementTreeWnd* tree, bool below) {
    std::vector<std::string> out;
    Dump(tree->Model(), QModelIndex(), 0, below, out);
    return out;
}

// The first row where two dumps part (empty when they are equal): a failure names one row.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string left = i < a.size() ? a[i] : "(none)";
        const std::string right = i < b.size() ? b[i] : "(none)";
        if (left != right) return "row " + std::to_string(i) + ": " + left + "\n     vs " + right;
    }
    return {};
}

// Collapses every unit and lets its row go: what is shown next is made again.
void Collapse(sondrel::CElementTreeWnd* tree) {
    ElementTreeModel& model = tree->Records();
    model.SetSelectedItem(nullptr);
    model.ForEachMadeTopRow([&](ElementTreeNode& row) {
        if (row.ChildCount() > 0) model.DropChildren(&row);
    });
    model.ReleaseUnitRows(nullptr);
}

struct Settings {
    Settings(size_t blockRows, int32_t resumeEvery, uint64_t blockBytes = sondrel::DirectoryUnitCache::kBlockBytes) {
        sondrel::AssociationStore::SetDirectoryFromSegments(1);
        sondrel::AssociationStore::SetDirectoryResumeEvery(resumeEvery);
        sondrel::DirectoryUnitCache::SetBlockRows(blockRows);
        sondrel::DirectoryUnitCache::SetBlockBytes(blockBytes);
    }
    ~Settings() {
        sondrel::AssociationStore::SetDirectoryFromSegments(sondrel::AssociationStore::kDirectoryFromSegments);
        sondrel::AssociationStore::SetDirectoryResumeEvery(sondrel::AssociationStore::kDirectoryResumeEvery);
        sondrel::DirectoryUnitCache::SetBlockRows(sondrel::DirectoryUnitCache::kBlockRows);
        sondrel::DirectoryUnitCache::SetBlockBytes(sondrel::DirectoryUnitCache::kBlockBytes);
    }
};

TEST_F(CaptureWindows, RowsListedFromTheDirectoryAreThoseOfTheWholeLists) {
    const fs::path echoes = dir_ / "echoes-stray.pcap";
    const fs::path unannounced = dir_ / "echoes-unannounced.pcap";
    ASSERT_TRUE(synthcap::WriteEchoes(echoes, 40, true, 7));
    ASSERT_TRUE(synthcap::WriteEchoes(unannounced, 40, false));
    struct Case {
        const char* what;
        fs::path capture;
        size_t blockRows;
        int32_t resumeEvery;
        uint64_t blockBytes = sondrel::DirectoryUnitCache::kBlockBytes;
    };
    const Case cases[] = {
        {"each unit made again alone, right after a resume point", Assoc("store.pcap"), 1, 1},
        {"ranges over the middle of the association", Assoc("store.pcap"), 3, 2},
        {"blocks ended by their PDUs' bytes", Assoc("store.pcap"), 1024, 2, 3000},
        {"a data set over many PDUs", Assoc("fragmented.pcap"), 2, 1},
        {"an abort", Assoc("aborted.pcap"), 2, 1},
        {"a cut capture, remarks on a message's fragments", Assoc("damaged_cut.pcap"), 1, 1},
        {"a PDU of a wrong length", Assoc("damaged_length.pcap"), 2, 1},
        {"no messages", Assoc("refused.pcap"), 1, 1},
        {"a PDV of a context never proposed", echoes, 4, 2},
        {"no A-ASSOCIATE captured", unannounced, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Settings settings(c.blockRows, c.resumeEvery, c.blockBytes);
        QPointer<sondrel::CKelvoZeptDoc> doc = Open(c.capture, [](sondrel::CWizParseFile* w) {
            w->FilePage()->SkipErrorsCheck()->setChecked(true);  // a damaged capture's remarks are not asked about
            w->NextButton()->click();
            if (w->isVisible()) w->FinishButton()->click();
        });
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(WaitFor([&] { return !Windows().empty() && Windows()[0]->PagesFilled(); }));
        sondrel::CChildFrame* window = Windows()[0];
        ASSERT_EQ(window->AssociationIndex(), 0);
        ASSERT_TRUE(doc->Associations().HeldAsDirectory(0));
        ASSERT_TRUE(window->ShownFromDirectory());
        sondrel::CElementTreeWnd* tree = window->Sheet()->ServiceElementPage()->Tree();
        const std::vector<std::string> rows = Dump(tree, false);
        const std::vector<std::string> whole = Dump(tree, true);
        Collapse(tree);
        const std::vector<std::string> again = Dump(tree, true);
        // Shown from the rows: the whole lists are not loaded (a message's fragment remarks load
        // them for the moment they are read).
        EXPECT_EQ(doc->Associations().Loaded(0), nullptr);
        EXPECT_GT(window->DirectoryUnits()->BlocksMade(), 1u);  // every case spans blocks

        // What the page lists of the whole lists.
        const CCapturedAssociation* association = doc->HoldAssociation(0);
        ASSERT_NE(association, nullptr);
        PresentationState presentation;
        presentation.services = PresentationServices::OfProcess();
        presentation.characterSet = window->CharacterSet();
        presentation.autoEncoding = window->AutoEncoding() ? 1 : 0;
        const TcpConnection& tcp = *association->connection;
        {
            sondrel::CPgServiceElement page;
            page.Tree()->Model().SetCharset(window->CharacterSet(), window->AutoEncoding());
            page.ShowMessages(presentation, association->pdus, association->messages, tcp.acceptorIp, tcp.acceptorPort,
                              doc->ShowTimes(), doc->TimeFormat());
            while (!page.FillMessages(std::chrono::steady_clock::now(), 1000)) {
            }
            EXPECT_FALSE(rows.empty());
            EXPECT_EQ(FirstDifference(rows, Dump(page.Tree(), false)), "");
            EXPECT_EQ(FirstDifference(whole, Dump(page.Tree(), true)), "");
            EXPECT_EQ(FirstDifference(again, whole), "");
            page.Release();
        }
        doc->LetGoAssociation(0);

        // The pages that walk the whole lists have them while shown, and let them go after.
        sondrel::CModelessPpsh* sheet = window->Sheet();
        sheet->setCurrentWidget(sheet->PduPage());
        EXPECT_NE(doc->Associations().Loaded(0), nullptr);
        ASSERT_TRUE(WaitFor([&] { return window->PagesFilled(); }));
        EXPECT_GT(sheet->PduPage()->Tree()->Model().rowCount(), 0);
        sheet->setCurrentWidget(sheet->ServiceElementPage());
        EXPECT_EQ(doc->Associations().Loaded(0), nullptr);
        EXPECT_EQ(sheet->PduPage()->Tree()->Model().rowCount(), 0);
        for (appframe::ChildFrame* f : frame_->Children()) f->close();
        ASSERT_TRUE(WaitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return Windows().empty() && doc.isNull();
        }));
    }
}

// An edit of a message made again keeps: collapsed and let go with every block, the message
// shows the edit again, and Export Edited Data writes the files the window of the whole lists
// writes after the same edit.
TEST_F(CaptureWindows, AnEditOfAUnitMadeAgainStaysAndIsExported) {
    std::vector<std::vector<std::pair<std::string, std::string>>> exported;
    for (const bool fromDirectory : {true, false}) {
        SCOPED_TRACE(fromDirectory ? "shown from the directory" : "shown from the whole lists");
        const Settings settings(1, 1);
        if (!fromDirectory) sondrel::AssociationStore::SetDirectoryFromSegments(sondrel::AssociationStore::kDirectoryFromSegments);
        QPointer<sondrel::CKelvoZeptDoc> doc = Open(Assoc("store.pcap"));
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(WaitFor([&] { return !Windows().empty() && Windows()[0]->PagesFilled(); }));
        sondrel::CChildFrame* window = Windows()[0];
        ASSERT_EQ(window->ShownFromDirectory(), fromDirectory);
        sondrel::CPgServiceElement* page = window->Sheet()->ServiceElementPage();
        QLineEdit* edit = serviceedit::TypeIntoRow(page, QStringLiteral("(0010, 0010)"), QStringLiteral("Edited^Name"));
        ASSERT_NE(edit, nullptr);
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return page->Editing()->OpenEdit() == nullptr; }));
        Collapse(page->Tree());
        if (fromDirectory) {
            // Other blocks made meanwhile: the edited one is not among those the cache would keep.
            for (size_t row = 0; row < window->DirectoryUnits()->RowCount(); ++row) (void)window->DirectoryUnits()->UnitAt(row);
        }
        const QModelIndex name = serviceedit::RowStartingWith(page->Tree()->Model(), QStringLiteral("(0010, 0010)"));
        ASSERT_TRUE(name.isValid());
        EXPECT_EQ(page->Tree()->Model().data(name.siblingAtColumn(2)).toString(), QStringLiteral("Edited^Name"));

        appframe::ScriptedPaths paths;
        const fs::path folder = dir_ / (fromDirectory ? "directory" : "whole");
        fs::create_directories(folder);
        paths.Push(QString::fromStdString(folder.string() + "/"));
        window->OnExportEditedData();
        EXPECT_EQ(doc->Associations().Loaded(0) != nullptr, !fromDirectory);  // let go after the export
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& e : fs::directory_iterator(folder)) files.emplace_back(e.path().filename().string(), testsupport::ReadFile(e.path()));
        std::sort(files.begin(), files.end());
        EXPECT_FALSE(files.empty());
        exported.push_back(std::move(files));
        for (appframe::ChildFrame* f : frame_->Children()) f->close();
        ASSERT_TRUE(WaitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return Windows().empty() && doc.isNull();
        }));
    }
    ASSERT_EQ(exported.size(), 2u);
    EXPECT_TRUE(exported[0] == exported[1]);
}

}  // namespace
