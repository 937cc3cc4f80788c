/*
 * Shows the shared rows through a model in a tree view used as a flat list, and hands the chosen
 * row numbers to the callback given at construction. The constructor builds the widgets, sizes the
 * columns from a sample of the rows and connects the ways to open to OpenSelected. The dialog
 * opens no window itself, and Close only hides it, so it can be shown again as it was.
 */
#include "analyser/app/CAssociationListDlg.h"

#include "analyser/app/AssociationListModel.h"
#include "analyser/app/SelectedRowsModel.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace sondrel {

CAssociationListDlg::CAssociationListDlg(std::shared_ptr<const std::vector<AssociationRow>> rows, OpenFunction open,
                                         QWidget* parent)
    : QDialog(parent), openFunction_(std::move(open)) {
    setObjectName(QStringLiteral("CAssociationListDlg"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    layout->addWidget(note_);
    list_ = new QTreeView(this);
    list_->setObjectName(QStringLiteral("AssociationList"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setItemsExpandable(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    model_ = new AssociationListModel(std::move(rows), this);
    list_->setModel(model_);
    const int count = model_->rowCount();
    // Columns sized by the header and the widest texts of the first and the last rows (the
    // numbers and frames grow down the list): measuring every row of a long list would keep the
    // window busy.
    list_->header()->setSectionResizeMode(QHeaderView::Interactive);
    const QFontMetrics metrics(list_->font());
    const int measured = std::min(count, 64);
    for (int column = 0; column < model_->columnCount(); ++column) {
        int width = metrics.horizontalAdvance(model_->headerData(column, Qt::Horizontal).toString());
        // Visits all rows up to 128 of them; above that the first 64 and the last 64. With 200
        // rows, i runs from 0 to 63, jumps to 136 and ends at 199. The test for more than twice
        // the sample keeps the two ranges from overlapping.
        for (int i = 0; i < count; i = (i + 1 == measured && count > 2 * measured) ? count - measured : i + 1) {
            width = std::max(width, metrics.horizontalAdvance(model_->CellText(i, column)));
        }
        list_->setColumnWidth(column, width + 24);
    }
    // Makes the first row current, so that Open has a row to work on before the user has chosen
    // one. An empty list has no such index.
    if (count > 0) list_->setCurrentIndex(model_->index(0, 0));
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(this);
    open_ = buttons->addButton(QStringLiteral("Open"), QDialogButtonBox::AcceptRole);
    open_->setDefault(true);
    QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // Return (the list passes it on to the default button), a double-click and "Open" open;
    // Close and Escape hide the list.
    connect(open_, &QPushButton::clicked, this, &CAssociationListDlg::OpenSelected);
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { OpenSelected(); });
    resize(560, 420);
}

void CAssociationListDlg::SetDocumentTitle(const QString& title) { setWindowTitle(QStringLiteral("Associations - ") + title); }

void CAssociationListDlg::SetNote(const QString& text) { note_->setText(text); }

QString CAssociationListDlg::CellText(int row, int column) const { return model_->CellText(row, column); }

void CAssociationListDlg::OpenSelected() {
    std::vector<int> indices = SelectedRowNumbers(*list_->selectionModel());
    // With nothing selected the current row stands in, for instance after the selection was
    // cleared with the keyboard focus still on a row. With neither, the callback is not called, so
    // it never receives an empty list.
    if (indices.empty() && list_->currentIndex().isValid()) indices.push_back(list_->currentIndex().row());
    if (!indices.empty() && openFunction_) openFunction_(indices);
}

}  // namespace sondrel
