// A capture of 70,000 associations, more than a 16-bit index holds (synthesised in the test): the
// rows chosen in the parse wizard, past 65,536 among them, become those associations and no
// others, in order; the list's last row is the capture's last association. After Finish with all
// of them, a progress dialog shows at once with the count, and its Cancel keeps what was
// extracted.
#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>
#include <QTreeView>

#include <unistd.h>

#include "analyser/app/CAssociationListDlg.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/app/tests/CaptureWindowsFixture.h"
#include "analyser/app/tests/SynthesisedCapture.h"

using namespace capwin;

namespace {

constexpr uint32_t kAssociations = 70000;

class AssociationIndices : public CaptureWindows {
protected:
    static void SetUpTestSuite() {
        path_ = new fs::path(fs::temp_directory_path() / ("assoc70000-" + std::to_string(::getpid()) + ".pcap"));
        ASSERT_TRUE(synthcap::WriteAssociations(*path_, kAssociations));
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove(*path_, ignored);
        delete path_;
        path_ = nullptr;
    }
    static fs::path* path_;
};
fs::path* AssociationIndices::path_ = nullptr;

QString Endpoint(const Ipv4Address& a, uint16_t port) {
    return QString::fromStdString(a.Text()) + QLatin1Char(':') + QString::number(port);
}

// The KEY: an association's index, which must keep every bit the engine reads (past 16 bits).
TEST_F(AssociationIndices, RowsPastSixteenBitsOpenTheirOwnAssociations) {
    // More rows than open windows at once, so that the list of associations shows too.
    std::vector<int> chosen = {0, 65535, 65536, 65539};
    for (int row = static_cast<int>(kAssociations) - 16; row < static_cast<int>(kAssociations); ++row) chosen.push_back(row);
    int listed = 0;
    sondrel::CKelvoZeptDoc* doc = Open(*path_, [&](sondrel::CWizParseFile* w) {
        w->NextButton()->click();
        QTableView* rows = w->GroupPage()->List();
        listed = rows->model()->rowCount();
        rows->clearSelection();
        for (int row : chosen) rows->selectionModel()->select(rows->model()->index(row, 0),
                                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        w->FinishButton()->click();
    });
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(listed, static_cast<int>(kAssociations));
    ASSERT_TRUE(WaitFor([&] { return doc->AssociationList() != nullptr && doc->AssociationList()->isVisible(); }, 20000));
    ASSERT_EQ(doc->Associations().size(), chosen.size());
    const sondrel::CAssociationListDlg* list = doc->AssociationList();
    ASSERT_EQ(list->List()->model()->rowCount(), static_cast<int>(chosen.size()));
    for (size_t k = 0; k < chosen.size(); ++k) {
        const auto i = static_cast<uint32_t>(chosen[k]);
        SCOPED_TRACE(testing::Message() << "association " << i + 1);
        const sondrel::AssociationRow& row = doc->Associations().Rows()[k];
        EXPECT_EQ(row.requestorIp, synthcap::RequestorAddress(i));
        EXPECT_EQ(row.requestorPort, synthcap::RequestorPort(i));
        EXPECT_EQ(list->CellText(static_cast<int>(k), 1), Endpoint(synthcap::RequestorAddress(i), synthcap::RequestorPort(i)));
        EXPECT_EQ(list->CellText(static_cast<int>(k), 4), QStringLiteral("4"));  // associate request and accept, release request and reply
    }
}

// Finish with every row: the progress shows before the windows, with the count; Cancel keeps the
// associations extracted until then, in order, and the list shows them.
TEST_F(AssociationIndices, ExtractionShowsItsProgressAtOnceAndCancelKeepsWhatWasExtracted) {
    QString seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* progress = qobject_cast<QProgressDialog*>(w);
            if (progress == nullptr || !progress->isVisible() || !seen.isEmpty()) continue;
            // Cancel once an association was extracted.
            const QString text = progress->labelText();
            if (!text.startsWith(QStringLiteral("Extracting association ")) || text.startsWith(QStringLiteral("Extracting association 1 "))) {
                continue;
            }
            seen = text;
            for (QPushButton* button : progress->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("Cancel")) button->click();
            }
        }
    });
    watch.start(0);
    sondrel::CKelvoZeptDoc* doc = Open(*path_);
    ASSERT_NE(doc, nullptr);
    watch.stop();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Extracting association [0-9]+ of 70000$")).match(seen).hasMatch())
        << seen.toStdString();
    const size_t kept = doc->Associations().size();
    ASSERT_GE(kept, 1u);
    ASSERT_LT(kept, kAssociations);
    for (size_t k : {size_t{0}, kept - 1}) {
        EXPECT_EQ(doc->Associations().Rows()[k].requestorPort, synthcap::RequestorPort(static_cast<uint32_t>(k)));
    }
    if (kept > static_cast<size_t>(sondrel::CKelvoZeptDoc::kWindowsOnOpen)) {
        ASSERT_TRUE(WaitFor([&] { return doc->AssociationList() != nullptr && doc->AssociationList()->isVisible(); }, 20000));
        QTreeView* list = doc->AssociationList()->List();
        EXPECT_EQ(list->model()->rowCount(), static_cast<int>(kept));
        // The last row's number whole in its column.
        const QString last = doc->AssociationList()->CellText(list->model()->rowCount() - 1, 0);
        EXPECT_EQ(last, QString::number(kept));
        EXPECT_GE(list->columnWidth(0), QFontMetrics(list->font()).horizontalAdvance(last));
    }
}

}  // namespace
