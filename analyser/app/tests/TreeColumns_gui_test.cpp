// The element trees' columns as a user meets them: a click on a column header sorts every level
// of the tree, wherever the selection stands; at the windows' default size the columns are as
// wide as what they show and the last one reaches the window's right edge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMdiArea>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "analyser/app/CChildFrame.h"
#include "analyser/app/CDicomFrame.h"
#include "analyser/app/CDicomView.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/CPgPDU.h"
#include "analyser/app/TreeCellRules.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "analyser/app/tests/CaptureWindowsFixture.h"
#include "analyser/app/tests/DicomWindowsFixture.h"
#include "analyser/app/tests/ServiceElementEdits.h"

namespace {

using appframe::testkit::GrabToPng;
using appframe::testkit::WaitFor;
using sondrel::CElementTreeWnd;
using sondrel::ElementItemModel;

void ClickHeader(CElementTreeWnd* tree, int column) {
    QHeaderView* header = tree->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// Calls visit(parent index, rows' records in order) for the top level and every item with children.
void EachLevel(ElementItemModel& model, const std::function<void(const QModelIndex&, const std::vector<const ElementTreeItem*>&)>& visit,
               const QModelIndex& parent = QModelIndex()) {
    std::vector<const ElementTreeItem*> rows;
    for (int r = 0; r < model.rowCount(parent); ++r) rows.push_back(model.Node(model.index(r, 0, parent))->Record());
    if (!rows.empty()) visit(parent, rows);
    for (int r = 0; r < model.rowCount(parent); ++r) EachLevel(model, visit, model.index(r, 0, parent));
}

class CaptureTrees : public capwin::CaptureWindows {};

TEST_F(CaptureTrees, AHeaderClickSortsEveryLevelWhereverTheSelectionStands) {
    ASSERT_NE(Open(capwin::Assoc("find.pcap")), nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    sondrel::CChildFrame* window = Windows()[0];
    window->Sheet()->setCurrentWidget(window->Sheet()->ServiceElementPage());
    CElementTreeWnd* tree = window->Sheet()->ServiceElementPage()->Tree();
    ElementItemModel& model = tree->Model();
    ASSERT_TRUE(WaitFor([&] { return window->PagesFilled(); }));
    ASSERT_GT(model.rowCount(), 3);
    serviceedit::ExpandTopRows(tree);  // every message's rows made
    const int direction = tree->ColumnIndex(ElementItemModel::Column::Direction);
    ASSERT_EQ(direction, 3);
    auto acceptorFirstEverywhere = [&] {
        int unsorted = 0;
        EachLevel(model, [&](const QModelIndex&, const std::vector<const ElementTreeItem*>& rows) {
            for (size_t i = 1; i < rows.size(); ++i) unsorted += rows[i - 1]->direction != 0 && rows[i]->direction == 0;
        });
        return unsorted;
    };
    auto insertionOrderEverywhere = [&] {
        int unsorted = 0;
        EachLevel(model, [&](const QModelIndex&, const std::vector<const ElementTreeItem*>& rows) {
            for (size_t i = 1; i < rows.size(); ++i) unsorted += rows[i - 1]->id > rows[i]->id;
        });
        return unsorted;
    };
    ASSERT_GT(acceptorFirstEverywhere(), 0);  // requests and responses alternate

    // The selection inside the first message: the top level is sorted as well.
    const QModelIndex first = model.index(0, 0);
    ASSERT_GT(model.rowCount(first), 0);
    const ElementTreeNode* firstNode = model.Node(first);
    tree->expand(first);
    tree->setCurrentIndex(model.index(0, 0, first));
    ClickHeader(tree, direction);
    EXPECT_EQ(acceptorFirstEverywhere(), 0);
    EXPECT_GT(insertionOrderEverywhere(), 0);
    // The expanded item stays expanded where it went, the selection with its row.
    EXPECT_TRUE(tree->isExpanded(model.IndexOf(firstNode)));
    EXPECT_EQ(model.Node(tree->currentIndex())->Parent(), firstNode);

    // Column 1 (VR) leaves the order; the Item column restores it on every level, here with the
    // selection on a top-level row.
    tree->setCurrentIndex(model.index(model.rowCount() - 1, 0));
    ClickHeader(tree, 1);
    EXPECT_EQ(acceptorFirstEverywhere(), 0);
    ClickHeader(tree, 0);
    EXPECT_EQ(insertionOrderEverywhere(), 0);
}

class DicomTrees : public dicomwin::DicomWindows {};

// Every visible row's label and content drawn whole, as the painter fits them.
int CutCells(CElementTreeWnd* tree) {
    ElementItemModel& model = tree->Model();
    const QFontMetrics fm(tree->font());
    const sondrel::NarrowWidth narrow = [&fm](std::string_view s) {
        return static_cast<int32_t>(fm.horizontalAdvance(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()))));
    };
    const sondrel::WideWidth wide = [&fm](std::u16string_view s) {
        return static_cast<int32_t>(fm.horizontalAdvance(QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()))));
    };
    const int content = tree->ColumnIndex(ElementItemModel::Column::Content);
    int cut = 0;
    for (QModelIndex i = model.index(0, 0); i.isValid(); i = tree->indexBelow(i)) {
        const ElementTreeItem* r = model.Node(i)->Record();
        const int labelWidth = tree->visualRect(i).width();
        if (sondrel::FitTextCell(r->label, labelWidth - 2, true, narrow).shortened) {
            ADD_FAILURE() << "label cut: " << r->label << " in " << labelWidth;
            ++cut;
        }
        const QString text = model.data(i.siblingAtColumn(content)).toString();
        const int contentWidth = tree->visualRect(i.siblingAtColumn(content)).width();
        if (!text.isEmpty() && sondrel::FitWideCell(text.toStdU16String(), contentWidth, wide).shortened) {
            ADD_FAILURE() << "content cut: " << text.toStdString() << " in " << contentWidth;
            ++cut;
        }
    }
    return cut;
}

TEST_F(DicomTrees, AtTheDefaultSizeColumnsShowTheirContentAndTheLastFillsTheWindow) {
    sondrel::CDicomFrame* w = Open("explicit.dcm");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->size(), QSize(760, 480));  // the child window's default size
    CElementTreeWnd* tree = w->DicomView()->Tree();
    ASSERT_TRUE(WaitFor([&] { return tree->isVisible() && tree->viewport()->width() > 0; }));
    const QModelIndex media = RowOfTag(tree, QStringLiteral("(0002, 0002)"));
    ASSERT_TRUE(media.isValid());
    EXPECT_EQ(media.data().toString(), QStringLiteral("(0002, 0002) Media Storage SOP Class UID"));

    auto lastReachesTheRightEdge = [tree] {
        QHeaderView* h = tree->header();
        const int last = h->count() - 1;
        return h->sectionViewportPosition(last) + h->sectionSize(last) >= tree->viewport()->width();
    };
    EXPECT_EQ(CutCells(tree), 0);
    EXPECT_TRUE(lastReachesTheRightEdge());
    EXPECT_FALSE(GrabToPng(w, QStringLiteral("sondrel_dicom_default_size_tree")).isEmpty());

    // Opening the nested sequence with the keys widens the columns for its rows.
    const QModelIndex sequence = RowOfTag(tree, QStringLiteral("(0008, 1115)"));
    ASSERT_TRUE(sequence.isValid());
    tree->setFocus();
    tree->setCurrentIndex(sequence);
    QTest::keyClick(tree, Qt::Key_Asterisk);  // expands everything below the row
    ASSERT_TRUE(WaitFor([&] { return tree->isExpanded(sequence); }));
    QApplication::processEvents();
    EXPECT_EQ(CutCells(tree), 0);
    EXPECT_TRUE(lastReachesTheRightEdge());
    GrabToPng(w, QStringLiteral("sondrel_dicom_default_size_tree_expanded"));

}

}  // namespace
