#include "analyser/app/CAssociationListDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace sondrel {

CAssociationListDlg::CAssociationListDlg(const std::vector<AssociationRow>& rows, OpenFunction open, QWidget* parent)
    : QDialog(parent), openFunction_(std::move(open)) {
    setObjectName(QStringLiteral("CAssociationListDlg"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    layout->addWidget(note_);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("AssociationList"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({QStringLiteral("No."), QStringLiteral("Requestor"), QStringLiteral("Acceptor"),
                            QStringLiteral("First frame"), QStringLiteral("PDUs"), QStringLiteral("Messages")});
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const AssociationRow& r : rows) {
        auto* item = new QTreeWidgetItem(
            QStringList{QString::number(r.number), QString::fromStdString(r.requestor), QString::fromStdString(r.acceptor),
                        QString::number(r.firstFrame), QString::number(r.pdus), QString::number(r.messages)});
        for (int column : {0, 3, 4, 5}) item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        items.append(item);
    }
    list_->addTopLevelItems(items);
    // Columns sized by the header and the widest texts of the first and the last rows (the
    // numbers and frames grow down the list): measuring every row of a long list would keep the
    // window busy.
    list_->header()->setSectionResizeMode(QHeaderView::Interactive);
    const QFontMetrics metrics(list_->font());
    const qsizetype measured = std::min<qsizetype>(items.size(), 64);
    for (int column = 0; column < list_->columnCount(); ++column) {
        int width = metrics.horizontalAdvance(list_->headerItem()->text(column));
        for (qsizetype i = 0; i < items.size(); i = (i + 1 == measured && items.size() > 2 * measured) ? items.size() - measured : i + 1) {
            width = std::max(width, metrics.horizontalAdvance(items[i]->text(column)));
        }
        list_->setColumnWidth(column, width + 24);
    }
    if (!items.isEmpty()) list_->setCurrentItem(items.first());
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
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { OpenSelected(); });
    resize(560, 420);
}

void CAssociationListDlg::SetDocumentTitle(const QString& title) { setWindowTitle(QStringLiteral("Associations - ") + title); }

void CAssociationListDlg::SetNote(const QString& text) { note_->setText(text); }

void CAssociationListDlg::OpenSelected() {
    std::vector<int> indices;
    for (QTreeWidgetItem* item : list_->selectedItems()) indices.push_back(list_->indexOfTopLevelItem(item));
    if (indices.empty() && list_->currentItem() != nullptr) indices.push_back(list_->indexOfTopLevelItem(list_->currentItem()));
    std::sort(indices.begin(), indices.end());
    indices.erase(std::remove(indices.begin(), indices.end(), -1), indices.end());
    if (!indices.empty() && openFunction_) openFunction_(indices);
}

}  // namespace sondrel
