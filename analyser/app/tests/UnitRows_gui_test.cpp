// The pages of a connection window keep what they show, not what the association holds: a
// message's or P-DATA-TF's row out of view is its slot alone (ElementTreeModel's unit rows), its
// node made when it is shown or walked and let go again once it is idle out of view. An
// association of 20,000 C-ECHO messages, synthesised in the test.
#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CPgPDU.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/tests/CaptureWindowsFixture.h"
#include "analyser/app/tests/SynthesisedCapture.h"

using namespace capwin;

namespace {

constexpr uint32_t kMessages = 20000;

class UnitRows : public CaptureWindows {
protected:
    static void SetUpTestSuite() {
        path_ = new fs::path(fs::temp_directory_path() / ("echoes20000-" + std::to_string(::getpid()) + ".pcap"));
        ASSERT_TRUE(synthcap::WriteEchoes(*path_, kMessages));
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove(*path_, ignored);
        delete path_;
        path_ = nullptr;
    }
    static fs::path* path_;
};
fs::path* UnitRows::path_ = nullptr;

// The cells of a few rows from the top, the middle and the end, as the view reads them.
std::vector<std::string> Sample(sondrel::ElementItemModel& model) {
    std::vector<std::string> out;
    const int rows = model.rowCount();
    for (int r : {0, 1, 2, 3, rows / 2, rows / 2 + 1, rows - 3, rows - 2, rows - 1}) {
        std::string row = std::to_string(r);
        for (int c = 0; c < model.columnCount(); ++c) row += "|" + model.data(model.index(r, c)).toString().toStdString();
        out.push_back(row);
    }
    return out;
}

// The KEY: a unit row costs its slot until it is shown; what is made of the rows follows what is
// shown. Each step below makes rows the view does not keep showing: afterwards no more than the
// bound is made, nothing is left below the rows, and the rows read as before.
TEST_F(UnitRows, MadeRowsFollowWhatIsShown) {
    sondrel::CKelvoZeptDoc* doc = Open(*path_);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1 && Windows()[0]->PagesFilled(); }, 60000));
    sondrel::CChildFrame* window = Windows()[0];
    window->showMaximized();

    struct Page {
        const char* name;
        QWidget* page;
        sondrel::CElementTreeWnd* tree;
    };
    const Page pages[] = {
        {"Service element", window->Sheet()->ServiceElementPage(), window->Sheet()->ServiceElementPage()->Tree()},
        {"PDU", window->Sheet()->PduPage(), window->Sheet()->PduPage()->Tree()},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.name);
        window->Sheet()->setCurrentWidget(p.page);
        sondrel::CElementTreeWnd* tree = p.tree;
        sondrel::ElementItemModel& model = tree->Model();
        ElementTreeModel& records = tree->Records();
        ASSERT_TRUE(WaitFor([&] { return tree->isVisible(); }));
        QApplication::processEvents();
        ASSERT_GE(model.rowCount(), static_cast<int>(kMessages));
        const size_t items = records.ItemCount();
        // What a screen shows, with the rows kept about it.
        const size_t bound = sondrel::CElementTreeWnd::kUnitRowsKept + 2 * sondrel::CElementTreeWnd::kRowsMeasured +
                             static_cast<size_t>(tree->viewport()->height() / std::max(1, tree->sizeHintForRow(0)));
        const std::vector<std::string> before = Sample(model);
        const int direction = tree->ColumnIndex(sondrel::ElementItemModel::Column::Direction);
        sondrel::FindQuery nowhere;
        nowhere.text = "NoSuchTextAnywhere";

        struct Step {
            const char* name;
            std::function<void()> run;
            bool walksEveryRow = false;  // makes every row at once (let go afterwards)
        };
        const Step steps[] = {
            {"filled and shown", [] {}},
            {"End", [&] { QTest::keyClick(tree, Qt::Key_End); }},
            {"scrolled up a few pages at a time",
             [&] {
                 QScrollBar* bar = tree->verticalScrollBar();
                 for (int v = bar->maximum(); v > 0; v -= 3 * bar->pageStep()) {
                     bar->setValue(v);
                     QApplication::processEvents();
                 }
                 bar->setValue(0);
             }},
            {"a find of what is nowhere walks every row", [&] { EXPECT_EQ(tree->FindNext(nowhere), nullptr); }, true},
            {"sorted by direction, then back by item", [&] {
                 tree->SortAllLevels(direction);
                 QApplication::processEvents();
                 tree->SortAllLevels(0);
             }},
            {"a message in the middle expanded and collapsed", [&] {
                 const QModelIndex middle = model.index(model.rowCount() / 2, 0);
                 tree->scrollTo(middle);
                 tree->expand(middle);
                 QApplication::processEvents();
                 EXPECT_GT(records.ItemCount(), items);
                 tree->collapse(middle);
             }},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.run();
            // The fill and the view make the rows shown, never the whole list at once.
            if (!step.walksEveryRow) {
                EXPECT_LE(records.MostMadeUnitRows(), bound);
            }
            EXPECT_TRUE(WaitFor([&] { return records.MadeUnitRows() <= bound && records.ItemCount() == items; }))
                << records.MadeUnitRows() << " rows made, " << records.ItemCount() << " items of " << items;
            // What the top level holds per message: its slots and the rows made.
            const size_t bytes = static_cast<size_t>(model.rowCount()) * ElementTreeModel::kUnitSlotBytes +
                                 records.MadeUnitRows() * (sizeof(ElementTreeNode) + sizeof(ElementTreeItem));
            EXPECT_LE(bytes / kMessages, 64u);
            records.ResetMostMadeUnitRows();
        }
        EXPECT_EQ(Sample(model), before);
    }
}

}  // namespace
