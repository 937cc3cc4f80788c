// Remarks of a damaged capture in a connection window: the Errors box states the size of each
// hole or cut, and the service-element page shows the capture's remarks as the PDU page does.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QPushButton>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "analyser/app/AppDocuments.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CErrorDlg.h"
#include "analyser/app/CKelvoZeptDoc.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CPgPDU.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/WindowApp.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CaptureMapping.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "appframe/Boxes.h"
#include "appframe/DocTemplate.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/TempSettings.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"
#include "analyser/app/tests/CaptureWindowsFixture.h"

namespace fs = std::filesystem;

namespace {

using capwin::CaptureWindows;
using appframe::testkit::OnNextModal;
using appframe::testkit::WaitFor;

// The label and Error column of every top-level row of a page's tree.
std::vector<std::pair<QString, QString>> TopRows(sondrel::CElementTreeWnd* tree) {
    std::vector<std::pair<QString, QString>> rows;
    const auto& model = tree->Model();
    const int last = model.columnCount() - 1;
    for (int row = 0; row < model.rowCount(); ++row) {
        rows.emplace_back(model.index(row, 0).data().toString(), model.index(row, last).data().toString());
    }
    return rows;
}

// dropped.pcap lacks the 1000 bytes between frames 12 and 13 (tshark: frame 12 ends at sequence
// 1023825973, frame 13 starts at 1023826973) inside the first C-STORE-RQ's data set.
TEST_F(CaptureWindows, AHoleIsSizedInTheErrorsBoxAndShownOnTheServiceElementPage) {
    QString shown;
    OnNextModal<sondrel::CErrorDlg>([&](sondrel::CErrorDlg* d) {
        shown = d->Text();
        d->accept();
    });
    sondrel::CKelvoZeptDoc* doc = Open(testsupport::SourceDir() / "analyser/capture/tests/data/stream/dropped.pcap");
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(shown.contains(QStringLiteral("1000 bytes were not captured (a hole between pack number 12 and 13)")))
        << shown.toStdString();
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    sondrel::CChildFrame* window = Windows()[0];
    // The PDU page marks the P-DATA-TF that runs into the hole ...
    QString pduRemark;
    for (const auto& [label, error] : TopRows(window->Sheet()->PduPage()->Tree())) {
        if (label.startsWith(QStringLiteral("P-DATA-TF")) && !error.isEmpty()) pduRemark = error;
    }
    ASSERT_TRUE(pduRemark.contains(QStringLiteral("No enough data to read data/command set for PDV"))) << pduRemark.toStdString();
    // ... and the service-element page shows the same remark on the message it belongs to.
    const auto rows = TopRows(window->Sheet()->ServiceElementPage()->Tree());
    ASSERT_GE(rows.size(), 3u);
    EXPECT_TRUE(rows[2].first.startsWith(QStringLiteral("C-STORE-RQ"))) << rows[2].first.toStdString();
    EXPECT_TRUE(rows[2].second.contains(QStringLiteral("No enough data to read data/command set for PDV")))
        << rows[2].second.toStdString();
    for (size_t i = 3; i < rows.size(); ++i) EXPECT_TRUE(rows[i].second.isEmpty()) << rows[i].first.toStdString();
}

}  // namespace

namespace {

// Every cell of the rows under a parent, expanded level by level, read as the view reads it.
int ReadEveryCell(sondrel::CElementTreeWnd* tree, const QModelIndex& parent, int depth) {
    sondrel::ElementItemModel& model = tree->Model();
    if (parent.isValid()) {
        tree->expand(parent);
        if (model.canFetchMore(parent)) model.fetchMore(parent);
    }
    int cells = 0;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        for (int column = 0; column < model.columnCount(parent); ++column) {
            (void)model.index(row, column, parent).data();
            ++cells;
        }
        if (depth < 8) cells += ReadEveryCell(tree, model.index(row, 0, parent), depth + 1);
    }
    return cells;
}

}  // namespace

// A capture cut short while its window is open (a capture still being written, a copy over it):
// expanding its rows reads bytes past the file's new end. The program goes on, what was read
// stays, and the window says the file changed on disk.
TEST_F(CaptureWindows, ACaptureCutShortWhileOpenIsToldAndEndsNothing) {
    const fs::path path = dir_ / "store_large.pcap";
    fs::copy_file(testsupport::SourceDir() / "analyser/capture/tests/data/assoc/store_large.pcap", path);
    sondrel::CKelvoZeptDoc* doc = Open(path);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1 && Windows()[0]->PagesFilled(); }));
    sondrel::CChildFrame* window = Windows()[0];
    const auto before = TopRows(window->Sheet()->ServiceElementPage()->Tree());
    EXPECT_FALSE(window->CaptureChangedLine()->isVisible());

    const uint64_t faults = CaptureMapping::ChangeCount();
    fs::resize_file(path, 4096);
    for (sondrel::CElementTreeWnd* tree : {window->Sheet()->ServiceElementPage()->Tree(), window->Sheet()->PduPage()->Tree()}) {
        EXPECT_GT(ReadEveryCell(tree, QModelIndex(), 0), 0);
        tree->FitColumns(false);
    }
    EXPECT_GT(CaptureMapping::ChangeCount(), faults);  // the reads met the cut
    ASSERT_TRUE(WaitFor([&] { return window->CaptureChangedLine()->isVisible(); }));
    EXPECT_TRUE(window->CaptureChangedLine()->text().startsWith(
        QStringLiteral("The capture file changed on disk after it was read; ")));
    EXPECT_EQ(TopRows(window->Sheet()->ServiceElementPage()->Tree()), before);  // the rows as they were read
}
