// The parse wizard's connection page: each cell is shown whole, port names included, while the
// page has room for them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QTableView>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "analyser/app/CWizParseFile.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "appframe/Boxes.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "core/CIniStore.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// Runs the parse wizard on the fixture of parallel associations, with port names unknown (every
// port is "(Unknown)") and the single connection not opened directly; onShown drives the wizard
// once it shows; selection is the one the wizard's Finish fills. Boxes the wizard raised fail the test.
void RunWizardOnParallel(std::vector<size_t>& selection, const std::function<void(sondrel::CWizParseFile*)>& onShown) {
    testsupport::TempDir dir;
    const fs::path ini = dir / "sondrel.Ini";
    testsupport::WriteFile(ini, "[General]\nOpenOneConnectionDirectly=0\nSkipErrorMessage=1\nPortNameFile=" +
                                    (dir / "services").string() + "\n");
    CIniStore::Open(1, ini.string(), {});
    CCaptureReader::Create();
    appframe::BoxInterceptor boxes;
    TcpConnectionArray connections;
    int32_t timeFormat = 0;
    {
        sondrel::CWizParseFile wizard(connections, selection, timeFormat);
        wizard.FilePage()->OpenDirectlyCheck()->setChecked(false);
        wizard.SetPath(QString::fromStdString(
            (testsupport::SourceDir() / "analyser/capture/tests/data/assoc/parallel.pcap").string()));
        appframe::testkit::OnNextModal<sondrel::CWizParseFile>(onShown);
        wizard.exec();
    }
    FreeConnections(&connections);
    CIniStore::Close(1);
    for (const auto& r : boxes.Records()) ADD_FAILURE() << r.text.toStdString();
}

TEST(ParseWizard, PortNamesAreShownWhole) {
    int rows = 0;
    std::vector<std::string> cut;
    std::vector<size_t> selection;
    RunWizardOnParallel(selection, [&](sondrel::CWizParseFile* w) {
        w->NextButton()->click();
        QTableView* list = w->GroupPage()->List();
        rows = list->model()->rowCount();
        const QFontMetrics metrics(list->font());
        for (int row = 0; row < rows; ++row) {
            for (int col = 0; col < list->model()->columnCount(); ++col) {
                const QString text = w->GroupPage()->CellText(row, col);
                if (list->columnWidth(col) < metrics.horizontalAdvance(text) + 6) cut.push_back(text.toStdString());
            }
        }
        appframe::testkit::GrabToPng(w, QStringLiteral("sondrel_parse_wizard_connections"));
        w->reject();
    });
    EXPECT_GT(rows, 0);
    EXPECT_TRUE(cut.empty()) << cut.front();
}

// Finish takes the selected rows once each, in order, however often it is handled (Return pressed
// again while the first Finish is still being handled); rows picked apart come as they were picked.
TEST(ParseWizard, FinishListsEachSelectedConnectionOnce) {
    std::vector<size_t> selection;
    std::vector<size_t> all;
    int rows = 0;
    RunWizardOnParallel(selection, [&](sondrel::CWizParseFile* w) {
        w->NextButton()->click();
        QTableView* list = w->GroupPage()->List();
        rows = list->model()->rowCount();
        // Every row is selected when the page shows.
        EXPECT_TRUE(w->GroupPage()->OnWizardFinish());
        EXPECT_TRUE(w->GroupPage()->OnWizardFinish());
        all = selection;
        list->clearSelection();
        const auto pick = [&](int row) {
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        };
        pick(rows - 1);
        pick(0);
        pick(rows - 1);
        w->FinishButton()->click();
    });
    ASSERT_GE(rows, 2);
    std::vector<size_t> expected;
    for (int row = 0; row < rows; ++row) expected.push_back(static_cast<size_t>(row));
    EXPECT_EQ(all, expected);
    EXPECT_EQ(selection, (std::vector<size_t>{0, static_cast<size_t>(rows - 1)}));
}

}  // namespace
