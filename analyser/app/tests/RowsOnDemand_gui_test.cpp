// The pages of a connection window make a message or a P-DATA-TF as its row alone: a page costs a
// row per unit; the remarks a row shows and the rows below it, made when it is shown or
// expanded, are what the whole build of the unit makes (the presenters building every unit at
// once); collapsing a unit, or Find Next passing it, lets its rows go again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QRadioButton>

#include <algorithm>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QTabBar>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

#include <string>
#include <vector>

#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CErrorDlg.h"
#include "analyser/app/CFindDlg.h"
#include "analyser/app/CPgPDU.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/tests/CaptureWindowsFixture.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/AssociationUnits.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "analyser/presentation/PresentationState.h"

using namespace capwin;

namespace {

// Every row with its cells, depth first. With cellsFirst a row's cells are read before its rows
// below are made (its remarks made as it is shown), else after.
void Dump(sondrel::ElementItemModel& model, const QModelIndex& parent, int depth, bool cellsFirst, std::vector<std::string>& out) {
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex index = model.index(r, 0, parent);
        if (!cellsFirst && model.canFetchMore(index)) model.fetchMore(index);
        std::string row = std::to_string(depth);
        for (int c = 0; c < model.columnCount(parent); ++c) row += "|" + model.data(model.index(r, c, parent)).toString().toStdString();
        out.push_back(row);
        if (model.canFetchMore(index)) model.fetchMore(index);
        Dump(model, index, depth + 1, cellsFirst, out);
    }
}

std::vector<std::string> Dump(sondrel::ElementItemModel& model, bool cellsFirst) {
    std::vector<std::string> out;
    Dump(model, QModelIndex(), 0, cellsFirst, out);
    return out;
}

QStringList Headers(sondrel::ElementItemModel& model) {
    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c) headers << model.headerData(c, Qt::Horizontal).toString();
    return headers;
}

// The whole build of the association's units as the pages show them, by the presenters.
struct WholeBuild {
    PresentationState presentation;
    ElementTreeModel records;

    explicit WholeBuild(const sondrel::CChildFrame& window) {
        presentation.services = PresentationServices::OfProcess();
        presentation.characterSet = window.CharacterSet();
        presentation.autoEncoding = window.AutoEncoding() ? 1 : 0;
        presentation.activeTree = &records;
        presentation.BeginAssociation();
    }
    int32_t FromRequestor(const TcpConnection& c, const Ipv4Address& ip, uint16_t port) const {
        return ip == c.acceptorIp && port == c.acceptorPort ? 1 : 0;
    }
    void Pdu(const TcpConnection& c, const PduListNode& node, const sondrel::CKelvoZeptDoc& doc) {
        std::unique_ptr<CPresenter> p(CreatePduPresenter(presentation, node.record.get(), node.pduType,
                                                         FromRequestor(c, node.receiverIp, node.receiverPort), node.firstFrame,
                                                         node.lastFrame, node.firstSeconds, node.firstMicroseconds, node.lastSeconds,
                                                         node.lastMicroseconds, &node.bytes));
        if (p == nullptr) return;
        p->SetShowTimes(doc.ShowTimes());
        p->SetTimeFormat(doc.TimeFormat());
        p->BuildTree();
    }
};

struct Case {
    const char* name;
    fs::path capture;
    bool remarks;  // some unit carries remarks
};

TEST_F(CaptureWindows, RowsMadeOnDemandHoldWhatTheWholeBuildMakesAndCostARowPerUnit) {
    const Case cases[] = {
        {"300 responses", testsupport::SourceDir() / "analyser/app/tests/data/capture/find300.pcap", false},
        {"a hole in a data set", testsupport::SourceDir() / "analyser/capture/tests/data/stream/dropped.pcap", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.remarks) OnNextModal<sondrel::CErrorDlg>([](sondrel::CErrorDlg* d) { d->accept(); });
        sondrel::CKelvoZeptDoc* doc = Open(c.capture);
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1 && Windows()[0]->PagesFilled(); }));
        sondrel::CChildFrame* window = Windows()[0];
        const CCapturedAssociation& association = *doc->Associations().Loaded(0);
        const TcpConnection& connection = *association.connection;
        sondrel::CElementTreeWnd* messages = window->Sheet()->ServiceElementPage()->Tree();
        sondrel::CElementTreeWnd* pdus = window->Sheet()->PduPage()->Tree();

        // A message or P-DATA-TF is a row until its rows are asked for (the association's other
        // PDUs come whole).
        for (sondrel::CElementTreeWnd* tree : {messages, pdus}) {
            int onDemand = 0;
            const ElementTreeNode& root = tree->Records().RootNode();
            for (size_t r = 0; r < root.ChildCount(); ++r) {
                const ElementTreeNode* row = root.Child(r);
                const bool unit = row->Record()->label.rfind("P-DATA-TF", 0) == 0 || row->Record()->label.rfind("C-", 0) == 0;
                EXPECT_EQ(row->Record()->childrenOnDemand != 0, unit) << row->Record()->label;
                if (unit) {
                    EXPECT_EQ(row->ChildCount(), 0u) << row->Record()->label;
                }
                onDemand += unit ? 1 : 0;
            }
            EXPECT_GT(onDemand, c.remarks ? 3 : 300);
        }

        // The whole build, unit by unit, as the pages list them.
        WholeBuild wholeMessages(*window);
        const MessageFragmentRemarks fragments(association.pdus);
        ForEachAssociationUnit(
            association.pdus, association.messages, [&](const PduListNode& node) { wholeMessages.Pdu(connection, node, *doc); },
            [&](const DimseMessage& m) {
                CDimseMessagePresenter p(wholeMessages.presentation, &m,
                                         wholeMessages.FromRequestor(connection, m.receiverIp, m.receiverPort));
                p.SetShowTimes(doc->ShowTimes());
                p.SetTimeFormat(doc->TimeFormat());
                p.BuildTree();
                const std::string remarks = fragments.Of(m);
                if (!remarks.empty()) wholeMessages.records.AppendItemError(p.CurrentParent(), remarks);
            });
        WholeBuild wholePdus(*window);
        for (const PduListNode* node = association.pdus; node != nullptr; node = node->next) wholePdus.Pdu(connection, *node, *doc);
        sondrel::ElementItemModel expectedMessages(wholeMessages.records, Headers(messages->Model()));
        sondrel::ElementItemModel expectedPdus(wholePdus.records, Headers(pdus->Model()));
        expectedMessages.SetCharset(window->CharacterSet(), window->AutoEncoding());
        expectedPdus.SetCharset(window->CharacterSet(), window->AutoEncoding());
        const std::vector<std::string> wantMessages = Dump(expectedMessages, true);
        const std::vector<std::string> wantPdus = Dump(expectedPdus, true);
        bool remarked = false;
        for (const std::string& row : wantMessages) remarked = remarked || row.back() != '|';
        EXPECT_EQ(remarked, c.remarks);

        // Remarks made as the rows are shown, then the rows below; and a second window whose
        // rows come first.
        EXPECT_EQ(Dump(messages->Model(), true), wantMessages);
        EXPECT_EQ(Dump(pdus->Model(), true), wantPdus);
        sondrel::CPgServiceElement servicePage;
        sondrel::CPgPDU pduPage;
        PresentationState presentation;
        presentation.services = PresentationServices::OfProcess();
        presentation.characterSet = window->CharacterSet();
        presentation.autoEncoding = window->AutoEncoding() ? 1 : 0;
        for (sondrel::CElementTreeWnd* tree : {servicePage.Tree(), pduPage.Tree()}) {
            tree->Model().SetCharset(window->CharacterSet(), window->AutoEncoding());
        }
        servicePage.ShowMessages(presentation, association.pdus, association.messages, connection.acceptorIp,
                                 connection.acceptorPort, doc->ShowTimes(), doc->TimeFormat());
        pduPage.ShowPdus(presentation, association.pdus, connection.acceptorIp, connection.acceptorPort, doc->ShowTimes(),
                         doc->TimeFormat());
        // The second window lists its units as it makes their rows: one unit per turn here.
        const auto over = std::chrono::steady_clock::now();
        size_t turns = 1;
        while (!servicePage.FillMessages(over, 1)) ++turns;
        EXPECT_GE(turns, static_cast<size_t>(messages->Model().rowCount()));
        while (!pduPage.FillPdus(over, 1000)) {
        }
        EXPECT_EQ(Dump(servicePage.Tree()->Model(), false), wantMessages);
        EXPECT_EQ(Dump(pduPage.Tree()->Model(), false), wantPdus);
        servicePage.Release();
        pduPage.Release();

        for (appframe::ChildFrame* w : frame_->Children()) w->close();
        ASSERT_TRUE(WaitFor([&] { return Windows().empty(); }));
    }
}

// The Service element page lists its units over the turns that make their rows: keys pressed
// meanwhile end on the rows made so far, and the page ends with every unit.
TEST_F(CaptureWindows, KeysWhileTheServiceElementsAreListedEndOnTheRowsMadeSoFar) {
    sondrel::CKelvoZeptDoc* doc = Open(testsupport::SourceDir() / "analyser/app/tests/data/capture/find300.pcap");
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(Windows().size(), 1u);
    sondrel::CChildFrame* window = Windows()[0];
    sondrel::CElementTreeWnd* tree = window->Sheet()->ServiceElementPage()->Tree();
    ASSERT_FALSE(window->PagesFilled());
    const int early = tree->Model().rowCount();
    ASSERT_GT(early, 0);
    tree->setFocus();
    tree->setCurrentIndex(tree->Model().index(0, 0));
    QTest::keyClick(tree, Qt::Key_End);
    EXPECT_EQ(tree->currentIndex().row(), early - 1);
    QTest::keyClick(tree, Qt::Key_Up);
    QTest::keyClick(tree, Qt::Key_PageDown);
    EXPECT_EQ(tree->currentIndex().row(), tree->Model().rowCount() - 1);

    ASSERT_TRUE(WaitFor([&] { return window->PagesFilled(); }));
    const CCapturedAssociation& association = *doc->Associations().Loaded(0);
    int units = 0;
    ForEachAssociationUnit(
        association.pdus, association.messages, [&](const PduListNode&) { ++units; }, [&](const DimseMessage&) { ++units; });
    EXPECT_GT(units, early);
    EXPECT_EQ(tree->Model().rowCount(), units);
    QTest::keyClick(tree, Qt::Key_End);
    EXPECT_EQ(tree->currentIndex().row(), units - 1);
    EXPECT_EQ(tree->currentIndex().data().toString().left(2), QStringLiteral("A-"));
}

TEST_F(CaptureWindows, ACollapsedMessageAndOnesFindNextPassedAreLetGo) {
    ASSERT_NE(Open(testsupport::SourceDir() / "analyser/app/tests/data/capture/find300.pcap"), nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1 && Windows()[0]->PagesFilled(); }));
    sondrel::CElementTreeWnd* tree = Windows()[0]->Sheet()->ServiceElementPage()->Tree();
    sondrel::ElementItemModel& model = tree->Model();
    // What the page holds with every message a row.
    const size_t rows = tree->Records().ItemCount();

    // Expanded with the keys, collapsed again.
    const QModelIndex message = model.index(5, 0);
    tree->setFocus();
    tree->setCurrentIndex(message);
    QTest::keyClick(tree, Qt::Key_Right);
    ASSERT_TRUE(tree->isExpanded(message));
    EXPECT_GT(tree->Records().ItemCount(), rows + 10);
    QTest::keyClick(tree, Qt::Key_Left);
    ASSERT_TRUE(WaitFor([&] { return tree->Records().ItemCount() == rows; }));

    // Find Next of a value in the data set of the last response: found, shown in its message,
    // which alone keeps its rows; a text found nowhere leaves no rows behind.
    sondrel::FindQuery patient;
    patient.tag = "00100010";
    tree->setCurrentIndex(model.index(model.rowCount() - 4, 0));
    ElementTreeHandle found = tree->FindNext(patient);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Record()->label.rfind("(0010, 0010)", 0), 0u);
    const ElementTreeNode* top = found;
    while (top->Parent() != tree->Records().Root()) top = top->Parent();
    EXPECT_TRUE(tree->isExpanded(model.IndexOf(top)));
    const std::function<size_t(const ElementTreeNode&)> below = [&](const ElementTreeNode& n) {
        size_t count = 0;
        for (const auto& child : n.Children()) count += 1 + below(*child);
        return count;
    };
    const size_t kept = below(*top);
    EXPECT_GT(kept, 10u);
    EXPECT_EQ(tree->Records().ItemCount(), rows + kept);
    tree->collapse(model.IndexOf(top));
    ASSERT_TRUE(WaitFor([&] { return tree->Records().ItemCount() == rows; }));

    sondrel::FindQuery nowhere;
    nowhere.text = "NoSuchTextAnywhere";
    EXPECT_EQ(tree->FindNext(nowhere), nullptr);
    EXPECT_EQ(tree->Records().ItemCount(), rows);
}

// Whether the cell's text is drawn whole: as wide as the text plus the painter's margin.
bool Whole(sondrel::CElementTreeWnd* tree, const QModelIndex& cell) {
    const QString text = cell.data().toString();
    if (text.isEmpty()) return true;
    int width = tree->visualRect(cell).width();
    if (cell.column() == 0) width -= 2;
    return QFontMetrics(tree->font()).horizontalAdvance(text) + 8 <= width || width >= sondrel::CElementTreeWnd::kMaxFittedWidth;
}

// The page not shown while the association fills (its first rows came after the first turn):
// once shown, its columns fit the rows in view; End and piled-up arrow keys end on the rows
// asked for, which come with their columns fitted and their remarks.
TEST_F(CaptureWindows, ColumnsFitTheRowsShownAndKeysEndWhereTheyLead) {
    ASSERT_NE(Open(testsupport::SourceDir() / "analyser/app/tests/data/capture/find300.pcap"), nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1 && Windows()[0]->PagesFilled(); }));
    sondrel::CChildFrame* window = Windows()[0];
    window->showMaximized();
    sondrel::CElementTreeWnd* pdus = window->Sheet()->PduPage()->Tree();
    ASSERT_NE(window->Sheet()->currentWidget(), window->Sheet()->PduPage());
    QTest::mouseClick(window->Sheet()->tabBar(), Qt::LeftButton, {},
                      window->Sheet()->tabBar()->tabRect(window->Sheet()->indexOf(window->Sheet()->PduPage())).center());
    ASSERT_TRUE(WaitFor([&] { return pdus->isVisible(); }));
    WaitFor([] { return false; }, 50);
    const auto wholeInView = [](sondrel::CElementTreeWnd* tree, const std::vector<int>& columns) {
        int cut = 0, seen = 0;
        for (QModelIndex row = tree->indexAt(QPoint(0, 0)); row.isValid() && tree->visualRect(row).top() < tree->viewport()->height();
             row = tree->indexBelow(row), ++seen) {
            for (int c : columns) {
                if (!Whole(tree, row.siblingAtColumn(c))) {
                    ADD_FAILURE() << row.siblingAtColumn(c).data().toString().toStdString() << " cut in column " << c;
                    ++cut;
                }
            }
        }
        EXPECT_GT(seen, 5);
        return cut;
    };
    const int content = pdus->ColumnIndex(sondrel::ElementItemModel::Column::Content);
    EXPECT_EQ(wholeInView(pdus, {0, content}), 0);

    // The Service element page: End, then 40 Up arrows piled up before they are handled.
    QTest::mouseClick(window->Sheet()->tabBar(), Qt::LeftButton, {},
                      window->Sheet()->tabBar()->tabRect(window->Sheet()->indexOf(window->Sheet()->ServiceElementPage())).center());
    sondrel::CElementTreeWnd* tree = window->Sheet()->ServiceElementPage()->Tree();
    ASSERT_TRUE(WaitFor([&] { return tree->isVisible(); }));
    tree->setFocus();
    const int last = tree->Model().rowCount() - 1;
    QTest::keyClick(tree, Qt::Key_End);
    EXPECT_EQ(tree->currentIndex().row(), last);
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::postEvent(tree, new QKeyEvent(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), i > 0));
    }
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(tree->currentIndex().row(), last - 40);
    EXPECT_TRUE(tree->viewport()->rect().intersects(tree->visualRect(tree->currentIndex())));
    EXPECT_EQ(wholeInView(tree, {0, tree->ColumnIndex(sondrel::ElementItemModel::Column::Content)}), 0);
    // The messages in view were shown with their remarks made (none in this capture) and
    // nothing below them.
    int messages = 0;
    for (QModelIndex row = tree->indexAt(QPoint(0, 0)); row.isValid() && tree->visualRect(row).top() < tree->viewport()->height();
         row = tree->indexBelow(row)) {
        const ElementTreeItem* r = tree->Model().Node(row)->Record();
        if (r->childrenOnDemand == 0) continue;
        ++messages;
        EXPECT_EQ(r->remarksOnDemand, 0) << r->label;
        EXPECT_EQ(tree->Model().Node(row)->ChildCount(), 0u) << r->label;
    }
    EXPECT_GT(messages, 5);
}

}  // namespace

// Find Next taken 2,000 times (from the top again after the last hit) lets go of each message it
// leaves: the page holds no more than the rows and one message's elements at any step, and one
// message at most stays expanded. A message the user expanded himself stays. No step lays out
// the whole tree again or resets the model: a step costs the same however many rows the page has.
TEST_F(CaptureWindows, FindNextStepsKeepThePageAsSmallAsOneMessage) {
    ASSERT_NE(Open(testsupport::SourceDir() / "analyser/app/tests/data/capture/find300.pcap"), nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1 && Windows()[0]->PagesFilled(); }));
    sondrel::CElementTreeWnd* tree = Windows()[0]->Sheet()->ServiceElementPage()->Tree();
    sondrel::ElementItemModel& model = tree->Model();
    const size_t rows = tree->Records().ItemCount();
    const auto expandedTops = [&] {
        int count = 0;
        for (int row = 0; row < model.rowCount(); ++row) count += tree->isExpanded(model.index(row, 0)) ? 1 : 0;
        return count;
    };
    sondrel::FindQuery patient;
    patient.tag = "00100010";
    tree->setCurrentIndex(model.index(0, 0));
    QApplication::processEvents();
    int wholeTree = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, tree, [&wholeTree] { ++wholeTree; });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, tree, [&wholeTree] { ++wholeTree; });
    const int64_t layouts = tree->FullLayouts();
    size_t most = 0, hits = 0;
    for (int step = 0; step < 2000; ++step) {
        if (tree->FindNext(patient) == nullptr) {
            tree->setCurrentIndex(model.index(0, 0));
            continue;
        }
        ++hits;
        QApplication::processEvents();  // the rows of a collapsed message go in a turn of their own
        most = std::max(most, tree->Records().ItemCount());
        ASSERT_LE(expandedTops(), 1) << "step " << step;
    }
    EXPECT_GT(hits, 1000u);
    EXPECT_EQ(tree->FullLayouts() - layouts, 0);
    EXPECT_EQ(wholeTree, 0);
    // One response's data set: a few dozen elements at most.
    EXPECT_LT(most, rows + 100) << rows;

    // A message the user expanded stays when the find leaves it.
    tree->setCurrentIndex(model.index(0, 0));
    const ElementTreeNode* found = tree->FindNext(patient);
    ASSERT_NE(found, nullptr);
    QModelIndex top = model.IndexOf(found);
    while (top.parent().isValid()) top = top.parent();
    const QPersistentModelIndex kept(top);
    tree->collapse(kept);
    tree->expand(kept);  // by the user
    ASSERT_NE(tree->FindNext(patient), nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(tree->isExpanded(kept));
}

namespace {

// Where an item stands: its rows from the top (its node goes when its message is let go).
std::string RowsOf(const ElementTreeNode* n) {
    std::string out;
    for (; n != nullptr && n->Record() != nullptr; n = n->Parent()) out = std::to_string(n->Row()) + "/" + out;
    return out;
}

}  // namespace

// Presses of Find Next queued at once (Return in the find dialog, as a held key repeats) are
// counted before any step runs and run as one; they reach the hit as many single steps reach,
// without a full layout of the tree.
TEST_F(CaptureWindows, QueuedFindNextPressesReachTheHitOfAsManySingleSteps) {
    ASSERT_NE(Open(testsupport::SourceDir() / "analyser/app/tests/data/capture/find300.pcap"), nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1 && Windows()[0]->PagesFilled(); }));
    sondrel::CChildFrame* window = Windows()[0];
    frame_->Area()->setActiveSubWindow(window);
    sondrel::CElementTreeWnd* tree = window->Sheet()->ServiceElementPage()->Tree();
    sondrel::ElementItemModel& model = tree->Model();
    frame_->OnFind();
    sondrel::CFindDlg* dialog = frame_->FindDialog();
    ASSERT_NE(dialog, nullptr);
    struct Row {
        const char* name;
        bool byText;
        const char* field;
        int presses;
    };
    const Row rows[] = {
        {"by tag, the next hits in the data sets of the next messages", false, "00100010", 7},
        {"by tag, past a hundred messages", false, "00100010", 150},
        {"by text, hits in the command sets and in the message rows", true, "C-FIND", 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sondrel::FindQuery query;
        (row.byText ? query.text : query.tag) = row.field;
        tree->setCurrentIndex(model.index(0, 0));
        std::string before;
        for (int i = 0; i < row.presses; ++i) {
            ASSERT_NE(tree->FindNext(query), nullptr) << i;
            QApplication::processEvents();
            // A message row found by its text is not found again: the next step goes on in its rows.
            const std::string now = RowsOf(model.Node(tree->currentIndex()));
            EXPECT_NE(now, before) << i;
            before = now;
        }
        const std::string single = RowsOf(model.Node(tree->currentIndex()));

        tree->setCurrentIndex(model.index(0, 0));
        (row.byText ? dialog->ByTextButton() : dialog->ByTagButton())->click();
        (row.byText ? dialog->TextCombo() : dialog->TagCombo())->setEditText(QString::fromLatin1(row.field));
        const int64_t layouts = tree->FullLayouts();
        for (int i = 0; i < row.presses; ++i) {
            QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
            QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
        }
        QCoreApplication::sendPostedEvents(dialog);
        EXPECT_EQ(frame_->PendingFindSteps(), row.presses);  // counted; none ran yet
        ASSERT_TRUE(WaitFor([&] { return !frame_->FindStepsPending(); }));
        EXPECT_EQ(RowsOf(model.Node(tree->currentIndex())), single)
            << tree->currentIndex().data().toString().toStdString();
        EXPECT_EQ(tree->FullLayouts(), layouts);
        EXPECT_TRUE(boxes_.Records().empty());
    }
}
