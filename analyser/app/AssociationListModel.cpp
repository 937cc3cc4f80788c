/*
 * Serves association rows to a Qt view as a read-only table of six columns. The view takes the
 * size from rowCount and columnCount, then calls data, which passes display requests to CellText
 * to make the text from the row. The shared pointer keeps the rows alive as long as the model.
 */
#include "analyser/app/AssociationListModel.h"

#include <array>

namespace sondrel {

namespace {

const std::array<const char*, 6> kHeaders = {"No.", "Requestor", "Acceptor", "First frame", "PDUs", "Messages"};

}  // namespace

// A null pointer is replaced by an empty vector, so the other methods can use rows_ without a
// check.
AssociationListModel::AssociationListModel(Rows rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(rows != nullptr ? std::move(rows) : std::make_shared<const std::vector<AssociationRow>>()) {}

QString AssociationListModel::CellText(int row, int column) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_->size()) return QString();
    const AssociationRow& r = (*rows_)[static_cast<size_t>(row)];
    switch (column) {
    case 0: return QString::number(r.number);
    case 1: return QString::fromStdString(r.Requestor());
    case 2: return QString::fromStdString(r.Acceptor());
    case 3: return QString::number(r.firstFrame);
    case 4: return QString::number(r.pdus);
    case 5: return QString::number(r.messages);
    default: return QString();
    }
}

int AssociationListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and the cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_->size());
}

int AssociationListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kHeaders.size());
}

QVariant AssociationListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    if (role == Qt::DisplayRole) return CellText(index.row(), index.column());
    // Numbers align right; the endpoint columns 1 and 2 keep the view's default.
    if (role == Qt::TextAlignmentRole && index.column() != 1 && index.column() != 2) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    return QVariant();
}

QVariant AssociationListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || static_cast<size_t>(section) >= kHeaders.size()) {
        return QVariant();
    }
    return QString::fromLatin1(kHeaders[static_cast<size_t>(section)]);
}

}  // namespace sondrel
